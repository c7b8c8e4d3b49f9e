/*
 * Supplies the painted controls, labels and text helpers of the add-link dialogs. Custom paint
 * handlers read PixelTheme on each paint, while the label helpers fix their colour in the palette
 * at creation. Potentially huge text is measured from a bounded start: elidedLine(), ClampedText
 * and ElidedLabel share the same first guess and upper bound. Setters that change a size hint and
 * call updateGeometry() make the parent layout ask again, and update() requests the repaint.
 */
#include "download/presentation/add_link/add_link_widgets.h"

#include "download/presentation/widgets/kit_controls.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/pixel_widgets.h"

#include <QChildEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

namespace kestrin {

namespace {

// Palette text colours stay as they are; brand colours get their readable tone.
Argb accentInkForText(Argb color) {
  const auto& p = PixelTheme::of();
  if (color == p.text || color == p.mutedText) return color;
  return accentInk(color);
}

void colourLabel(QLabel* label, Argb color) {
  // Starts from the label's own palette so that its other roles survive.
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, toQColor(color));
  p.setColor(QPalette::Text, toQColor(color));
  label->setPalette(p);
}

// Draws one icon glyph, alone or on a faint rounded tile of the same colour. It ignores the mouse,
// so a click lands on the widget beneath.
class IconGlyph : public QWidget {
 public:
  IconGlyph(Glyph icon, int size, Argb color, bool tile, QWidget* parent)
      : QWidget(parent), _icon(icon), _size(size), _color(color), _tile(tile) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_tile) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(toQColor(withOpacity(_color, 0.12)));
      painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    // The tile needs room around its glyph: at size 40 the glyph is 22 pixels on a tile and 36
    // without one.
    drawGlyph(painter, QRectF(rect()), _icon, _tile ? _size * 0.55 : _size * 0.9,
              toQColor(accentInk(_color)));
  }

 private:
  Glyph _icon;
  int _size;
  Argb _color;
  bool _tile;
};

// A hairline in the border colour.
class Rule : public QWidget {
 public:
  explicit Rule(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(PixelTheme::of().border));
  }
};

}  // namespace

// Takes the first UTF-16 unit, so the icon's string must not be empty.
Glyph glyphOf(KitIcon icon) { return kitIconGlyph(icon).at(0).unicode(); }

void drawGlyph(QPainter& painter, const QRectF& box, Glyph glyph, qreal pixelSize, const QColor& color) {
  // The caller's font and pen are put back afterwards, so a glyph can be drawn in the middle of
  // other painting.
  painter.save();
  painter.setFont(kitIconFont(pixelSize));
  painter.setPen(color);
  painter.drawText(box, Qt::AlignCenter, QString(QChar(glyph)));
  painter.restore();
}

// In the dark theme each channel moves 40% of the way to white: 100 becomes 100 + 155 * 40 / 100 =
// 162, and 255 stays. That result is opaque whatever alpha came in; in the light theme the colour
// is returned unchanged.
Argb accentInk(Argb accent) {
  if (!PixelTheme::dark()) return accent;
  const QColor base = toQColor(accent);
  const auto lift = [](int channel) { return channel + (255 - channel) * 40 / 100; };
  return 0xFF000000u | (static_cast<Argb>(lift(base.red())) << 16) |
         (static_cast<Argb>(lift(base.green())) << 8) | static_cast<Argb>(lift(base.blue()));
}

QIcon glyphIcon(Glyph glyph, Argb color, int pixelSize) {
  // Twice the pixels with a device pixel ratio of 2 keeps the glyph sharp on dense screens, while
  // the drawing below still uses logical coordinates from 0 to pixelSize.
  QPixmap pixmap(pixelSize * 2, pixelSize * 2);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  drawGlyph(painter, QRectF(0, 0, pixelSize, pixelSize), glyph, pixelSize, toQColor(color));
  // The painter has to let go of the pixmap before the icon takes it.
  painter.end();
  QIcon icon(pixmap);
  // Giving the same image for the disabled state stops Qt from deriving a greyed one.
  icon.addPixmap(pixmap, QIcon::Disabled);
  return icon;
}

// --- KitCheckBox

KitCheckBox::KitCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
  setCursor(Qt::PointingHandCursor);
}

QSize KitCheckBox::sizeHint() const {
  const QFontMetrics metrics(font());
  // paintEvent() starts the text at x = 27, after the 18 pixel box and its gap, so a 50 pixel
  // label asks for 78 in all and has one pixel to spare.
  const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text()) + 8;
  return {20 + textWidth, qMax(22, metrics.height() + 4)};
}

// Takes the state as arguments and needs no widget, so a check box can be painted wherever there
// is a painter.
void paintKitCheckBox(QPainter& painter, const QRectF& box, bool on, bool enabled, bool focused) {
  const auto& palette = PixelTheme::of();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const Argb accent = accentInk(kBrandPrimary);
  // Disabled is tested before on, so a checked box that is disabled gets the grey fill and a muted
  // tick, not the brand colour.
  if (!enabled) {
    painter.setPen(QPen(toQColor(palette.border), 1.2));
    painter.setBrush(toQColor(withOpacity(palette.border, 0.45)));
  } else if (on) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(kBrandPrimary));
  } else {
    painter.setPen(
        QPen(toQColor(PixelTheme::dark() ? palette.mutedText : withOpacity(palette.mutedText, 0.7)), 1.4));
    painter.setBrush(toQColor(palette.surface));
  }
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  if (on)
    drawGlyph(painter, box, glyphOf(KitIcon::check), 15, enabled ? Qt::white : toQColor(palette.mutedText));
  if (focused) {
    painter.setPen(QPen(toQColor(withOpacity(accent, 0.6)), 1.5));
    painter.setBrush(Qt::NoBrush);
    // The focus ring lies 2 pixels outside the box, leaving its border and tick uncovered.
    painter.drawRoundedRect(box.adjusted(-2, -2, 2, 2), 5, 5);
  }
  painter.restore();
}

void KitCheckBox::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(1, (height() - 18) / 2.0, 18, 18);
  paintKitCheckBox(painter, box, isChecked(), isEnabled(), hasFocus());
  if (!text().isEmpty()) {
    painter.setPen(toQColor(isEnabled() ? palette.text : palette.mutedText));
    painter.setFont(font());
    painter.drawText(QRectF(box.right() + 8, 0, width() - box.right() - 8, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
  }
}

namespace {

// No glyph is drawn narrower than a pixel, so lines of a width hold at most that many
// characters: a link of a megabyte is laid out only as far as its lines can show.
qsizetype shownCharacterBound(int width, int lines) {
  // A width of 300 and two lines give 601. The extra character lets a cut text still run past what
  // is shown, and the floors of 1 keep the result positive for a widget without a size.
  return static_cast<qsizetype>(qMax(width, 1)) * qMax(lines, 1) + 1;
}

// Shaping is what laying out costs, and the bound above is several times what lines of
// ordinary glyphs hold; the text is first tried at twice what the font's average glyph fills,
// and the try doubles until it overflows what is shown (or reaches the bound).
qsizetype firstShownGuess(const QFontMetrics& metrics, int width, int lines) {
  const int average = qMax(1, metrics.averageCharWidth());
  // With a width of 300, an average glyph of 7 and one line this is (42 + 1) * 2 * 2 = 172
  // characters, against a bound of 301.
  return (static_cast<qsizetype>(qMax(width, 1)) / average + 1) * (qMax(lines, 1) + 1) * 2;
}

// The start of text that is wider than width once it is on one line, or all of it (at most the
// bound): whatever follows cannot change how a line of that width is cut.
QString lineOverflowing(const QString& text, const QFontMetrics& metrics, int width) {
  const qsizetype bound = shownCharacterBound(width, 1);
  qsizetype length = firstShownGuess(metrics, width, 1);
  while (true) {
    // Tested first, so text shorter than the guess is returned without being measured here.
    if (text.size() <= length) return text;
    if (length >= bound) return text.left(bound);
    QString start = text.left(length);
    // Measured as elidedLine() will draw it. One character replaces one, so length still fits the
    // original text, which is what gets returned.
    start.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (metrics.horizontalAdvance(start) > width) return text.left(length);
    // Continuing the example, 172 doubles to 344 and is held to 301. The next pass then returns at
    // the bound, so the loop ends.
    length = qMin(bound, length * 2);
  }
}

}  // namespace

QString elidedLine(const QString& text, const QFontMetrics& metrics, int width) {
  QString line = lineOverflowing(text, metrics, width);
  // Marks text that was cut before eliding, even if the part kept happens to fit. If it is too
  // wide, elidedText() drops this tail and adds its own ellipsis.
  if (line.size() < text.size()) line += QChar(0x2026);
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return metrics.elidedText(line, Qt::ElideRight, width);
}

QString plainToolTip(const QString& text) {
  // An empty tooltip is not shown, so the markup must not be wrapped around nothing.
  if (text.isEmpty()) return {};
  // A tooltip is laid out whole each time it shows: a link of a megabyte would stall the window
  // at every hover, and no screen shows more than a few thousand characters of one.
  constexpr qsizetype kShownCharacters = 4000;
  if (text.size() <= kShownCharacters) {
    // Rich text lets a long tooltip wrap, and pre-wrap keeps its line breaks. Escaping makes a
    // title such as "<b>" appear literally instead of acting as markup.
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
  }
  qsizetype cut = kShownCharacters;
  // If the character at 3999 is the first half of a surrogate pair, the cut moves back to 3999 so
  // that no half character is left.
  if (text.at(cut - 1).isHighSurrogate()) --cut;
  // Escaping follows the cut; the other way round, the cut could split an entity such as &amp;.
  return QStringLiteral("<p style='white-space:pre-wrap'>") + text.left(cut).toHtmlEscaped() + QChar(0x2026) +
         QStringLiteral("</p>");
}

Argb addLinkTextColor() { return PixelTheme::of().text; }
Argb addLinkMutedColor() { return PixelTheme::of().mutedText; }
Argb addLinkBorderColor() { return PixelTheme::of().border; }
Argb addLinkSurfaceColor() { return PixelTheme::of().surface; }

// The label has no parent until the caller puts it in a layout. A null colour means the normal
// text colour, and other colours pass through accentInkForText() first.
QLabel* addLinkLabel(const QString& text, const QFont& font, std::optional<Argb> color, const QString& name) {
  auto* label = new QLabel(text);
  // Titles and links are arbitrary text; plain format keeps QLabel from detecting markup in them.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  colourLabel(label, color ? accentInkForText(*color) : addLinkTextColor());
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

QLabel* addLinkCaption(const QString& text, const QString& name) {
  return addLinkLabel(text.toUpper(), monoLabelFont(10.5, 700), addLinkMutedColor(), name);
}

QPushButton* addLinkButton(const QString& text, const QString& name, const char* variant) {
  auto* button = new QPushButton(text);
  button->setObjectName(name);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(36);
  // A null variant leaves the property unset.
  if (variant) button->setProperty("kitVariant", QString::fromLatin1(variant));
  return button;
}

QWidget* addLinkIcon(Glyph icon, int size, Argb color, QWidget* parent) {
  return new IconGlyph(icon, size, color, false, parent);
}

QWidget* addLinkIconTile(Glyph icon, int size, Argb color, QWidget* parent) {
  return new IconGlyph(icon, size, color, true, parent);
}

QWidget* addLinkRule(QWidget* parent) { return new Rule(parent); }

// --- ChoicePill

ChoicePill::ChoicePill(const QString& label, std::optional<Glyph> icon, QWidget* parent)
    : QAbstractButton(parent), _icon(icon) {
  setText(label);
  // The pill may elide its label, so the whole text is offered here.
  setToolTip(plainToolTip(label));
  setCursor(Qt::PointingHandCursor);
  setFont(kitBaseFont(13, 700));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ChoicePill::setSelected(bool selected) {
  if (_selected == selected) return;
  _selected = selected;
  update();
}

void ChoicePill::setCompact(bool compact) {
  _compact = compact;
  setFont(kitBaseFont(compact ? 12 : 13, 700));
  // Both the font and the compact flag feed sizeHint(), so the layout has to ask again.
  updateGeometry();
}

// The pill becomes the parent of the leading widget and so owns it. Clicks pass through to the
// button, and show() is needed because setParent() hides a widget. Its position is set in
// resizeEvent().
void ChoicePill::setLeading(QWidget* leading) {
  _leading = leading;
  if (_leading) {
    _leading->setParent(this);
    _leading->setAttribute(Qt::WA_TransparentForMouseEvents);
    _leading->show();
  }
  updateGeometry();
}

void ChoicePill::setTrailingIcon(std::optional<Glyph> icon) {
  _trailing = icon;
  update();
}

void ChoicePill::setGlyph(std::optional<Glyph> icon) {
  _icon = icon;
  updateGeometry();
  update();
}

void ChoicePill::setLabel(const QString& label) {
  setText(label);
  updateGeometry();
  update();
}

void ChoicePill::setAccent(Argb accent) {
  _accent = accent;
  update();
}

// Adds up the parts that paintEvent() lays side by side, so the two must change together. A
// regular pill with 60 pixels of text and an icon asks for 60 + 28 + 26 = 114.
QSize ChoicePill::sizeHint() const {
  const QFontMetrics metrics(font());
  int width = metrics.horizontalAdvance(text()) + (_compact ? 20 : 28);
  if (_icon) width += (_compact ? 18 : 20) + 6;
  if (_trailing) width += 16 + 4;
  if (_leading) width += _leading->width() + 8;
  return {width, _compact ? 32 : 38};
}

// Narrower than most labels need, so a layout can shrink the pill; paintEvent() then elides the
// text.
QSize ChoicePill::minimumSizeHint() const { return {_compact ? 44 : 52, sizeHint().height()}; }

void ChoicePill::resizeEvent(QResizeEvent* event) {
  QAbstractButton::resizeEvent(event);
  // The 10 pixel inset matches where paintEvent() starts when there is a leading widget.
  if (_leading) _leading->move(10, (height() - _leading->height()) / 2);
}

void ChoicePill::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half the 1.5 pixel pen of the selected state, so the thicker border stays inside the widget.
  const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
  const bool enabled = isEnabled();
  if (_selected) {
    painter.setPen(QPen(toQColor(_accent), 1.5));
    painter.setBrush(toQColor(withOpacity(_accent, PixelTheme::dark() ? 0.22 : 0.10)));
  } else {
    painter.setPen(QPen(toQColor(palette.border), 1));
    painter.setBrush(toQColor(enabled ? palette.surface : withOpacity(palette.border, 0.45)));
  }
  painter.drawRoundedRect(box, 8, 8);
  // Disabled outranks selected here, so a selected pill that is disabled keeps its accent border
  // but has muted ink.
  const QColor ink = toQColor(!enabled ? palette.mutedText : _selected ? accentInk(_accent) : palette.text);
  const QFontMetrics metrics(font());
  const int iconBox = _icon ? (_compact ? 18 : 20) : 0;
  const int leadingBox = _leading ? _leading->width() + 8 : 0;
  const int trailingBox = _trailing ? 20 : 0;
  const int textWidth = metrics.horizontalAdvance(text());
  const int content = leadingBox + (iconBox ? iconBox + 6 : 0) + textWidth + trailingBox;
  // Without a leading widget the content is centred, but starts no closer than 10 to the edge. At
  // width 200, text of 60 with an icon makes 86, so x is 57 and the text begins at 83.
  qreal x = _leading ? 10 : qMax(10.0, (width() - content) / 2.0);
  if (_leading) x += leadingBox;
  if (_icon) {
    drawGlyph(painter, QRectF(x, 0, iconBox, height()), *_icon, iconBox * 0.85, ink);
    x += iconBox + 6;
  }
  painter.setPen(ink);
  painter.setFont(font());
  // Goes below zero on a very narrow pill, hence the floors of 0 in the drawing below.
  const qreal available = width() - x - trailingBox - 8;
  painter.drawText(QRectF(x, 0, qMax(0.0, available), height()), Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(text(), Qt::ElideRight, static_cast<int>(qMax(0.0, available))));
  if (_trailing) {
    // Follows the text, but is capped for when the text is elided: in a pill 100 wide it starts at
    // 74 at the latest and ends at 90.
    const qreal tx = qMin(x + textWidth + 4.0, width() - trailingBox - 6.0);
    drawGlyph(painter, QRectF(tx, 0, 16, height()), *_trailing, 14, ink);
  }
}

// --- MetaChip

MetaChip::MetaChip(const QString& text, std::optional<Argb> color, bool compact, QWidget* parent)
    : QWidget(parent), _text(text), _color(color), _compact(compact) {
  setFont(monoLabelFont(compact ? 10.5 : 11, 700));
  // The chip is not stretched or squeezed by a layout; its size comes from sizeHint().
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setToolTip(plainToolTip(text));
}

void MetaChip::setText(const QString& text) {
  _text = text;
  setToolTip(plainToolTip(text));
  updateGeometry();
  update();
}

QSize MetaChip::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(_text) + (_compact ? 16 : 20), _compact ? 22 : 26};
}

void MetaChip::paintEvent(QPaintEvent*) {
  // The fallback is looked up on each paint, so a chip without a colour of its own follows a theme
  // change.
  const Argb color = _color.value_or(PixelTheme::of().mutedText);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(toQColor(withOpacity(color, 0.35)), 1));
  painter.setBrush(toQColor(withOpacity(color, PixelTheme::dark() ? 0.16 : 0.09)));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
  painter.setPen(toQColor(accentInk(color)));
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignCenter, _text);
}

// --- SectionCard

SectionCard::SectionCard(const QString& title, Glyph icon, QWidget* content, bool compact,
                         const QString& name, QWidget* parent)
    : QWidget(parent), _content(content) {
  // Set before the rest because the hidden title label below builds its own name from it.
  if (!name.isEmpty()) setObjectName(name);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(compact ? 6 : 8);
  auto* head = new QHBoxLayout;
  head->setSpacing(6);
  // The heading widgets start without a parent. They get one when this row is added to column,
  // which is already the card's layout.
  head->addWidget(addLinkIcon(icon, compact ? 14 : 16, kBrandPrimary));
  head->addWidget(
      addLinkLabel(title.toUpper(), monoLabelFont(compact ? 10.5 : 11, 700), addLinkMutedColor()));
  auto* rule = addLinkRule();
  // The stretch of 1 gives the rule the width left over beside the title.
  head->addWidget(rule, 1);
  // The title as written, for whoever reads the card by its name rather than its looks.
  auto* plainTitle = new QLabel(title, this);
  plainTitle->setTextFormat(Qt::PlainText);
  plainTitle->setObjectName(objectName().isEmpty() ? QString() : objectName() + QStringLiteral("-title"));
  // Zero size keeps this label out of sight beside the upper-case heading.
  plainTitle->setFixedSize(0, 0);
  head->addWidget(plainTitle);
  column->addLayout(head);
  const int pad = compact ? 10 : 12;
  // The kit's panel draws its shadow into a margin; stacked cards in a scrolling body read
  // better as plain bordered boxes.
  auto* panel = new KitRoundedBox(PixelPanel::kRadius);
  auto* inside = new QVBoxLayout(panel);
  inside->setContentsMargins(pad, pad, pad, pad);
  // Adding content to the panel's layout makes it a child of the panel, so it is destroyed with
  // the card.
  inside->addWidget(content);
  column->addWidget(panel);
}

// --- FlowRow

FlowRow::FlowRow(int spacing, QWidget* parent) : QWidget(parent), _spacing(spacing) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag layouts would not consult heightForWidth(), and wrapped lines would get no
  // extra height.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void FlowRow::addWidget(QWidget* widget) {
  widget->setParent(this);
  _items.push_back(widget);
  // setParent() hides the widget, so it has to be shown again.
  widget->show();
  updateGeometry();
}

void FlowRow::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // Sent when a child is deleted or moved to another parent. Dropping the pointer keeps arrange()
  // from using a dead widget. During deletion the child is no longer a whole QWidget, so the
  // pointer is compared and not dereferenced.
  if (event->type() == QEvent::ChildRemoved) _items.removeAll(static_cast<QWidget*>(event->child()));
}

// One pass serves both measuring and placing, so the height reported follows the same wrapping
// rule. With width 200, spacing 6 and items 90, 90 and 60 wide, all 26 high, the third would end
// at 252. It wraps to y = 32, and the result is 58.
int FlowRow::arrange(int width, bool apply) const {
  int x = 0;
  int y = 0;
  int lineHeight = 0;
  for (QWidget* item : _items) {
    if (item->isHidden() && apply) continue;
    const QSize hint = item->sizeHint().expandedTo(item->minimumSize());
    // An item wider than the row is narrowed to the row's width.
    const int w = qMin(hint.width(), qMax(1, width));
    // The test for x > 0 keeps the first item of a line where it is, so a wide item cannot leave
    // an empty line above it.
    if (x > 0 && x + w > width) {
      x = 0;
      y += lineHeight + _spacing;
      lineHeight = 0;
    }
    if (apply) item->setGeometry(x, y, w, hint.height());
    x += w + _spacing;
    lineHeight = qMax(lineHeight, hint.height());
  }
  return y + lineHeight;
}

int FlowRow::heightForWidth(int width) const { return arrange(width, false); }

QSize FlowRow::sizeHint() const {
  int width = 0;
  for (QWidget* item : _items) width += item->sizeHint().expandedTo(item->minimumSize()).width() + _spacing;
  // The width is that of a single line without the trailing gap, and the floor of 0 covers a row
  // with no items. The height uses the current width once there is one.
  return {qMax(0, width - _spacing), heightForWidth(qMax(1, this->width() > 0 ? this->width() : width))};
}

QSize FlowRow::minimumSizeHint() const {
  int width = 0;
  // The row can shrink to its widest item, since the others can wrap.
  for (QWidget* item : _items) width = qMax(width, item->minimumSizeHint().width());
  return {width, heightForWidth(qMax(1, this->width()))};
}

void FlowRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(width(), true);
}

// --- NoticeStrip

NoticeStrip::NoticeStrip(const QString& text, Argb color, const QString& name, QWidget* parent)
    : QWidget(parent), _color(color) {
  if (!name.isEmpty()) setObjectName(name);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 7, 10, 7);
  row->setSpacing(8);
  // Top alignment keeps the icon beside the first line when the text wraps.
  row->addWidget(addLinkIcon(glyphOf(KitIcon::warning), 16, color), 0, Qt::AlignTop);
  _label = addLinkLabel(text, kitBaseFont(12.5, 600), color);
  _label->setWordWrap(true);
  row->addWidget(_label, 1);
}

void NoticeStrip::setText(const QString& text) { _label->setText(text); }
QString NoticeStrip::text() const { return _label->text(); }

void NoticeStrip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(toQColor(withOpacity(_color, 0.40)), 1));
  painter.setBrush(toQColor(withOpacity(_color, PixelTheme::dark() ? 0.14 : 0.08)));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// --- ClampedText

ClampedText::ClampedText(const QString& text, const QFont& font, int maxLines, std::optional<Argb> color,
                         const QString& name, QWidget* parent)
    : QWidget(parent), _text(text), _maxLines(maxLines), _color(color) {
  // The font is kept as the widget's own, so measuring, line breaking and painting all read the
  // same one.
  setFont(font);
  if (!name.isEmpty()) setObjectName(name);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void ClampedText::setText(const QString& text) {
  // Unchanged text keeps the lines already laid out.
  if (_text == text) return;
  _text = text;
  // Cleared before updateGeometry(), because the layout's next height request would otherwise be
  // answered from the old text.
  _linesByWidth.clear();
  updateGeometry();
  update();
}

void ClampedText::changeEvent(QEvent* event) {
  // Line breaks depend on the font, so lines kept for the old one are dropped.
  if (event->type() == QEvent::FontChange) _linesByWidth.clear();
  QWidget::changeEvent(event);
}

// Layouts ask for the height at several widths and painting asks again, so results are kept per
// width. At eight widths the whole store is emptied before the next is added, which bounds it
// while a window is being resized.
QStringList ClampedText::linesFor(int width) const {
  constexpr qsizetype kWidthsKept = 8;
  if (const auto kept = _linesByWidth.constFind(width); kept != _linesByWidth.cend()) return *kept;
  if (_linesByWidth.size() >= kWidthsKept) _linesByWidth.clear();
  return _linesByWidth.insert(width, layOut(width)).value();
}

QStringList ClampedText::layOut(int width) const {
  // No lines here; heightForWidth() still reserves the height of one.
  if (_text.isEmpty() || width <= 0) return {};
  const qsizetype bound = shownCharacterBound(width, _maxLines);
  qsizetype length = firstShownGuess(QFontMetrics(font()), width, _maxLines);
  while (true) {
    bool overflows = false;
    // The first guess can exceed the bound when the font's average glyph is very narrow, so it is
    // capped before use.
    QStringList lines = layOutStart(width, qMin(length, bound), overflows);
    // Once the start overflows the last line, what follows it cannot move a break above.
    if (overflows || length >= bound || length >= _text.size()) return lines;
    length = qMin(bound, length * 2);
  }
}

// Breaks the first length characters into at most _maxLines lines. overflows is set to true when
// the last allowed line could not hold the rest, which tells layOut() that a longer start would
// change nothing above it.
QStringList ClampedText::layOutStart(int width, qsizetype length, bool& overflows) const {
  QStringList lines;
  const bool cut = _text.size() > length;
  QString flat = cut ? _text.left(length) : _text;
  // Line breaks become spaces, so the text flows as one paragraph and positions stay the same.
  flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
  QTextLayout layout(flat, font());
  QTextOption option;
  // A long link may offer no word boundary, so breaking inside a word must be allowed.
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // Setting the width is what breaks the line; textLength() below depends on it.
    line.setLineWidth(width);
    // The last allowed line takes the whole remainder, not just the part that fits, so that
    // elidedText() can see there is more. With two lines this happens once one has been stored.
    if (lines.size() == _maxLines - 1) {
      overflows = line.textStart() + line.textLength() < flat.size();
      QString rest = flat.mid(line.textStart());
      // A text cut before it was laid out goes on beyond the last line, so it is elided even
      // when its remains fit.
      if (cut) rest += QChar(0x2026);
      lines.push_back(QFontMetrics(font()).elidedText(rest, Qt::ElideRight, width));
      break;
    }
    lines.push_back(flat.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  return lines;
}

QStringList ClampedText::shownLines() const { return linesFor(width()); }

int ClampedText::heightForWidth(int width) const {
  // Counts at least one line, so empty text keeps its place. Two lines at a spacing of 17 need 36
  // pixels.
  const auto lines = qMax<qsizetype>(1, linesFor(width).size());
  return static_cast<int>(lines) * QFontMetrics(font()).lineSpacing() + 2;
}

QSize ClampedText::sizeHint() const {
  constexpr int kWidest = 520;
  const QFontMetrics metrics(font());
  // Measuring stops soon after 520 pixels are exceeded, since the hint is capped there anyway.
  const int natural = metrics.horizontalAdvance(lineOverflowing(_text, metrics, kWidest));
  return {qMin(natural, kWidest), heightForWidth(width() > 0 ? width() : qMin(natural, kWidest))};
}

QSize ClampedText::minimumSizeHint() const { return {40, QFontMetrics(font()).lineSpacing()}; }

void ClampedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(toQColor(_color.value_or(PixelTheme::of().text)));
  const int step = QFontMetrics(font()).lineSpacing();
  int y = 0;
  // These are the kept lines that heightForWidth() counted for this width, so what is drawn fits
  // the height asked for.
  for (const QString& line : shownLines()) {
    painter.drawText(QRect(0, y, width(), step), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += step;
  }
}

// --- ElidedLabel

ElidedLabel::ElidedLabel(const QString& text, const QFont& font, std::optional<Argb> color,
                         const QString& name, QWidget* parent)
    : QLabel(parent), _full(text) {
  setTextFormat(Qt::PlainText);
  setFont(font);
  colourLabel(this, color ? accentInkForText(*color) : addLinkTextColor());
  // With the horizontal hint ignored, a long text cannot push the dialog wider; the label takes
  // the width it is given.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  if (!name.isEmpty()) setObjectName(name);
  setToolTip(plainToolTip(text));
  refit();
}

void ElidedLabel::setFullText(const QString& text) {
  _full = text;
  setToolTip(plainToolTip(text));
  refit();
}

QSize ElidedLabel::sizeHint() const {
  // Measures the full text, because the label's own text is already shortened and would give too
  // small a hint.
  const QFontMetrics metrics(font());
  return {qMin(metrics.horizontalAdvance(lineOverflowing(_full, metrics, 600)), 600), metrics.height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  // Fits again from _full, so widening the label brings back characters elided earlier.
  refit();
}

// The floor of 10 gives elidedText() a usable width before the label has been laid out.
void ElidedLabel::refit() { setText(elidedLine(_full, QFontMetrics(font()), qMax(10, width()))); }

// --- EnterKeyWatcher

EnterKeyWatcher::EnterKeyWatcher(QObject* watched, std::function<void()> onEnter)
    : QObject(watched), _onEnter(std::move(onEnter)) {
  // The watched object is also the parent, so the watcher is destroyed with it and needs no other
  // owner.
  watched->installEventFilter(this);
}

bool EnterKeyWatcher::eventFilter(QObject*, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const int key = static_cast<QKeyEvent*>(event)->key();
  // Key_Enter is the keypad's key and Key_Return the main one; both count. Returning false passes
  // other keys on as usual.
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
  if (_onEnter) _onEnter();
  // Consumes the key press, so the watched object does not handle it as well.
  return true;
}

}  // namespace kestrin
