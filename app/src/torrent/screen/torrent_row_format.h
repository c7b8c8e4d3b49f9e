#pragma once

// What rows, tiles and the details dialog show for one torrent, as texts and colours.
#include "l10n/app_l10n.h"
#include "torrent/domain/torrent_item.h"

#include <QString>

#include <cstdint>

namespace kestrin::torrent {

// The accent colour of a state, as 0xAARRGGBB.
uint32_t stateColor(TorrentState state);
QString stateLabel(const AppL10n& l10n, TorrentState state);

// "45S", "2M 5S", "1H 2M"; no upper cap.
QString formatEta(int64_t seconds);

// progress × 100, rounded half away from zero.
int progressPercent(const TorrentItem& item);
// The table's progress text: the completed label only in the completed state, else "N%".
QString progressCellText(const AppL10n& l10n, const TorrentItem& item);
// The tile's percentage: "N%" in every state.
QString tilePercentText(const TorrentItem& item);

// "—" without traffic, else the rate per second.
QString rateText(int64_t bytesPerSecond);

// The link the copy-magnet action puts on the clipboard: hash and name, no trackers.
QString copyMagnetText(const TorrentItem& item);

}  // namespace kestrin::torrent
