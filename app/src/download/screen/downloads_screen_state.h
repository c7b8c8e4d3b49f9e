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

#include <memory>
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

// A list of downloads a view holds, shared instead of copied: the controller's list, and the
// visible list whenever it is that same list. A copy of a long list on every change, and its
// release, touched every record twice.
class DownloadListSnapshot {
 public:
  DownloadListSnapshot() : _items(std::make_shared<const std::vector<DownloadItem>>()) {}
  explicit DownloadListSnapshot(std::shared_ptr<const std::vector<DownloadItem>> items)
      : _items(std::move(items)) {}

  const std::vector<DownloadItem>& items() const { return *_items; }
  operator const std::vector<DownloadItem>&() const { return *_items; }
  auto begin() const { return _items->begin(); }
  auto end() const { return _items->end(); }
  std::size_t size() const { return _items->size(); }
  bool empty() const { return _items->empty(); }
  const DownloadItem& front() const { return _items->front(); }
  const DownloadItem& operator[](std::size_t i) const { return (*_items)[i]; }
  // One and the same list, not merely equal items.
  bool sharesItemsWith(const DownloadListSnapshot& other) const { return _items == other._items; }
  // The list held weakly: to know it again later without keeping it alive.
  std::weak_ptr<const std::vector<DownloadItem>> weak() const { return _items; }

  friend bool operator==(const DownloadListSnapshot& a, const DownloadListSnapshot& b) {
    return a._items == b._items || *a._items == *b._items;
  }

 private:
  std::shared_ptr<const std::vector<DownloadItem>> _items;
};

// Everything both layouts draw, derived anew from the download list, the settings and the
// choices on every change of any of them.
struct DownloadsScreenView {
  DownloadsScreenChoices choices;
  DownloadListSnapshot all;      // the controller's list, newest first
  DownloadListSnapshot visible;  // searched, filtered and sorted
  DownloadCounts counts;         // over all, by exact status
  QStringList tags;
  std::vector<DownloadItem> selectedRows;  // visible and selected, in display order
  DownloadSelectionSummary selection;
  ListActionAvailability actions;
  DownloadListBodyChoice body;
  DownloadsScreenSettings settings;
  std::optional<CompactSpeedStrip> speedStrip;
  // Set when the visible list is the previous view's with only new rows in front, as an add
  // makes it: how many, and that earlier list, held weakly. It tells how the view came about,
  // not what it shows, so it takes no part in comparing views.
  struct Lineage {
    std::size_t rowsInFront = 0;
    std::weak_ptr<const std::vector<DownloadItem>> onto;
    friend bool operator==(const Lineage&, const Lineage&) { return true; }
  };
  Lineage lineage;

  // The ids of the visible list, in display order.
  std::vector<QString> visibleIds() const;
  friend bool operator==(const DownloadsScreenView&, const DownloadsScreenView&) = default;
};

DownloadsScreenView deriveDownloadsScreenView(const DownloadsScreenChoices& choices, DownloadListSnapshot all,
                                              const AppSettings& settings);
// The same view for a new download list, derived from the view of the list before it. A list
// that only gained items at its front, as every add makes it, costs the new items and one copy of
// the rows instead of a filter and sort of the whole list; any other change derives anew.
DownloadsScreenView deriveDownloadsScreenViewFrom(const DownloadsScreenView& previous,
                                                  DownloadListSnapshot all, const AppSettings& settings);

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
  void publishList();

  StateNotifier<std::vector<DownloadItem>>& _downloads;
  StateNotifier<AppSettings>& _settings;
  Subscription _downloadsChanged;
  Subscription _settingsChanged;
};

}  // namespace kestrin
