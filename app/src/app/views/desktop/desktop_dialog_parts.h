#pragma once

#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"

#include <QFont>
#include <QIcon>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrin {

// A rounded tile with one kit icon on a tinted fill.
class DesktopIconTile : public QWidget {
 public:
  DesktopIconTile(KitIcon icon, Argb color, int size, qreal radius, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {_size, _size}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  KitIcon _icon;
  Argb _color;
  int _size;
  qreal _radius;
};

// A kit icon as a button icon.
QIcon desktopKitIcon(KitIcon icon, Argb color, int size = 16);
QLabel* desktopPlainLabel(const QString& text, const QFont& font, const QString& name = {});
// variant: nullptr for the filled button, "outlined" or "text".
QPushButton* desktopButton(const QString& text, const QString& name, const char* variant = nullptr);

inline constexpr Argb kDesktopIndigo = 0xFF4F46E5;

}  // namespace kestrin
