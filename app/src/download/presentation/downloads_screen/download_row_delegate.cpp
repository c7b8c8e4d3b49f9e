/*
 * Paints one download row, as a list line or a grid card, from texts and colours already derived
 * in its DownloadRowView. The painting, the tooltips and the view's hit test all take their boxes
 * from geometryFor, so what is pointed at matches what is drawn. paint lays down the background
 * and hands over to paintRow, which fills the boxes through the helpers. Fonts and small marks are
 * kept in static caches shared by all delegates, so a cached look has to be found by everything
 * that shapes it.
 */
#include "download/presentation/downloads_screen/download_row_delegate.h"

#include "download/presentation/downloads_screen/download_list_model.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QAbstractItemView>
#include <QCache>
#include <QFontMetricsF>
#include <QHash>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolTip>

#include <cmath>

namespace kestrin {

namespace {

constexpr Argb kSelectedTint = 0x1F4F46E5;  // indigo at 12 %
constexpr Argb kErrorRed = 0xFFDC2626;

// Rows ask for the same few fonts and metrics on every frame; build each once.
struct CachedFont {
  QFont font;
  QFontMetricsF metrics;
};
const CachedFont& cachedFont(bool mono, qreal size, int weight) {
  static QHash<int, CachedFont*> cache;
  const int key = (mono ? 1 : 0) | (qRound(size * 10) << 1) | (weight << 16);
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return **it;
  QFont font = mono ? monoLabelFont(size, weight) : kitBaseFont(size, weight);
  auto* entry = new CachedFont{font, QFontMetricsF(font)};
  cache.insert(key, entry);
  return *entry;
}
void drawElided(QPainter& painter, const QRectF& box, const QString& text, const CachedFont& font,
                const QColor& color, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  // A box with no room draws nothing, so callers can pass a collapsed part without checking it
  // first.
  if (box.width() <= 1) return;
  drawCachedText(painter, box, text, font.font, color, align);
}

// Boxes, buttons and marks come in a handful of looks. Each look is drawn once per size and
// sub-pixel offset and then copied: a copy costs a fraction of filling and stroking a rounded
// outline again on every frame of a scroll.
template <typename Draw>
void drawSprite(QPainter& painter, const QRectF& box, QString key, Draw&& draw) {
  // The static belongs to one instantiation, and each caller's lambda is its own type, so each
  // kind of mark has its own room for 512 sprites. The caller's key must name every colour, glyph
  // and state its lambda uses: a hit copies the stored pixels without calling draw.
  static QCache<QString, QPixmap> cache(512);
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // The sprite is placed at a whole coordinate and the fraction is drawn into it. A box at 10.5
  // gives origin 10 and offset 0.5, so boxes with the same fraction share one sprite wherever they
  // have scrolled to.
  const QPointF origin(std::floor(box.left()), std::floor(box.top()));
  const QPointF offset = box.topLeft() - origin;
  key += QStringLiteral("|%1|%2|%3|%4|%5")
             .arg(box.width())
             .arg(box.height())
             .arg(dpr)
             .arg(offset.x())
             .arg(offset.y());
  const QPixmap* sprite = cache.object(key);
  if (!sprite) {
    // Sized in device pixels, with one spare for a soft edge: a 20 wide box at offset 0.5 on a
    // ratio of 2 needs 41 and gets 42.
    auto* made = new QPixmap(qCeil((offset.x() + box.width()) * dpr) + 1,
                             qCeil((offset.y() + box.height()) * dpr) + 1);
    made->setDevicePixelRatio(dpr);
    made->fill(Qt::transparent);
    {
      QPainter p(made);
      p.setRenderHint(QPainter::Antialiasing);
      draw(p, QRectF(offset, box.size()));
    }
    // The cache owns the pixmap from here and may delete it at a later insert, so the pointer is
    // used only for the copy below. One entry costs 1, well under the limit, so the lookup finds
    // it.
    cache.insert(key, made);
    sprite = cache.object(key);
  }
  painter.drawPixmap(origin, *sprite);
}

QString colorKey(Argb color) { return QString::number(color, 16); }

void drawCheckbox(QPainter& painter, const QRectF& box, bool checked, const PixelPalette& palette) {
  // The palette's colours are part of the key, so a change of theme draws new boxes instead of
  // reusing the old ones.
  const QString key = QStringLiteral("checkbox|%1|%2|%3")
                          .arg(checked)
                          .arg(colorKey(palette.border), colorKey(palette.surface));
  drawSprite(painter, box, key, [&](QPainter& p, const QRectF& b) {
    p.setPen(QPen(toQColor(checked ? kBrandPrimary : palette.border), 1.4));
    p.setBrush(checked ? toQColor(kBrandPrimary) : toQColor(palette.surface));
    // Inset by half the pen's 1.4 width, which keeps the stroke inside the box and the sprite.
    p.drawRoundedRect(b.adjusted(0.7, 0.7, -0.7, -0.7), 4, 4);
    if (checked) drawKitIcon(p, b, KitIcon::check, 13, Qt::white);
  });
}

void drawBar(QPainter& painter, const QRectF& bar, std::optional<double> value, Argb accent,
             const PixelPalette& palette) {
  if (bar.width() <= 1) return;
  const qreal r = bar.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(withOpacity(palette.border, 0.85)));
  painter.drawRoundedRect(bar, r, r);
  painter.setBrush(toQColor(accent));
  // A known value fills from the left, an unknown one gets a stripe from 30 % to 65 % of the
  // track. On a bar 100 wide and 6 high, 0.02 is widened from 2 to 6 so the round ends keep their
  // shape, 1.5 is held at 100, and 0 leaves the bare track.
  if (value) {
    const qreal width = bar.width() * qBound(0.0, *value, 1.0);
    if (width > 0)
      painter.drawRoundedRect(QRectF(bar.left(), bar.top(), qMax(width, bar.height()), bar.height()), r, r);
  } else {
    // A still stripe stands for the moving bar; the list animates nothing of its own.
    const QRectF stripe(bar.left() + bar.width() * 0.3, bar.top(), bar.width() * 0.35, bar.height());
    painter.drawRoundedRect(stripe, r, r);
  }
}

void drawSquare(QPainter& painter, const QRectF& box, KitIcon icon, std::optional<Argb> color, bool enabled,
                const PixelPalette& palette) {
  // A disabled button drops its own colour for the muted one. The resulting glyph colour goes into
  // the key, so enabled needs no place of its own there.
  const Argb glyph = enabled ? color.value_or(palette.text) : withOpacity(palette.mutedText, 0.6);
  const QString key = QStringLiteral("square|%1|%2|%3|%4")
                          .arg(static_cast<int>(icon))
                          .arg(colorKey(glyph), colorKey(palette.border), colorKey(palette.surface));
  drawSprite(painter, box, key, [&](QPainter& p, const QRectF& b) {
    p.setPen(QPen(toQColor(palette.border), 1));
    p.setBrush(toQColor(palette.surface));
    p.drawRoundedRect(b.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    drawKitIcon(p, b, icon, 17, toQColor(glyph));
  });
}

void drawStatusMark(QPainter& painter, const QRectF& box, KitIcon glyph, Argb color) {
  const QString key = QStringLiteral("status|%1|%2").arg(static_cast<int>(glyph)).arg(colorKey(color));
  drawSprite(painter, box, key, [&](QPainter& p, const QRectF& b) {
    p.setPen(QPen(toQColor(withOpacity(color, 0.24)), 1));
    p.setBrush(toQColor(withOpacity(color, 0.08)));
    p.drawEllipse(b.adjusted(0.5, 0.5, -0.5, -0.5));
    drawKitIcon(p, b, glyph, 16, toQColor(color));
  });
}

void drawExtensionBadge(QPainter& painter, const QRectF& box, const QString& text, Argb accent,
                        bool compact) {
  painter.setPen(QPen(toQColor(withOpacity(accent, 0.24)), 1));
  painter.setBrush(toQColor(withOpacity(accent, 0.10)));
  painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 9, 9);
  drawFittedText(painter, box.adjusted(3, 0, -3, 0), text, cachedFont(true, compact ? 10 : 10.5, 900).font,
                 toQColor(accent));
}

void drawFileIcon(QPainter& painter, const QRectF& box, const QString& text, Argb accent) {
  // A page with a folded corner and the extension on a band across its foot.
  const qreal fold = box.width() * 0.28;
  // The page takes the middle 76 % of the box while the band below spans it all, so the band
  // sticks out on both sides. In a box 50 wide the page runs from 6 to 44 and the fold cuts 14 off
  // its top right corner.
  const QRectF page = box.adjusted(box.width() * 0.12, 0, -box.width() * 0.12, 0);
  QPainterPath path;
  path.moveTo(page.topLeft());
  path.lineTo(page.right() - fold, page.top());
  path.lineTo(page.right(), page.top() + fold);
  path.lineTo(page.bottomRight());
  path.lineTo(page.bottomLeft());
  path.closeSubpath();
  painter.setPen(QPen(toQColor(withOpacity(accent, 0.5)), 1));
  painter.setBrush(toQColor(withOpacity(accent, 0.10)));
  painter.drawPath(path);
  const QRectF band(box.left(), page.bottom() - 10, box.width(), 9);
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(accent));
  painter.drawRoundedRect(band, 2, 2);
  drawFittedText(painter, band, text, cachedFont(true, 6.5, 800).font, Qt::white);
}

// The file cell's line under the name: why the download failed, in red, or the subtitle with
// its debrid and checksum chips.
void drawFileCellSecondLine(QPainter& painter, const QRectF& line, const FileNameCell& cell,
                            const PixelPalette& palette) {
  // An error replaces the whole line, chips included.
  if (cell.error) {
    drawElided(painter, line, *cell.error, cachedFont(false, 11.5, 500), toQColor(kErrorRed));
    return;
  }
  QString text = cell.subtitle;
  if (cell.debridChip) text += QStringLiteral("  ·  ") + *cell.debridChip;
  const CachedFont& textFont = cachedFont(true, 9.5, 600);
  if (!cell.checksumChip) {
    drawElided(painter, line, text, textFont, toQColor(palette.mutedText));
    return;
  }
  // The chip keeps its room in a narrow cell; the subtitle gives way to it.
  const CachedFont& chipFont = cachedFont(true, 9, 700);
  // The 12 is the chip's side padding, 6 at each end of the centred label.
  const qreal chipWidth = chipFont.metrics.horizontalAdvance(cell.checksumChip->label) + 12;
  const QRectF textBox(line.left(), line.top(), qMax<qreal>(0, line.width() - chipWidth - 8), line.height());
  drawElided(painter, textBox, text, textFont, toQColor(palette.mutedText));
  // The chip follows the text as drawn, not the end of its box. With a line of 200 and a chip of
  // 60 the text may use 132: a text of 90 puts the chip at 98, and one of 300 is cut and puts it
  // at 140.
  const qreal used = qMin(textFont.metrics.horizontalAdvance(text), textBox.width());
  const QRectF chip(line.left() + used + 8, line.top(), chipWidth, line.height());
  // In a line narrower than the chip and its gap the text box is already zero, and the chip is
  // left out rather than painted over the next column.
  if (chip.right() > line.right()) return;
  const Argb color = cell.checksumChip->color.value_or(palette.mutedText);
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(withOpacity(color, 0.12)));
  painter.drawRoundedRect(chip, 8, 8);
  drawElided(painter, chip, cell.checksumChip->label, chipFont, toQColor(color), Qt::AlignCenter);
}

}  // namespace

DownloadRowDelegate::DownloadRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// The width alone decides the form within a mode, so one row can change form when the list is
// resized.
DownloadRowForm DownloadRowDelegate::formFor(const QRectF& rowRect) const {
  return downloadRowFormFor(_workbench, rowRect.width());
}

DownloadRowGeometry DownloadRowDelegate::geometryFor(const QRectF& rowRect) const {
  return downloadRowGeometry(formFor(rowRect), rowRect);
}

QSize DownloadRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  if (_grid) return {static_cast<int>(kGridCellMaxWidth), static_cast<int>(kGridCellHeight)};
  // The viewport's width is what the row will get; the option's rectangle serves only when no item
  // view is given. The height comes from the same form choice as the geometry, so the parts fit
  // the row that was reserved for them.
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const int width = view ? view->viewport()->width() : option.rect.width();
  return {width, static_cast<int>(downloadRowHeight(downloadRowFormFor(_workbench, width)))};
}

void DownloadRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  // Rows are read straight from the list model, not through data(), so a proxy model set in
  // between would leave the list blank.
  const auto* model = qobject_cast<const DownloadListModel*>(index.model());
  if (!model) return;
  ++_painted;
  const auto& row = model->rowAt(index.row());
  QRectF rect = option.rect;
  // The helpers change pen and brush freely; save and restore keep that from reaching the next
  // row.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const auto& palette = PixelTheme::of();
  const bool hovered = option.state.testFlag(QStyle::State_MouseOver);
  if (_grid) {
    // Half a pixel inwards centres the 1 wide outline on whole pixels and keeps it inside the
    // cell.
    rect.adjust(0.5, 0.5, -0.5, -0.5);
    painter->setPen(QPen(toQColor(palette.border), 1));
    painter->setBrush(toQColor(row.view->selected ? kSelectedTint : palette.surface));
    painter->drawRoundedRect(rect, 6, 6);
  } else {
    // Selection outranks hover, so a selected row keeps its tint under the pointer.
    if (row.view->selected)
      painter->fillRect(rect, toQColor(kSelectedTint));
    else if (hovered)
      painter->fillRect(rect, toQColor(palette.accentTint));
    // A filled strip rather than a stroked line: the rasteriser strokes even a hairline through
    // its general path, which is most of a row's cost while the list scrolls.
    painter->fillRect(QRectF(rect.left(), rect.bottom() - 1, rect.width(), 1),
                      toQColor(withOpacity(palette.border, _workbench ? 0.72 : 1.0)));
  }
  paintRow(*painter, *row.view, row.item.fileName(), geometryFor(rect), hovered);
  painter->restore();
}

void DownloadRowDelegate::paintRow(QPainter& painter, const DownloadRowView& row, const QString& fileName,
                                   const DownloadRowGeometry& g, bool) const {
  const auto& palette = PixelTheme::of();
  const QColor muted = toQColor(palette.mutedText);
  drawCheckbox(painter, g.checkbox, row.selected, palette);
  // Taken from the form rather than from _workbench, since the width has a say in it too. It only
  // tunes sizes and the size text within the branch shared by the forms other than compact.
  const bool workbench = g.form == DownloadRowForm::compactWorkbench;

  if (g.form == DownloadRowForm::compact) {
    drawFileIcon(painter, g.badge, row.badgeExtension, row.accent);
    drawElided(painter, g.nameLine, fileName, cachedFont(false, 13.5, 600), toQColor(palette.text));
    drawFileCellSecondLine(painter, g.subtitleLine, row.fileName, palette);
    // The badge hugs its text, right-aligned in its slot.
    const CachedFont& badgeFont = cachedFont(true, 9.5, 700);
    // The 14 is 7 of padding on each side, taken off again for the text below. A text of 40 in a
    // slot of 80 gives a badge of 54 that starts 26 into the slot; a longer text is held to the
    // slot and has to fit in what is left.
    const qreal textWidth = badgeFont.metrics.horizontalAdvance(row.statusBadge.text) + 14;
    const qreal badgeWidth = qMin(textWidth, g.statusBadge.width());
    const QRectF badge(g.statusBadge.right() - badgeWidth, g.statusBadge.top(), badgeWidth,
                       g.statusBadge.height());
    painter.setPen(QPen(toQColor(withOpacity(row.statusBadge.color, 0.26)), 1));
    painter.setBrush(toQColor(withOpacity(row.statusBadge.color, 0.09)));
    painter.drawRoundedRect(badge.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    drawElided(painter, badge.adjusted(7, 0, -7, 0), row.statusBadge.text, badgeFont,
               toQColor(row.statusBadge.color), Qt::AlignCenter);
  } else {
    drawExtensionBadge(painter, g.badge, row.badgeExtension, row.accent, workbench);
    drawElided(painter, g.nameLine, fileName, cachedFont(false, workbench ? 13 : 14, 600),
               toQColor(palette.text));
    drawFileCellSecondLine(painter, g.subtitleLine, row.fileName, palette);
    drawElided(painter, g.size, workbench ? row.workbenchSizeText : row.tableSizeText,
               cachedFont(true, 10.5, 600), muted);
    drawStatusMark(painter, g.statusIcon, row.statusIcon.glyph, row.statusIcon.color);
  }

  // From here on the parts are common to every form, and the geometry alone says where they go.
  drawBar(painter, g.bar, row.barValue, row.accent, palette);
  if (!row.percentText.isEmpty()) {
    drawElided(painter, g.percent, row.percentText, cachedFont(true, workbench ? 10.5 : 11, 700),
               toQColor(row.accent), Qt::AlignRight | Qt::AlignVCenter);
  }
  drawElided(painter, g.speed, row.speedText, cachedFont(true, 10.5, 600), muted);

  const PrimaryAction& primary = row.primaryAction;
  KitIcon primaryGlyph = primary.glyph;
  // While a pause is under way its own glyph wins over the one the action carries.
  if (primary.kind == PrimaryActionKind::pausing) primaryGlyph = KitIcon::pausing;
  drawSquare(painter, g.primaryButton, primaryGlyph, primary.color, primary.enabled, palette);
  // Passing false only picks the muted glyph. Presses and tooltips are found from the geometry, so
  // the menu button still answers.
  drawSquare(painter, g.menuButton, KitIcon::more, std::nullopt, false, palette);
}

QString DownloadRowDelegate::tooltipAt(const DownloadRowView& row, const QRectF& rowRect,
                                       const QPointF& point) const {
  const DownloadRowGeometry g = geometryFor(rowRect);
  // An empty result means no tip: the rest of the row has none, and the file cell has one only
  // when there is an error, whose text may be cut short in the row.
  switch (hitDownloadRow(g, point)) {
    case DownloadRowHit::primaryButton:
      return row.primaryAction.tooltip;
    case DownloadRowHit::menuButton:
      return _moreActions;
    case DownloadRowHit::statusIcon:
      return row.statusIcon.text;
    case DownloadRowHit::fileCell:
      return row.fileName.error.value_or(QString());
    default:
      return {};
  }
}

bool DownloadRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
  const auto* model = qobject_cast<const DownloadListModel*>(index.model());
  // Other kinds of help event, and rows of another model, are reported as not handled.
  if (!event || !view || !model || event->type() != QEvent::ToolTip) return false;
  const QString text = tooltipAt(*model->rowAt(index.row()).view, option.rect, event->pos());
  if (text.isEmpty()) {
    // Moving from a part with a tip to one without must take the old tip away, and the event still
    // counts as handled.
    QToolTip::hideText();
    return true;
  }
  // File names and service messages come from outside: shown escaped, never as markup.
  QToolTip::showText(event->globalPos(),
                     QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>"),
                     view->viewport());
  return true;
}

}  // namespace kestrin
