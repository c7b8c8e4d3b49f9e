#pragma once

#include "kit/kit_geometry.h"
#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"

#include <QAbstractButton>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace kestrin {

// A full-width bordered panel on the surface colour with a soft shadow. The shadow is drawn
// into the margin, so give one where the shadow should show.
class PixelPanel : public QWidget {
 public:
  explicit PixelPanel(QWidget* child = nullptr, QMargins padding = QMargins(16, 16, 16, 16),
                      QMargins margin = QMargins(), QWidget* parent = nullptr);

  void setChild(QWidget* child);
  QWidget* child() const { return _child; }
  // The panel's own box, without its margin.
  QRect panelRect() const;

  static constexpr qreal kRadius = 8;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QMargins _margin;
  QPointer<QWidget> _child;
};

// A square icon button. Without an action it is drawn as a faint disabled wash and ignores
// clicks. The light palette's defaults (white fill, slate glyph) follow the mode in force; other
// colours are used as given.
class PixelIconButton : public QAbstractButton {
 public:
  PixelIconButton(KitIcon icon, const QString& tooltip, std::function<void()> onPressed,
                  Argb color = kIconButtonDefaultColor, Argb background = kIconButtonDefaultBackground,
                  int size = 36, QWidget* parent = nullptr);

  void setOnPressed(std::function<void()> onPressed);
  KitIcon icon() const { return _icon; }
  // What the button paints with in the mode in force.
  IconButtonColors colors() const;

  QSize sizeHint() const override { return {_size, _size}; }

  static constexpr qreal kRadius = 8;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void refreshShadow();

  KitIcon _icon;
  std::function<void()> _onPressed;
  Argb _color;
  Argb _background;
  int _size;
};

// Holds its child at the top centre, no wider than maxWidth. A child that expands vertically
// takes the full height; others keep their preferred height.
class PixelConstrainedContent : public QWidget {
 public:
  explicit PixelConstrainedContent(QWidget* child, int maxWidth, QWidget* parent = nullptr);

  QWidget* child() const { return _child; }
  int maxWidth() const { return _maxWidth; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void placeChild();

  QPointer<QWidget> _child;
  int _maxWidth;
};

// A page icon for a file with a coloured band naming its extension.
class PixelFileIcon : public QWidget {
 public:
  PixelFileIcon(const QString& fileName, int size, Argb badgeColor, QWidget* parent = nullptr);

  void setFileName(const QString& fileName);
  QString fileName() const { return _fileName; }
  QString extensionText() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString _fileName;
  int _size;
  Argb _badgeColor;
};

}  // namespace kestrin
