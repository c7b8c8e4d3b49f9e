#include "taskbar_progress_bridge.h"

#include "dock_tile.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <string>

namespace kestrin::host {

namespace {

constexpr const char* kWindowTitle = "Kestrin";

class QtRepeatingTimer final : public RepeatingTimer {
 public:
  void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
    _timer.stop();
    QObject::disconnect(&_timer, nullptr, nullptr, nullptr);
    QObject::connect(&_timer, &QTimer::timeout, std::move(tick));
    _timer.start(interval);
  }
  void stop() override { _timer.stop(); }
  bool isActive() const override { return _timer.isActive(); }

 private:
  QTimer _timer;
};

// A missing or non-text value counts as empty.
QString textOf(const channels::Value& map, const char* key) {
  const auto entry = map.find(key);
  if (entry == map.end() || !entry->is_string()) return {};
  return QString::fromStdString(entry->get<std::string>());
}

}  // namespace

std::unique_ptr<RepeatingTimer> makeQtRepeatingTimer() { return std::make_unique<QtRepeatingTimer>(); }

TaskbarProgressBridge::TaskbarProgressBridge(channels::Endpoint& host, Environment environment)
    : _channel(host, kChannelName), _environment(std::move(environment)) {
  if (!_environment.badgeTimer) _environment.badgeTimer = makeQtRepeatingTimer();
  // The endpoint keeps the handler after the bridge is gone; then calls are answered and
  // change nothing.
  _channel.setMethodCallHandler([bridge = QPointer<TaskbarProgressBridge>(this)](
                                    const channels::MethodCall& call, channels::MethodReply reply) {
    if (bridge.isNull()) {
      if (call.method == "update" || call.method == "clear") {
        reply.success();
      } else {
        channels::replyUnknownMethod(std::move(reply), call);
      }
      return;
    }
    bridge->handle(call, std::move(reply));
  });
}

TaskbarProgressBridge::~TaskbarProgressBridge() { _environment.badgeTimer->stop(); }

std::optional<QString> TaskbarProgressBridge::compactDockSpeedLabel(const QString& speedLabel) {
  if (speedLabel.isEmpty() || speedLabel == QLatin1String("0 B/s")) return std::nullopt;
  QString compact = speedLabel;
  compact.remove(QStringLiteral(".0 "));
  compact.replace(QStringLiteral(" KB/s"), QStringLiteral("K/s"));
  compact.replace(QStringLiteral(" MB/s"), QStringLiteral("M/s"));
  compact.replace(QStringLiteral(" GB/s"), QStringLiteral("G/s"));
  return compact;
}

bool TaskbarProgressBridge::badgeAlternates() const { return _environment.badgeTimer->isActive(); }

void TaskbarProgressBridge::handle(const channels::MethodCall& call, channels::MethodReply reply) {
  if (call.method == "update") {
    update(call.arguments);
  } else if (call.method == "clear") {
    clear();
  } else {
    channels::replyUnknownMethod(std::move(reply), call);
    return;
  }
  reply.success();
}

void TaskbarProgressBridge::update(const channels::Value& arguments) {
  if (!arguments.is_object()) {
    clear();
    return;
  }
  const auto hasActive = arguments.find("hasActive");
  if (hasActive == arguments.end() || !hasActive->is_boolean() || !hasActive->get<bool>()) {
    clear();
    return;
  }
  updateDockBadge(textOf(arguments, "progressLabel"), textOf(arguments, "speedLabel"));
  const QString titleLabel = textOf(arguments, "titleLabel");
  setWindowTitle(titleLabel.isEmpty()
                     ? QString::fromLatin1(kWindowTitle)
                     : QString::fromLatin1(kWindowTitle) + QStringLiteral(" - ") + titleLabel);
}

void TaskbarProgressBridge::clear() {
  _environment.badgeTimer->stop();
  _dockProgressLabel.clear();
  _dockSpeedLabel.reset();
  _showsProgressBadge = true;
  showBadge({});
  setWindowTitle(QString::fromLatin1(kWindowTitle));
}

void TaskbarProgressBridge::updateDockBadge(const QString& progressLabel, const QString& speedLabel) {
  _dockProgressLabel = progressLabel;
  _dockSpeedLabel = compactDockSpeedLabel(speedLabel);
  if (!_dockProgressLabel.isEmpty() && _dockSpeedLabel) {
    // A running alternation keeps its phase and rhythm: updates come several times a second
    // and only refresh the text of the phase shown.
    if (_environment.badgeTimer->isActive()) {
      setDockBadgeForCurrentTick();
      return;
    }
    _showsProgressBadge = true;
    setDockBadgeForCurrentTick();
    _environment.badgeTimer->start(_environment.badgeInterval,
                                   [bridge = QPointer<TaskbarProgressBridge>(this)] {
                                     if (bridge.isNull()) return;
                                     bridge->_showsProgressBadge = !bridge->_showsProgressBadge;
                                     bridge->setDockBadgeForCurrentTick();
                                   });
    return;
  }
  _environment.badgeTimer->stop();
  _showsProgressBadge = true;
  setDockBadgeForCurrentTick();
}

void TaskbarProgressBridge::setDockBadgeForCurrentTick() {
  if (_showsProgressBadge && !_dockProgressLabel.isEmpty()) {
    showBadge(_dockProgressLabel);
  } else {
    showBadge(_dockSpeedLabel.value_or(QString()));
  }
}

void TaskbarProgressBridge::showBadge(const QString& text) {
  if (text == _shownBadge) return;
  _shownBadge = text;
  if (!_environment.dockTile) return;
  if (text.isEmpty()) {
    _environment.dockTile->clear();
  } else {
    _environment.dockTile->setBadgeLabel(text);
  }
}

void TaskbarProgressBridge::setWindowTitle(const QString& title) const {
  if (!_environment.window) return;
  if (QWidget* window = _environment.window()) window->setWindowTitle(title);
}

}  // namespace kestrin::host
