/*
 * Builds its child widgets once and then pours each new view into them. render() asks
 * spotlightCardFor for a view and either hides the card or hands the view to apply(), which stores
 * it and passes its values on to the labels, bar, sparkline and buttons. The click handlers and
 * the speed-limit menu read that stored view when they run, so they follow the latest one without
 * being connected again. On the layout side, resizeEvent() calls arrange(), which moves the same
 * blocks between one row and two.
 */
#include "download/presentation/spotlight/spotlight_card.h"

#include "download/presentation/details/details_sheet_parts.h"
#include "download/presentation/progress/speed_sparkline_widget.h"
#include "download/screen/progress/sparkline_geometry.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrin {

namespace {

constexpr int kSparklineHeight = 22;
constexpr Argb kSlate = 0xFF64748B;
constexpr Argb kAmberOnLight = 0xFFB45309;
constexpr Argb kAmberOnDark = 0xFFFBBF24;

// One line of plain text, cut with an ellipsis; the muted or the text colour of the mode in
// force unless given one.
class CardText : public QWidget {
 public:
  // The height comes from the font alone, so a change of text can alter the width the label asks
  // for but never the height of its row. An alignment is needed only where the left-aligned
  // default does not fit, as for the percentage.
  CardText(const QString& name, QFont font, bool muted,
           Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
      : _font(std::move(font)), _muted(muted), _align(align) {
    setObjectName(name);
    setFixedHeight(QFontMetrics(_font).height() + 2);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  void setText(const QString& text) {
    // Equal text returns early, so rendering the same values again costs neither a layout pass nor
    // a repaint.
    if (text == _text) return;
    _text = text;
    // The tooltip carries the full text, because the painted line may be cut.
    setToolTip(text);
    // sizeHint() depends on the text, so the surrounding layout has to be told to ask again.
    updateGeometry();
    update();
  }
  QString text() const { return _text; }
  void setColor(std::optional<Argb> color) {
    if (color == _color) return;
    _color = color;
    update();
  }
  QSize sizeHint() const override { return {QFontMetrics(_font).horizontalAdvance(_text) + 2, height()}; }
  // The low minimum lets a layout squeeze the label down to 24 pixels instead of forcing the card
  // wider; the text is then cut when painted.
  QSize minimumSizeHint() const override { return {24, height()}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    // The colour is resolved at each paint, so a label without its own colour follows a theme
    // change at its next repaint. A given colour wins over both the muted and the normal one.
    const Argb color = _color ? *_color : _muted ? palette.mutedText : palette.text;
    drawCachedText(painter, rect(), _text, _font, toQColor(color), _align);
  }

 private:
  QString _text;
  QFont _font;
  bool _muted;
  Qt::Alignment _align;
  std::optional<Argb> _color;
};

// The gauge chip of the global limit: amber with its label while a limit is set.
class LimitChip : public QAbstractButton {
 public:
  LimitChip() {
    setObjectName(QStringLiteral("spotlight-speed-limit"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(30);
  }
  void setLimit(const QString& label, const QString& tooltip) {
    // Both strings are compared, since the tooltip can change while the label stays the same.
    if (label == text() && tooltip == toolTip()) return;
    setText(label);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    updateGeometry();
    update();
  }
  QSize sizeHint() const override {
    // The 40 pixels around the label are the 30 before it, which hold the icon, and 10 after it. A
    // label 50 pixels wide gives a chip of 90; without a label the chip is 34 wide. The offsets in
    // paintEvent() have to change along with these.
    return {text().isEmpty() ? 34 : QFontMetrics(monoLabelFont(11)).horizontalAdvance(text()) + 40, 30};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // An empty label is what marks the unlimited state; there is no separate flag to keep in step.
    const bool limited = !text().isEmpty();
    const Argb ink = limited ? (PixelTheme::dark() ? kAmberOnDark : kAmberOnLight) : palette.mutedText;
    QColor fill = toQColor(ink);
    fill.setAlphaF(limited ? 0.10f : 0.0f);
    QColor outline = toQColor(limited ? ink : palette.border);
    if (limited) outline.setAlphaF(0.45f);
    // The half-pixel inset puts the centre of the one-pixel pen on pixel centres, which keeps the
    // outline sharp and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(limited ? fill : toQColor(palette.surface));
    painter.drawRoundedRect(box, 8, 8);
    drawKitIcon(painter, QRectF(8, 0, 18, height()), KitIcon::speed, 16, toQColor(ink));
    if (limited) {
      drawCachedText(painter, QRectF(30, 0, width() - 36, height()), text(), monoLabelFont(11),
                     toQColor(ink));
    }
  }
};

class VerticalDivider : public QWidget {
 public:
  VerticalDivider() { setFixedSize(1, 52); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(PixelTheme::of().border));
  }
};

// Stacks a label over its value. The box is made without a parent and gets one through the layout
// the caller puts it in, so a result that is not added to a layout would leak.
QWidget* stat(CardText* label, CardText* value) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(label);
  layout->addWidget(value);
  return box;
}

}  // namespace

// The raw pointers refer to widgets that the constructor puts into layouts. Their Qt parents own
// them, so nothing here deletes them.
struct SpotlightCard::Impl {
  Handlers handlers;
  // The view applied last, empty while render() keeps the card hidden. The transfer click and the
  // menu do nothing without it.
  std::optional<SpotlightCardView> view;
  // Empty until the first arrange(), so that this call is never mistaken for a repeat of the
  // current arrangement.
  std::optional<bool> wide;

  QGridLayout* grid = nullptr;
  QWidget* primary = nullptr;
  QWidget* speed = nullptr;
  QWidget* right = nullptr;
  VerticalDivider* firstDivider = nullptr;
  VerticalDivider* secondDivider = nullptr;

  CardText* fileName = nullptr;
  CardText* percent = nullptr;
  DetailsProgressBar* bar = nullptr;
  CardText* detailLine = nullptr;
  CardText* speedLabel = nullptr;
  CardText* speedNumber = nullptr;
  CardText* speedUnit = nullptr;
  SpeedSparklineWidget* sparkline = nullptr;
  CardText* etaLabel = nullptr;
  CardText* eta = nullptr;
  CardText* remainingLabel = nullptr;
  CardText* remaining = nullptr;
  DetailsPillButton* transfer = nullptr;
  LimitChip* limit = nullptr;
  // The menu deletes itself when it closes; the guarded pointer then becomes null instead of
  // dangling.
  QPointer<QMenu> limitMenu;
};

SpotlightCard::SpotlightCard(QWidget* parent) : QWidget(parent), _d(std::make_unique<Impl>()) {
  setObjectName(QStringLiteral("prism-orbit-spotlight-card"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto& d = *_d;

  d.fileName = new CardText(QStringLiteral("spotlight-file-name"), kitBaseFont(14, 800), false);
  // The Ignored policy keeps a long file name from widening the card: the label takes the room its
  // stretch gives it and cuts the rest. The detail line below is treated the same way.
  d.fileName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  d.percent = new CardText(QStringLiteral("spotlight-percent"), monoLabelFont(12), false,
                           Qt::AlignRight | Qt::AlignVCenter);
  d.bar = new DetailsProgressBar(6);
  d.bar->setObjectName(QStringLiteral("spotlight-progress-bar"));
  d.detailLine = new CardText(QStringLiteral("spotlight-detail-line"), kitBaseFont(12, 500), true);
  d.detailLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  d.primary = new QWidget;
  auto* primaryLayout = new QVBoxLayout(d.primary);
  primaryLayout->setContentsMargins(0, 0, 0, 0);
  primaryLayout->setSpacing(7);
  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(8);
  nameRow->addWidget(new DetailsGlyph(KitIcon::file, 16, kBrandPrimary));
  nameRow->addWidget(d.fileName, 1);
  nameRow->addWidget(d.percent);
  primaryLayout->addLayout(nameRow);
  primaryLayout->addWidget(d.bar);
  primaryLayout->addWidget(d.detailLine);

  d.speedLabel = new CardText(QStringLiteral("spotlight-speed-label"), monoLabelFont(10, 700), true);
  d.speedLabel->setText(QStringLiteral("Total speed"));
  d.speedNumber = new CardText(QStringLiteral("spotlight-total-speed"), kitBaseFont(24, 900), false);
  d.speedUnit = new CardText(QStringLiteral("spotlight-speed-unit"), monoLabelFont(12), true);
  d.sparkline = new SpeedSparklineWidget(kSparklineHeight);
  d.sparkline->setObjectName(QStringLiteral("spotlight-sparkline"));
  d.speed = new QWidget;
  auto* speedLayout = new QVBoxLayout(d.speed);
  speedLayout->setContentsMargins(0, 0, 0, 0);
  speedLayout->setSpacing(2);
  speedLayout->addWidget(d.speedLabel);
  auto* figure = new QHBoxLayout;
  figure->setSpacing(6);
  figure->addWidget(d.speedNumber);
  // Bottom alignment sets the small unit at the foot of the large number rather than at its
  // middle.
  figure->addWidget(d.speedUnit, 0, Qt::AlignBottom);
  // The stretch takes up the spare width, which keeps number and unit together at the left.
  figure->addStretch(1);
  speedLayout->addLayout(figure);
  speedLayout->addWidget(d.sparkline);

  d.etaLabel = new CardText(QStringLiteral("spotlight-eta-label"), monoLabelFont(10, 700), true);
  d.etaLabel->setText(QStringLiteral("ETA"));
  d.eta = new CardText(QStringLiteral("spotlight-eta"), monoLabelFont(14), false);
  d.remainingLabel = new CardText(QStringLiteral("spotlight-remaining-label"), monoLabelFont(10, 700), true);
  d.remainingLabel->setText(QStringLiteral("Remaining"));
  d.remaining = new CardText(QStringLiteral("spotlight-remaining"), monoLabelFont(14), false);
  d.transfer = new DetailsPillButton;
  d.transfer->setObjectName(QStringLiteral("spotlight-transfer"));
  d.transfer->setFixedHeight(30);
  d.limit = new LimitChip;
  d.right = new QWidget;
  auto* rightLayout = new QVBoxLayout(d.right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->setSpacing(8);
  auto* stats = new QHBoxLayout;
  stats->setSpacing(16);
  stats->addWidget(stat(d.etaLabel, d.eta), 1);
  stats->addWidget(stat(d.remainingLabel, d.remaining), 1);
  rightLayout->addLayout(stats);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addWidget(d.transfer, 1);
  buttons->addWidget(d.limit);
  rightLayout->addLayout(buttons);

  d.firstDivider = new VerticalDivider;
  d.secondDivider = new VerticalDivider;
  d.grid = new QGridLayout(this);
  d.grid->setContentsMargins(18, 14, 18, 14);
  d.grid->setHorizontalSpacing(18);
  d.grid->setVerticalSpacing(12);

  // The action is looked up at the moment of the click, so this single connection serves every
  // later view. A missing view, action or handler makes the click do nothing.
  QObject::connect(d.transfer, &QAbstractButton::clicked, this, [this] {
    const auto& v = _d->view;
    if (v && v->transfer.action && _d->handlers.transfer) _d->handlers.transfer(*v->transfer.action);
  });
  QObject::connect(d.limit, &QAbstractButton::clicked, this, [this] { openSpeedLimitMenu(); });
  // Puts the blocks into the grid, and so under this widget's ownership, before any resize event
  // arrives. The first resize then corrects the arrangement if the card is narrow.
  arrange(true);
  // The card stays hidden until render() has a view for it; apply() alone does not show it.
  hide();
}

SpotlightCard::~SpotlightCard() = default;

// Replaces both handlers together. Either may be empty, as each is tested before it is called.
void SpotlightCard::setHandlers(Handlers handlers) { _d->handlers = std::move(handlers); }

const std::optional<SpotlightCardView>& SpotlightCard::view() const { return _d->view; }
SpeedSparklineWidget* SpotlightCard::sparkline() const { return _d->sparkline; }
bool SpotlightCard::isWideArrangement() const { return _d->wide.value_or(true); }

void SpotlightCard::render(const AppL10n& l10n, const DownloadsScreenView& v, const SpeedHistory& history) {
  std::optional<SpotlightCardView> card;
  if (!v.settings.compactLayout) {
    card =
        spotlightCardFor(l10n, v.all, v.visible, history, v.settings.globalSpeedLimit, v.actions, &v.counts);
  }
  // The stored view is dropped along with the visibility, so openSpeedLimitMenu() returns null for
  // a hidden card instead of offering stale entries.
  if (!card) {
    _d->view.reset();
    setVisible(false);
    return;
  }
  // The contents are set before the card is shown, so it does not appear with the values of an
  // earlier view.
  apply(*card);
  setVisible(true);
}

void SpotlightCard::apply(const SpotlightCardView& v) {
  auto& d = *_d;
  d.view = v;
  d.fileName->setText(v.fileName);
  d.percent->setText(v.percentText);
  d.bar->setValue(v.barValue);
  d.detailLine->setText(v.detailLine);
  d.speedNumber->setText(v.totalSpeed.number);
  // While something is active the number takes the brand colour; passing no colour returns it to
  // the theme's text colour.
  d.speedNumber->setColor(v.anyActive ? std::optional<Argb>(kBrandSecondary) : std::nullopt);
  d.speedUnit->setText(v.totalSpeed.unit);
  // Unlike the labels, which look up their colour when painting, the sparkline is given fixed
  // colours here. After a theme change it needs another apply() to match.
  const Argb green = PixelTheme::dark() ? kSparklineGreenDark : kSparklineGreen;
  d.sparkline->setColors(toQColor(green), toQColor(withOpacity(green, kSparklineFillOpacity)));
  d.sparkline->setSamples(v.speedSamples);
  d.eta->setText(v.etaText);
  d.remaining->setText(v.remainingText);
  d.transfer->setLook(v.transferLabel, v.transfer.pauses ? kBrandPrimary : kBrandSecondary,
                      v.transfer.pauses ? KitIcon::pause : KitIcon::resume);
  // Without an action the button is disabled, in line with the check in its click handler.
  d.transfer->setEnabled(v.transfer.action.has_value());
  d.limit->setLimit(v.speedLimitChip, v.speedLimitTooltip);
}

// Returns the menu while it is still open, since popup() does not wait for a choice, or null when
// there is no view. The menu is deleted after it closes, so a caller must not keep the plain
// pointer beyond that.
QMenu* SpotlightCard::openSpeedLimitMenu() {
  auto& d = *_d;
  if (!d.view) return nullptr;
  // Closes a menu that is still open, so the card shows one at a time.
  if (d.limitMenu) d.limitMenu->close();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("spotlight-speed-limit-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setMinimumWidth(150);
  QAction* current = nullptr;
  for (const auto& entry : d.view->limitEntries) {
    QAction* action = menu->addAction(entry.label);
    action->setCheckable(true);
    action->setChecked(entry.current);
    if (entry.current) current = action;
    // The value is copied for the lambda because the entry belongs to the stored view, which the
    // next apply() may replace while the menu is open.
    const qint64 value = entry.bytesPerSecond;
    QObject::connect(action, &QAction::triggered, this, [this, value] {
      if (_d->handlers.setSpeedLimit) _d->handlers.setSpeedLimit(value);
    });
  }
  d.limitMenu = menu;
  // The menu opens 4 pixels below the chip. Given an action, popup() places the menu so that this
  // entry lies at the point; without a current entry the menu's corner goes there.
  menu->popup(d.limit->mapToGlobal(QPoint(0, d.limit->height() + 4)), current);
  if (current) menu->setActiveAction(current);
  return menu;
}

// Moves the existing blocks to other cells; no widget is created or destroyed, so texts and
// connections survive the change.
void SpotlightCard::arrange(bool wide) {
  auto& d = *_d;
  // Resize events arrive in quick succession while the window is dragged, and only one that
  // crosses the threshold needs the grid rebuilt.
  if (d.wide == wide) return;
  d.wide = wide;
  // removeWidget() takes a block out of its cells but leaves it a child of the card. On the first
  // call the grid is still empty and this has no effect.
  for (QWidget* w : {d.primary, d.speed, d.right, static_cast<QWidget*>(d.firstDivider),
                     static_cast<QWidget*>(d.secondDivider)}) {
    d.grid->removeWidget(w);
  }
  // A column keeps its stretch after its widget has left. Without the reset, column 4 would bring
  // its wide stretch of 4 into the stacked arrangement and upset the even halves.
  for (int c = 0; c < 5; ++c) d.grid->setColumnStretch(c, 0);
  if (wide) {
    d.grid->addWidget(d.primary, 0, 0, Qt::AlignVCenter);
    d.grid->addWidget(d.firstDivider, 0, 1, Qt::AlignVCenter);
    d.grid->addWidget(d.speed, 0, 2, Qt::AlignVCenter);
    d.grid->addWidget(d.secondDivider, 0, 3, Qt::AlignVCenter);
    d.grid->addWidget(d.right, 0, 4, Qt::AlignVCenter);
    // The dividers' columns have no stretch and stay one pixel wide. At a card width of 740,
    // margins, gaps and dividers take 36, 72 and 2 pixels, and the remaining 630 split into about
    // 225, 225 and 180, provided no block needs more.
    d.grid->setColumnStretch(0, 5);
    d.grid->setColumnStretch(2, 5);
    d.grid->setColumnStretch(4, 4);
    d.firstDivider->show();
    d.secondDivider->show();
  } else {
    // The first block spans all five columns. Below it, speed covers columns 0 and 1 and the right
    // block columns 2 to 4, with equal stretches on 0 and 2 to share the width.
    d.grid->addWidget(d.primary, 0, 0, 1, 5);
    d.grid->addWidget(d.speed, 1, 0, 1, 2, Qt::AlignBottom);
    d.grid->addWidget(d.right, 1, 2, 1, 3, Qt::AlignBottom);
    d.grid->setColumnStretch(0, 1);
    d.grid->setColumnStretch(2, 1);
    // Out of the grid the dividers are still children of the card and would be painted at their
    // old places, so they have to be hidden.
    d.firstDivider->hide();
    d.secondDivider->hide();
  }
}

void SpotlightCard::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The threshold itself counts as wide: 720 pixels give one row, 719 give two.
  arrange(width() >= kWideFromWidth);
}

void SpotlightCard::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.setBrush(toQColor(palette.surface));
  painter.drawRoundedRect(box, 12, 12);
  // The tint is laid over the surface as a second pass with the pen off, so the outline is not
  // drawn twice.
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(palette.accentTint));
  painter.drawRoundedRect(box, 12, 12);
}

}  // namespace kestrin
