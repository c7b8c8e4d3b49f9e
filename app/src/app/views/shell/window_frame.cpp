/*
 * Draws and arranges a window's own title bar and places it above the sidebar and the content.
 * Each dot is a button that paints itself, and their group wires clicks to the actions handed in
 * and switches the symbols on and off together as the pointer enters or leaves. The bar owns the
 * group and paints its texts directly, measuring from the group's laid-out position. The frame
 * stacks the bar over the row and can hide it. Texts are set again from outside through setTexts,
 * which passes from the bar to the group.
 */
#include "app/views/shell/window_frame.h"

#include "app/views/shell/navigation_rail.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrin {

namespace {
QFont productNameFont() { return kitBaseFont(12, 600); }
QFont buildLabelFont() { return monoLabelFont(10, 700); }
}  // namespace

// ---- WindowDot

WindowDot::WindowDot(Argb color, KitIcon symbol, QWidget* parent)
    : QAbstractButton(parent), _color(color), _symbol(symbol) {
  // The size is fixed because paintEvent draws at constant offsets and would not follow a
  // stretched button.
  setFixedSize(windowDotExtent(), windowDotExtent());
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::ArrowCursor);
}

void WindowDot::setSymbolShown(bool shown) {
  if (_symbolShown == shown) return;
  _symbolShown = shown;
  update();
}

QSize WindowDot::sizeHint() const { return {windowDotExtent(), windowDotExtent()}; }

void WindowDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF circle(kWindowDotMargin, kWindowDotMargin, kWindowDotDiameter, kWindowDotDiameter);
  QColor fill = toQColor(_color);
  // The outline below derives from this fill, so a pressed dot darkens in both.
  if (isDown()) fill = fill.darker(118);
  painter.setPen(QPen(fill.darker(112), 0.6));
  painter.setBrush(fill);
  // A 0.6 wide pen is centred on its path, so an inset of 0.3 keeps the whole stroke inside the
  // circle.
  painter.drawEllipse(circle.adjusted(0.3, 0.3, -0.3, -0.3));
  if (_symbolShown) drawKitIcon(painter, circle, _symbol, 10, QColor(0, 0, 0, 150));
}

// ---- MacWindowDots

MacWindowDots::MacWindowDots(Action onClose, Action onMinimize, Action onFullScreen, QWidget* parent)
    : QWidget(parent) {
  setAttribute(Qt::WA_Hover);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kWindowDotSpacing);
  // Symbols, actions, specs and dots share one index, so their order must agree; dot() relies on
  // it too.
  const std::array<KitIcon, 3> symbols{KitIcon::closeWindow, KitIcon::minimizeWindow, KitIcon::fullScreen};
  const std::array<Action, 3> actions{std::move(onClose), std::move(onMinimize), std::move(onFullScreen)};
  const auto specs = windowDotSpecs(AppL10n(L10nLanguage::en));
  for (std::size_t i = 0; i < _dots.size(); ++i) {
    auto* dot = new WindowDot(specs[i].color, symbols[i], this);
    dot->setObjectName(QString::fromLatin1(specs[i].key));
    // The action is copied into the lambda since the array ends with the constructor. An empty one
    // is skipped, as calling an empty std::function throws.
    connect(dot, &QAbstractButton::clicked, this, [action = actions[i]] {
      if (action) action();
    });
    row->addWidget(dot);
    _dots[i] = dot;
  }
  // English stands until the owner calls setTexts; colours and object names are set only here.
  setTexts(AppL10n(L10nLanguage::en));
}

void MacWindowDots::setTexts(const AppL10n& l10n) {
  const auto specs = windowDotSpecs(l10n);
  for (std::size_t i = 0; i < _dots.size(); ++i) {
    _dots[i]->setToolTip(specs[i].tooltip);
    _dots[i]->setAccessibleName(specs[i].accessibleLabel);
  }
}

WindowDot* MacWindowDots::dot(WindowDotAction action) const {
  return _dots[static_cast<std::size_t>(action)];
}

void MacWindowDots::enterEvent(QEnterEvent* event) {
  // Crossing onto a child dot sends this parent no leave event, so the symbols stay steady while
  // the pointer moves between dots.
  for (auto* dot : _dots) dot->setSymbolShown(true);
  QWidget::enterEvent(event);
}

void MacWindowDots::leaveEvent(QEvent* event) {
  for (auto* dot : _dots) dot->setSymbolShown(false);
  QWidget::leaveEvent(event);
}

// ---- DesktopWindowTitleBar

DesktopWindowTitleBar::DesktopWindowTitleBar(MacWindowDots::Action onClose, MacWindowDots::Action onMinimize,
                                             MacWindowDots::Action onFullScreen, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("desktop-window-title-bar"));
  setFixedHeight(kTitleBarHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  // The bottom margin of 1 keeps the dots off the border line that paintEvent draws in the last
  // pixel row.
  row->setContentsMargins(kSidePadding, 0, kSidePadding, 1);
  row->setSpacing(0);
  _dots = new MacWindowDots(std::move(onClose), std::move(onMinimize), std::move(onFullScreen), this);
  row->addWidget(_dots, 0, Qt::AlignVCenter);
  row->addStretch(1);
}

void DesktopWindowTitleBar::setTexts(const AppL10n& l10n) { _dots->setTexts(l10n); }

QString DesktopWindowTitleBar::productName() const {
  return QString::fromLatin1(SidebarBrandMark::kProductName);
}

QString DesktopWindowTitleBar::buildLabel() const { return QString::fromLatin1(kBuildLabel); }

void DesktopWindowTitleBar::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.fillRect(rect(), toQColor(withOpacity(palette.background, 0.72)));
  painter.fillRect(QRect(0, height() - 1, width(), 1), toQColor(palette.border));
  const QRect textBand(0, 0, width(), height() - 1);

  // QRect::right() is x + width - 1: dots at x 14 and 60 wide give 73, so the name starts at 87.
  const int nameLeft = _dots->geometry().right() + 14;
  painter.setFont(productNameFont());
  painter.setPen(toQColor(palette.mutedText));
  painter.drawText(textBand.adjusted(nameLeft, 0, 0, 0),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, productName());

  painter.setFont(buildLabelFont());
  painter.setPen(toQColor(withOpacity(palette.mutedText, 0.66)));
  painter.drawText(textBand.adjusted(0, 0, -kSidePadding, 0),
                   Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, buildLabel());
}

// ---- DesktopWindowFrame

DesktopWindowFrame::DesktopWindowFrame(DesktopWindowTitleBar* titleBar, QWidget* sidebar, QWidget* content,
                                       QWidget* parent)
    : QWidget(parent), _titleBar(titleBar) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(titleBar);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(sidebar);
  row->addWidget(content, 1);
  // Adding the row here also makes the sidebar and content children of this widget; the content
  // takes the spare width.
  column->addLayout(row, 1);
}

void DesktopWindowFrame::setFrameShown(bool shown) {
  _frameShown = shown;
  // A hidden widget takes no room in the layout, so the row then fills the full height.
  _titleBar->setVisible(shown);
}

void DesktopWindowFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), toQColor(PixelTheme::of().surface));
}

}  // namespace kestrin
