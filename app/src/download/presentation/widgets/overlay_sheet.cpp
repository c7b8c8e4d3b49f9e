/*
 * Lays a dimmed sheet over the whole window of its host and shows a card on it, either centred or
 * docked to the bottom edge. The opener fills the card's layout; window resizes, layout requests
 * from the card and drags of its handle all end in place(), which works out the card's geometry
 * anew. Escape, a press beside the card, finish() and dismiss() close it through closeWith(). The
 * _closing flag and the emptied callback ensure that the opener is told no more than once, even if
 * the sheet is destroyed first.
 */
#include "download/presentation/widgets/overlay_sheet.h"

#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_painting.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrin {

namespace {

constexpr int kWindowMargin = 24;
constexpr qreal kCardRadius = 14;

// The card paints itself so that the sheet needs no style sheet of its own.
class OverlayCard : public QWidget {
 public:
  using QWidget::QWidget;
  // Repeats the sheet's own mode for painting; setBottomSheet() sets both.
  bool bottomSheet = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A bottom sheet's lower corners run past the window's edge, so only its top is rounded.
    if (bottomSheet) box.setBottom(box.bottom() + kCardRadius * 2);
    painter.setPen(QPen(toQColor(palette.border), 1));
    painter.setBrush(toQColor(palette.surface));
    painter.drawRoundedRect(box, kCardRadius, kCardRadius);
    if (bottomSheet) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(toQColor(palette.border));
      const QRectF handle = OverlaySheet::dragHandleRect(width());
      painter.drawRoundedRect(handle, handle.height() / 2, handle.height() / 2);
    }
  }
};

}  // namespace

// The parent is the host's window, not the host, so that the sheet can cover everything in it.
// With no host it has no parent and follows no window.
OverlaySheet::OverlaySheet(QWidget* host, const QString& objectName, int maxCardWidth)
    : QWidget(host ? host->window() : nullptr),
      _window(host ? host->window() : nullptr),
      _maxCardWidth(maxCardWidth) {
  setObjectName(objectName);
  setAttribute(Qt::WA_DeleteOnClose);
  setFocusPolicy(Qt::StrongFocus);
  _card = new OverlayCard(this);
  _card->setObjectName(objectName + QStringLiteral("-card"));
  _cardLayout = new QVBoxLayout(_card);
  _cardLayout->setContentsMargins(22, 20, 22, 18);
  _cardLayout->setSpacing(12);
  // The filter lets the sheet see the card's layout requests and the mouse events on its handle
  // strip.
  _card->installEventFilter(this);
  if (_window) {
    _window->installEventFilter(this);
    setGeometry(_window->rect());
  }
  show();
  raise();
  // With the focus on the sheet, Escape reaches keyPressEvent() even before a control in the card
  // is clicked.
  setFocus(Qt::PopupFocusReason);
}

OverlaySheet::~OverlaySheet() {
  if (_window) _window->removeEventFilter(this);
  // A sheet torn down with its window still tells its opener, who is waiting on it.
  if (!_closing) {
    _closing = true;
    if (auto onClosed = std::exchange(_onClosed, {})) onClosed(true);
  }
}

void OverlaySheet::finish() { closeWith(false); }
void OverlaySheet::dismiss() { closeWith(true); }

// The flag is set first, so a callback that calls finish() or dismiss() again returns at once. The
// sheet is hidden before the opener hears of it, and deletion is deferred because this may be
// running inside one of the sheet's own event handlers.
void OverlaySheet::closeWith(bool dismissed) {
  if (_closing) return;
  _closing = true;
  hide();
  if (auto onClosed = std::exchange(_onClosed, {})) onClosed(dismissed);
  deleteLater();
}

void OverlaySheet::setBottomSheet(double heightFraction) {
  _bottomSheet = true;
  _fraction = clampHeightFraction(heightFraction);
  static_cast<OverlayCard*>(_card)->bottomSheet = true;
  // The top margin keeps the opener's content off the handle strip, so presses there reach the
  // card and can start a drag.
  _cardLayout->setContentsMargins(0, kBottomSheetHandleArea, 0, 0);
  _cardLayout->setSpacing(0);
  place();
}

void OverlaySheet::setHeightFraction(double fraction) {
  _fraction = clampHeightFraction(fraction);
  place();
}

double OverlaySheet::clampHeightFraction(double fraction) {
  return std::clamp(fraction, kBottomSheetMinFraction, kBottomSheetMaxFraction);
}

// A 1000 by 800 window with a maximum width of 600 and a fraction of 0.5, if the bounds allow it,
// gives a card of 600 by 400 at (200, 400). The width stays at 120 or more even in a narrower
// window, where the card then runs over both sides.
QRect OverlaySheet::bottomSheetGeometry(QSize window, int maxWidth, double heightFraction) {
  const int width = std::max(120, std::min(maxWidth, window.width()));
  const int height = static_cast<int>(std::lround(window.height() * clampHeightFraction(heightFraction)));
  return {(window.width() - width) / 2, window.height() - height, width, height};
}

QRectF OverlaySheet::dragHandleRect(int cardWidth) { return {(cardWidth - 46) / 2.0, 11, 46, 4}; }

bool OverlaySheet::isOpenIn(const QWidget* widget) {
  if (!widget) return false;
  // Sheets are direct children of their window, so a deeper search is unnecessary. One that is
  // closing still exists until its deferred deletion and is not counted.
  for (const auto* sheet : widget->window()->findChildren<OverlaySheet*>(Qt::FindDirectChildrenOnly)) {
    if (!sheet->_closing) return true;
  }
  return false;
}

bool OverlaySheet::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window && event->type() == QEvent::Resize) setGeometry(_window->rect());
  // The card grows as its opener fills it in.
  if (watched == _card && event->type() == QEvent::LayoutRequest) place();
  if (watched == _card && _bottomSheet) {
    // The handle strip drags the sheet between its bounds; the card's children take the rest.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    switch (event->type()) {
      case QEvent::MouseButtonPress:
        if (mouse->button() == Qt::LeftButton && mouse->position().y() < kBottomSheetHandleArea) {
          // The position is kept in sheet coordinates because the card's top edge moves during the
          // drag, which would shift positions measured within the card.
          _drag = std::pair{_card->mapTo(this, mouse->position().toPoint()).y(), _fraction};
          return true;
        }
        break;
      case QEvent::MouseMove:
        if (_drag && height() > 0) {
          const int y = _card->mapTo(this, mouse->position().toPoint()).y();
          // Each move is measured from the press, so rounding does not add up. In a sheet 800
          // high, dragging from y = 400 to 320 adds 80 / 800, turning a fraction of 0.5 into 0.6,
          // within the bounds.
          setHeightFraction(_drag->second + static_cast<double>(_drag->first - y) / height());
          return true;
        }
        break;
      case QEvent::MouseButtonRelease:
        if (_drag) {
          _drag.reset();
          return true;
        }
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void OverlaySheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(2, 6, 23, PixelTheme::dark() ? 150 : 96));
}

void OverlaySheet::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    dismiss();
    return;
  }
  // Keys that the card's controls left alone stop here, never reaching the page below.
  event->accept();
}

void OverlaySheet::mousePressEvent(QMouseEvent* event) {
  // Presses that the card's children leave alone also arrive here, but lie within the card and are
  // merely swallowed.
  if (!_card->geometry().contains(event->position().toPoint())) dismiss();
  event->accept();
}

void OverlaySheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void OverlaySheet::place() {
  if (_bottomSheet) {
    // An earlier centred placement has fixed the card's width, and setGeometry() would be held to
    // it unless the limits are lifted first.
    _card->setMinimumWidth(0);
    _card->setMaximumWidth(QWIDGETSIZE_MAX);
    _card->setGeometry(bottomSheetGeometry(size(), _maxCardWidth, _fraction));
    return;
  }
  // In a window 500 wide a maximum of 600 becomes 452, leaving 24 on each side.
  const int width = qMax(120, qMin(_maxCardWidth, this->width() - 2 * kWindowMargin));
  _card->setFixedWidth(width);
  // A layout with wrapping text gives its height for the chosen width; otherwise the size hint
  // decides. Either way the window's height less both margins is the limit.
  const int height =
      qMin(_card->heightForWidth(width) > 0 ? _card->heightForWidth(width) : _card->sizeHint().height(),
           this->height() - 2 * kWindowMargin);
  // The card is centred but its top never rises above the margin, and it keeps a height of at
  // least 60 even when nothing has been added yet.
  _card->setGeometry((this->width() - width) / 2, qMax(kWindowMargin, (this->height() - height) / 2), width,
                     qMax(60, height));
}

}  // namespace kestrin
