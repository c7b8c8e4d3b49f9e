#pragma once

#include <QCoreApplication>
#include <QString>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kestrin::bench {

// A QCoreApplication that times every event the main thread's event loop hands out. One such call
// is everything the UI thread does without a break, so the longest of them is the longest time
// the app could not repaint or take input.
class TimedApplication final : public QCoreApplication {
 public:
  struct Figures {
    std::size_t calls = 0;
    std::chrono::nanoseconds total{0};
    std::chrono::nanoseconds longest{0};
    std::chrono::nanoseconds p99{0};
    // The event type and receiver of the longest call: where to look first.
    QString longestWhat;
  };

  TimedApplication(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Forgets what was recorded and times every call from now on.
  void startRecording();
  void stopRecording();
  Figures figures() const;

 private:
  std::thread::id _mainThread;
  int _depth = 0;
  bool _recording = false;
  std::vector<std::int64_t> _durations;
  std::int64_t _longest = 0;
  QString _longestWhat;
};

}  // namespace kestrin::bench
