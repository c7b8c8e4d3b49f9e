#pragma once

#include "download/application/download_list_summary.h"
#include "download/domain/download_item.h"
#include "l10n/app_l10n.h"

#include <QString>

#include <optional>
#include <vector>

// What the sidebar shows besides the destinations themselves, derived from the download list and
// the layout setting on every change.
namespace kestrin {

// Downloads that hold a connection: downloading, merging or pausing.
int sidebarBadgeCount(const std::vector<DownloadItem>& items);
int sidebarBadgeCount(const DownloadListSummary& list);

// The badge of the destination at index: only the downloads destination has one, and only while
// the count is at least 1.
std::optional<int> destinationBadge(int index, int badgeCount);

// The layout toggle offers the other form: back to full from compact, compact from full.
QString layoutToggleLabel(bool compact, const AppL10n& l10n);
// The compact setting that pressing the toggle stores.
constexpr bool layoutToggleTarget(bool compact) { return !compact; }

}  // namespace kestrin
