/*
 * Implements the frameless main window, which has to supply what a system frame would: moving,
 * resizing, resize cursors and close requests. Mouse events are first seen by a filter on the
 * native window, which claims presses on the border for resizing; a left press that neither the
 * filter nor a child widget takes reaches mousePressEvent and starts a move. The native window can
 * appear late or be replaced, so the filter is attached again whenever its handle changes.
 */
#include "main_window.h"

#include "window_frame.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

namespace kestrin::host {

namespace {
constexpr const char* kWindowTitle = "Kestrin";
}

SystemFrameActions SystemFrameActions::platform() {
  // Both actions return false when there is no native window or the platform declines, and the
  // callers then treat the press as an ordinary one.
  return SystemFrameActions{
      .startMove = [](QWindow* window) { return window != nullptr && window->startSystemMove(); },
      .startResize = [](QWindow* window,
                        Qt::Edges edges) { return window != nullptr && window->startSystemResize(edges); },
  };
}

MainPlythWindow::MainPlythWindow(SystemFrameActions frameActions, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), _frameActions(std::move(frameActions)) {
  setObjectName(QStringLiteral("kestrin-main-window"));
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
  setMinimumSize(minimumSizeOn(available.size()));
  setGeometry(initialFrame(available));
}

// An override cursor belongs to the whole application and would otherwise stay after the window is
// gone.
MainPlythWindow::~MainPlythWindow() { showResizeCursor(Qt::ArrowCursor); }

void MainPlythWindow::setCloseRequestHandler(std::function<void()> handler) {
  _closeRequestHandler = std::move(handler);
}

void MainPlythWindow::fitToScreen() {
  QScreen* screen = this->screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  // The minimum goes first: setGeometry cannot go below it, so the old minimum from a larger
  // screen would keep the window too big for a smaller one.
  setMinimumSize(minimumSizeOn(available.size()));
  // A maximized or full-screen window gets its size from the window manager, so only its minimum
  // is updated.
  if (isMaximized() || isFullScreen()) return;
  const QRect frame = frameToUse(geometry(), available);
  if (frame != geometry()) setGeometry(frame);
}

void MainPlythWindow::closeEvent(QCloseEvent* event) {
  // The host itself never closes the window (it quits through the event loop instead), so a
  // close is always someone asking: the window manager, the taskbar, the session.
  if (_closeRequestHandler) {
    // Ignoring the event keeps the window open; whether to quit is left to whoever receives the
    // request. Without a handler the window closes normally.
    event->ignore();
    _closeRequestHandler();
    return;
  }
  QWidget::closeEvent(event);
}

void MainPlythWindow::mousePressEvent(QMouseEvent* event) {
  // Presses reach the window itself only when nothing of the app's took them: its title bar and
  // its background.
  if (event->button() == Qt::LeftButton && !isFullScreen() && _frameActions.startMove &&
      _frameActions.startMove(windowHandle())) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

bool MainPlythWindow::event(QEvent* event) {
  if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) watchNativeWindow();
  return QWidget::event(event);
}

void MainPlythWindow::watchNativeWindow() {
  QWindow* window = windowHandle();
  // Show events repeat for the same native window. Stopping here keeps screenChanged from being
  // connected twice.
  if (window == nullptr || window == _watched) return;
  if (_watched) _watched->removeEventFilter(this);
  _watched = window;
  // The native window sees every press before any widget does, so the border can be kept for
  // resizing even where the app's views reach it.
  window->installEventFilter(this);
  connect(window, &QWindow::screenChanged, this, &MainPlythWindow::fitToScreen);
}

bool MainPlythWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != _watched) return QWidget::eventFilter(watched, event);
  const bool resizable = !isMaximized() && !isFullScreen();
  switch (event->type()) {
    case QEvent::MouseMove: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      // While a button is held the cursor stays as it is, so a drag that crosses the border does
      // not change it.
      if (mouse->buttons() != Qt::NoButton) break;
      const Qt::Edges edges = resizable ? resizeEdgesAt(mouse->position().toPoint(), size()) : Qt::Edges();
      showResizeCursor(resizeCursorFor(edges));
      break;
    }
    case QEvent::MouseButtonPress: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton || !resizable) break;
      const Qt::Edges edges = resizeEdgesAt(mouse->position().toPoint(), size());
      // Returning true consumes the press, so the view under the border does not react to it and
      // no window move starts. If the resize is refused, the press goes on to the widgets.
      if (edges && _frameActions.startResize && _frameActions.startResize(_watched, edges)) return true;
      break;
    }
    // No more moves arrive once the pointer is outside, so a resize cursor has to be dropped here.
    case QEvent::Leave:
      showResizeCursor(Qt::ArrowCursor);
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}

// Qt stacks override cursors, and this window keeps at most one on the stack. Going from an edge
// to a corner and then inside sets one, changes it in place and restores it once; _overrideCursor
// records whether it is there, so a repeated arrow does nothing.
void MainPlythWindow::showResizeCursor(Qt::CursorShape shape) {
  const bool wanted = shape != Qt::ArrowCursor;
  if (wanted && _overrideCursor) {
    QGuiApplication::changeOverrideCursor(QCursor(shape));
  } else if (wanted) {
    QGuiApplication::setOverrideCursor(QCursor(shape));
    _overrideCursor = true;
  } else if (_overrideCursor) {
    QGuiApplication::restoreOverrideCursor();
    _overrideCursor = false;
  }
}

}  // namespace kestrin::host
