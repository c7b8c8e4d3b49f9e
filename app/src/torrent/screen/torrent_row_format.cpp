/*
 * Turns one torrent's state, progress, rate and remaining time into display texts and colours. The
 * functions keep no state, and the localized ones take the language texts as an argument. The
 * table cell and the tile share one percentage, so both round alike.
 */
#include "torrent/screen/torrent_row_format.h"

#include "kit/byte_labels.h"
#include "torrent/search/magnet_builder.h"

#include <cmath>

namespace kestrin::torrent {

uint32_t stateColor(TorrentState state) {
  switch (state) {
    case TorrentState::checking:
    case TorrentState::paused:
      return 0xFFF59E0B;
    case TorrentState::downloading:
      return 0xFF4F46E5;
    case TorrentState::seeding:
      return 0xFF34D399;
    case TorrentState::error:
      return 0xFFDC2626;
    case TorrentState::completed:
      return 0xFF10B981;
  }
  // A value outside the enum looks like an error, as in stateLabel.
  return 0xFFDC2626;
}

QString stateLabel(const AppL10n& l10n, TorrentState state) {
  switch (state) {
    case TorrentState::checking:
      return l10n.torrentStateChecking();
    case TorrentState::downloading:
      return l10n.torrentStateDownloading();
    case TorrentState::seeding:
      return l10n.torrentStateSeeding();
    case TorrentState::paused:
      return l10n.torrentStatePaused();
    case TorrentState::error:
      return l10n.torrentStateError();
    case TorrentState::completed:
      return l10n.torrentStateCompleted();
  }
  return l10n.torrentStateError();
}

// Shows at most two units and leaves out a zero second one. From an hour on, seconds are cut, not
// rounded: 3725 gives h = 1 and m = 125 / 60 = 2, so "1H 2M", and 3659 gives "1H".
QString formatEta(int64_t seconds) {
  if (seconds < 1) return QStringLiteral("0S");
  if (seconds < 60) return QStringLiteral("%1S").arg(seconds);
  if (seconds < 3600) {
    const int64_t m = seconds / 60;
    const int64_t s = seconds % 60;
    return s == 0 ? QStringLiteral("%1M").arg(m) : QStringLiteral("%1M %2S").arg(m).arg(s);
  }
  const int64_t h = seconds / 3600;
  const int64_t m = (seconds % 3600) / 60;
  return m == 0 ? QStringLiteral("%1H").arg(h) : QStringLiteral("%1H %2M").arg(h).arg(m);
}

// Rounding can show 100 before the end: a progress of 0.996 gives 99.6 and so 100.
int progressPercent(const TorrentItem& item) { return static_cast<int>(std::round(item.progress() * 100.0)); }

QString progressCellText(const AppL10n& l10n, const TorrentItem& item) {
  if (item.state == TorrentState::completed) return l10n.torrentStateCompleted();
  return tilePercentText(item);
}

QString tilePercentText(const TorrentItem& item) { return QStringLiteral("%1%").arg(progressPercent(item)); }

QString rateText(int64_t bytesPerSecond) {
  if (bytesPerSecond < 1) return QString::fromUtf8("—");
  return formatBytes(bytesPerSecond) + QStringLiteral("/s");
}

// The name is escaped because a raw & in it would end the dn value early.
QString copyMagnetText(const TorrentItem& item) {
  return QStringLiteral("magnet:?xt=urn:btih:") + item.infoHash + QStringLiteral("&dn=") +
         encodeUriComponent(item.name);
}

}  // namespace kestrin::torrent
