/*
 * Holds the batch review as a value: opening() builds it from the parsed links, each with...()
 * call returns a changed copy, and submit() reads the ticked rows out as a selection. Ticks and
 * edited names are kept by row index beside the shared, unchanging inputs. batchAddOptions() then
 * turns the selection and one of its items into the options for a single add, and batchAddNotice()
 * words the result.
 */
#include "download/screen/add_link/batch_review_model.h"

#include "download/domain/download_filename.h"
#include "l10n/app_l10n_x.h"

#include <algorithm>

namespace kestrin {

BatchReviewModel BatchReviewModel::opening(std::vector<ParsedDownloadInput> inputs, const QString& folder) {
  BatchReviewModel model;
  model._folder = folder;
  model._selected.reserve(inputs.size());
  for (const ParsedDownloadInput& input : inputs) model._selected.push_back(input.valid);
  // Counted once here and then moved by one for each tick that changes, so selectedCount() need
  // not scan a long list.
  model._selectedCount = std::count(model._selected.begin(), model._selected.end(), true);
  model._inputs = std::make_shared<const std::vector<ParsedDownloadInput>>(std::move(inputs));
  return model;
}

bool BatchReviewModel::rowSelected(qsizetype row) const {
  return row >= 0 && row < rowCount() && _selected[static_cast<size_t>(row)];
}

QString BatchReviewModel::rowFileName(qsizetype row) const {
  if (row < 0 || row >= rowCount()) return {};
  const auto edited = _names.find(row);
  // An edited name wins even when it is empty; the parsed name shows only for a row that was never
  // edited.
  return edited != _names.end() ? edited->second : input(row).fileName;
}

BatchRowState BatchReviewModel::row(qsizetype row) const {
  if (row < 0 || row >= rowCount()) return {};
  return {input(row), rowSelected(row), rowFileName(row)};
}

bool BatchReviewModel::rowNameEnabled(qsizetype row) const { return rowSelected(row) && input(row).valid; }

BatchReviewModel BatchReviewModel::withRowSelected(qsizetype row, bool selected) const {
  // The last test also guards the count: ticking a row that is already ticked would otherwise add
  // one to _selectedCount a second time.
  if (row < 0 || row >= rowCount() || !input(row).valid || rowSelected(row) == selected) return *this;
  BatchReviewModel next = *this;
  next._selected[static_cast<size_t>(row)] = selected;
  next._selectedCount += selected ? 1 : -1;
  return next;
}

BatchReviewModel BatchReviewModel::withRowFileName(qsizetype row, const QString& text) const {
  // Refuses edits on an unticked row, but a name typed earlier stays in _names and returns when
  // the row is ticked again.
  if (!rowNameEnabled(row)) return *this;
  BatchReviewModel next = *this;
  next._names[row] = text;
  return next;
}

BatchReviewModel BatchReviewModel::withFolder(const QString& text) const {
  BatchReviewModel next = *this;
  next._folder = text;
  return next;
}

BatchReviewModel BatchReviewModel::withTag(const QString& text) const {
  BatchReviewModel next = *this;
  next._tag = text;
  return next;
}

BatchReviewModel BatchReviewModel::withStartMode(DownloadStartMode mode) const {
  BatchReviewModel next = *this;
  next._startMode = mode;
  return next;
}

std::optional<BatchDownloadSelection> BatchReviewModel::submit() const {
  std::optional<BatchDownloadSelection> selection = submitWithoutItems();
  if (selection) addSubmittedRows(*selection, 0, rowCount());
  return selection;
}

std::optional<BatchDownloadSelection> BatchReviewModel::submitWithoutItems() const {
  const QString folder = _folder.trimmed();
  if (folder.isEmpty()) return std::nullopt;
  BatchDownloadSelection selection;
  selection.folder = folder;
  selection.startMode = _startMode;
  selection.items.reserve(static_cast<size_t>(_selectedCount));
  const QString tag = _tag.trimmed();
  if (!tag.isEmpty()) selection.tag = tag;
  return selection;
}

void BatchReviewModel::addSubmittedRows(BatchDownloadSelection& selection, qsizetype from,
                                        qsizetype to) const {
  // The range is clamped to the rows, so a caller can step in fixed blocks: with 250 rows, [200,
  // 300) reads rows 200 to 249. Adjacent blocks taken in ascending order give the same items as
  // submit(). Names are sanitised only here, which leaves the user's text untouched while editing.
  for (qsizetype row = std::max<qsizetype>(0, from); row < std::min(to, rowCount()); ++row) {
    if (_selected[static_cast<size_t>(row)])
      selection.items.push_back({input(row).link, sanitizeFileName(rowFileName(row))});
  }
}

AddDownloadOptions batchAddOptions(const BatchDownloadSelection& selection, const BatchDownloadItem& item) {
  AddDownloadOptions options;
  options.duplicateAction = DuplicateDownloadAction::skip;
  options.destinationDirectory = selection.folder;
  options.tag = selection.tag;
  options.fileNameOverride = item.fileName;
  options.startMode = selection.startMode;
  if (looksLikeHlsUrl(item.link)) options.preferredConnectionCount = 1;
  return options;
}

BatchAddNotice batchAddNotice(const AppL10n& l10n, qint64 added, qint64 skipped) {
  // Duplicates do not count as added, so 0 added and 5 skipped is still shown as an error.
  return {added == 0 ? KestrinNoticeType::error : KestrinNoticeType::success,
          AppL10nX::batchDownloadAdded(l10n, added, skipped)};
}

}  // namespace kestrin
