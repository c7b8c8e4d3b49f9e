#pragma once

#include "download/application/download_controller.h"
#include "download/screen/add_link/download_link_inputs.h"
#include "kit/notice_center.h"
#include "l10n/app_l10n.h"

#include <QString>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

// One row of the batch review.
struct BatchRowState {
  ParsedDownloadInput input;
  bool selected = false;
  QString fileName;  // the row's editable name
  friend bool operator==(const BatchRowState&, const BatchRowState&) = default;
};

struct BatchDownloadItem {
  QString link;
  QString fileName;  // sanitised
  friend bool operator==(const BatchDownloadItem&, const BatchDownloadItem&) = default;
};

// What "Add selected" answers.
struct BatchDownloadSelection {
  QString folder;  // trimmed, never empty
  DownloadStartMode startMode = DownloadStartMode::queueOnly;
  std::vector<BatchDownloadItem> items;  // selected rows in row order
  std::optional<QString> tag;            // none when blank
  friend bool operator==(const BatchDownloadSelection&, const BatchDownloadSelection&) = default;
};

// The batch review without its view. Rows are built once from the inputs; an invalid row
// starts unselected and cannot be ticked. The inputs are shared between the values a change
// makes, so a review of a hundred thousand links copies only its ticks and the names edited.
class BatchReviewModel {
 public:
  static BatchReviewModel opening(std::vector<ParsedDownloadInput> inputs, const QString& folder);

  BatchRowState row(qsizetype row) const;
  const ParsedDownloadInput& input(qsizetype row) const { return (*_inputs)[static_cast<size_t>(row)]; }
  bool rowSelected(qsizetype row) const;
  QString rowFileName(qsizetype row) const;
  const QString& folder() const { return _folder; }
  const QString& tag() const { return _tag; }
  DownloadStartMode startMode() const { return _startMode; }

  qsizetype selectedCount() const { return _selectedCount; }
  qsizetype rowCount() const { return static_cast<qsizetype>(_inputs->size()); }
  // The name field takes edits only while its row is valid and selected.
  bool rowNameEnabled(qsizetype row) const;
  // "Add selected" is enabled while a row is selected.
  bool canSubmit() const { return selectedCount() > 0; }

  BatchReviewModel withRowSelected(qsizetype row, bool selected) const;
  BatchReviewModel withRowFileName(qsizetype row, const QString& text) const;
  BatchReviewModel withFolder(const QString& text) const;
  BatchReviewModel withTag(const QString& text) const;
  BatchReviewModel withStartMode(DownloadStartMode mode) const;

  // None while the folder is blank: the dialog stays open without a message.
  std::optional<BatchDownloadSelection> submit() const;
  // submit() in steps, for a review too long to read in one turn: the selection without its
  // items (none for a blank folder), then the selected rows of [from, to) added to it in order.
  std::optional<BatchDownloadSelection> submitWithoutItems() const;
  void addSubmittedRows(BatchDownloadSelection& selection, qsizetype from, qsizetype to) const;

  friend bool operator==(const BatchReviewModel& a, const BatchReviewModel& b) {
    return (a._inputs == b._inputs || *a._inputs == *b._inputs) && a._selected == b._selected &&
           a._names == b._names && a._folder == b._folder && a._tag == b._tag && a._startMode == b._startMode;
  }

 private:
  std::shared_ptr<const std::vector<ParsedDownloadInput>> _inputs =
      std::make_shared<const std::vector<ParsedDownloadInput>>();
  std::vector<bool> _selected;
  qsizetype _selectedCount = 0;
  std::map<qsizetype, QString> _names;  // the rows whose name the user edited
  QString _folder;
  QString _tag;
  DownloadStartMode _startMode = DownloadStartMode::queueOnly;
};

// How the review adds one of its links: a skipped duplicate is no failure, and an HLS playlist
// takes one connection.
AddDownloadOptions batchAddOptions(const BatchDownloadSelection& selection, const BatchDownloadItem& item);

// The closing notice of a batch add: an error when nothing was added.
struct BatchAddNotice {
  KestrinNoticeType type = KestrinNoticeType::success;
  QString text;
  friend bool operator==(const BatchAddNotice&, const BatchAddNotice&) = default;
};
BatchAddNotice batchAddNotice(const AppL10n& l10n, qint64 added, qint64 skipped);

}  // namespace kestrin
