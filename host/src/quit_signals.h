#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>

class QSocketNotifier;

namespace kestrin::host {

// Turns the termination signals into an ordinary quit on the event loop: the signal handler only
// writes a byte to a pipe, and the loop reads it and runs onSignal, so nothing of Qt's or the
// app's ever runs inside a signal handler. One per process.
class QuitSignals : public QObject {
  Q_OBJECT

 public:
  QuitSignals(std::initializer_list<int> signalNumbers, std::function<void(int signal)> onSignal,
              QObject* parent = nullptr);
  ~QuitSignals() override;

  // False when the pipe or the handlers could not be set up; the signals then act as before.
  bool active() const { return _notifier != nullptr; }

 private:
  void readPending();

  std::function<void(int)> _onSignal;
  QSocketNotifier* _notifier = nullptr;
};

}  // namespace kestrin::host
