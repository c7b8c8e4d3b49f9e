#pragma once

#include "core/clock.h"

#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

namespace kestrin {

// The rounded kit's padded card: surface fill, hairline outline, 18 px corners and, in the light
// palette, a faint shadow below.
class KsCard : public QWidget {
 public:
  explicit KsCard(QWidget* child = nullptr, QMargins padding = QMargins(16, 16, 16, 16),
                  QWidget* parent = nullptr);

  void setChild(QWidget* child);
  QWidget* child() const { return _child; }
  // The card's box inside the room kept for its shadow.
  QRect cardRect() const;

  static constexpr qreal kRadius = 18;
  static constexpr QMargins kShadowRoom{2, 1, 2, 3};

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<QWidget> _child;
};

// A rounded square naming a file's extension in the colour of its file family.
class KsFileBadge : public QWidget {
 public:
  KsFileBadge(const QString& fileName, int size, QWidget* parent = nullptr);

  void setFileName(const QString& fileName);
  QString extensionText() const;
  QSize sizeHint() const override { return {_size, _size}; }

  static constexpr qreal kRadius = 12;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _fileName;
  int _size;
};

// A 6 px bar with fully rounded ends. With a value, the filled share of the track in an orange
// gradient; without one, an orange segment sweeping across. The sweep runs on the given clock
// and only while the bar is visible.
class KsProgressBar : public QWidget {
 public:
  explicit KsProgressBar(std::optional<double> value = std::nullopt, Clock* clock = nullptr,
                         QWidget* parent = nullptr);
  ~KsProgressBar() override;

  void setValue(std::optional<double> value);
  std::optional<double> value() const { return _value; }
  // The filled part (or the sweeping segment) in widget coordinates.
  QRectF fillRect() const;
  bool animating() const { return _frame.has_value(); }

  QSize sizeHint() const override { return {120, kHeight}; }
  static constexpr int kHeight = 6;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void syncAnimation();
  void scheduleFrame();

  std::optional<double> _value;
  std::unique_ptr<Clock> _ownClock;
  Clock* _clock;
  std::optional<TimerHandle> _frame;
};

}  // namespace kestrin
