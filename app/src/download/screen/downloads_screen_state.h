#pragma once

#include "core/state_notifier.h"
#include "download/domain/download_item.h"
#include "download/screen/download_list_summary.h"
#include "download/screen/download_selection.h"
#include "download/screen/downloads_filter.h"
#include "download/screen/downloads_shortcuts.h"
#include "settings/app_settings.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kestrin {

// What the user chose on the downloads screen. None of it outlives the screen; both layouts
// read the same choices, so they survive a switch between them.
struct DownloadsScreenChoices {
  DownloadsFilter filter;
  DesktopDownloadViewMode viewMode = DesktopDownloadViewMode::list;
  DownloadSelection selection;
  friend bool operator==(const DownloadsScreenChoices&, const DownloadsScreenChoices&) = default;
};

// The settings the screen shows and changes.
struct DownloadsScreenSettings {
  bool compactLayout = false;         // the workbench instead of the dashboard
  qint64 maxConcurrentDownloads = 1;  // clamped to 1..kHighestConcurrencyChoice
  qint64 globalSpeedLimit = 0;        // bytes per second, 0: none
  friend bool operator==(const DownloadsScreenSettings&, const DownloadsScreenSettings&) = default;
};

// Everything both layouts draw, derived anew from the download list, the settings and the
// choices on every change of any of them.
struct DownloadsScreenView {
  DownloadsScreenChoices choices;
  std::vector<DownloadItem> all;      // the controller's list, newest first
  std::vector<DownloadItem> visible;  // searched, filtered and sorted
  std::vector<QString> visibleIds;    // in display order
  DownloadCounts counts;              // over all, by exact status
  QStringList tags;
  std::vector<DownloadItem> selectedRows;  // visible and selected, in display order
  DownloadSelectionSummary selection;
  ListActionAvailability actions;
  DownloadListBodyChoice body;
  DownloadsScreenSettings settings;
  std::optional<CompactSpeedStrip> speedStrip;
  friend bool operator==(const DownloadsScreenView&, const DownloadsScreenView&) = default;
};

DownloadsScreenView deriveDownloadsScreenView(const DownloadsScreenChoices& choices,
                                              std::vector<DownloadItem> all, const AppSettings& settings);

// The downloads screen without its widgets: it holds the user's choices and publishes the
// derived view whenever the list, the settings or a choice changes. Widgets read state() and
// forward what the user does to the setters here and to DownloadsScreenActions.
class DownloadsScreenState : public StateNotifier<DownloadsScreenView> {
 public:
  DownloadsScreenState(StateNotifier<std::vector<DownloadItem>>& downloads,
                       StateNotifier<AppSettings>& settings);

  // Each changes one choice; a value equal to the current one publishes nothing.
  void setQuery(const QString& query);
  void setStatusFilter(std::optional<DownloadStatus> status);
  // An empty tag means all tags, as the tag menu's first entry gives it.
  void setTagFilter(std::optional<QString> tag);
  void setSort(DesktopDownloadSort sort);
  void setViewMode(DesktopDownloadViewMode mode);
  // Drops the status and tag filters; the search text stays.
  void clearFilters();

  void toggleSelection(const QString& id, bool selected);
  void selectRangeTo(const QString& id);
  void setSelectAll(bool selected);
  void clearSelection();

  // What the shortcut rules need to know of this state.
  ShortcutContext shortcutContext(bool searchHasFocus, bool otherEditableFocusActive) const;
  // Carries out the part of a shortcut that changes this state (selection, search text); moving
  // the focus and opening the add-link dialog are the widget's.
  void applyShortcut(const ShortcutDecision& decision);

 private:
  void publish(DownloadsScreenChoices choices);

  StateNotifier<std::vector<DownloadItem>>& _downloads;
  StateNotifier<AppSettings>& _settings;
  Subscription _downloadsChanged;
  Subscription _settingsChanged;
};

}  // namespace kestrin
