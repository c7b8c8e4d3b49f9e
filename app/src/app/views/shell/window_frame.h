#pragma once

#include "app/shell/shell_layout.h"
#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class QHBoxLayout;

namespace kestrin {

// One window dot: a coloured circle that shows its symbol while the pointer is over the dots.
class WindowDot : public QAbstractButton {
 public:
  WindowDot(Argb color, KitIcon symbol, QWidget* parent = nullptr);

  Argb color() const { return _color; }
  void setSymbolShown(bool shown);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Argb _color;
  KitIcon _symbol;
  bool _symbolShown = false;
};

// Close, minimise and full screen, left to right.
class MacWindowDots : public QWidget {
 public:
  using Action = std::function<void()>;

  MacWindowDots(Action onClose, Action onMinimize, Action onFullScreen, QWidget* parent = nullptr);

  void setTexts(const AppL10n& l10n);
  WindowDot* dot(WindowDotAction action) const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  std::array<WindowDot*, 3> _dots{};
};

// The title bar that stands in for the system's: the dots, the product name and the build label.
// Presses on its free area move the window (the shell handles them).
class DesktopWindowTitleBar : public QWidget {
 public:
  DesktopWindowTitleBar(MacWindowDots::Action onClose, MacWindowDots::Action onMinimize,
                        MacWindowDots::Action onFullScreen, QWidget* parent = nullptr);

  void setTexts(const AppL10n& l10n);
  MacWindowDots* dots() const { return _dots; }
  QString productName() const;
  QString buildLabel() const;

  static constexpr int kSidePadding = 14;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MacWindowDots* _dots;
};

// The title bar over the row of sidebar and pages; without the frame the row alone shows.
class DesktopWindowFrame : public QWidget {
 public:
  DesktopWindowFrame(DesktopWindowTitleBar* titleBar, QWidget* sidebar, QWidget* content,
                     QWidget* parent = nullptr);

  void setFrameShown(bool shown);
  bool frameShown() const { return _frameShown; }
  DesktopWindowTitleBar* titleBar() const { return _titleBar; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DesktopWindowTitleBar* _titleBar;
  bool _frameShown = true;
};

}  // namespace kestrin
