/*
 * Carries out menu-bar commands, offers clipboard links and adds torrents that come from outside
 * the torrent page. Each longer task is a coroutine that borrows the dependencies and awaits
 * through the context object this class owns. The menu's clipboard command and the automatic offer
 * share the last offered text, so each takes account of what the other did. Links leave through
 * the shell's inbox, torrents through a debrid service or the torrent controller.
 */
#include "app/desktop/shell_commands.h"

#include "app/shell/app_destinations.h"
#include "core/async.h"
#include "core/error_text.h"
#include "download/application/download_controller.h"
#include "download/application/download_metadata_resolver.h"
#include "shell_api/shell_state.h"
#include "shell_api/window_control_service.h"
#include "torrent/application/torrent_controller.h"

#include <QObject>

#include <algorithm>
#include <exception>

namespace kestrin {

namespace {

// The window is brought up first and the downloads page chosen next, so the add-link request
// arrives with that page in front.
Async<void> addLinkRequest(QObject* context, DesktopShellCommands::Deps& d) {
  auto shown = d.window.showAndFocus();
  co_await awaitOn(context, shown);
  d.shell.appShellIndex().set(kDownloadsDestination);
  d.shell.requestAddLink();
}

}  // namespace

DesktopShellCommands::DesktopShellCommands(Deps deps)
    : _d(std::move(deps)), _context(std::make_unique<QObject>()) {}

DesktopShellCommands::~DesktopShellCommands() = default;

QFuture<void> DesktopShellCommands::handleMenuBarCommand(MenuBarCommand command) {
  switch (command) {
    case MenuBarCommand::addLink:
      return requestAddLinkDialogFromMenuBar();
    case MenuBarCommand::addFromClipboard:
      return addFromClipboardFromMenuBar();
    case MenuBarCommand::pauseAll:
      return _d.downloads.pauseAll();
    case MenuBarCommand::resumeAll:
      return _d.downloads.resumeAll();
    case MenuBarCommand::showWindow:
      return _d.window.showAndFocus();
    case MenuBarCommand::quit:
      return _d.window.exitApp();
  }
  return readyFuture();
}

QFuture<void> DesktopShellCommands::requestAddLinkDialogFromMenuBar() {
  return addLinkRequest(_context.get(), _d);
}

// Compares the exact text with both the address as added and the final one, so either form of a
// listed download is recognised.
bool DesktopShellCommands::isListed(const QString& text) const {
  const auto& items = _d.downloads.state();
  return std::any_of(items.begin(), items.end(), [&text](const DownloadItem& item) {
    return item.url() == text || item.finalUrl() == text;
  });
}

namespace {

// Run by an explicit menu command, so it always leads somewhere: a usable link goes to the inbox,
// and anything else opens the add-link request.
Async<void> addFromClipboard(QObject* context, DesktopShellCommands::Deps& d,
                             std::optional<QString>& lastOffered,
                             std::function<bool(const QString&)> listed) {
  std::optional<QString> text;
  try {
    auto read = d.clipboard->readText();
    const QString raw = co_await awaitOn(context, read);
    text = raw.trimmed();
  } catch (...) {
    // A failed read is treated like a clipboard with nothing to offer and falls through to the
    // add-link request.
    text.reset();
  }
  const bool known = text && listed(*text);
  if (!text || !shouldOfferClipboard(text, known, lastOffered)) {
    auto request = addLinkRequest(context, d);
    co_await awaitOn(context, request);
    co_return;
  }
  // Recorded before the window is shown, because coming to the front can start offerClipboard,
  // which passes this value to shouldOfferClipboard.
  lastOffered = *text;
  auto shown = d.window.showAndFocus();
  co_await awaitOn(context, shown);
  d.shell.appShellIndex().set(kDownloadsDestination);
  d.shell.incomingLinkInbox().add(*text);
}

// The unasked counterpart of addFromClipboard: when monitoring is off, the read fails or the text
// is not worth offering, it ends without a word and leaves the window alone.
Async<void> offerClipboard(QObject* context, DesktopShellCommands::Deps& d,
                           std::optional<QString>& lastOffered, std::function<bool(const QString&)> listed) {
  if (!d.settings().clipboardMonitorEnabled()) co_return;
  QString text;
  try {
    auto read = d.clipboard->readText();
    text = co_await awaitOn(context, read);
  } catch (...) {
    co_return;
  }
  const bool known = listed(text);
  if (!shouldOfferClipboard(text, known, lastOffered)) co_return;
  lastOffered = text.trimmed();
  d.shell.incomingLinkInbox().add(text.trimmed());
}

// The link is taken by value because the coroutine can outlive the caller's string across its
// awaits.
Async<void> addTorrent(QObject* context, DesktopShellCommands::Deps& d, QString link) {
  // A failure in any step, from the debrid attempt to the setup view, is kept here and reported
  // once at the end.
  std::exception_ptr failure;
  try {
    bool viaDebrid = false;
    if (d.maybeAddMagnetViaDebrid) {
      auto routed = d.maybeAddMagnetViaDebrid(link);
      viaDebrid = co_await awaitOn(context, routed);
    }
    if (viaDebrid) {
      const std::optional<QString> name =
          d.firstConnectedDebridName ? d.firstConnectedDebridName() : std::optional<QString>();
      if (d.notify)
        d.notify(d.l10n().torrentDebridAdded(name.value_or(QStringLiteral("Debrid"))),
                 KestrinNoticeType::success);
      co_return;
    }
    // The prefix is matched in any case, so "MAGNET:?xt=..." is added as a magnet. Everything else
    // is treated as the address of a torrent file.
    const bool magnet = link.startsWith(QLatin1String("magnet:"), Qt::CaseInsensitive);
    QFuture<QString> added = magnet ? d.torrents.addMagnet(link) : d.torrents.addTorrentUrl(link);
    const QString id = co_await awaitOn(context, added);
    const auto& listedTorrents = d.torrents.state();
    const auto found = std::find_if(listedTorrents.begin(), listedTorrents.end(),
                                    [&id](const torrent::TorrentItem& t) { return t.id == id; });
    // A copy, since the list may change while the setup view is open. If the new id is not in the
    // list yet, a placeholder built from the id and link stands in.
    const torrent::TorrentItem item =
        found != listedTorrents.end() ? *found : torrent::TorrentItem::placeholder(id, link);
    if (d.showTorrentSetup) {
      auto closed = d.showTorrentSetup(item);
      co_await awaitOn(context, closed);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && d.notify) d.notify(d.l10n().torrentAddFailed(errorText(failure)), KestrinNoticeType::error);
}

}  // namespace

QFuture<void> DesktopShellCommands::addFromClipboardFromMenuBar() {
  return addFromClipboard(_context.get(), _d, _lastOfferedClipboardText,
                          [this](const QString& text) { return isListed(text); });
}

QFuture<void> DesktopShellCommands::maybeOfferClipboardLink() {
  return offerClipboard(_context.get(), _d, _lastOfferedClipboardText,
                        [this](const QString& text) { return isListed(text); });
}

QFuture<void> DesktopShellCommands::addIncomingTorrent(const QString& link) {
  return addTorrent(_context.get(), _d, link);
}

}  // namespace kestrin
