#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWindow;

namespace kestrin::host {

// Runs a callback once, right after the window's first frame reached the screen: after the
// first expose event that shows the window, which the toolkit answers by painting and flushing
// the whole window before anything else runs.
class FirstFrameReporter : public QObject {
  Q_OBJECT

 public:
  // The window must exist natively but not be shown yet, so that its first expose is not missed.
  FirstFrameReporter(QWindow* window, std::function<void()> onFirstFrame, QObject* parent = nullptr);

  bool reported() const { return _reported; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWindow> _window;
  std::function<void()> _onFirstFrame;
  bool _reported = false;
};

// The line the program prints on standard output once its window is on screen, for the
// scripts and tests that start it and wait for it.
inline constexpr const char* kWindowExposedLine = "window exposed";

}  // namespace kestrin::host
