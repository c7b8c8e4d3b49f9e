#pragma once

#include "core/state_notifier.h"
#include "download/application/speed_history.h"
#include "download/domain/download_item.h"
#include "download/screen/download_details_view.h"
#include "l10n/app_l10n.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace kestrin {

// Everything the details sheet shows of one download, top to bottom.
struct DetailsSheetContent {
  DownloadItem item;
  QString fileTag;  // under the file tile
  StatusMark badge;
  std::vector<DetailsActionButton> buttons;  // four, in their slots
  DetailsConnectionCard card;
  DetailsSpeedLine speedLine = DetailsSpeedLine::none;
  std::vector<double> speedSamples;
  std::vector<DetailsLabeledValue> metrics;
  // Empty: the thread panel takes no space.
  std::vector<DetailsThreadChoice> threadChoices;
  QString threadPanelTitle;
  QString threadPanelHelp;
  std::vector<DetailsLabeledValue> rows;
  std::vector<DetailsLabeledValue> technicalRows;
  friend bool operator==(const DetailsSheetContent&, const DetailsSheetContent&) = default;
};

// The sheet of one id: its content while the download is listed, else only the missing text.
struct DetailsSheetView {
  QString id;
  std::optional<DetailsSheetContent> content;
  QString missingText;  // "This file is no longer in the list"
  friend bool operator==(const DetailsSheetView&, const DetailsSheetView&) = default;
};

DetailsSheetView detailsSheetViewFor(const AppL10n& l10n, const QString& id,
                                     const std::vector<DownloadItem>& downloads, const SpeedHistory& history);

// The details sheet of one download without its widgets: it follows the download list and the
// speed history and publishes a new view only when something the sheet shows has changed, so
// the sheet updates in place instead of being built again.
class DownloadDetailsSheetModel : public StateNotifier<DetailsSheetView> {
 public:
  // Without a speed history the sheet shows no speed line and no estimate.
  DownloadDetailsSheetModel(StateNotifier<std::vector<DownloadItem>>& downloads,
                            SpeedHistoryNotifier* history, std::function<AppL10n()> l10n, QString id);

  const QString& id() const { return _id; }
  // The download as last shown, none once it has left the list.
  std::optional<DownloadItem> item() const;
  // Reads the texts of the current language again.
  void retranslate();

 private:
  void refresh();

  StateNotifier<std::vector<DownloadItem>>& _downloads;
  SpeedHistoryNotifier* _history;
  std::function<AppL10n()> _l10n;
  QString _id;
  Subscription _downloadsChanged;
  Subscription _historyChanged;
};

}  // namespace kestrin
