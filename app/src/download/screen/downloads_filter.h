#pragma once

#include "download/domain/download_item.h"
#include "l10n/app_l10n.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <span>
#include <vector>

namespace kestrin {

// Orders of the list; compareDownloads depends on this order.
enum class DesktopDownloadSort { newest, oldest, name, progress };
// How the dashboard lays the rows out.
enum class DesktopDownloadViewMode { list, grid };
// The two entries of the delete menu.
enum class BulkDeleteTarget { completed, all };

// What the user narrowed the list to. Nothing of it is stored between sessions.
struct DownloadsFilter {
  QString query;  // raw search text, as typed
  std::optional<DownloadStatus> status;
  std::optional<QString> tag;  // compared exactly, case-sensitive
  DesktopDownloadSort sort = DesktopDownloadSort::newest;

  friend bool operator==(const DownloadsFilter&, const DownloadsFilter&) = default;
};

// The file name, final link or added link holds the trimmed, lower-cased query; a blank query
// keeps everything.
bool matchesDownloadQuery(const DownloadItem& item, const QString& query);
// The queued filter takes pending items in and the downloading filter merging and pausing ones;
// every other filter keeps its exact status.
bool matchesStatusFilter(DownloadStatus status, DownloadStatus filter);
bool matchesTagFilter(const DownloadItem& item, const QString& tag);

// Negative when a comes first in the given order. There is no second key.
int compareDownloads(const DownloadItem& a, const DownloadItem& b, DesktopDownloadSort sort);

// The list as the screen shows it: searched, filtered by status and tag, then sorted. Items that
// compare equal keep the order of the controller's list (newest first).
std::vector<DownloadItem> visibleDownloads(std::span<const DownloadItem> all, const DownloadsFilter& filter);
// The visible list once new items were put in front of a list whose visible list was
// previousVisible: the same as visibleDownloads of the whole new list, at the cost of the new
// items only (and one copy of the rows).
std::vector<DownloadItem> visibleDownloadsWithPrepended(const std::vector<DownloadItem>& previousVisible,
                                                        std::span<const DownloadItem> prepended,
                                                        const DownloadsFilter& filter);

// "Newest", "Oldest", "File name", "Progress": the sort menu's entries and its tooltip.
QString desktopSortLabel(const AppL10n& l10n, DesktopDownloadSort sort);

// True when the visible list once these items are put in front of the list is these items, in
// their order, followed by previousVisible: all of them pass the filter and none sorts after
// the next. Checked for the new items only.
bool prependedLeadVisible(std::span<const DownloadItem> prepended,
                          const std::vector<DownloadItem>& previousVisible, const DownloadsFilter& filter);

// The distinct non-empty trimmed tags of every download, sorted by code units.
QStringList downloadTags(const std::vector<DownloadItem>& all);

}  // namespace kestrin
