/*
 * Draws the pieces of the details sheet as small widgets that hold plain values and paint
 * themselves. Data runs one way: a setter stores the new value and asks for a repaint, and
 * paintEvent() later draws from what was stored; most setters return early when nothing changed,
 * so the owner can push the same view repeatedly at little cost. Surface, border and text colours
 * are read from the theme at paint time, not kept. The connection card and the rows box use real
 * labels and paint only the box behind them. Offsets in paintEvent() and sums in sizeHint() are
 * matched by hand and must change together.
 */
#include "download/presentation/details/details_sheet_parts.h"

#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrin {

namespace {

// Aliases for the accents used below: green marks progress, indigo marks the file tile, the
// lightning glyph and a selected chip, slate marks secondary text and icons.
constexpr Argb kGreen = kBrandSecondary;
constexpr Argb kIndigo = kBrandPrimary;
constexpr Argb kSlate = 0xFF64748B;
// A fixed label column makes the values of all rows start at the same x, whatever the label's
// length.
constexpr int kRowLabelWidth = 120;

// The opacity replaces whatever alpha the colour carried, it does not multiply it: a
// half-transparent colour passed with 0.45 comes out at 0.45.
QColor withAlpha(Argb argb, double opacity) {
  QColor c = toQColor(argb);
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}

// Plain text is forced because a QLabel otherwise guesses, and a file name or address holding
// something like <b> would be shown as markup. The muted look is a palette role rather than a
// fixed colour, so it follows the palette. The label has no parent yet; the layout it is added to
// gives it one.
QLabel* plainLabel(const QFont& font, bool muted) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  if (muted) label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

}  // namespace

// ---- DetailsGlyph

DetailsGlyph::DetailsGlyph(KitIcon icon, int size, Argb color, QWidget* parent)
    : QWidget(parent), _icon(icon), _size(size), _color(color) {
  // Two pixels of room on each side of the glyph: a size of 18 gives a 22 x 22 widget.
  setFixedSize(size + 4, size + 4);
}

void DetailsGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawKitIcon(painter, rect(), _icon, _size, toQColor(_color));
}

// ---- DetailsFileTile

DetailsFileTile::DetailsFileTile(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("details-file-tile"));
  setFixedSize(56, 64);
}

void DetailsFileTile::setTag(const QString& tag) {
  if (tag == _tag) return;
  _tag = tag;
  update();
}

// Layers are painted back to front: the tinted box, the file icon in the upper part, then the band
// and the tag on it. The tile is 56 x 64, so the band spans x 6 to 50 and y 42 to 57, and the tag
// gets 38 px after the 3 px insets.
void DetailsFileTile::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A 1 px pen is centred on its path, so the half-pixel inset puts the outline on whole pixels
  // and keeps it from being cut at the widget's edge. The other boxes here do the same, with 0.6
  // for a 1.2 px pen.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.setBrush(withAlpha(kIndigo, PixelTheme::dark() ? 0.16 : 0.07));
  painter.drawRoundedRect(box, 10, 10);
  drawKitIcon(painter, QRectF(0, 6, width(), 32), KitIcon::file, 26, toQColor(kIndigo));
  const QRectF band(6, height() - 22, width() - 12, 15);
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(kIndigo));
  painter.drawRoundedRect(band, 4, 4);
  drawFittedText(painter, band.adjusted(3, 0, -3, 0), _tag, monoLabelFont(10, 900), Qt::white);
}

// ---- DetailsStatusPill

DetailsStatusPill::DetailsStatusPill(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("details-status-badge"));
  setFixedHeight(24);
}

void DetailsStatusPill::setMark(const StatusMark& mark) {
  if (mark == _mark) return;
  _mark = mark;
  // The width depends on the mark's text, so the layout has to ask for sizeHint() again; update()
  // alone would repaint at the old width.
  updateGeometry();
  update();
}

QSize DetailsStatusPill::sizeHint() const {
  // The 42 px cover the 28 before the text, the 8 after it and 6 to spare: a 60 px text asks for
  // 102, and paintEvent() then gives the text 102 - 36 = 66. The font has to be the one used for
  // painting.
  return {QFontMetrics(monoLabelFont(11)).horizontalAdvance(_mark.text) + 42, 24};
}

void DetailsStatusPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(withAlpha(_mark.color, 0.45), 1));
  painter.setBrush(withAlpha(_mark.color, 0.10));
  // A corner radius of half the height turns the ends into half circles.
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  drawKitIcon(painter, QRectF(8, 0, 16, height()), _mark.glyph, 13, toQColor(_mark.color));
  painter.setFont(monoLabelFont(11));
  painter.setPen(toQColor(_mark.color));
  painter.drawText(QRectF(28, 0, width() - 36, height()), Qt::AlignLeft | Qt::AlignVCenter, _mark.text);
}

// ---- DetailsPillButton

DetailsPillButton::DetailsPillButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(36);
  // Expanding sideways lets the buttons of a row share its width, so sizeHint() is a preference
  // here, not the final width.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DetailsPillButton::setLook(const QString& label, Argb color, KitIcon icon) {
  // The label is kept as the button's own text(), which also serves as its accessible name; colour
  // and icon are kept beside it.
  if (label == text() && color == _color && icon == _icon) return;
  setText(label);
  _color = color;
  _icon = icon;
  update();
}

QSize DetailsPillButton::sizeHint() const {
  return {QFontMetrics(monoLabelFont(11)).horizontalAdvance(text()) + 48, 36};
}

// Icon and text are centred as one group: 13 px of icon, a 6 px gap and the text, hence the 19. At
// a width of 200 with an 80 px text the group starts at (200 - 99) / 2 = 50.5 and the text at
// 69.5.
void DetailsPillButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Set before anything is drawn, so fill, outline, icon and text all fade together when the
  // button is disabled.
  painter.setOpacity(isEnabled() ? 1.0 : 0.35);
  const QRectF box = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
  painter.setPen(QPen(withAlpha(_color, underMouse() && isEnabled() ? 0.45 : 0.35), 1.2));
  painter.setBrush(withAlpha(_color, isDown() ? 0.16 : 0.07));
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  const QFont font = monoLabelFont(11);
  const QFontMetrics fm(font);
  // The text's share is capped so the group stays inside the pill: at a width of 100 a 90 px text
  // gets 60, and the group starts at 10.5.
  const qreal textWidth = std::min<qreal>(fm.horizontalAdvance(text()), width() - 40);
  const qreal start = (width() - (textWidth + 19)) / 2;
  drawKitIcon(painter, QRectF(start, 0, 13, height()), _icon, 13, toQColor(_color));
  drawCachedText(painter, QRectF(start + 19, 0, textWidth + 1, height()), text(), font, toQColor(_color));
}

// ---- DetailsProgressBar

DetailsProgressBar::DetailsProgressBar(int height, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("details-progress-bar"));
  setFixedHeight(height);
}

void DetailsProgressBar::setValue(std::optional<double> value) {
  // An empty value and 0.0 compare as different, so going from unknown to nothing done repaints:
  // the first shows the resting segment, the second an empty track.
  if (value == _value) return;
  _value = value;
  update();
}

void DetailsProgressBar::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal r = height() / 2.0;
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(palette.border));
  painter.drawRoundedRect(rect(), r, r);
  painter.setBrush(toQColor(kGreen));
  if (_value) {
    // Values outside 0 to 1 are clamped, so 1.7 fills the bar and a negative value draws nothing.
    const qreal w = width() * std::clamp(*_value, 0.0, 1.0);
    // A fill narrower than its two round ends would lose its shape, so any progress above zero
    // takes at least the bar's height: 1 % of 400 px is 4, drawn as 8 on an 8 px bar.
    if (w > 0) painter.drawRoundedRect(QRectF(0, 0, std::max(w, 2 * r), height()), r, r);
  } else {
    // Without a figure the bar shows a resting segment rather than a false amount.
    painter.setOpacity(0.75);
    // The segment runs from 30 % to 62 % of the width, 120 to 248 on a 400 px bar, touching
    // neither end so that it can't be read as a start or a finish.
    painter.drawRoundedRect(QRectF(width() * 0.30, 0, width() * 0.32, height()), r, r);
  }
}

// ---- DetailsConnectionCardWidget

DetailsConnectionCardWidget::DetailsConnectionCardWidget(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("details-connection-card"));
  _title = plainLabel(monoLabelFont(13, 700), false);
  _title->setObjectName(QStringLiteral("details-connection-title"));
  _subtitle = plainLabel(kitBaseFont(12, 500), true);
  _subtitle->setObjectName(QStringLiteral("details-connection-subtitle"));
  _percent = plainLabel(monoLabelFont(12, 700), false);
  _percent->setObjectName(QStringLiteral("details-connection-percent"));
  // A copy of the palette is changed and set back, with only the text role replaced; the other
  // roles stay as they were.
  QPalette green = _percent->palette();
  green.setColor(QPalette::WindowText, toQColor(kGreen));
  _percent->setPalette(green);
  _percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Room is reserved for the percent, so the bar beside it keeps its length as long as the text
  // fits in 44 px. Right alignment holds the text at the card's edge.
  _percent->setMinimumWidth(44);
  _bar = new DetailsProgressBar(8);

  // Passing the card as the layout's parent makes the widgets added below its children, which then
  // own and delete them.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 14);
  layout->setSpacing(10);
  auto* top = new QHBoxLayout;
  top->setSpacing(10);
  top->addWidget(new DetailsGlyph(KitIcon::lightning, 18, kIndigo), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(_title);
  texts->addWidget(_subtitle);
  top->addLayout(texts, 1);
  layout->addLayout(top);
  auto* barRow = new QHBoxLayout;
  barRow->setSpacing(10);
  barRow->addWidget(_bar, 1, Qt::AlignVCenter);
  barRow->addWidget(_percent);
  layout->addLayout(barRow);
}

void DetailsConnectionCardWidget::setCard(const DetailsConnectionCard& card) {
  // The title check is for the first call: a card equal to the default one held in _card would
  // otherwise be skipped and its texts never put into the labels. A card with an empty title is
  // therefore applied on every call.
  if (card == _card && !_title->text().isEmpty()) return;
  _card = card;
  _title->setText(card.title);
  _subtitle->setText(card.subtitle);
  _percent->setText(card.percentText);
  _bar->setValue(card.barValue);
}

// Only the background is drawn here; the labels, the glyph and the bar are child widgets and paint
// themselves on top.
void DetailsConnectionCardWidget::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.setBrush(toQColor(palette.surface));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// ---- DetailsMetricBox

DetailsMetricBox::DetailsMetricBox(QWidget* parent) : QWidget(parent) {
  setFixedHeight(54);
  setMinimumWidth(60);
}

void DetailsMetricBox::setMetric(const QString& value, const QString& label) {
  if (value == _value && label == _label) return;
  _value = value;
  _label = label;
  // The box is narrow and both texts are fitted into it, so the tooltip carries them unshortened,
  // as "label: value".
  setToolTip(label + QStringLiteral(": ") + value);
  update();
}

void DetailsMetricBox::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.setBrush(toQColor(palette.surface));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  // Of the 54 px height, 38 remain inside the insets: the value takes y 8 to 28 and the label y 30
  // to 44.
  const QRectF inner = QRectF(rect()).adjusted(8, 8, -8, -8);
  drawFittedText(painter, QRectF(inner.left(), inner.top(), inner.width(), 20), _value, monoLabelFont(13),
                 toQColor(palette.text));
  drawFittedText(painter, QRectF(inner.left(), inner.top() + 22, inner.width(), 14), _label,
                 monoLabelFont(9, 700), toQColor(kSlate));
}

// ---- DetailsThreadChip

DetailsThreadChip::DetailsThreadChip(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(32);
}

// The button's text is the label, while the count is what the owner reads back through
// connectionCount() when the chip is clicked. The chip doesn't select itself on a click; the
// selected look changes only through this call.
void DetailsThreadChip::setChoice(qint64 connectionCount, const QString& label, bool selected) {
  if (connectionCount == _count && label == text() && selected == _selected) return;
  _count = connectionCount;
  _selected = selected;
  setText(label);
  setToolTip(label);
  setAccessibleName(label);
  updateGeometry();
  update();
}

void DetailsThreadChip::setLeading(QWidget* leading) {
  _leading = leading;
  if (_leading) {
    _leading->setParent(this);
    // Without this the emblem would take the presses that land on it and the chip would not be
    // clicked there.
    _leading->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Centred for the present height and placed again in resizeEvent(): a 20 px emblem in the 32
    // px chip sits at y 6.
    _leading->move(10, (height() - _leading->height()) / 2);
  }
  updateGeometry();
}

QSize DetailsThreadChip::sizeHint() const {
  // The 44 px match paintEvent(): the text starts at 32, leaves 8 on the right and has 4 to spare.
  return {QFontMetrics(monoLabelFont(11)).horizontalAdvance(text()) + 44, 32};
}

void DetailsThreadChip::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  if (_leading) _leading->move(10, (height() - _leading->height()) / 2);
}

void DetailsThreadChip::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Argb color = _selected ? kIndigo : kSlate;
  const QRectF box = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
  painter.setPen(QPen(withAlpha(color, _selected ? 0.70 : 0.35), 1.2));
  painter.setBrush(_selected ? withAlpha(color, 0.08) : toQColor(palette.surface));
  painter.drawRoundedRect(box, 8, 8);
  // The pointer clears itself when the leading widget is deleted, and the chip then draws its own
  // icon in that place again.
  if (!_leading) {
    drawKitIcon(painter, QRectF(10, 0, 16, height()), _selected ? KitIcon::check : KitIcon::lightning, 14,
                toQColor(color));
  }
  painter.setFont(monoLabelFont(11));
  painter.setPen(toQColor(color));
  painter.drawText(QRectF(32, 0, width() - 40, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- DetailsRowsBox

DetailsRowsBox::DetailsRowsBox(QString namePrefix, QWidget* parent)
    : QWidget(parent), _prefix(std::move(namePrefix)) {
  _layout = new QVBoxLayout(this);
  _layout->setContentsMargins(14, 4, 14, 4);
  _layout->setSpacing(0);
}

// Runs in two steps: the row widgets are rebuilt only when their number differs, then the texts
// are written into whatever labels exist. _labels and _rows end up with the same length and order,
// which the indexing below and in paintEvent() relies on.
void DetailsRowsBox::setRows(const std::vector<DetailsLabeledValue>& rows) {
  if (rows == _rows && !_labels.empty()) return;
  // Rows come and go only with the tag row; otherwise the same labels take the new texts.
  if (rows.size() != _labels.size()) {
    // A layout item doesn't own its widget, so both are deleted, the widget first because it is
    // reached through the item. Deleting a row deletes its two labels with it.
    while (auto* child = _layout->takeAt(0)) {
      delete child->widget();
      delete child;
    }
    // The pointers in here dangle once the rows are gone, so they are dropped before new ones are
    // added.
    _labels.clear();
    for (std::size_t i = 0; i < rows.size(); ++i) {
      auto* row = new QWidget;
      row->setObjectName(QStringLiteral("%1-%2").arg(_prefix).arg(i));
      auto* line = new QHBoxLayout(row);
      line->setContentsMargins(0, 9, 0, 9);
      line->setSpacing(10);
      auto* label = plainLabel(monoLabelFont(11, 700), true);
      label->setFixedWidth(kRowLabelWidth);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      auto* value = plainLabel(kitBaseFont(13, 500), false);
      value->setObjectName(QStringLiteral("%1-%2-value").arg(_prefix).arg(i));
      value->setTextInteractionFlags(Qt::TextSelectableByMouse);
      // Long values wrap and the row grows, while the label stays at the top of it.
      value->setWordWrap(true);
      line->addWidget(label);
      line->addWidget(value, 1);
      _layout->addWidget(row);
      _labels.emplace_back(label, value);
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Upper case is for display only; _rows keeps the label as it was given.
    _labels[i].first->setText(rows[i].label.toUpper());
    _labels[i].second->setText(rows[i].value);
  }
  _rows = rows;
  update();
}

void DetailsRowsBox::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.setBrush(toQColor(palette.surface));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  // A hairline under every row but the last, which the box's outline closes.
  for (std::size_t i = 0; i + 1 < _labels.size(); ++i) {
    // The label's parent is the row widget, whose geometry is in this box's coordinates. It is
    // read at paint time because wrapped values change the row heights.
    const QWidget* row = _labels[i].first->parentWidget();
    painter.fillRect(QRectF(14, row->geometry().bottom() + 0.5, width() - 28, 1), toQColor(palette.border));
  }
}

// ---- DetailsTechnicalToggle

DetailsTechnicalToggle::DetailsTechnicalToggle(QWidget* parent) : QAbstractButton(parent) {
  setObjectName(QStringLiteral("details-technical-toggle"));
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(40);
}

void DetailsTechnicalToggle::setTitle(const QString& title) {
  setText(title);
  update();
}

// Only the arrow's state is kept here. Showing or hiding the section is the owner's part, and the
// button doesn't flip itself on a click.
void DetailsTechnicalToggle::setOpen(bool open) {
  _open = open;
  update();
}

QSize DetailsTechnicalToggle::sizeHint() const { return {200, 40}; }

void DetailsTechnicalToggle::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.setBrush(toQColor(palette.surface));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  drawKitIcon(painter, QRectF(12, 0, 18, height()), KitIcon::code, 16, toQColor(kSlate));
  painter.setFont(kitBaseFont(13, 800));
  painter.setPen(toQColor(palette.text));
  painter.drawText(QRectF(38, 0, width() - 80, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
  painter.save();
  // The origin moves to the arrow's centre so that the half turn spins it in place; turning about
  // the widget's corner would carry it out of view.
  painter.translate(width() - 22, height() / 2.0);
  if (_open) painter.rotate(180);
  drawKitIcon(painter, QRectF(-9, -9, 18, 18), KitIcon::chevronDown, 16, toQColor(kSlate));
  painter.restore();
}

}  // namespace kestrin
