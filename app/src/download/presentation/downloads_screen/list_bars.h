#pragma once

#include "download/screen/download_selection.h"
#include "l10n/app_l10n.h"

#include <QCheckBox>
#include <QWidget>

#include <functional>

class QLabel;

namespace kestrin {

class KitControlButton;

// The select-all box: its state is always the one the screen state gives; a click only asks
// for the change, and the screen's next update shows the answer.
class SelectAllBox : public QCheckBox {
 public:
  explicit SelectAllBox(QWidget* parent = nullptr);
  void setOnChange(std::function<void(bool selectAll)> onChange) { _onChange = std::move(onChange); }
  void showState(SelectAllBoxState state);

 protected:
  void nextCheckState() override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::function<void(bool)> _onChange;
};

// The header above the rows: the select-all box and the column captions, placed by the same
// geometry as the rows below it. Below the table's width only the box remains.
class DownloadTableHeader : public QWidget {
 public:
  explicit DownloadTableHeader(QWidget* parent = nullptr);

  void apply(const AppL10n& l10n, const DownloadSelectionSummary& selection, bool workbench);
  SelectAllBox* selectAllBox() const { return _box; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  SelectAllBox* _box;
  QString _size, _stat, _progress, _speed;
  bool _workbench = false;
};

// The bar over the list while rows are selected: the count and the actions on them.
class SelectionActionBar : public QWidget {
 public:
  struct Handlers {
    std::function<void()> resume, pause, cancel, copyLinks, remove, clear;
  };

  explicit SelectionActionBar(QWidget* parent = nullptr);
  void apply(const AppL10n& l10n, const DownloadSelectionSummary& selection, const Handlers& handlers);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* _count;
  KitControlButton* _resume;
  KitControlButton* _pause;
  KitControlButton* _cancel;
  KitControlButton* _copy;
  KitControlButton* _delete;
  KitControlButton* _clear;
};

}  // namespace kestrin
