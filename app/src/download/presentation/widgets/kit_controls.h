#pragma once

#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestrin {

// The small painted controls of the downloads screen's bars. Each is one button with an icon
// and, by its style, a text; without an action it is dimmed and ignores presses.
class KitControlButton : public QAbstractButton {
 public:
  enum class Style {
    accentSquare,  // 34 x 34, accent fill, white icon
    icon,          // 30 x 30, bare icon
    soft,          // 30 or 32 square, bordered; selected: accent border, icon and tint
    chip,          // 30 high, icon and a count; selected: accent fill
    pill,          // 30 high, icon, label, down arrow
    metric,        // 32 high, tinted by its colour, icon and an upper-case value
  };

  KitControlButton(Style style, KitIcon icon, const QString& tooltip, QWidget* parent = nullptr);

  void setOnPressed(std::function<void()> onPressed);
  bool hasAction() const { return static_cast<bool>(_onPressed); }
  void setSelected(bool selected);
  bool selected() const { return _selected; }
  void setLabel(const QString& label);
  QString label() const { return _label; }
  void setIcon(KitIcon icon);
  // The colour of the icon (and of a metric's tint); none: the palette's text colour.
  void setColor(std::optional<Argb> color);
  // Omit the icon (a pill that shows only its text).
  void setIconShown(bool shown);
  void setCompact(bool compact);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Style _style;
  KitIcon _icon;
  QString _label;
  std::function<void()> _onPressed;
  std::optional<Argb> _color;
  bool _selected = false;
  bool _iconShown = true;
  bool _compact = true;
};

// A thin vertical rule between groups of controls.
class KitDivider : public QWidget {
 public:
  explicit KitDivider(int height = 22, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A rounded, bordered box on the surface colour that holds its children in a layout.
class KitRoundedBox : public QWidget {
 public:
  explicit KitRoundedBox(qreal radius, QWidget* parent = nullptr);
  void setTint(std::optional<Argb> fill, std::optional<Argb> border);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal _radius;
  std::optional<Argb> _fill;
  std::optional<Argb> _border;
};

}  // namespace kestrin
