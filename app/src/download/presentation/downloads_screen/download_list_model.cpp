#include "download/presentation/downloads_screen/download_list_model.h"

namespace kestrin {

DownloadListModel::DownloadListModel(QObject* parent) : QAbstractListModel(parent) {}

void DownloadListModel::setRows(std::vector<Row> rows, const std::vector<bool>& fresh) {
  bool sameIds = rows.size() == _rows.size();
  for (std::size_t i = 0; sameIds && i < rows.size(); ++i) sameIds = rows[i].view->id == _rows[i].view->id;
  if (!sameIds) {
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
    _lastChanged = static_cast<int>(_rows.size());
    return;
  }
  _lastChanged = 0;
  int runStart = -1;
  const auto flush = [&](int end) {
    if (runStart < 0) return;
    emit dataChanged(index(runStart), index(end - 1));
    runStart = -1;
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const bool known = fresh.size() == rows.size() && !fresh[i];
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
  flush(static_cast<int>(_rows.size()));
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
