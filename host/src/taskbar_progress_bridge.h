#pragma once

#include <kestrin/channels/method_channel.h>

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrin::host {

class DockTile;

// The rhythm of the badge; tests step it by hand.
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
  // Calls tick every interval until stop(); a running timer is restarted.
  virtual void start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
};

// A QTimer on the thread that creates it.
std::unique_ptr<RepeatingTimer> makeQtRepeatingTimer();

// The host's side of "pellmoor/taskbar_progress": the app's progress and speed as the badge of
// the program's icon, and in the main window's title. With both a progress and a speed text the
// badge shows them in turn, progress first, each for one interval.
class TaskbarProgressBridge : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "pellmoor/taskbar_progress";
  static constexpr std::chrono::milliseconds kBadgeAlternationInterval{2000};

  struct Environment {
    // The main window, or none (before it exists, after it is gone).
    std::function<QWidget*()> window;
    std::shared_ptr<DockTile> dockTile;
    std::chrono::milliseconds badgeInterval = kBadgeAlternationInterval;
    // Default: makeQtRepeatingTimer().
    std::unique_ptr<RepeatingTimer> badgeTimer;
  };

  TaskbarProgressBridge(channels::Endpoint& host, Environment environment);
  ~TaskbarProgressBridge() override;

  // The app's speed text made short enough for a badge ("12.5 MB/s" -> "12.5M/s"); none for no
  // speed ("" or "0 B/s"). A whole number keeps its unit's B ("12.0 MB/s" -> "12MB/s"): the ".0 "
  // goes together with the blank that the short units look for.
  static std::optional<QString> compactDockSpeedLabel(const QString& speedLabel);

  bool badgeAlternates() const;

 private:
  void handle(const channels::MethodCall& call, channels::MethodReply reply);
  void update(const channels::Value& arguments);
  void clear();
  void updateDockBadge(const QString& progressLabel, const QString& speedLabel);
  void setDockBadgeForCurrentTick();
  void showBadge(const QString& text);
  void setWindowTitle(const QString& title) const;

  channels::MethodChannel _channel;
  Environment _environment;
  QString _dockProgressLabel;
  std::optional<QString> _dockSpeedLabel;
  bool _showsProgressBadge = true;
  // What the tile shows now, so that an update that changes nothing does not repaint it.
  QString _shownBadge;
};

}  // namespace kestrin::host
