/*
 * Decides what a header click does to the sort and which entries a torrent's menu lists. Rows and
 * tiles share one builder, so their menus differ only in the open-folder entry. The entry ids are
 * fixed strings that do not depend on the language.
 */
#include "torrent/screen/torrent_actions.h"

namespace kestrin::torrent {

// The old direction matters only when the same key is tapped: from B descending, a tap on A gives
// A ascending, the next A descending and the third none.
std::optional<TorrentSort> nextHeaderSort(const std::optional<TorrentSort>& current, TorrentSortKey tapped) {
  if (!current || current->key != tapped) return TorrentSort{tapped, true};
  if (current->ascending) return TorrentSort{tapped, false};
  return std::nullopt;
}

QString menuEntryId(TorrentMenuEntry entry) {
  switch (entry) {
    case TorrentMenuEntry::pause:
      return QStringLiteral("pause");
    case TorrentMenuEntry::resume:
      return QStringLiteral("resume");
    case TorrentMenuEntry::chooseFiles:
      return QStringLiteral("chooseFiles");
    case TorrentMenuEntry::copyMagnet:
      return QStringLiteral("copyMagnet");
    case TorrentMenuEntry::openFolder:
      return QStringLiteral("openFolder");
    case TorrentMenuEntry::remove:
      return QStringLiteral("remove");
    case TorrentMenuEntry::removeWithData:
      return QStringLiteral("removeWithData");
  }
  return {};
}

namespace {

// A torrent that is neither active nor paused gets no pause or resume entry, so its list starts
// with chooseFiles.
std::vector<TorrentMenuEntry> menuEntries(const TorrentItem& item, bool listOpenFolder) {
  std::vector<TorrentMenuEntry> entries;
  if (isActiveState(item.state)) entries.push_back(TorrentMenuEntry::pause);
  if (item.state == TorrentState::paused) entries.push_back(TorrentMenuEntry::resume);
  entries.push_back(TorrentMenuEntry::chooseFiles);
  entries.push_back(TorrentMenuEntry::copyMagnet);
  if (listOpenFolder) entries.push_back(TorrentMenuEntry::openFolder);
  entries.push_back(TorrentMenuEntry::remove);
  entries.push_back(TorrentMenuEntry::removeWithData);
  return entries;
}

}  // namespace

std::vector<TorrentMenuEntry> rowMenuEntries(const TorrentItem& item) { return menuEntries(item, true); }

std::vector<TorrentMenuEntry> tileMenuEntries(const TorrentItem& item, bool canOpenFolder) {
  return menuEntries(item, canOpenFolder);
}

}  // namespace kestrin::torrent
