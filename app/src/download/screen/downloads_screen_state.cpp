/*
 * Turns the download list, the settings and the user's choices into one complete view and
 * publishes it through setState. User actions copy the current choices, alter the copy and hand it
 * to publish(), which derives the whole view; a settings change takes the same way. A change of
 * the list goes through publishList() instead, which builds on the view already published and
 * falls back to the full derivation when the list did more than gain items in front. Both
 * derivations fill the same fields, so a field added to one needs its counterpart in the other.
 */
#include "download/screen/downloads_screen_state.h"

#include "core/freed_elsewhere.h"
#include "download/application/download_queue.h"

#include <algorithm>
#include <utility>

namespace kestrin {

namespace {

// The stored limit is clamped first and then capped, so a value above kHighestConcurrencyChoice
// shows as that highest choice.
DownloadsScreenSettings screenSettingsOf(const AppSettings& settings) {
  return {
      .compactLayout = settings.compactDownloadsUi(),
      .maxConcurrentDownloads =
          std::min(clampConcurrencyLimit(settings.maxConcurrentDownloads()), kHighestConcurrencyChoice),
      .globalSpeedLimit = settings.speedLimitBytesPerSecond(),
  };
}

// How many items stand in front of the earlier list when the rest of the new list is that list,
// record for record; none for any other change.
std::optional<std::size_t> addedInFront(const std::vector<DownloadItem>& before,
                                        const std::vector<DownloadItem>& after) {
  // The sizes are unsigned: without this test the subtraction below would wrap for a list that
  // shrank.
  if (after.size() < before.size()) return std::nullopt;
  // With before [a, b] and after [x, a, b], added is 1 and after[1] and after[2] are compared with
  // a and b. Equal lists give 0, which is not the same as none; an empty earlier list makes every
  // item an added one.
  const std::size_t added = after.size() - before.size();
  for (std::size_t i = 0; i < before.size(); ++i)
    if (!after[added + i].isSameRecord(before[i])) return std::nullopt;
  return added;
}

// The visible list as a snapshot: the list itself when it holds the same records in the same
// order (no filter, and an order that agrees with the list's), so later adds can share it too.
DownloadListSnapshot visibleSnapshot(std::vector<DownloadItem> visible, const DownloadListSnapshot& all) {
  // The sizes are compared first because this form of std::equal reads as many items from all as
  // visible has.
  if (visible.size() == all.size() &&
      std::equal(visible.begin(), visible.end(), all.begin(),
                 [](const DownloadItem& a, const DownloadItem& b) { return a.isSameRecord(b); }))
    return all;
  if (visible.size() >= kFreedElsewhereFromItems)
    return DownloadListSnapshot(sharedFreedElsewhere(std::move(visible)));
  return DownloadListSnapshot(std::make_shared<const std::vector<DownloadItem>>(std::move(visible)));
}

}  // namespace

DownloadsScreenView deriveDownloadsScreenView(const DownloadsScreenChoices& choices, DownloadListSnapshot all,
                                              const AppSettings& settings) {
  DownloadsScreenView v;
  v.choices = choices;
  // The visible list has to be ready before the selected rows, the selection summary and the body,
  // which all read it.
  v.visible = visibleSnapshot(visibleDownloads(all.items(), choices.filter), all);
  v.counts = countDownloads(all.items());
  v.tags = downloadTags(all.items());
  v.selectedRows = selectedRows(v.visible, choices.selection);
  v.selection = summarizeSelection(v.selectedRows, static_cast<qint64>(v.visible.size()));
  v.actions = listActionAvailability(all.items());
  v.body = downloadListBody(v.counts.total, static_cast<qint64>(v.visible.size()), choices.filter.status);
  v.settings = screenSettingsOf(settings);
  v.speedStrip = compactSpeedStrip(all.items());
  // Moved last, since the steps above still read all.
  v.all = std::move(all);
  return v;
}

// Works only on the added items where it can and takes the rest from previous. That holds because
// the choices are the previous view's own and the older records are known to be unchanged; the
// settings may differ and are read anew.
DownloadsScreenView deriveDownloadsScreenViewFrom(const DownloadsScreenView& previous,
                                                  DownloadListSnapshot all, const AppSettings& settings) {
  const DownloadsScreenChoices& choices = previous.choices;
  const auto count = addedInFront(previous.all.items(), all.items());
  if (!count) return deriveDownloadsScreenView(choices, std::move(all), settings);
  const std::vector<DownloadItem> added(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(*count));
  bool addedRuns = false;
  for (const DownloadItem& item : added) {
    // A selected id that comes back (a re-added record) changes the selected rows.
    if (choices.selection.selectedIds.contains(item.id()))
      return deriveDownloadsScreenView(choices, std::move(all), settings);
    // Remembers whether an added item is downloading, which decides below whether the speed strip
    // has to be computed again.
    addedRuns = addedRuns || item.status() == DownloadStatus::downloading;
  }
  DownloadsScreenView v;
  v.choices = choices;
  // When the earlier visible list was the whole list itself and the added items belong in front of
  // it under this filter, the new whole list is also the new visible list, and no row is copied.
  // Only this branch sets the lineage; in the other one it keeps its default of no rows and no
  // earlier list.
  if (previous.visible.sharesItemsWith(previous.all) &&
      prependedLeadVisible(added, previous.visible, choices.filter)) {
    v.visible = all;
    v.lineage = {.rowsInFront = added.size(), .onto = previous.visible.weak()};
  } else {
    v.visible = visibleSnapshot(visibleDownloadsWithPrepended(previous.visible, added, choices.filter), all);
  }
  // Added and older items do not overlap, so their counts can simply be summed: 5 items before and
  // 2 added give a total of 7.
  v.counts = previous.counts.plus(countDownloads(added));
  v.tags = previous.tags;
  for (const QString& tag : downloadTags(added)) {
    // The binary search relies on v.tags being in ascending order, and inserting at the found
    // place keeps it so. With tags [a, c], a new b lands before c, while a second c is skipped.
    // The position is looked up afresh for each tag because an insert can invalidate iterators.
    const auto at = std::lower_bound(v.tags.begin(), v.tags.end(), tag);
    if (at == v.tags.end() || *at != tag) v.tags.insert(at, tag);
  }
  // Can be reused because the loop above left for the full derivation as soon as an added id was
  // in the selection.
  v.selectedRows = previous.selectedRows;
  v.selection = summarizeSelection(v.selectedRows, static_cast<qint64>(v.visible.size()));
  // The older items' availability still holds, so it is only combined with that of the added ones.
  v.actions = previous.actions.either(listActionAvailability(added));
  v.body = downloadListBody(v.counts.total, static_cast<qint64>(v.visible.size()), choices.filter.status);
  v.settings = screenSettingsOf(settings);
  // Computed over the whole list, not just the added items, when one of those is downloading;
  // otherwise the earlier strip is kept.
  v.speedStrip = addedRuns ? compactSpeedStrip(all.items()) : previous.speedStrip;
  v.all = std::move(all);
  return v;
}

std::vector<QString> DownloadsScreenView::visibleIds() const {
  std::vector<QString> ids;
  ids.reserve(visible.size());
  for (const DownloadItem& item : visible) ids.push_back(item.id());
  return ids;
}

// The base is built from the current list and settings with default choices before either listener
// is registered, so a callback finds a complete state() to work from. Both notifiers are kept by
// reference and must outlive this object.
DownloadsScreenState::DownloadsScreenState(StateNotifier<std::vector<DownloadItem>>& downloads,
                                           StateNotifier<AppSettings>& settings)
    : StateNotifier(
          deriveDownloadsScreenView({}, DownloadListSnapshot(downloads.snapshot()), settings.state())),
      _downloads(downloads),
      _settings(settings) {
  _downloadsChanged = _downloads.listen([this](const std::vector<DownloadItem>&) { publishList(); });
  _settingsChanged = _settings.listen([this](const AppSettings&) { publish(state().choices); });
}

// Takes the choices by value, so they do not refer into the state that setState is about to
// replace.
void DownloadsScreenState::publish(DownloadsScreenChoices choices) {
  setState(
      deriveDownloadsScreenView(choices, DownloadListSnapshot(_downloads.snapshot()), _settings.state()));
}

// The new view is complete before setState runs, so reading the old state() by reference while
// deriving is fine.
void DownloadsScreenState::publishList() {
  setState(
      deriveDownloadsScreenViewFrom(state(), DownloadListSnapshot(_downloads.snapshot()), _settings.state()));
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
  // Turned into no filter before the comparison, so an empty tag on an unfiltered list counts as
  // no change.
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

// The sort order, view mode and selection are kept as well.
void DownloadsScreenState::clearFilters() {
  if (!state().choices.filter.status && !state().choices.filter.tag) return;
  auto c = state().choices;
  c.filter.status.reset();
  c.filter.tag.reset();
  publish(std::move(c));
}

void DownloadsScreenState::toggleSelection(const QString& id, bool selected) {
  auto c = state().choices;
  // The selection works out its own result, and comparing that with the current one shows whether
  // the call changed anything.
  c.selection = c.selection.toggled(id, selected);
  if (c.selection == state().choices.selection) return;
  publish(std::move(c));
}

void DownloadsScreenState::selectRangeTo(const QString& id) {
  auto c = state().choices;
  // The range follows the rows as displayed, so the same two ids can span different items after a
  // new sort or filter.
  c.selection = c.selection.withRangeTo(state().visibleIds(), id);
  if (c.selection == state().choices.selection) return;
  publish(std::move(c));
}

void DownloadsScreenState::setSelectAll(bool selected) {
  auto c = state().choices;
  c.selection = c.selection.withAllVisible(state().visibleIds(), selected);
  if (c.selection == state().choices.selection) return;
  publish(std::move(c));
}

void DownloadsScreenState::clearSelection() {
  if (state().choices.selection.selectedIds.isEmpty()) return;
  auto c = state().choices;
  c.selection = c.selection.cleared();
  publish(std::move(c));
}

// Emptiness is read from the selected ids rather than from selectedRows, so Escape can also clear
// a selection whose rows the filter hides.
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
      // Replaces the whole query with the character instead of appending it.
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
