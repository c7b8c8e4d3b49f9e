#include "first_frame_reporter.h"

#include <QEvent>
#include <QTimer>
#include <QVariant>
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

SheetShownReporter::SheetShownReporter(std::function<void(const QString& name)> onShown, QObject* parent)
    : QObject(parent), _onShown(std::move(onShown)) {}

bool SheetShownReporter::eventFilter(QObject* watched, QEvent* event) {
  // The sheets live in the app library; they are told apart by their class name alone.
  if (event->type() == QEvent::Paint && watched->inherits("kestrin::OverlaySheet") &&
      !watched->property("kestrin-sheet-reported").toBool()) {
    watched->setProperty("kestrin-sheet-reported", true);
    QTimer::singleShot(0, this, [this, name = watched->objectName()] {
      if (_onShown) _onShown(name);
    });
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kestrin::host
