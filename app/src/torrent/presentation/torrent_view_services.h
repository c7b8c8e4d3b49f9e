#pragma once

// What the torrent page's views need beyond the controller: the debrid route for magnets, the
// desktop (clipboard, folders, the .torrent open panel) and where notices and short messages go.
#include "kit/notice_center.h"
#include "l10n/app_l10n.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrin {
class Clock;
}

namespace kestrin::torrent {

class TorrentController;

// Sends magnets to a connected debrid service instead of the app's own session.
class TorrentDebridRoute {
 public:
  virtual ~TorrentDebridRoute() = default;
  // The service a magnet would go to; none while no service is connected.
  virtual std::optional<QString> firstConnectedDebridName() const = 0;
  // The user's choice to send torrents through debrid.
  virtual bool torrentViaDebrid() const = 0;
  // True when the service took the magnet; false when the route declines.
  virtual QFuture<bool> maybeAddMagnetViaDebrid(const QString& magnet) = 0;
  // The debrid cards shown above the torrent list; none when there is nothing to show.
  virtual QWidget* createDebridSection(QWidget* parent) = 0;
};

// No debrid service: every magnet goes to the app's session and no cards are shown.
class NoDebridRoute final : public TorrentDebridRoute {
 public:
  std::optional<QString> firstConnectedDebridName() const override { return std::nullopt; }
  bool torrentViaDebrid() const override { return false; }
  QFuture<bool> maybeAddMagnetViaDebrid(const QString&) override;
  QWidget* createDebridSection(QWidget*) override { return nullptr; }
};

// A .torrent file the user picked.
struct PickedTorrentFile {
  QString fileName;
  QByteArray contents;
};

class TorrentDesktop {
 public:
  virtual ~TorrentDesktop() = default;
  virtual QString clipboardText() = 0;
  virtual void setClipboardText(const QString& text) = 0;
  // Opens a folder with the system's default handler for folders.
  virtual void openFolder(const QString& path) = 0;
  // The open panel for one .torrent file, read whole; none when the user cancelled. Fails when
  // the file cannot be read.
  virtual QFuture<std::optional<PickedTorrentFile>> pickTorrentFile(QWidget* parent) = 0;
  // The free space of the drive that holds a folder; none when it cannot be learnt.
  virtual QFuture<std::optional<qint64>> freeSpace(const QString& folder) = 0;
};

// The clipboard, QDesktopServices and a non-modal file dialog of this desktop.
class SystemTorrentDesktop final : public TorrentDesktop {
 public:
  QString clipboardText() override;
  void setClipboardText(const QString& text) override;
  void openFolder(const QString& path) override;
  QFuture<std::optional<PickedTorrentFile>> pickTorrentFile(QWidget* parent) override;
  QFuture<std::optional<qint64>> freeSpace(const QString& folder) override;
};

// Everything the torrent views share; the page owns it and hands it to rows, tiles and dialogs.
struct TorrentViewContext {
  TorrentController& torrents;
  std::function<AppL10n()> l10n;
  std::shared_ptr<TorrentDebridRoute> debrid = std::make_shared<NoDebridRoute>();
  std::shared_ptr<TorrentDesktop> desktop = std::make_shared<SystemTorrentDesktop>();
  // The notice card of the window (add failures, debrid adds, removals).
  std::function<void(QWidget* context, const QString& message, KestrinNoticeType type)> notify;
  // The short transient messages ("Magnet copied", "Started downloading").
  std::function<void(QWidget* context, const QString& message)> message;
  // Moves the bars of checking torrents; none: they stand still.
  Clock* clock = nullptr;
  // Where the session saves torrents; none: the free space before a start is not checked.
  std::function<QFuture<QString>()> saveDir;

  void showNotice(QWidget* context, const QString& text, KestrinNoticeType type) const;
  void showMessage(QWidget* context, const QString& text) const;
};

}  // namespace kestrin::torrent
