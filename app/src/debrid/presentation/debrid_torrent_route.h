#pragma once

#include "debrid/presentation/debrid_torrent_section.h"
#include "torrent/presentation/torrent_view_services.h"

namespace kestrin {

class DebridController;

// The torrent page's way to the debrid services: magnets go to the magnet controller while
// torrents via debrid is on and an account is connected, and the page shows its cards.
class DebridTorrentRoute final : public torrent::TorrentDebridRoute {
 public:
  struct Deps {
    DebridTorrentController& magnets;
    DebridController& accounts;
    SettingsController& settings;
    torrent::TorrentController& torrents;
    std::function<AppL10n()> l10n;
    // Absent: the window's notice card.
    std::function<void(QWidget* context, const QString& text, KestrinNoticeType type)> notify;
  };
  explicit DebridTorrentRoute(Deps deps) : _d(std::move(deps)) {}

  std::optional<QString> firstConnectedDebridName() const override;
  bool torrentViaDebrid() const override;
  QFuture<bool> maybeAddMagnetViaDebrid(const QString& magnet) override;
  QWidget* createDebridSection(QWidget* parent) override;

 private:
  Deps _d;
};

}  // namespace kestrin
