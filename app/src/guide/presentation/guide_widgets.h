#pragma once

#include "guide/extension_guide_model.h"
#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace kestrin::guide {

// A rounded button with an icon and a one-line label side by side, centred; its background eases
// to the hover colour over 150 ms while the pointer is over it.
class SleekButton : public QAbstractButton {
 public:
  struct Look {
    Argb background;
    Argb hoverBackground;
    Argb foreground;
    std::optional<Argb> border;
  };

  SleekButton(const QString& label, KitIcon icon, Look look, std::function<void()> onTap,
              bool fillsWidth = false, QWidget* parent = nullptr);

  void setLabel(const QString& label);
  QString label() const { return text(); }
  bool hovered() const { return _hovered; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  static constexpr int kHeight = 40;
  static constexpr int kHoverMs = 150;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void easeTo(bool hovered);

  KitIcon _icon;
  Look _look;
  bool _hovered = false;
  double _mix = 0;  // 0 base, 1 hover
  QVariantAnimation* _ease = nullptr;
};

// One step line: a small bullet, then the text; a code text inside it shows as a bordered
// monospaced chip between the parts before and after it.
class StepRow : public QWidget {
 public:
  explicit StepRow(const GuideStep& step, QWidget* parent = nullptr);

  const GuideStep& step() const { return _step; }
  // The chip's text, empty without one.
  QString chipText() const;

 private:
  GuideStep _step;
  QWidget* _chip = nullptr;
};

}  // namespace kestrin::guide
