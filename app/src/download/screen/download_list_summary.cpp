/*
 * Reduces the download list to the small values the screen needs: counts, action flags, the choice
 * of list body and the live speed strip. These are computed in passes over the items and keep
 * nothing between calls. Counts and flags of separate lists can be combined without visiting the
 * items again. ScrollToTopTracker is the exception: it remembers ids from one frame to the next,
 * so its calls must follow the order of the frames.
 */
#include "download/screen/download_list_summary.h"

#include "download/application/speed_history.h"
#include "kit/byte_labels.h"

#include <algorithm>

namespace kestrin {

namespace {

bool isActive(DownloadStatus s) {
  return s == DownloadStatus::downloading || s == DownloadStatus::merging || s == DownloadStatus::pausing;
}

// False for an empty list, so no action flag built on it is set when there are no downloads.
template <typename Pred>
bool any(const std::vector<DownloadItem>& all, Pred pred) {
  return std::any_of(all.begin(), all.end(), [&](const DownloadItem& i) { return pred(i.status()); });
}

template <typename... S>
bool isOneOf(DownloadStatus s, S... statuses) {
  return ((s == statuses) || ...);
}

}  // namespace

// The flag overrides the width. Otherwise 719 gives the compact form and exactly 720 the table.
DownloadRowForm downloadRowFormFor(bool compactWorkbench, double width) {
  if (compactWorkbench) return DownloadRowForm::compactWorkbench;
  return width < kTableRowMinWidth ? DownloadRowForm::compact : DownloadRowForm::table;
}

bool isWideWindow(double windowWidth) { return windowWidth >= kWideWindowWidth; }

DownloadCounts countDownloads(const std::vector<DownloadItem>& all) {
  DownloadCounts c;
  c.total = static_cast<qint64>(all.size());
  for (const DownloadItem& item : all) {
    const auto s = item.status();
    // The enum value is the index, so every status must stay below the array's size of 10; a new
    // status needs a larger array.
    ++c.byStatus[static_cast<std::size_t>(s)];
    if (isActive(s)) {
      ++c.active;
      c.activeConnections += std::max<qint64>(item.connectionCount(), 1);
    }
    if (s == DownloadStatus::pending || s == DownloadStatus::queued) ++c.waiting;
    c.receivedBytes += item.receivedBytes();
  }
  return c;
}

// Adds field by field, so a new counter has to be added here too. The lists must not share items,
// or those are counted twice.
DownloadCounts DownloadCounts::plus(const DownloadCounts& more) const {
  DownloadCounts c = *this;
  c.total += more.total;
  c.active += more.active;
  c.waiting += more.waiting;
  c.activeConnections += more.activeConnections;
  for (std::size_t i = 0; i < c.byStatus.size(); ++i) c.byStatus[i] += more.byStatus[i];
  c.receivedBytes += more.receivedBytes;
  return c;
}

bool canCancelDownload(DownloadStatus s) {
  return isOneOf(s, DownloadStatus::downloading, DownloadStatus::pausing, DownloadStatus::pending,
                 DownloadStatus::queued);
}

ListActionAvailability listActionAvailability(const std::vector<DownloadItem>& all) {
  using S = DownloadStatus;
  ListActionAvailability a;
  // Kept in its own variable because it feeds two flags: it sets resumeAll alone, and
  // startOrResumeAll together with the waiting items.
  const bool resumable = any(all, [](S s) { return isOneOf(s, S::paused, S::failed); });
  const bool waiting = any(all, [](S s) { return isOneOf(s, S::pending, S::queued); });
  a.startOrResumeAll = waiting || resumable;
  a.stopAll = any(all, [](S s) { return canCancelDownload(s); });
  a.pauseAll = any(
      all, [](S s) { return isOneOf(s, S::downloading, S::queued, S::pending, S::merging, S::extracting); });
  a.resumeAll = resumable;
  a.cancelAll = any(all, [](S s) {
    return isOneOf(s, S::downloading, S::queued, S::pending, S::paused, S::merging, S::extracting);
  });
  a.deleteCompleted = any(all, [](S s) { return s == S::completed; });
  a.deleteAll = !all.empty();
  return a;
}

// A flag left out of this initialiser would silently stay false in the combined result.
ListActionAvailability ListActionAvailability::either(const ListActionAvailability& other) const {
  return {
      .startOrResumeAll = startOrResumeAll || other.startOrResumeAll,
      .stopAll = stopAll || other.stopAll,
      .pauseAll = pauseAll || other.pauseAll,
      .resumeAll = resumeAll || other.resumeAll,
      .cancelAll = cancelAll || other.cancelAll,
      .deleteCompleted = deleteCompleted || other.deleteCompleted,
      .deleteAll = deleteAll || other.deleteAll,
  };
}

DownloadListBodyChoice downloadListBody(qint64 totalCount, qint64 visibleCount,
                                        std::optional<DownloadStatus> statusFilter) {
  DownloadListBodyChoice choice;
  choice.emptyStatus = statusFilter.value_or(DownloadStatus::pending);
  // Visible rows are tested first. With none visible, a total of 0 means there are no downloads,
  // while a total of 5 means the filters hide them all.
  if (visibleCount > 0) {
    choice.body = DownloadListBody::rows;
  } else {
    choice.body = totalCount == 0 ? DownloadListBody::emptyDownloads : DownloadListBody::emptyFiltered;
  }
  return choice;
}

// Speeds and remaining bytes are summed separately and divided once. An item with 500 bytes left
// at 100 B/s beside one of unknown size at 150 B/s gives 500 / 250, an estimate of 2 seconds: the
// second adds speed but no remaining bytes.
std::optional<CompactSpeedStrip> compactSpeedStrip(const std::vector<DownloadItem>& all) {
  CompactSpeedStrip strip;
  for (const DownloadItem& item : all) {
    if (item.status() != DownloadStatus::downloading) continue;
    strip.ids.push_back(item.id());
    if (item.bytesPerSecond() >= 1) strip.bytesPerSecond += item.bytesPerSecond();
    if (item.receivedBytes() < item.totalBytes())
      strip.remainingBytes += item.totalBytes() - item.receivedBytes();
    if (item.connectionCount() >= 1) strip.threads += item.connectionCount();
  }
  if (strip.ids.empty()) return std::nullopt;
  strip.speedText = formatBytes(strip.bytesPerSecond) + QStringLiteral("/s");
  // Both sums must be at least 1, which also keeps the division away from zero.
  const QString eta = strip.bytesPerSecond < 1 || strip.remainingBytes < 1
                          ? QStringLiteral("--")
                          : formatEtaCompact(static_cast<double>(strip.remainingBytes) /
                                             static_cast<double>(strip.bytesPerSecond));
  strip.etaText = QStringLiteral("ETA ") + eta;
  strip.threadsText = QStringLiteral("%1 threads").arg(strip.threads);
  return strip;
}

bool ScrollToTopTracker::update(const std::vector<QString>& visibleIds) {
  QSet<QString> next(visibleIds.begin(), visibleIds.end());
  // On the first call the base equals the new set, so the loop finds nothing new and the result is
  // false.
  if (!_knownIds) _knownIds = next;
  // Ids put in since the last whole frame were already reported by updateWithAdded, so they must
  // not trigger a second scroll.
  const QSet<QString> addedSince(_addedSince.begin(), _addedSince.end());
  bool added = false;
  for (const QString& id : next) {
    if (!_knownIds->contains(id) && !addedSince.contains(id)) {
      added = true;
      break;
    }
  }
  // The set is replaced, not extended. After frames {a, b} and {a}, showing b again counts as new.
  _knownIds = std::move(next);
  _addedSince.clear();
  return added;
}

bool ScrollToTopTracker::updateWithAdded(const std::vector<QString>& addedIds) {
  // Without a base, the added ids become the base and the result is false.
  if (!_knownIds) return update(addedIds);
  bool added = false;
  for (const QString& id : addedIds) added = added || !_knownIds->contains(id);
  // Kept aside rather than put in the set: a set of a hundred thousand ids that grew group by
  // group stalled the turn each time it doubled.
  _addedSince.insert(_addedSince.end(), addedIds.begin(), addedIds.end());
  return added;
}

}  // namespace kestrin
