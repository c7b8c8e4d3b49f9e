#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QWindow;

namespace kestrin::host {

// How the window asks the window manager to move or resize it; false when the platform cannot.
struct SystemFrameActions {
  std::function<bool(QWindow* window)> startMove;
  std::function<bool(QWindow* window, Qt::Edges edges)> startResize;

  // QWindow::startSystemMove and QWindow::startSystemResize.
  static SystemFrameActions platform();
};

// The one main window. It has no frame of the window manager's: the app draws its own title bar,
// a press that no control of the app takes (the title bar, the background) moves the window,
// and a press within a few pixels of the border resizes it. Closing it through the window
// manager does not close it: the app decides (see setCloseRequestHandler).
class MainPlythWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainPlythWindow(SystemFrameActions frameActions = SystemFrameActions::platform(),
                           QWidget* parent = nullptr);
  ~MainPlythWindow() override;

  // Runs instead of closing when the window is asked to close (the window manager's close
  // button, Alt+F4, the taskbar's close); without a handler the window closes.
  void setCloseRequestHandler(std::function<void()> handler);

  // Sets the minimum size and the frame for the screen the window is on (or the primary one).
  void fitToScreen();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void watchNativeWindow();
  void showResizeCursor(Qt::CursorShape shape);

  SystemFrameActions _frameActions;
  std::function<void()> _closeRequestHandler;
  QPointer<QWindow> _watched;
  bool _overrideCursor = false;
};

}  // namespace kestrin::host
