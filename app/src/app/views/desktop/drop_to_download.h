#pragma once

#include "kit/kit_palettes.h"

#include <QPointer>
#include <QWidget>

class QMimeData;

namespace kestrin {

class ShellState;

// The full-window layer shown while a drag hovers: a dimmed window and a card with a dashed
// outline naming what a drop takes. It lets every pointer event through.
class DropOverlay : public QWidget {
 public:
  explicit DropOverlay(QWidget* parent = nullptr);

  void setCaption(const QString& caption);
  const QString& caption() const { return _caption; }
  // The card's box in overlay coordinates.
  QRectF cardRect() const;
  static constexpr QSizeF kCardSize{300, 200};
  static constexpr qreal kCardRadius = 16;

  // The accent of the dashes, the icon and the chips in the palette of the moment.
  static Argb accentColor(bool dark);
  static Argb chipTextColor(bool dark);
  // The shadow layer's opacity: 58 % dark, 45 % light.
  static qreal scrimOpacity(bool dark);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _caption;
};

// The window's drop target around its whole content: while a drag that carries text, URLs or
// files hovers, the overlay shows; a drop is read, classified and routed to the shell's
// hand-over values. Drops on fields inside the content are taken here too, so the whole window
// behaves as one target.
class DropToDownload : public QWidget {
 public:
  DropToDownload(QWidget* child, ShellState& shell, QWidget* parent = nullptr);
  ~DropToDownload() override;

  bool hovering() const { return _hovering; }
  // The overlay's caption, in the language of the moment.
  void setCaption(const QString& caption) { _overlay->setCaption(caption); }
  DropOverlay* overlay() const { return _overlay; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool handleDragEvent(QEvent* event);
  void setHovering(bool hovering);
  void drop(const QMimeData& data);

  ShellState& _shell;
  QPointer<QWidget> _child;
  DropOverlay* _overlay;
  bool _hovering = false;
};

}  // namespace kestrin
