#pragma once

#include "app/desktop/clipboard_reader.h"
#include "app/services/status_snapshots.h"
#include "app/shell/shell_collaborators.h"
#include "kit/notice_center.h"
#include "l10n/app_l10n.h"
#include "settings/app_settings.h"
#include "torrent/domain/torrent_item.h"

#include <QFuture>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace kestrin {

class DownloadController;
class ShellState;
class WindowControlService;

namespace torrent {
class TorrentController;
}

// The shell's answers to the menu-bar item, the clipboard offer and torrent links handed in
// from outside the torrent page.
class DesktopShellCommands final : public MenuBarCommandSink {
 public:
  struct Deps {
    WindowControlService& window;
    ShellState& shell;
    DownloadController& downloads;
    torrent::TorrentController& torrents;
    std::function<AppSettings()> settings;
    std::shared_ptr<ClipboardReader> clipboard;
    // True when a debrid service took the magnet; the torrent session is then left alone.
    std::function<QFuture<bool>(const QString& link)> maybeAddMagnetViaDebrid;
    std::function<std::optional<QString>()> firstConnectedDebridName;
    // The torrent's details in setup mode; completes when they close. Absent: none shown.
    std::function<QFuture<void>(const torrent::TorrentItem& item)> showTorrentSetup;
    std::function<void(const QString& message, KestrinNoticeType type)> notify;
    std::function<AppL10n()> l10n;
  };

  explicit DesktopShellCommands(Deps deps);
  ~DesktopShellCommands() override;

  QFuture<void> handleMenuBarCommand(MenuBarCommand command) override;
  // After the first frame and on every return to the front.
  QFuture<void> maybeOfferClipboardLink();
  // A magnet or a .torrent address for the torrent page.
  QFuture<void> addIncomingTorrent(const QString& link);

  const std::optional<QString>& lastOfferedClipboardText() const { return _lastOfferedClipboardText; }

 private:
  QFuture<void> requestAddLinkDialogFromMenuBar();
  QFuture<void> addFromClipboardFromMenuBar();
  bool isListed(const QString& text) const;

  Deps _d;
  std::optional<QString> _lastOfferedClipboardText;
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin
