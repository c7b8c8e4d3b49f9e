#pragma once

#include <QRect>
#include <QScrollBar>

namespace kestrin {

// A slim scroll bar in the kit's colours: a rounded handle on the surface, nothing else. Moving
// the handle repaints only where it was and where it is now, so a list that scrolls every frame
// does not repaint a full-height groove each time.
class KitScrollBar final : public QScrollBar {
  Q_OBJECT

 public:
  explicit KitScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

  QSize sizeHint() const override;
  // Where the handle is drawn; the bar's own mouse handling uses the same place.
  QRect handleRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void sliderChange(SliderChange change) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QRect _paintedHandle;
  bool _hovered = false;
};

}  // namespace kestrin
