/*
 * Derives the sidebar's count and toggle text from plain values and keeps no state. Item lists are
 * summarised first, so both count overloads follow the same rule.
 */
#include "app/shell/sidebar_model.h"

#include "app/shell/app_destinations.h"

namespace kestrin {

// Two downloading, one merging and one pausing give 4.
int sidebarBadgeCount(const DownloadListSummary& list) {
  return static_cast<int>(list.count(DownloadStatus::downloading) + list.count(DownloadStatus::merging) +
                          list.count(DownloadStatus::pausing));
}

int sidebarBadgeCount(const std::vector<DownloadItem>& items) {
  return sidebarBadgeCount(DownloadListSummary::of(items));
}

std::optional<int> destinationBadge(int index, int badgeCount) {
  // An empty result, not 0, means that no badge is shown.
  if (index != kDownloadsDestination || badgeCount < 1) return std::nullopt;
  return badgeCount;
}

QString layoutToggleLabel(bool compact, const AppL10n& l10n) {
  return compact ? l10n.switchToFullLayout() : l10n.useCompactLayout();
}

}  // namespace kestrin
