#include "download/screen/downloads_filter.h"

#include <algorithm>
#include <set>

namespace kestrin {

bool matchesDownloadQuery(const DownloadItem& item, const QString& query) {
  const QString q = query.trimmed().toLower();
  if (q.isEmpty()) return true;
  return item.fileName().toLower().contains(q) || item.finalUrl().toLower().contains(q) ||
         item.url().toLower().contains(q);
}

bool matchesStatusFilter(DownloadStatus status, DownloadStatus filter) {
  switch (filter) {
    case DownloadStatus::queued:
      return status == DownloadStatus::queued || status == DownloadStatus::pending;
    case DownloadStatus::downloading:
      return status == DownloadStatus::downloading || status == DownloadStatus::merging ||
             status == DownloadStatus::pausing;
    default:
      return status == filter;
  }
}

bool matchesTagFilter(const DownloadItem& item, const QString& tag) {
  return item.tag().value_or(QString()).trimmed() == tag;
}

int compareDownloads(const DownloadItem& a, const DownloadItem& b, DesktopDownloadSort sort) {
  const auto sign = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (sort) {
    case DesktopDownloadSort::newest:
      return sign(b.createdAt(), a.createdAt());
    case DesktopDownloadSort::oldest:
      return sign(a.createdAt(), b.createdAt());
    case DesktopDownloadSort::name: {
      const int c = QString::compare(a.fileName().toLower(), b.fileName().toLower(), Qt::CaseSensitive);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case DesktopDownloadSort::progress:
      return sign(b.progress(), a.progress());
  }
  return 0;
}

std::vector<DownloadItem> visibleDownloads(const std::vector<DownloadItem>& all,
                                           const DownloadsFilter& filter) {
  std::vector<DownloadItem> visible;
  visible.reserve(all.size());
  for (const DownloadItem& item : all) {
    if (!matchesDownloadQuery(item, filter.query)) continue;
    if (filter.status && !matchesStatusFilter(item.status(), *filter.status)) continue;
    if (filter.tag && !matchesTagFilter(item, *filter.tag)) continue;
    visible.push_back(item);
  }
  // Stable, so that equal rows do not swap places on every progress report.
  std::stable_sort(visible.begin(), visible.end(), [&](const DownloadItem& a, const DownloadItem& b) {
    return compareDownloads(a, b, filter.sort) < 0;
  });
  return visible;
}

QString desktopSortLabel(const AppL10n& l10n, DesktopDownloadSort sort) {
  switch (sort) {
    case DesktopDownloadSort::newest:
      return l10n.sortNewest();
    case DesktopDownloadSort::oldest:
      return l10n.sortOldest();
    case DesktopDownloadSort::name:
      return l10n.sortFileName();
    case DesktopDownloadSort::progress:
      return l10n.sortProgress();
  }
  return l10n.sortNewest();
}

QStringList downloadTags(const std::vector<DownloadItem>& all) {
  std::set<QString> tags;
  for (const DownloadItem& item : all) {
    const QString tag = item.tag().value_or(QString()).trimmed();
    if (!tag.isEmpty()) tags.insert(tag);
  }
  return QStringList(tags.begin(), tags.end());
}

}  // namespace kestrin
