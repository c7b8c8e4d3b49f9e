#pragma once

#include "download/domain/download_item.h"

#include <QSet>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>
#include <vector>

namespace kestrin {

// Widths at which the screen changes its form. Rows take the table form from kTableRowMinWidth
// on; from kWideWindowWidth on the screen takes keys globally and the empty views drop the mascot.
inline constexpr double kTableRowMinWidth = 720;
inline constexpr double kWideWindowWidth = 760;
// The highest choice of concurrent downloads the dashboard offers.
inline constexpr qint64 kHighestConcurrencyChoice = 5;

enum class DownloadRowForm { table, compact, compactWorkbench };

// The workbench always uses its own row; otherwise the width the row is given decides.
DownloadRowForm downloadRowFormFor(bool compactWorkbench, double width);
bool isWideWindow(double windowWidth);

// Counts over every download, never over the visible list, by exact status.
struct DownloadCounts {
  qint64 total = 0;
  qint64 active = 0;   // downloading, merging, pausing
  qint64 waiting = 0;  // pending, queued
  // Connections of the active downloads, a count below 1 taken as 1.
  qint64 activeConnections = 0;
  std::array<qint64, 10> byStatus{};
  // The sum of received bytes over every download, finished or not.
  qint64 receivedBytes = 0;

  qint64 of(DownloadStatus status) const { return byStatus[static_cast<std::size_t>(status)]; }
  // The counts of two lists put together.
  DownloadCounts plus(const DownloadCounts& more) const;
  friend bool operator==(const DownloadCounts&, const DownloadCounts&) = default;
};
DownloadCounts countDownloads(const std::vector<DownloadItem>& all);

// Which list-wide actions apply, judged over every download. Add link, clear filters, schedule
// all and unschedule all always apply and have no flag.
struct ListActionAvailability {
  bool startOrResumeAll = false;
  bool stopAll = false;
  bool pauseAll = false;
  bool resumeAll = false;
  bool cancelAll = false;
  bool deleteCompleted = false;
  bool deleteAll = false;

  // The delete menu opens while either of its entries applies.
  bool deleteMenu() const { return deleteCompleted || deleteAll; }
  // What applies to two lists put together: every flag holds when it holds for either.
  ListActionAvailability either(const ListActionAvailability& other) const;
  friend bool operator==(const ListActionAvailability&, const ListActionAvailability&) = default;
};
ListActionAvailability listActionAvailability(const std::vector<DownloadItem>& all);

// Downloading, pausing, pending and queued items can be cancelled from a row, from the
// selection and by stop all.
bool canCancelDownload(DownloadStatus status);

// What the list area shows.
enum class DownloadListBody { rows, emptyDownloads, emptyFiltered };
struct DownloadListBodyChoice {
  DownloadListBody body = DownloadListBody::rows;
  // The status the filtered-empty view names: the status filter, or pending without one.
  DownloadStatus emptyStatus = DownloadStatus::pending;
  friend bool operator==(const DownloadListBodyChoice&, const DownloadListBodyChoice&) = default;
};
DownloadListBodyChoice downloadListBody(qint64 totalCount, qint64 visibleCount,
                                        std::optional<DownloadStatus> statusFilter);

// The workbench's live strip over the downloads that are exactly downloading; none when there
// are none. Its texts are not translated.
struct CompactSpeedStrip {
  qint64 bytesPerSecond = 0;
  qint64 remainingBytes = 0;  // over those of known size only
  qint64 threads = 0;
  QString speedText;         // "1.5 MB/s"
  QString etaText;           // "ETA 1m 5s", "ETA --"
  QString threadsText;       // "8 threads"
  std::vector<QString> ids;  // whose speed samples the sparkline merges
  friend bool operator==(const CompactSpeedStrip&, const CompactSpeedStrip&) = default;
};
std::optional<CompactSpeedStrip> compactSpeedStrip(const std::vector<DownloadItem>& all);

// Tells when the list should go back to its top: whenever an id appears that was not shown
// before (a new download, or a filter that brings others into view). The first ids it sees only
// set the base.
class ScrollToTopTracker {
 public:
  // True when the list should scroll to its top after this frame.
  bool update(const std::vector<QString>& visibleIds);
  // The same for a frame that only put rows with these ids into the last one.
  bool updateWithAdded(const std::vector<QString>& addedIds);

 private:
  std::optional<QSet<QString>> _knownIds;
  std::vector<QString> _addedSince;  // rows put in since the last whole frame
};

}  // namespace kestrin
