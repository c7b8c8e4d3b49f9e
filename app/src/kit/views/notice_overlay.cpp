/*
 * Shows a NoticeCenter's notice as a card near the bottom of a window. Changes arrive through the
 * listener and go to sync, which hides the card or places, shows and raises it; a resize of the
 * window only places it again. Measuring and painting break the message with the same function and
 * the same text margins, so the card's height fits the lines drawn in it. A swipe down does not
 * hide the card directly but asks the center to dismiss the notice.
 */
#include "kit/views/notice_overlay.h"

#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace kestrin {

namespace {

constexpr int kPadding = 12;
constexpr int kTileSize = 42;
constexpr qreal kTileRadius = 14;
constexpr int kIconSize = 22;
constexpr int kBadgeToMessageGap = 3;
constexpr qreal kMessageLineHeight = 1.25;
// A drag this far down takes the notice away.
constexpr int kSwipeDistance = 24;

// Rounded up to whole pixels: 13 * 1.25 is 16.25 and gives 17.
qreal messageLineHeight() { return std::ceil(noticeMessageFont().pixelSize() * kMessageLineHeight); }

}  // namespace

QFont noticeBadgeFont() { return monoLabelFont(10, 900); }
QFont noticeMessageFont() { return kitBaseFont(13, 700); }

// Breaks text into at most maxLines lines and puts an ellipsis on the last one when more text
// follows than fits. It needs a maxLines of at least 1: with 0 the test for the last line never
// matches and the count is not limited.
QStringList noticeMessageLines(const QString& text, const QFont& font, qreal width, int maxLines) {
  QString prepared = text;
  // QTextLayout does not break at a newline character, but it does at a line separator.
  prepared.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(prepared, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width decides how much text the line takes, so it must be set before textLength is read
    // and before the next line is created.
    line.setLineWidth(width);
    if (lines.size() == maxLines - 1) {
      // The last line we keep takes the rest of the text, cut to the width.
      QString rest = prepared.mid(line.textStart());
      // The rest is drawn as a single line, so breaks inside it become spaces.
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      const QFontMetricsF metrics(font);
      const QString shown = metrics.elidedText(rest.trimmed(), Qt::ElideRight, width);
      lines << shown;
      break;
    }
    lines << prepared.mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator).trimmed();
  }
  layout.endLayout();
  return lines;
}

NoticeOverlay::NoticeOverlay(QWidget* window, NoticeCenter& center)
    : QWidget(window), _center(center), _window(window) {
  setObjectName(QStringLiteral("kestrin-notice-overlay"));
  setAttribute(Qt::WA_NoSystemBackground);
  hide();
  // A child gets no event when its parent is resized, so the window's own events are watched.
  window->installEventFilter(this);
  _host = _center.attachHost();
  _listener = _center.listen([this](const std::optional<KestrinNotice>&) { sync(); });
  refreshShadow();
}

// The listener's callback captures this, so it is let go before anything else is torn down.
NoticeOverlay::~NoticeOverlay() {
  _listener.reset();
  _host.reset();
}

QStringList NoticeOverlay::messageLines() const {
  if (!notice()) return {};
  return noticeMessageLines(notice()->message, noticeMessageFont(), cardWidth() - 2 * kTextClearance,
                            kMaxMessageLines);
}

int NoticeOverlay::cardWidth() const {
  // Without a window the overlay's own width stands for the card, so the margins are added first
  // and cancel out. A window narrower than both margins gives a width of 0.
  const int available = (_window ? _window->width() : width() + 2 * kSideMargin) - 2 * kSideMargin;
  return qMax(0, qMin(kMaxCardWidth, available));
}

int NoticeOverlay::cardHeight() const {
  const qreal badge = QFontMetricsF(noticeBadgeFont()).height();
  const qreal text = badge + kBadgeToMessageGap + messageLines().size() * messageLineHeight();
  // The icon tile sets the least height: with text up to 42 high, the card is 42 + 2 * 12 = 66.
  return qMax(kTileSize, static_cast<int>(std::ceil(text))) + 2 * kPadding;
}

void NoticeOverlay::sync() {
  if (!notice()) {
    hide();
    // Forgets a press that was under way, so that its drag cannot dismiss the next notice.
    _pressY.reset();
    return;
  }
  // Placed before it is shown, so the card does not appear first with its old size or position.
  place();
  show();
  raise();
  update();
}

void NoticeOverlay::place() {
  if (!_window) return;
  const int w = cardWidth();
  const int h = cardHeight();
  setGeometry((_window->width() - w) / 2, _window->height() - kBottomMargin - h, w, h);
}

// The effect stores its colour, while the painted parts read theirs on each paint, so it has to be
// set again when the palette changes. An existing effect is reused; the widget owns it.
void NoticeOverlay::refreshShadow() {
  auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(graphicsEffect());
  if (!shadow) {
    shadow = new QGraphicsDropShadowEffect(this);
    setGraphicsEffect(shadow);
  }
  shadow->setColor(toQColor(withOpacity(PixelTheme::of().shadow, 0.34)));
  shadow->setOffset(0, 18);
  shadow->setBlurRadius(44);
}

bool NoticeOverlay::eventFilter(QObject* watched, QEvent* event) {
  // Without a notice there is nothing to move, as sync places the card before showing it. The base
  // class's result lets the window still handle the event.
  if (watched == _window && event->type() == QEvent::Resize && notice()) place();
  return QWidget::eventFilter(watched, event);
}

void NoticeOverlay::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) refreshShadow();
  QWidget::changeEvent(event);
}

void NoticeOverlay::mousePressEvent(QMouseEvent* event) { _pressY = qRound(event->position().y()); }

void NoticeOverlay::mouseMoveEvent(QMouseEvent* event) {
  // Only downward travel counts: a press at y 10 dismisses at y 34, and an upward drag gives a
  // negative distance. The press is cleared first, so further moves of the same drag do not
  // dismiss again.
  if (_pressY && event->position().y() - *_pressY >= kSwipeDistance) {
    _pressY.reset();
    _center.dismiss();
  }
}

void NoticeOverlay::mouseReleaseEvent(QMouseEvent*) { _pressY.reset(); }

void NoticeOverlay::paintEvent(QPaintEvent*) {
  if (!notice()) return;
  const auto& palette = PixelTheme::of();
  const auto look = noticeLookFor(notice()->type);
  const QColor typeColor = toQColor(look.color);

  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal border = 1.4;
  // The outline is centred on the card's edge, so the card is moved in by 0.7 to keep the outer
  // half from being clipped.
  const QRectF card = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  painter.setPen(QPen(toQColor(withOpacity(look.color, 0.42)), border));
  painter.setBrush(toQColor(withOpacity(palette.surface, 0.96)));
  painter.drawRoundedRect(card, kRadius, kRadius);

  const QRectF tile(kPadding, (height() - kTileSize) / 2.0, kTileSize, kTileSize);
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(withOpacity(look.color, 0.12)));
  painter.drawRoundedRect(tile, kTileRadius, kTileRadius);
  drawKitIcon(painter, tile, look.icon, kIconSize, typeColor);

  const auto lines = messageLines();
  const QFont badgeFont = noticeBadgeFont();
  const qreal badgeHeight = QFontMetricsF(badgeFont).height();
  const qreal lineHeight = messageLineHeight();
  // The same sum as in cardHeight. The two must change together, or the text no longer fits the
  // card; here it also centres the text when the tile is taller.
  const qreal textHeight = badgeHeight + kBadgeToMessageGap + lines.size() * lineHeight;
  const qreal textLeft = kTextClearance;
  const qreal textWidth = width() - 2 * kTextClearance;
  qreal y = (height() - textHeight) / 2;
  painter.setFont(badgeFont);
  painter.setPen(typeColor);
  painter.drawText(QRectF(textLeft, y, textWidth, badgeHeight), Qt::AlignCenter | Qt::TextSingleLine,
                   look.badgeWord);
  y += badgeHeight + kBadgeToMessageGap;
  painter.setFont(noticeMessageFont());
  painter.setPen(toQColor(palette.text));
  for (const auto& line : lines) {
    painter.drawText(QRectF(textLeft, y, textWidth, lineHeight), Qt::AlignCenter | Qt::TextSingleLine, line);
    y += lineHeight;
  }
}

void showKestrinNotice(QWidget* context, const QString& message, KestrinNoticeType type) {
  if (!context) return;
  // The overlay is found by the object name its constructor sets, and only as a direct child of
  // the top-level window. Without one, the notice is dropped silently.
  auto* overlay = context->window()->findChild<NoticeOverlay*>(QStringLiteral("kestrin-notice-overlay"),
                                                               Qt::FindDirectChildrenOnly);
  if (!overlay) return;
  overlay->center().show(message, type);
}

}  // namespace kestrin
