#include "download/screen/downloads_filter.h"

#include <algorithm>
#include <set>

namespace kestrin {

namespace {

// The query trimmed and lower-cased once, for a filter that tests a long list with it.
bool matchesLowerQuery(const DownloadItem& item, const QString& lowerQuery) {
  return lowerQuery.isEmpty() || item.fileName().toLower().contains(lowerQuery) ||
         item.finalUrl().toLower().contains(lowerQuery) || item.url().toLower().contains(lowerQuery);
}

}  // namespace

bool matchesDownloadQuery(const DownloadItem& item, const QString& query) {
  return matchesLowerQuery(item, query.trimmed().toLower());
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

namespace {

// What an order compares, read once per item: a date-time or a lower-cased name made again for
// every comparison cost more than the sort of a long list itself.
struct SortKey {
  qint64 number = 0;
  double fraction = 0;
  QString text;
};

SortKey sortKeyOf(const DownloadItem& item, DesktopDownloadSort sort) {
  switch (sort) {
    case DesktopDownloadSort::newest:
    case DesktopDownloadSort::oldest:
      return {.number = item.createdAt().toMSecsSinceEpoch()};
    case DesktopDownloadSort::name:
      return {.text = item.fileName().toLower()};
    case DesktopDownloadSort::progress:
      return {.fraction = item.progress()};
  }
  return {};
}

// Whether a comes strictly before b in the order.
bool keyBefore(const SortKey& a, const SortKey& b, DesktopDownloadSort sort) {
  switch (sort) {
    case DesktopDownloadSort::newest:
      return b.number < a.number;
    case DesktopDownloadSort::oldest:
      return a.number < b.number;
    case DesktopDownloadSort::name:
      return QString::compare(a.text, b.text, Qt::CaseSensitive) < 0;
    case DesktopDownloadSort::progress:
      return b.fraction < a.fraction;
  }
  return false;
}

bool passesFilter(const DownloadItem& item, const QString& lowerQuery, const DownloadsFilter& filter) {
  if (!matchesLowerQuery(item, lowerQuery)) return false;
  if (filter.status && !matchesStatusFilter(item.status(), *filter.status)) return false;
  if (filter.tag && !matchesTagFilter(item, *filter.tag)) return false;
  return true;
}

// The items that pass the filter, in their order, each with its key.
std::vector<std::pair<SortKey, const DownloadItem*>> keyedVisible(std::span<const DownloadItem> all,
                                                                  const DownloadsFilter& filter) {
  const QString q = filter.query.trimmed().toLower();
  std::vector<std::pair<SortKey, const DownloadItem*>> kept;
  kept.reserve(all.size());
  for (const DownloadItem& item : all)
    if (passesFilter(item, q, filter)) kept.emplace_back(sortKeyOf(item, filter.sort), &item);
  // Stable, so that equal rows do not swap places on every progress report.
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const auto& a, const auto& b) { return keyBefore(a.first, b.first, filter.sort); });
  return kept;
}

}  // namespace

int compareDownloads(const DownloadItem& a, const DownloadItem& b, DesktopDownloadSort sort) {
  const SortKey ka = sortKeyOf(a, sort), kb = sortKeyOf(b, sort);
  return keyBefore(ka, kb, sort) ? -1 : (keyBefore(kb, ka, sort) ? 1 : 0);
}

std::vector<DownloadItem> visibleDownloads(std::span<const DownloadItem> all, const DownloadsFilter& filter) {
  const auto kept = keyedVisible(all, filter);
  std::vector<DownloadItem> visible;
  visible.reserve(kept.size());
  for (const auto& [key, item] : kept) visible.push_back(*item);
  return visible;
}

std::vector<DownloadItem> visibleDownloadsWithPrepended(const std::vector<DownloadItem>& previousVisible,
                                                        std::span<const DownloadItem> prepended,
                                                        const DownloadsFilter& filter) {
  const auto fresh = keyedVisible(prepended, filter);
  std::vector<DownloadItem> visible;
  visible.reserve(previousVisible.size() + fresh.size());
  const auto end = previousVisible.end();
  auto from = previousVisible.begin();
  for (const auto& [key, item] : fresh) {
    // Before the first earlier row that does not strictly precede it: among equals the newer
    // item comes first, as in the stable sort of the whole list. The search gallops from where
    // the last one went in, since new items mostly land side by side (at the top when newest
    // first); reading an earlier row's key (a date-time in local time) is the costly part.
    const auto precedes = [&](const DownloadItem& earlier) {
      return keyBefore(sortKeyOf(earlier, filter.sort), key, filter.sort);
    };
    auto low = from;
    std::ptrdiff_t step = 1;
    while (end - low >= step && precedes(*(low + step - 1))) {
      low += step;
      step *= 2;
    }
    const auto at = std::partition_point(low, low + std::min(step - 1, end - low), precedes);
    visible.insert(visible.end(), from, at);
    visible.push_back(*item);
    from = at;
  }
  visible.insert(visible.end(), from, end);
  return visible;
}

bool prependedLeadVisible(std::span<const DownloadItem> prepended,
                          const std::vector<DownloadItem>& previousVisible, const DownloadsFilter& filter) {
  const QString q = filter.query.trimmed().toLower();
  std::optional<SortKey> last;
  for (const DownloadItem& item : prepended) {
    if (!passesFilter(item, q, filter)) return false;
    SortKey key = sortKeyOf(item, filter.sort);
    if (last && keyBefore(key, *last, filter.sort)) return false;
    last = std::move(key);
  }
  return !last || previousVisible.empty() ||
         !keyBefore(sortKeyOf(previousVisible.front(), filter.sort), *last, filter.sort);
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
