/*
 * Builds the whole details view of one download as a plain value and republishes it when it
 * differs. The model looks its id up in the download list, takes that id's speed samples and fills
 * the content from the details helper functions. List changes, history changes and a language
 * change all end in the same refresh, which rebuilds everything from current state.
 */
#include "download/screen/details/details_sheet_model.h"

#include <algorithm>

namespace kestrin {

DetailsSheetView detailsSheetViewFor(const AppL10n& l10n, const QString& id,
                                     const std::vector<DownloadItem>& downloads,
                                     const SpeedHistory& history) {
  DetailsSheetView view{.id = id, .missingText = l10n.fileMissing()};
  const auto found =
      std::find_if(downloads.begin(), downloads.end(), [&](const auto& d) { return d.id() == id; });
  if (found == downloads.end()) return view;
  const DownloadItem& item = *found;
  const auto track = history.constFind(id);
  // Only a download that is downloading has a track; the sheet reads none otherwise.
  std::vector<double> samples;
  if (item.status() == DownloadStatus::downloading && track != history.constEnd()) samples = track->samples();

  DetailsSheetContent c{.item = item};
  c.fileTag = detailsFileTag(item.fileName());
  c.badge = detailsStatusBadge(l10n, item);
  c.buttons = detailsActionButtons(l10n, item);
  c.card = detailsConnectionCard(l10n, item);
  c.speedLine = detailsSpeedLine(item, samples);
  c.metrics = detailsMetrics(l10n, item, samples);
  c.threadChoices = detailsThreadChoices(l10n, item);
  c.threadPanelTitle = l10n.optimizeThreads();
  c.threadPanelHelp = l10n.pausedThreadEditHelp();
  c.rows = detailsRows(l10n, item);
  c.technicalRows = detailsTechnicalRows(l10n, item);
  // Moved only now, because the speed line and the metrics above still read the samples.
  c.speedSamples = std::move(samples);
  view.content = std::move(c);
  return view;
}

// The base class is initialised before the members, so the first view is built from the parameters
// while l10n and id have not yet been moved from. A null history counts as an empty one.
DownloadDetailsSheetModel::DownloadDetailsSheetModel(StateNotifier<std::vector<DownloadItem>>& downloads,
                                                     SpeedHistoryNotifier* history,
                                                     std::function<AppL10n()> l10n, QString id)
    : StateNotifier(
          detailsSheetViewFor(l10n(), id, downloads.state(), history ? history->state() : SpeedHistory{})),
      _downloads(downloads),
      _history(history),
      _l10n(std::move(l10n)),
      _id(std::move(id)) {
  _downloadsChanged = _downloads.listen([this](const std::vector<DownloadItem>&) { refresh(); });
  if (_history) _historyChanged = _history->listen([this](const SpeedHistory&) { refresh(); });
}

std::optional<DownloadItem> DownloadDetailsSheetModel::item() const {
  if (!state().content) return std::nullopt;
  return state().content->item;
}

void DownloadDetailsSheetModel::retranslate() { refresh(); }

void DownloadDetailsSheetModel::refresh() {
  auto next =
      detailsSheetViewFor(_l10n(), _id, _downloads.state(), _history ? _history->state() : SpeedHistory{});
  // Comparing whole views keeps listeners quiet when another download in the list changed.
  if (next == state()) return;
  setState(std::move(next));
}

}  // namespace kestrin
