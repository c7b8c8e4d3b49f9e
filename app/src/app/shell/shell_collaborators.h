#pragma once

#include "app/services/status_snapshots.h"
#include "settings/app_settings.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>

// The flows the shell triggers but does not own: the after-downloads countdown and power action,
// the menu-bar commands, the torrent intake and the close flow. Each has an idle stand-in until
// the flow itself exists.
namespace kestrin {

// Runs the chosen action once the queue has finished: the countdown, then quit, sleep or
// shut down.
class AfterDownloadsRunner {
 public:
  virtual ~AfterDownloadsRunner() = default;
  virtual void runAfterDownloads(AfterDownloadsAction action) = 0;
};

// Carries out a command picked in the menu-bar item; the host's call is answered when the
// future completes.
class MenuBarCommandSink {
 public:
  virtual ~MenuBarCommandSink() = default;
  virtual QFuture<void> handleMenuBarCommand(MenuBarCommand command) = 0;
};

// Adds the contents of a dropped .torrent file to the torrent list. The future fails with the
// reason when the session would not take the file.
class TorrentFileIntake {
 public:
  virtual ~TorrentFileIntake() = default;
  virtual QFuture<void> addTorrentFile(const QByteArray& contents) = 0;
};

class IdleAfterDownloadsRunner final : public AfterDownloadsRunner {
 public:
  void runAfterDownloads(AfterDownloadsAction) override {}
};

class IdleMenuBarCommandSink final : public MenuBarCommandSink {
 public:
  QFuture<void> handleMenuBarCommand(MenuBarCommand) override;
};

class IdleTorrentFileIntake final : public TorrentFileIntake {
 public:
  QFuture<void> addTorrentFile(const QByteArray&) override;
};

struct ShellCollaborators {
  using CloseFlow = std::function<void()>;

  std::shared_ptr<AfterDownloadsRunner> afterDownloads = std::make_shared<IdleAfterDownloadsRunner>();
  std::shared_ptr<MenuBarCommandSink> menuBarCommands = std::make_shared<IdleMenuBarCommandSink>();
  std::shared_ptr<TorrentFileIntake> torrentFiles = std::make_shared<IdleTorrentFileIntake>();
  // The red window dot and the host's close request; nothing happens without one.
  CloseFlow closeFlow;
  // A magnet or .torrent address handed in from outside; dropped without one.
  std::function<void(const QString& link)> incomingTorrent;
};

}  // namespace kestrin
