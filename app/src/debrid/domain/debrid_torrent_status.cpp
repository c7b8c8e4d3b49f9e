/*
 * Joins a fixed prefix and the member name of a torrent phase, so ready gives
 * "DebridTorrentPhase.ready"; a value outside the enum keeps the name set before the switch and
 * reads as converting.
 */
#include "debrid/domain/debrid_torrent_status.h"

namespace kestrin {

QString debridTorrentPhaseText(DebridTorrentPhase phase) {
  const char* name = "converting";
  switch (phase) {
    case DebridTorrentPhase::converting:
      name = "converting";
      break;
    case DebridTorrentPhase::awaitingSelection:
      name = "awaitingSelection";
      break;
    case DebridTorrentPhase::downloading:
      name = "downloading";
      break;
    case DebridTorrentPhase::ready:
      name = "ready";
      break;
    case DebridTorrentPhase::error:
      name = "error";
      break;
  }
  return QStringLiteral("DebridTorrentPhase.") + QLatin1String(name);
}

}  // namespace kestrin
