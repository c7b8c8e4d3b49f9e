/*
 * Makes a whole window one drop target with a hover overlay. Drag events reach handleDragEvent()
 * in two ways: through the widget's own handlers, and through an application-wide filter that
 * takes those bound for widgets inside it. An enter shows the overlay, a leave or a drop hides it,
 * and a usable drop is read, classified and routed into the shell state. The overlay takes its
 * colours from the current theme at each paint.
 */
#include "app/views/desktop/drop_to_download.h"

#include "app/desktop/dropped_content_reader.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "shell_api/shell_state.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace kestrin {

namespace {

constexpr qreal kDash = 7;
constexpr qreal kGap = 5;
constexpr qreal kStroke = 2;
constexpr qreal kTileSize = 54;

QColor withAlpha(Argb argb, qreal alpha) {
  QColor color = toQColor(argb);
  color.setAlphaF(alpha);
  return color;
}

}  // namespace

DropOverlay::DropOverlay(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("drop-to-download-overlay"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

void DropOverlay::setCaption(const QString& caption) {
  _caption = caption;
  update();
}

Argb DropOverlay::accentColor(bool dark) { return dark ? 0xFF818CF8 : 0xFF4F46E5; }
Argb DropOverlay::chipTextColor(bool dark) { return dark ? 0xFFC7D2FE : 0xFF4338CA; }
qreal DropOverlay::scrimOpacity(bool dark) { return dark ? 0.58 : 0.45; }

// The card keeps 16 pixels free on either side of a narrow window: at width 320 it is 288 wide,
// and from 332 on it stays at 300. Its height does not shrink.
QRectF DropOverlay::cardRect() const {
  const QSizeF size(std::min<qreal>(kCardSize.width(), width() - 32), kCardSize.height());
  return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void DropOverlay::paintEvent(QPaintEvent*) {
  const PixelPalette& palette = PixelTheme::of();
  // A theme counts as dark when its background is anything but pure white.
  const bool dark = palette.background != 0xFFFFFFFF;
  const Argb accent = accentColor(dark);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), withAlpha(palette.shadow, scrimOpacity(dark)));

  const QRectF card = cardRect();
  paintSoftShadow(painter, card, kCardRadius, 0x40000000, QPointF(0, 16), 40);
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(palette.surface));
  painter.drawRoundedRect(card, kCardRadius, kCardRadius);

  // Dashes of 7 and gaps of 5 along the rounded outline; Qt counts dash lengths in pen widths.
  QPen dashes(toQColor(accent), kStroke);
  // 7 / 2 and 5 / 2 give the pattern 3.5 and 2.5, which a pen 2 wide turns back into 7 and 5
  // pixels.
  dashes.setDashPattern({kDash / kStroke, kGap / kStroke});
  // A square or round cap would lengthen each dash by 1 at both ends and leave gaps of 3 instead
  // of 5.
  dashes.setCapStyle(Qt::FlatCap);
  painter.setPen(dashes);
  painter.setBrush(Qt::NoBrush);
  QPainterPath outline;
  // A stroke lies half on either side of its path, so moving the path in by 1 keeps the line of 2
  // inside the card.
  outline.addRoundedRect(card.adjusted(kStroke / 2, kStroke / 2, -kStroke / 2, -kStroke / 2), kCardRadius,
                         kCardRadius);
  painter.drawPath(outline);

  const QRectF tile(card.center().x() - kTileSize / 2, card.top() + 30, kTileSize, kTileSize);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(accent, dark ? 0.20 : 0.10));
  painter.drawRoundedRect(tile, 14, 14);
  drawKitIcon(painter, tile, KitIcon::downloads, 26, toQColor(accent));

  const QRectF caption(card.left(), tile.bottom() + 14, card.width(), 24);
  painter.setPen(toQColor(palette.text));
  painter.setFont(monoLabelFont(15));
  painter.drawText(caption, Qt::AlignCenter, _caption);

  const QStringList chips{QStringLiteral("URL"), QStringLiteral(".TXT"), QStringLiteral(".TORRENT")};
  const QFont chipFont = monoLabelFont(11);
  const QFontMetricsF metrics(chipFont);
  constexpr qreal kChipHeight = 22, kChipPadding = 10, kChipSpacing = 8;
  // The row is measured before it is drawn so that it can be centred. Text widths of 30, 40 and 70
  // give chips of 50, 60 and 90; with two gaps of 8 the total is 216, and the row starts 108 left
  // of the centre.
  qreal total = 0;
  for (const auto& chip : chips) total += metrics.horizontalAdvance(chip) + 2 * kChipPadding;
  total += kChipSpacing * (chips.size() - 1);
  qreal x = card.center().x() - total / 2;
  const qreal y = caption.bottom() + 14;
  painter.setFont(chipFont);
  for (const auto& chip : chips) {
    const QRectF box(x, y, metrics.horizontalAdvance(chip) + 2 * kChipPadding, kChipHeight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(accent, dark ? 0.20 : 0.10));
    painter.drawRoundedRect(box, kChipHeight / 2, kChipHeight / 2);
    painter.setPen(toQColor(chipTextColor(dark)));
    painter.drawText(box, Qt::AlignCenter, chip);
    x = box.right() + kChipSpacing;
  }
}

DropToDownload::DropToDownload(QWidget* child, ShellState& shell, QWidget* parent)
    : QWidget(parent), _shell(shell), _child(child), _overlay(new DropOverlay(this)) {
  setObjectName(QStringLiteral("drop-to-download"));
  setAcceptDrops(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (child) layout->addWidget(child);
  // The overlay is in no layout and was created before the child joined, so it has to be lifted
  // above it.
  _overlay->raise();
  // A filter on the application also sees events for widgets added to the content later, so none
  // of them needs its own.
  qApp->installEventFilter(this);
}

DropToDownload::~DropToDownload() { qApp->removeEventFilter(this); }

void DropToDownload::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // No layout sizes the overlay, so it follows the widget here.
  _overlay->setGeometry(rect());
}

bool DropToDownload::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
      break;
    default:
      return false;
  }
  // A field inside the content that takes drops itself would otherwise keep the drop.
  if (watched == this || !watched->isWidgetType() || !isAncestorOf(static_cast<QWidget*>(watched)))
    return false;
  // This widget's own events are left to its handlers, so none is handled twice. isAncestorOf()
  // stops at window borders, which leaves separate dialogs alone. Returning true ends delivery, so
  // the inner field does not see the drag.
  return handleDragEvent(event);
}

void DropToDownload::dragEnterEvent(QDragEnterEvent* event) { handleDragEvent(event); }
void DropToDownload::dragMoveEvent(QDragMoveEvent* event) { handleDragEvent(event); }
void DropToDownload::dragLeaveEvent(QDragLeaveEvent* event) { handleDragEvent(event); }
void DropToDownload::dropEvent(QDropEvent* event) { handleDragEvent(event); }

bool DropToDownload::handleDragEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
      // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both kinds.
      auto* drag = static_cast<QDragMoveEvent*>(event);
      // Runs before the content is looked at, so a drag with nothing usable shows the overlay too.
      if (event->type() == QEvent::DragEnter) setHovering(true);
      const QMimeData* data = drag->mimeData();
      if (data && dragOffersContent(*data)) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
      } else {
        drag->setDropAction(Qt::IgnoreAction);
        if (event->type() == QEvent::DragEnter) {
          // Refused, yet the enter is taken so that the leave arrives and hides the overlay;
          // the moves are refused, so the platform offers no drop.
          drag->accept();
        } else {
          drag->ignore(drag->answerRect());
        }
      }
      return true;
    }
    case QEvent::DragLeave:
      setHovering(false);
      event->accept();
      return true;
    case QEvent::Drop: {
      auto* dropped = static_cast<QDropEvent*>(event);
      // No leave follows a drop, so the overlay has to be hidden here.
      setHovering(false);
      if (const QMimeData* data = dropped->mimeData(); data && dragOffersContent(*data)) {
        dropped->setDropAction(Qt::CopyAction);
        dropped->accept();
        drop(*data);
      } else {
        dropped->ignore();
      }
      return true;
    }
    default:
      return false;
  }
}

void DropToDownload::setHovering(bool hovering) {
  // Repeated enters or leaves stop here, so the overlay is placed, shown and raised just when the
  // state changes.
  if (_hovering == hovering) return;
  _hovering = hovering;
  _overlay->setGeometry(rect());
  _overlay->setVisible(hovering);
  if (hovering) _overlay->raise();
}

void DropToDownload::drop(const QMimeData& data) {
  // The mime data belongs to the drag and is not kept, so it is read into a value before anything
  // is routed.
  const DroppedContent content = readDroppedContent(data);
  routeDroppedLinks(classifyDroppedContent(content), _shell);
}

}  // namespace kestrin
