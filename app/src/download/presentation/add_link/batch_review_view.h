#pragma once

#include "download/screen/add_link/batch_review_model.h"
#include "l10n/app_l10n.h"

#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QListView;
class QPushButton;

namespace kestrin {

class ChoicePill;
class BatchRowListModel;

// Where the parts of one review row lie; painting, hit-testing, the name editor and tooltips
// all use it.
struct BatchRowGeometry {
  QRectF frame;
  QRectF check;
  QRectF number;
  QRectF caption;
  QRectF name;
  QRectF link;
};
BatchRowGeometry batchRowGeometry(const QRectF& rowRect, qreal numberWidth, qreal captionWidth);

// The review of several links: one painted row per link with its check box, number, name field
// and link, then the folder, the tag and the start mode. It shows BatchReviewModel and answers
// once. The list is model/view: a hundred thousand links cost what the visible rows cost.
class BatchReviewView : public QWidget {
 public:
  BatchReviewView(BatchReviewModel model, AppL10n l10n, QWidget* parent = nullptr);

  void setOnDone(std::function<void(std::optional<BatchDownloadSelection>)> onDone) {
    _onDone = std::move(onDone);
  }
  const BatchReviewModel& model() const { return _model; }

  QListView* list() const { return _list; }
  // The row in viewport coordinates, scrolled into view first.
  QRect rowRectShown(int row) const;
  // What a row shows, in viewport coordinates of the list.
  BatchRowGeometry rowGeometry(int row) const;

  static constexpr int kMaxWidth = 860;
  static constexpr int kMaxHeight = 720;
  static constexpr int kRowHeight = 46;
  static constexpr int kRowGap = 6;

  void setModel(BatchReviewModel model, int changedRow = -1);

 private:
  void refresh();
  void answer(std::optional<BatchDownloadSelection> selection);
  void submitRows(std::shared_ptr<const BatchReviewModel> model,
                  std::shared_ptr<BatchDownloadSelection> selection, qsizetype from);

  BatchReviewModel _model;
  AppL10n _l10n;
  std::function<void(std::optional<BatchDownloadSelection>)> _onDone;
  bool _submitting = false;
  BatchRowListModel* _rows = nullptr;
  QListView* _list = nullptr;
  QLabel* _counter = nullptr;
  ChoicePill* _queue = nullptr;
  ChoicePill* _now = nullptr;
  QPushButton* _add = nullptr;
};

}  // namespace kestrin
