/*
 * Answers the torrent page's debrid questions from the controllers it was given. Settings and
 * account state are read again on each call, so a switch or account changed in between counts at
 * once.
 */
#include "debrid/presentation/debrid_torrent_route.h"

#include "debrid/application/debrid_controller.h"
#include "debrid/application/debrid_magnet_route.h"
#include "kit/views/notice_overlay.h"
#include "settings/settings_controller.h"
#include "torrent/application/torrent_controller.h"

namespace kestrin {

std::optional<QString> DebridTorrentRoute::firstConnectedDebridName() const {
  return kestrin::firstConnectedDebridName(_d.settings.state(), _d.accounts.state());
}

bool DebridTorrentRoute::torrentViaDebrid() const { return _d.settings.state().torrentViaDebrid(); }

QFuture<bool> DebridTorrentRoute::maybeAddMagnetViaDebrid(const QString& magnet) {
  return kestrin::maybeAddMagnetViaDebrid(_d.magnets, _d.settings.state(), _d.accounts.state(), magnet);
}

QWidget* DebridTorrentRoute::createDebridSection(QWidget* parent) {
  torrent::TorrentController* torrents = &_d.torrents;
  auto notify = _d.notify;
  // Without a notify from the owner, notices go to the default card, so the section gets a
  // callable in both cases.
  if (!notify) {
    notify = [](QWidget* context, const QString& text, KestrinNoticeType type) {
      showKestrinNotice(context, text, type);
    };
  }
  // The add callback captures the torrent controller's address and not this route, so that
  // controller must outlive the section.
  return new DebridTorrentSection(
      DebridTorrentSection::Deps{
          .controller = _d.magnets,
          .settings = _d.settings,
          .l10n = _d.l10n,
          .addMagnetP2P = [torrents](const QString& magnet) { return torrents->addMagnet(magnet); },
          .notify = notify,
          .dialogHost = {},
      },
      parent);
}

}  // namespace kestrin
