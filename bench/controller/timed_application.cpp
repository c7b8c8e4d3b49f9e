#include "timed_application.h"

#include <QEvent>
#include <QMetaEnum>

#include <algorithm>

namespace kestrin::bench {

namespace {

QString describe(QEvent::Type type, const char* receiverClass) {
  const char* typeName = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
  QString text = typeName ? QString::fromLatin1(typeName) : QString::number(type);
  if (receiverClass) text += QStringLiteral(" to ") + QString::fromLatin1(receiverClass);
  return text;
}

}  // namespace

TimedApplication::TimedApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv), _mainThread(std::this_thread::get_id()) {
  _durations.reserve(1 << 16);
}

bool TimedApplication::notify(QObject* receiver, QEvent* event) {
  // Other threads' loops are not the UI.
  if (std::this_thread::get_id() != _mainThread) return QCoreApplication::notify(receiver, event);
  // Only the outermost call is one uninterrupted stretch of UI work; events sent from inside it
  // are part of it. The depth is kept while not recording too, so a recording that starts inside
  // a call does not take its nested events for whole calls.
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(++d) {}
    ~Depth() { --depth; }
  } depth(_depth);
  if (!_recording || _depth > 1) return QCoreApplication::notify(receiver, event);
  // The receiver may delete itself while it handles the event: name it first.
  const QEvent::Type type = event->type();
  const char* receiverClass = receiver ? receiver->metaObject()->className() : nullptr;
  const auto start = std::chrono::steady_clock::now();
  const bool handled = QCoreApplication::notify(receiver, event);
  const std::int64_t ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  if (!_recording) return handled;  // stopped inside this call
  _durations.push_back(ns);
  if (ns > _longest) {
    _longest = ns;
    _longestWhat = describe(type, receiverClass);
  }
  return handled;
}

void TimedApplication::startRecording() {
  _durations.clear();
  _longest = 0;
  _longestWhat.clear();
  _recording = true;
}

void TimedApplication::stopRecording() { _recording = false; }

TimedApplication::Figures TimedApplication::figures() const {
  Figures f;
  f.calls = _durations.size();
  if (_durations.empty()) return f;
  std::vector<std::int64_t> sorted = _durations;
  std::sort(sorted.begin(), sorted.end());
  std::int64_t total = 0;
  for (auto d : sorted) total += d;
  f.total = std::chrono::nanoseconds(total);
  f.longest = std::chrono::nanoseconds(sorted.back());
  // Nearest rank: the smallest duration that at least 99 % of the calls do not exceed.
  const std::size_t rank = (sorted.size() * 99 + 99) / 100;
  f.p99 = std::chrono::nanoseconds(sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1]);
  f.longestWhat = _longestWhat;
  return f;
}

}  // namespace kestrin::bench
