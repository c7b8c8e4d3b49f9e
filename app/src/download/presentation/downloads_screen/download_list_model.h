#pragma once

#include "download/application/speed_history.h"
#include "download/domain/download_item.h"
#include "download/screen/download_row_view.h"

#include <QAbstractListModel>

#include <deque>
#include <memory>
#include <utility>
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
    // The speed track the view was built with, to tell when the row must be built again.
    DownloadSpeedTrack track;
  };

  explicit DownloadListModel(QObject* parent = nullptr);

  // With the same ids in the same order only the rows that differ are announced, in runs of
  // neighbours; otherwise the model is reset. A caller that knows which rows it rebuilt passes
  // fresh (one flag per row): the others are taken as unchanged without comparing them, which
  // keeps a long list cheap when a few of its rows move.
  void setRows(std::vector<Row> rows, const std::vector<bool>& fresh = {});
  // Puts rows in between the present ones, each with the index it has once all are in, in
  // ascending order; the present rows keep their order. Announced as insertions, in runs of
  // neighbours, so a long list is neither reset nor compared row by row.
  void insertRows(std::vector<std::pair<int, Row>> rows);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  const Row& rowAt(int row) const { return _rows[static_cast<std::size_t>(row)]; }
  const std::deque<Row>& rows() const { return _rows; }
  // How many rows the last update announced as changed (all of them after a reset).
  int lastChangedRowCount() const { return _lastChanged; }

 private:
  // Not a vector: a group put in front of a long list would move every row behind it.
  std::deque<Row> _rows;
  int _lastChanged = 0;
};

}  // namespace kestrin
