#pragma once

#include "download/screen/add_link/batch_review_model.h"
#include "l10n/app_l10n.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrin {

class ChoicePill;

// The review of several links: one row per link with its check box, number, name field and
// link, then the folder, the tag and the start mode. It shows BatchReviewModel and answers once.
class BatchReviewView : public QWidget {
 public:
  BatchReviewView(BatchReviewModel model, AppL10n l10n, QWidget* parent = nullptr);

  void setOnDone(std::function<void(std::optional<BatchDownloadSelection>)> onDone) {
    _onDone = std::move(onDone);
  }
  const BatchReviewModel& model() const { return _model; }

  static constexpr int kMaxWidth = 860;
  static constexpr int kMaxHeight = 720;

 private:
  struct Row {
    QCheckBox* check = nullptr;
    QLineEdit* name = nullptr;
  };
  void setModel(BatchReviewModel model);
  void refresh();
  void answer(std::optional<BatchDownloadSelection> selection);

  BatchReviewModel _model;
  AppL10n _l10n;
  std::function<void(std::optional<BatchDownloadSelection>)> _onDone;
  std::vector<Row> _rows;
  QLabel* _counter = nullptr;
  ChoicePill* _queue = nullptr;
  ChoicePill* _now = nullptr;
  QPushButton* _add = nullptr;
};

}  // namespace kestrin
