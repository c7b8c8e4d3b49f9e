/*
 * Keeps the rows in a deque and turns each new list into the narrowest signal that describes it:
 * changed runs, inserted runs or a reset. setRows handles replacement and insertRows handles
 * additions, and both leave the number of affected rows in _lastChanged. Every row needs a
 * non-null view, since ids are compared and served through it.
 */
#include "download/presentation/downloads_screen/download_list_model.h"

namespace kestrin {

DownloadListModel::DownloadListModel(QObject* parent) : QAbstractListModel(parent) {}

void DownloadListModel::setRows(std::vector<Row> rows, const std::vector<bool>& fresh) {
  bool sameIds = rows.size() == _rows.size();
  for (std::size_t i = 0; sameIds && i < rows.size(); ++i) sameIds = rows[i].view->id == _rows[i].view->id;
  if (!sameIds) {
    beginResetModel();
    _rows.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endResetModel();
    _lastChanged = static_cast<int>(_rows.size());
    return;
  }
  _lastChanged = 0;
  int runStart = -1;
  // Closes the open run, with end one past its last row. If rows 2, 3 and 5 of 8 change, row 4
  // announces 2 to 3 and row 6 announces 5 alone.
  const auto flush = [&](int end) {
    if (runStart < 0) return;
    emit dataChanged(index(runStart), index(end - 1));
    runStart = -1;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Flags of another length, such as the empty default, are ignored and each row is compared. A
    // row flagged as not fresh keeps its old contents, even if the new ones differ.
    const bool known = fresh.size() == rows.size() && !fresh[i];
    // Views shared by both lists match by pointer, which saves the field-by-field comparison.
    const bool changed = !known && (!(rows[i].view == _rows[i].view || *rows[i].view == *_rows[i].view) ||
                                    !(rows[i].item == _rows[i].item));
    if (changed) {
      _rows[i] = std::move(rows[i]);
      ++_lastChanged;
      if (runStart < 0) runStart = static_cast<int>(i);
    } else {
      flush(static_cast<int>(i));
    }
  }
  // A run that reaches the last row has no unchanged row behind it to close it.
  flush(static_cast<int>(_rows.size()));
}

void DownloadListModel::insertRows(std::vector<std::pair<int, Row>> rows) {
  _lastChanged = static_cast<int>(rows.size());
  // Rows spread all over a long list (a sort by name) would move the rows behind them once per
  // run: past a few runs one merge and a reset cost less.
  constexpr int kMostRuns = 16;
  int runs = 0;
  // Indexes 3, 4 and 7 make two runs.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (i == 0 || rows[i].first != rows[i - 1].first + 1) ++runs;
  if (runs > kMostRuns) {
    std::deque<Row> merged;
    auto present = _rows.begin();
    // Present rows fill the places up to each index. A, B, C with x at 1 and y at 3 becomes A, x,
    // B, y, C.
    for (auto& [at, row] : rows) {
      while (static_cast<int>(merged.size()) < at) merged.push_back(std::move(*present++));
      merged.push_back(std::move(row));
    }
    while (present != _rows.end()) merged.push_back(std::move(*present++));
    beginResetModel();
    _rows = std::move(merged);
    endResetModel();
    return;
  }
  std::size_t i = 0;
  while (i < rows.size()) {
    std::size_t end = i + 1;
    while (end < rows.size() && rows[end].first == rows[end - 1].first + 1) ++end;
    // The final index is also the current one, because all earlier runs are already in.
    const int first = rows[i].first;
    beginInsertRows({}, first, first + static_cast<int>(end - i) - 1);
    std::vector<Row> run;
    run.reserve(end - i);
    for (std::size_t k = i; k < end; ++k) run.push_back(std::move(rows[k].second));
    _rows.insert(_rows.begin() + first, std::make_move_iterator(run.begin()),
                 std::make_move_iterator(run.end()));
    endInsertRows();
    i = end;
  }
}

int DownloadListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant DownloadListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = rowAt(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return row.item.fileName();
    case Qt::UserRole:
      return row.view->id;
    default:
      return {};
  }
}

}  // namespace kestrin
