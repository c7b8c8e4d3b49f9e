#include "download/screen/downloads_screen_state.h"

#include "download/application/download_queue.h"

#include <algorithm>
#include <utility>

namespace kestrin {

DownloadsScreenView deriveDownloadsScreenView(const DownloadsScreenChoices& choices,
                                              std::vector<DownloadItem> all, const AppSettings& settings) {
  DownloadsScreenView v;
  v.choices = choices;
  v.visible = visibleDownloads(all, choices.filter);
  v.visibleIds.reserve(v.visible.size());
  for (const DownloadItem& item : v.visible) v.visibleIds.push_back(item.id());
  v.counts = countDownloads(all);
  v.tags = downloadTags(all);
  v.selectedRows = selectedRows(v.visible, choices.selection);
  v.selection = summarizeSelection(v.selectedRows, static_cast<qint64>(v.visible.size()));
  v.actions = listActionAvailability(all);
  v.body = downloadListBody(v.counts.total, static_cast<qint64>(v.visible.size()), choices.filter.status);
  v.settings = {
      .compactLayout = settings.compactDownloadsUi(),
      .maxConcurrentDownloads =
          std::min(clampConcurrencyLimit(settings.maxConcurrentDownloads()), kHighestConcurrencyChoice),
      .globalSpeedLimit = settings.speedLimitBytesPerSecond(),
  };
  v.speedStrip = compactSpeedStrip(all);
  v.all = std::move(all);
  return v;
}

DownloadsScreenState::DownloadsScreenState(StateNotifier<std::vector<DownloadItem>>& downloads,
                                           StateNotifier<AppSettings>& settings)
    : StateNotifier(deriveDownloadsScreenView({}, downloads.state(), settings.state())),
      _downloads(downloads),
      _settings(settings) {
  _downloadsChanged =
      _downloads.listen([this](const std::vector<DownloadItem>&) { publish(state().choices); });
  _settingsChanged = _settings.listen([this](const AppSettings&) { publish(state().choices); });
}

void DownloadsScreenState::publish(DownloadsScreenChoices choices) {
  setState(deriveDownloadsScreenView(choices, _downloads.state(), _settings.state()));
}

void DownloadsScreenState::setQuery(const QString& query) {
  if (state().choices.filter.query == query) return;
  auto c = state().choices;
  c.filter.query = query;
  publish(std::move(c));
}

void DownloadsScreenState::setStatusFilter(std::optional<DownloadStatus> status) {
  if (state().choices.filter.status == status) return;
  auto c = state().choices;
  c.filter.status = status;
  publish(std::move(c));
}

void DownloadsScreenState::setTagFilter(std::optional<QString> tag) {
  if (tag && tag->isEmpty()) tag.reset();
  if (state().choices.filter.tag == tag) return;
  auto c = state().choices;
  c.filter.tag = std::move(tag);
  publish(std::move(c));
}

void DownloadsScreenState::setSort(DesktopDownloadSort sort) {
  if (state().choices.filter.sort == sort) return;
  auto c = state().choices;
  c.filter.sort = sort;
  publish(std::move(c));
}

void DownloadsScreenState::setViewMode(DesktopDownloadViewMode mode) {
  if (state().choices.viewMode == mode) return;
  auto c = state().choices;
  c.viewMode = mode;
  publish(std::move(c));
}

void DownloadsScreenState::clearFilters() {
  if (!state().choices.filter.status && !state().choices.filter.tag) return;
  auto c = state().choices;
  c.filter.status.reset();
  c.filter.tag.reset();
  publish(std::move(c));
}

void DownloadsScreenState::toggleSelection(const QString& id, bool selected) {
  auto c = state().choices;
  c.selection = c.selection.toggled(id, selected);
  if (c.selection == state().choices.selection) return;
  publish(std::move(c));
}

void DownloadsScreenState::selectRangeTo(const QString& id) {
  auto c = state().choices;
  c.selection = c.selection.withRangeTo(state().visibleIds, id);
  if (c.selection == state().choices.selection) return;
  publish(std::move(c));
}

void DownloadsScreenState::setSelectAll(bool selected) {
  auto c = state().choices;
  c.selection = c.selection.withAllVisible(state().visibleIds, selected);
  if (c.selection == state().choices.selection) return;
  publish(std::move(c));
}

void DownloadsScreenState::clearSelection() {
  if (state().choices.selection.selectedIds.isEmpty()) return;
  auto c = state().choices;
  c.selection = c.selection.cleared();
  publish(std::move(c));
}

ShortcutContext DownloadsScreenState::shortcutContext(bool searchHasFocus,
                                                      bool otherEditableFocusActive) const {
  return {
      .searchHasFocus = searchHasFocus,
      .otherEditableFocusActive = otherEditableFocusActive,
      .selectionEmpty = state().choices.selection.selectedIds.isEmpty(),
      .queryEmpty = state().choices.filter.query.isEmpty(),
  };
}

void DownloadsScreenState::applyShortcut(const ShortcutDecision& decision) {
  switch (decision.action) {
    case ShortcutAction::clearSelection:
      clearSelection();
      break;
    case ShortcutAction::clearQuery:
      setQuery(QString());
      break;
    case ShortcutAction::selectAllVisible:
      setSelectAll(true);
      break;
    case ShortcutAction::typeIntoSearch:
      setQuery(decision.character);
      break;
    case ShortcutAction::ignore:
    case ShortcutAction::focusSearch:
    case ShortcutAction::openAddLink:
    case ShortcutAction::unfocusSearch:
      break;
  }
}

}  // namespace kestrin
