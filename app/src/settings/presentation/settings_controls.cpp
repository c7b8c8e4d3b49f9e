/*
 * Paints and drives the small controls that the settings screen is assembled from. The
 * hand-painted ones read their colours from the theme while painting, so a repaint is enough to
 * follow a theme change, whereas the label keeps its colour in its own palette and has to listen
 * for the change. The switch row and the tab bar take values through setters that do not report
 * back, and send user actions out through a callback or a signal. The owner is expected to store
 * the choice and hand it back through the setter. The tab bar keeps the chosen tab apart from the
 * animated place of its block, and the two differ while the block slides.
 */
#include "settings/presentation/settings_controls.h"

#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QBoxLayout>
#include <QEasingCurve>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace kestrin {

namespace {
constexpr Argb kDanger = 0xFFDC2626;
// The duration is the same for a slide over one tab or over several, so longer slides move faster.
constexpr int kSlideMs = 250;
}  // namespace

// ---- SettingsToggle

SettingsToggle::SettingsToggle(QWidget* parent) : QAbstractButton(parent) {
  // Without this the button would hold no state: isChecked() would stay false and clicked would
  // never carry true.
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsToggle::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The track is inset by 1 px to leave room for the focus ring. At the size hint of 40 x 22 it is
  // 38 x 20 with radius 10, the knob is 16 px across, and the knob's left edge lies at 3 when off
  // and at 21 when on.
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal r = track.height() / 2;
  QColor fill =
      isChecked() ? toQColor(kBrandPrimary) : toQColor(PixelTheme::dark() ? 0xFF334155 : 0xFFCBD5E1);
  // Only the track fades when the switch is disabled; the knob keeps its full colour, so the on or
  // off position stays readable.
  if (!isEnabled()) fill.setAlphaF(0.45);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(track, r, r);
  const qreal knob = track.height() - 4;
  const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
  painter.setBrush(toQColor(isChecked() || !PixelTheme::dark() ? 0xFFFFFFFF : palette.text));
  painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
  if (hasFocus()) {
    painter.setPen(QPen(toQColor(withOpacity(kBrandPrimary, 0.45)), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r + 1, r + 1);
  }
}

// ---- SettingsSectionHeader

SettingsSectionHeader::SettingsSectionHeader(KitIcon icon, const QString& title, QWidget* parent)
    : QWidget(parent), _icon(icon), _title(title) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName(title);
}

// The title is painted by hand and no child label holds it, so both the accessible name and the
// repaint have to be asked for here. The accessible name keeps the given case, while the painted
// text goes through shownTitle() and is in capitals.
void SettingsSectionHeader::setTitle(const QString& title) {
  _title = title;
  setAccessibleName(title);
  update();
}

void SettingsSectionHeader::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF icon(0, (height() - 18) / 2.0, 18, 18);
  drawKitIcon(painter, icon, _icon, 15, toQColor(kBrandPrimary));
  QFont font = monoLabelFont(11, 800);
  // The spacing must be set before the metrics are taken, since both the shortening of the title
  // and the start of the rule depend on the spaced width.
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  const qreal textLeft = icon.right() + 8;
  // Keeps 40 px free so that a long title still leaves a piece of rule. At a width of 320 the text
  // starts at 26 and gets at most 254 px, so the rule begins no later than 292. On a very narrow
  // header the room stops at 0 instead of going negative.
  const qreal room = std::max<qreal>(0, width() - textLeft - 40);
  const QString shown = metrics.elidedText(shownTitle(), Qt::ElideRight, room);
  painter.setPen(toQColor(palette.text));
  painter.drawText(QRectF(textLeft, 0, room, height()), Qt::AlignVCenter | Qt::TextSingleLine, shown);
  const qreal ruleLeft = textLeft + metrics.horizontalAdvance(shown) + 12;
  if (ruleLeft < width()) {
    painter.setPen(QPen(toQColor(palette.border), 1));
    painter.drawLine(QPointF(ruleLeft, height() / 2.0 + 0.5), QPointF(width(), height() / 2.0 + 0.5));
  }
}

// ---- SettingsLabel

SettingsLabel::SettingsLabel(const QString& text, qreal pixelSize, int weight, Ink ink, QWidget* parent)
    : QLabel(text, parent), _ink(ink) {
  // QLabel guesses the format by default and would render a text that looks like markup; plain
  // text shows it as written.
  setTextFormat(Qt::PlainText);
  setFont(kitBaseFont(pixelSize, weight));
  applyInk();
  // The colour is stored in the label's palette and is not looked up while painting, so it must be
  // written again when the theme changes. Passing this as the context ends the connection together
  // with the label.
  connect(&ThemeNotifier::instance(), &ThemeNotifier::darkChanged, this, [this] { applyInk(); });
}

void SettingsLabel::setInk(Ink ink) {
  _ink = ink;
  applyInk();
}

void SettingsLabel::applyInk() {
  const auto& palette = PixelTheme::of();
  Argb color = palette.text;
  switch (_ink) {
    case Ink::text:
      break;
    case Ink::muted:
      color = palette.mutedText;
      break;
    case Ink::accent:
      color = kBrandPrimary;
      break;
    case Ink::danger:
      color = kDanger;
      break;
  }
  // The local variable hides QWidget::palette(), hence the explicit this. Starting from the
  // present palette leaves the other roles alone, and setColor without a group sets the colour for
  // the disabled state as well, so a disabled label does not change its ink.
  QPalette p = this->palette();
  p.setColor(QPalette::WindowText, toQColor(color));
  setPalette(p);
}

// Capitals are applied just to the text passed in here. A caller that later uses setText() must
// upper-case the new text itself. The label has no parent until the caller puts it into a layout.
SettingsLabel* settingsCaption(const QString& text, const QString& name) {
  auto* label = new SettingsLabel(text.toUpper(), 10.5, 800, SettingsLabel::Ink::muted);
  QFont font = label->font();
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
  label->setFont(font);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

// ---- SettingsSwitchRow

namespace {
class IconTile : public QWidget {
 public:
  explicit IconTile(KitIcon icon) : _icon(icon) { setFixedSize(34, 34); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(withOpacity(kBrandPrimary, PixelTheme::dark() ? 0.18 : 0.09)));
    painter.drawRoundedRect(QRectF(rect()), 9, 9);
    drawKitIcon(painter, QRectF(rect()), _icon, 16, toQColor(kBrandPrimary));
  }

 private:
  KitIcon _icon;
};
}  // namespace

// The three parts get object names derived from the row's name: a row called x holds x-title,
// x-subtitle and x-switch. The accessory may be null; otherwise it goes under the subtitle and the
// row's layout takes it over as a child.
SettingsSwitchRow::SettingsSwitchRow(const QString& name, KitIcon icon, QWidget* accessory, QWidget* parent)
    : QWidget(parent) {
  setObjectName(name);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 6, 0, 6);
  row->setSpacing(12);
  row->addWidget(new IconTile(icon), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  _title = new SettingsLabel({}, 13.5, 700);
  _title->setObjectName(name + QStringLiteral("-title"));
  _subtitle = new SettingsLabel({}, 12, 500, SettingsLabel::Ink::muted);
  _subtitle->setWordWrap(true);
  _subtitle->setObjectName(name + QStringLiteral("-subtitle"));
  _title->setWordWrap(true);
  texts->addWidget(_title);
  texts->addWidget(_subtitle);
  if (accessory) {
    texts->addSpacing(6);
    texts->addWidget(accessory, 0, Qt::AlignLeft);
  }
  row->addLayout(texts, 1);
  _toggle = new SettingsToggle;
  _toggle->setObjectName(name + QStringLiteral("-switch"));
  row->addWidget(_toggle, 0, Qt::AlignVCenter);
  // Listens to clicked and not to toggled, because setChecked() emits only the latter. A value
  // written by setValue() therefore never reaches the callback, which prevents a loop between the
  // stored setting and the switch. The callback is looked up at the time of the click, so it may
  // be set later or left out.
  connect(_toggle, &QAbstractButton::clicked, this, [this](bool on) {
    if (_onChanged) _onChanged(on);
  });
}

void SettingsSwitchRow::setTexts(const QString& title, const QString& subtitle) {
  _title->setText(title);
  _subtitle->setText(subtitle);
  // A hidden label takes no room in the layout, so a row without a subtitle has no blank line
  // under its title.
  _subtitle->setVisible(!subtitle.isEmpty());
  _toggle->setAccessibleName(title);
}

void SettingsSwitchRow::setValue(bool on) {
  if (_toggle->isChecked() != on) _toggle->setChecked(on);
}

// ---- SettingsSubtabBar

SettingsSubtabBar::SettingsSubtabBar(QWidget* parent) : QWidget(parent), _slide(new QVariantAnimation(this)) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(static_cast<int>(kSubtabBarHeight));
  // Qt otherwise sends move events only while a button is held, and the hover colour would not
  // follow the pointer.
  setMouseTracking(true);
  _slide->setDuration(kSlideMs);
  _slide->setEasingCurve(QEasingCurve::OutCubic);
  connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    _position = value.toReal();
    update();
  });
}

void SettingsSubtabBar::setLabels(const QStringList& labels) {
  _labels = labels;
  update();
}

// Changes the selection without emitting tabChosen, so the listener of that signal can call it
// freely. Positions outside the range are clamped: -1 selects the first tab. The new tab counts as
// selected at once, while the block needs time to arrive.
void SettingsSubtabBar::setSelected(int position) {
  position = std::clamp(position, 0, kSettingsSubtabCount - 1);
  if (position == _selected) return;
  _selected = position;
  _slide->stop();
  if (isVisible()) {
    // The slide starts from where the block is now, not from the tab it was heading for. If it is
    // at 2.4 on its way to 3 and tab 1 is chosen, it turns round at 2.4 without a jump.
    _slide->setStartValue(_position);
    _slide->setEndValue(static_cast<qreal>(position));
    _slide->start();
  } else {
    // An unseen bar has nothing to animate, so the block is put in place directly and is right
    // when the bar appears.
    _position = position;
  }
  update();
}

// The place is counted in tabs, so it is multiplied by the width of one tab. A value of 1.5 puts
// the block halfway between the second and the third tab.
QRectF SettingsSubtabBar::highlightRect() const {
  const QRectF at = subtabHighlightRect(width(), 0);
  return at.translated(_position * at.width(), 0);
}

bool SettingsSubtabBar::animating() const { return _slide->state() == QAbstractAnimation::Running; }

// Ends a running slide at its goal and does nothing when the bar is at rest. The place is set from
// the selection last, so the block lies exactly on a tab whatever value the animation reported
// before.
void SettingsSubtabBar::finishAnimation() {
  if (!animating()) return;
  _slide->setCurrentTime(_slide->duration());
  _slide->stop();
  _position = _selected;
  update();
}

void SettingsSubtabBar::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  const bool dark = PixelTheme::dark();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bar = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.setBrush(toQColor(dark ? 0xFF0F172A : 0xFFF1F5F9));
  painter.drawRoundedRect(bar, 12, 12);
  const QRectF block = highlightRect();
  painter.setPen(QPen(toQColor(dark ? 0xFF334155 : palette.border), 1));
  painter.setBrush(toQColor(palette.surface));
  painter.drawRoundedRect(block.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);

  const QRectF first = subtabHighlightRect(width(), 0);
  // Labels beyond the number of tabs are ignored, and with fewer labels the remaining tabs stay
  // blank.
  for (int i = 0; i < _labels.size() && i < kSettingsSubtabCount; ++i) {
    // How much of the block lies under this tab: the label turns accent as the block arrives.
    const qreal share = std::clamp<qreal>(1 - std::abs(_position - i), 0, 1);
    const bool selected = i == _selected;
    // With the block at 0.25, the first tab has a share of 0.75 and the heavy weight, the second
    // has 0.25 and the lighter one, and the others have 0. The font is chosen before the text is
    // shortened because the heavy letters are wider.
    QFont font = kitBaseFont(12.5, share > 0.5 ? 800 : 600);
    painter.setFont(font);
    const QRectF box = first.translated(i * first.width(), 0).adjusted(6, 0, -6, 0);
    const QString shown = QFontMetricsF(font).elidedText(_labels[i], Qt::ElideRight, box.width());
    const QColor rest = toQColor(!selected && _hovered == i ? palette.text : palette.mutedText);
    const QColor accent = toQColor(kBrandPrimary);
    // Mixes each channel from the resting colour towards the accent by the share: 0 gives the
    // resting colour, 1 the accent, and 0.25 a quarter of the way.
    const QColor ink = QColor::fromRgbF(rest.redF() + (accent.redF() - rest.redF()) * share,
                                        rest.greenF() + (accent.greenF() - rest.greenF()) * share,
                                        rest.blueF() + (accent.blueF() - rest.blueF()) * share);
    painter.setPen(ink);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, shown);
  }
}

void SettingsSubtabBar::mouseMoveEvent(QMouseEvent* event) {
  const auto tab = subtabAt(width(), event->position().x());
  setCursor(tab ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // Repaints only when the pointer crosses into another tab or out of the tabs, not on each move.
  if (tab != _hovered) {
    _hovered = tab;
    update();
  }
}

// Reports the tab under the release point and leaves the selection alone; the block moves once the
// listener calls setSelected(). A click outside the tabs reports nothing.
void SettingsSubtabBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (const auto tab = subtabAt(width(), event->position().x())) emit tabChosen(*tab);
}

void SettingsSubtabBar::leaveEvent(QEvent*) {
  _hovered.reset();
  update();
}

// ---- SettingsDropdown

SettingsDropdown::SettingsDropdown(QWidget* parent) : QComboBox(parent) {
  setCursor(Qt::PointingHandCursor);
  setFont(kitBaseFont(13.5, 600));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SettingsDropdown::sizeHint() const { return {200, 38}; }
QSize SettingsDropdown::minimumSizeHint() const { return {96, 38}; }

// Draws just the closed field; the list that pops up is still the one of QComboBox. With no
// current entry the text is empty and the field appears blank.
void SettingsDropdown::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool focused = hasFocus();
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(toQColor(focused ? kBrandPrimary : palette.border), focused ? 1.5 : 1));
  painter.setBrush(toQColor(palette.surface));
  painter.drawRoundedRect(box, 8, 8);
  const QRectF chevron(width() - 30, 0, 20, height());
  drawKitIcon(painter, chevron, KitIcon::chevronDown, 14, toQColor(palette.mutedText));
  painter.setFont(font());
  painter.setPen(toQColor(isEnabled() ? palette.text : palette.mutedText));
  // At a width of 200 the chevron starts at 170 and the text runs from 12 to 166, which leaves a
  // gap of 4 px between them.
  const QRectF textBox(12, 0, chevron.left() - 16, height());
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   QFontMetricsF(font()).elidedText(currentText(), Qt::ElideRight, textBox.width()));
}

// ---- SettingsStepButton

SettingsStepButton::SettingsStepButton(Sign sign, QWidget* parent) : QAbstractButton(parent), _sign(sign) {
  setCursor(Qt::PointingHandCursor);
  setFixedSize(34, 34);
}

void SettingsStepButton::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool enabled = isEnabled();
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.setBrush(
      toQColor(enabled && (isDown() || underMouse()) ? withOpacity(kBrandPrimary, 0.10) : palette.surface));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  QColor ink = enabled ? toQColor(palette.text) : toQColor(withOpacity(palette.mutedText, 0.5));
  painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
  // The centre is taken from a QRectF because a QRect would round it: for 34 px it gives 17, where
  // the integer version gives 16 and the sign would sit off centre.
  const QPointF c = QRectF(rect()).center();
  painter.drawLine(c + QPointF(-6, 0), c + QPointF(6, 0));
  if (_sign == Sign::plus) painter.drawLine(c + QPointF(0, -6), c + QPointF(0, 6));
}

// ---- SettingsBusyButton

void SettingsBusyButton::setBusy(bool busy) {
  _busy = busy;
  setEnabled(!busy);
  update();
}

void SettingsBusyButton::paintEvent(QPaintEvent* event) {
  if (!_busy) {
    QPushButton::paintEvent(event);
    return;
  }
  const QString label = text();
  setText(QString());
  QPushButton::paintEvent(event);
  setText(label);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal d = 14;
  const QRectF ring(width() / 2.0 - d / 2, height() / 2.0 - d / 2, d, d);
  painter.setPen(QPen(toQColor(kBrandPrimary), 2, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree, and negative spans run clockwise. The arc goes
  // from twelve o'clock through three quarters of the circle to nine o'clock.
  painter.drawArc(ring, 90 * 16, -270 * 16);
}

// ---- SettingsResponsivePair

SettingsResponsivePair::SettingsResponsivePair(QWidget* first, QWidget* second, int minWideWidth, int spacing,
                                               QWidget* parent)
    : QWidget(parent), _layout(new QBoxLayout(QBoxLayout::LeftToRight, this)), _minWideWidth(minWideWidth) {
  _layout->setContentsMargins(0, 0, 0, 0);
  _layout->setSpacing(spacing);
  // No alignment: an aligned item gets its size hint and loses the height its wrapped texts need.
  _layout->addWidget(first, 1);
  _layout->addWidget(second, 1);
}

bool SettingsResponsivePair::sideBySide() const { return _layout->direction() == QBoxLayout::LeftToRight; }

void SettingsResponsivePair::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The width of the pair itself decides, not that of the window. With a minimum of 564, a width
  // of 564 gives one row and 563 gives two. The direction is touched only when it differs, so
  // ordinary resizing does not disturb the layout.
  const auto wanted = width() >= _minWideWidth ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
  if (_layout->direction() != wanted) _layout->setDirection(wanted);
}

}  // namespace kestrin
