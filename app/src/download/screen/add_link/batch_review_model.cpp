#include "download/screen/add_link/batch_review_model.h"

#include "download/domain/download_filename.h"
#include "l10n/app_l10n_x.h"

#include <algorithm>

namespace kestrin {

BatchReviewModel BatchReviewModel::opening(const std::vector<ParsedDownloadInput>& inputs,
                                           const QString& folder) {
  BatchReviewModel model;
  model._folder = folder;
  model._rows.reserve(inputs.size());
  for (const ParsedDownloadInput& input : inputs) model._rows.push_back({input, input.valid, input.fileName});
  return model;
}

qsizetype BatchReviewModel::selectedCount() const {
  return std::count_if(_rows.begin(), _rows.end(), [](const BatchRowState& row) { return row.selected; });
}

bool BatchReviewModel::rowNameEnabled(qsizetype row) const {
  if (row < 0 || row >= rowCount()) return false;
  const BatchRowState& state = _rows[static_cast<size_t>(row)];
  return state.input.valid && state.selected;
}

BatchReviewModel BatchReviewModel::withRowSelected(qsizetype row, bool selected) const {
  if (row < 0 || row >= rowCount() || !_rows[static_cast<size_t>(row)].input.valid) return *this;
  BatchReviewModel next = *this;
  next._rows[static_cast<size_t>(row)].selected = selected;
  return next;
}

BatchReviewModel BatchReviewModel::withRowFileName(qsizetype row, const QString& text) const {
  if (!rowNameEnabled(row)) return *this;
  BatchReviewModel next = *this;
  next._rows[static_cast<size_t>(row)].fileName = text;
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
  const QString folder = _folder.trimmed();
  if (folder.isEmpty()) return std::nullopt;
  BatchDownloadSelection selection;
  selection.folder = folder;
  selection.startMode = _startMode;
  for (const BatchRowState& row : _rows) {
    if (row.selected) selection.items.push_back({row.input.link, sanitizeFileName(row.fileName)});
  }
  const QString tag = _tag.trimmed();
  if (!tag.isEmpty()) selection.tag = tag;
  return selection;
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
  return {added == 0 ? KestrinNoticeType::error : KestrinNoticeType::success,
          AppL10nX::batchDownloadAdded(l10n, added, skipped)};
}

}  // namespace kestrin
