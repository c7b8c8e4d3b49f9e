#include "first_frame_reporter.h"

#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace kestrin::host {

FirstFrameReporter::FirstFrameReporter(QWindow* window, std::function<void()> onFirstFrame, QObject* parent)
    : QObject(parent), _window(window), _onFirstFrame(std::move(onFirstFrame)) {
  if (_window) _window->installEventFilter(this);
}

bool FirstFrameReporter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window && event->type() == QEvent::Expose && !_reported && _window->isExposed()) {
    _reported = true;
    _window->removeEventFilter(this);
    // The filter runs before the window paints; the frame is on screen once the event is done.
    QTimer::singleShot(0, this, [this] {
      if (_onFirstFrame) _onFirstFrame();
    });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kestrin::host
