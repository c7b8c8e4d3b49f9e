#pragma once

#include "download/domain/download_item.h"
#include "download/screen/download_row_view.h"

#include <QAbstractListModel>

#include <memory>
#include <vector>

namespace kestrin {

// The visible downloads, one row each, with what every row shows already derived.
class DownloadListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  struct Row {
    DownloadItem item;
    // Shared: a list update copies every row, and most of them are unchanged.
    std::shared_ptr<const DownloadRowView> view;
  };

  explicit DownloadListModel(QObject* parent = nullptr);

  // With the same ids in the same order only the rows that differ are announced, in runs of
  // neighbours; otherwise the model is reset. A caller that knows which rows it rebuilt passes
  // fresh (one flag per row): the others are taken as unchanged without comparing them, which
  // keeps a long list cheap when a few of its rows move.
  void setRows(std::vector<Row> rows, const std::vector<bool>& fresh = {});

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const Row& rowAt(int row) const { return _rows[static_cast<std::size_t>(row)]; }
  const std::vector<Row>& rows() const { return _rows; }
  // How many rows the last update announced as changed (all of them after a reset).
  int lastChangedRowCount() const { return _lastChanged; }

 private:
  std::vector<Row> _rows;
  int _lastChanged = 0;
};

}  // namespace kestrin
