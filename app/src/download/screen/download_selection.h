#pragma once

#include "download/domain/download_item.h"

#include <QSet>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace kestrin {

// The multi-selection of the downloads screen. The set is never pruned: ids that a filter hides
// or that left the list stay selected and count again once they are shown.
struct DownloadSelection {
  QSet<QString> selectedIds;
  std::optional<QString> anchorId;  // where a range selection starts

  // A checkbox or a Control/Command click. Selecting makes the row the anchor; deselecting the
  // anchor clears it.
  DownloadSelection toggled(const QString& id, bool selected) const;
  // A Shift click: adds the range from the anchor to the row (nothing is removed). Without an
  // anchor the row alone is added and becomes the anchor; an existing anchor stays.
  DownloadSelection withRangeTo(const std::vector<QString>& visibleIds, const QString& id) const;
  // True adds every visible row (hidden selected ids stay, the anchor stays); false empties the
  // set and clears the anchor.
  DownloadSelection withAllVisible(const std::vector<QString>& visibleIds, bool selected) const;
  DownloadSelection cleared() const { return {}; }

  friend bool operator==(const DownloadSelection&, const DownloadSelection&) = default;
};

// The ids from the anchor to id in display order, both ends included. Empty when id is not
// visible; id alone when there is no anchor or the anchor is not visible.
std::vector<QString> downloadSelectionRange(const std::vector<QString>& visibleIds,
                                            const std::optional<QString>& anchorId, const QString& id);

// The visible downloads whose id is selected, in display order: what counts and what the bulk
// actions act on.
std::vector<DownloadItem> selectedRows(const std::vector<DownloadItem>& visible,
                                       const DownloadSelection& selection);

// The state of the table header's select-all box.
enum class SelectAllBoxState { unchecked, mixed, checked };

// What the selection bar and the table header read.
struct DownloadSelectionSummary {
  qint64 selectedCount = 0;
  qint64 visibleCount = 0;
  bool canResume = false;     // a selected row is queued, paused, failed or cancelled
  bool canPause = false;      // a selected row is downloading
  bool canCancel = false;     // a selected row is downloading, pausing, pending or queued
  bool canCopyLinks = false;  // any row is selected
  bool canDelete = false;     // any row is selected

  SelectAllBoxState selectAllBox() const;
  // Whether the bar is shown at all.
  bool hasSelection() const { return selectedCount > 0; }
  friend bool operator==(const DownloadSelectionSummary&, const DownloadSelectionSummary&) = default;
};
DownloadSelectionSummary summarizeSelection(const std::vector<DownloadItem>& selected, qint64 visibleCount);

// A change of the tristate select-all box: only a box that became checked selects all; a box
// that became mixed or unchecked clears.
inline bool selectAllFromBoxChange(std::optional<bool> newValue) { return newValue.value_or(false); }

// What a click on a row does, given the modifier keys held at that moment.
enum class RowTapAction { selectRange, toggleSelection, openDetails };
RowTapAction rowTapAction(bool shiftHeld, bool controlOrCommandHeld);

// Queued, paused, failed and cancelled downloads can be resumed from a row or the selection.
bool canResumeDownload(DownloadStatus status);

}  // namespace kestrin
