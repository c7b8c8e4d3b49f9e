/*
 * Computes the row selection and what may be done with it. The selection methods leave their
 * object unchanged and return a new value, which the caller has to store. Stored ids may include
 * hidden rows, so selectedRows first narrows them to the visible items, and summarizeSelection
 * then derives the counts and flags from that result.
 */
#include "download/screen/download_selection.h"

#include "download/screen/download_list_summary.h"

#include <algorithm>

namespace kestrin {

DownloadSelection DownloadSelection::toggled(const QString& id, bool selected) const {
  DownloadSelection next = *this;
  if (selected) {
    next.selectedIds.insert(id);
    next.anchorId = id;
  } else {
    next.selectedIds.remove(id);
    if (next.anchorId == id) next.anchorId.reset();
  }
  return next;
}

DownloadSelection DownloadSelection::withRangeTo(const std::vector<QString>& visibleIds,
                                                 const QString& id) const {
  const auto range = downloadSelectionRange(visibleIds, anchorId, id);
  // The row is not visible, so the selection stays as it was.
  if (range.empty()) return *this;
  DownloadSelection next = *this;
  for (const QString& r : range) next.selectedIds.insert(r);
  // Keeping an existing anchor lets repeated range clicks start from the same row: with rows a to
  // d and anchor b, a click on d adds b, c and d, and one on a then adds a.
  if (!next.anchorId) next.anchorId = id;
  return next;
}

DownloadSelection DownloadSelection::withAllVisible(const std::vector<QString>& visibleIds,
                                                    bool selected) const {
  if (!selected) return cleared();
  DownloadSelection next = *this;
  for (const QString& id : visibleIds) next.selectedIds.insert(id);
  return next;
}

std::vector<QString> downloadSelectionRange(const std::vector<QString>& visibleIds,
                                            const std::optional<QString>& anchorId, const QString& id) {
  const auto at = std::find(visibleIds.begin(), visibleIds.end(), id);
  if (at == visibleIds.end()) return {};
  const auto anchor =
      anchorId ? std::find(visibleIds.begin(), visibleIds.end(), *anchorId) : visibleIds.end();
  // A missing anchor and a hidden one both arrive here as the end iterator.
  if (anchor == visibleIds.end()) return {id};
  // Puts the ends in display order, so anchor d and row b give b, c, d. The result refers to the
  // two local iterators, which must therefore be named variables and not temporaries.
  const auto [first, last] = std::minmax(at, anchor);
  return std::vector<QString>(first, last + 1);
}

std::vector<DownloadItem> selectedRows(const std::vector<DownloadItem>& visible,
                                       const DownloadSelection& selection) {
  std::vector<DownloadItem> rows;
  for (const DownloadItem& item : visible)
    if (selection.selectedIds.contains(item.id())) rows.push_back(item);
  return rows;
}

SelectAllBoxState DownloadSelectionSummary::selectAllBox() const {
  // Tested first, since an empty list has 0 of 0 rows selected and would otherwise read as
  // checked.
  if (selectedCount == 0) return SelectAllBoxState::unchecked;
  if (selectedCount >= visibleCount) return SelectAllBoxState::checked;
  return SelectAllBoxState::mixed;
}

bool canResumeDownload(DownloadStatus s) {
  return s == DownloadStatus::queued || s == DownloadStatus::paused || s == DownloadStatus::failed ||
         s == DownloadStatus::cancelled;
}

// One fitting row is enough for a flag: a paused and a downloading row together set both canResume
// and canPause.
DownloadSelectionSummary summarizeSelection(const std::vector<DownloadItem>& selected, qint64 visibleCount) {
  DownloadSelectionSummary s;
  s.selectedCount = static_cast<qint64>(selected.size());
  s.visibleCount = visibleCount;
  for (const DownloadItem& item : selected) {
    s.canResume = s.canResume || canResumeDownload(item.status());
    s.canPause = s.canPause || item.status() == DownloadStatus::downloading;
    s.canCancel = s.canCancel || canCancelDownload(item.status());
  }
  s.canCopyLinks = !selected.empty();
  s.canDelete = !selected.empty();
  return s;
}

RowTapAction rowTapAction(bool shiftHeld, bool controlOrCommandHeld) {
  // Shift wins when both modifiers are held.
  if (shiftHeld) return RowTapAction::selectRange;
  if (controlOrCommandHeld) return RowTapAction::toggleSelection;
  return RowTapAction::openDetails;
}

}  // namespace kestrin
