#include "app/shell/sidebar_model.h"

#include "app/shell/app_destinations.h"

#include <algorithm>

namespace kestrin {

int sidebarBadgeCount(const std::vector<DownloadItem>& items) {
  return static_cast<int>(std::count_if(items.begin(), items.end(), [](const DownloadItem& item) {
    const auto status = item.status();
    return status == DownloadStatus::downloading || status == DownloadStatus::merging ||
           status == DownloadStatus::pausing;
  }));
}

std::optional<int> destinationBadge(int index, int badgeCount) {
  if (index != kDownloadsDestination || badgeCount < 1) return std::nullopt;
  return badgeCount;
}

QString layoutToggleLabel(bool compact, const AppL10n& l10n) {
  return compact ? l10n.switchToFullLayout() : l10n.useCompactLayout();
}

}  // namespace kestrin
