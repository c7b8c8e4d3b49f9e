#pragma once

#include "core/clock.h"
#include "download/screen/details/details_sheet_model.h"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QScrollArea;
class QStackedLayout;

namespace kestrin {

class DownloadsScreenActions;
class SpeedSparklineWidget;
class ThreadSegmentMapWidget;

// What the sheet's controls do; each is given the download as the sheet shows it at the press.
// The sheet only calls those its view enables.
struct DetailsSheetCallbacks {
  std::function<void(const DownloadItem&)> onOpen;
  std::function<void(const DownloadItem&)> onOpenFolder;
  std::function<void(const DownloadItem&)> onShare;
  std::function<void(const DownloadItem&)> onPause;
  std::function<void(const DownloadItem&)> onResume;
  std::function<void(const DownloadItem&)> onCancel;
  std::function<void(const DownloadItem&)> onSchedule;
  std::function<void(const DownloadItem&)> onUnschedule;
  std::function<void(const DownloadItem&)> onDelete;
  // 0 is Smart Auto.
  std::function<void(const DownloadItem&, qint64 connectionCount)> onConnectionPreference;
};

// The details sheet's content: one download in full with its main actions. It follows its model
// and changes its controls in place for every new view, so nothing it shows is built twice; once
// the download has left the list it shows only the missing text.
class DownloadDetailsSheet : public QWidget {
 public:
  // Without a clock the segment map and the emblem run on the system's time.
  DownloadDetailsSheet(std::unique_ptr<DownloadDetailsSheetModel> model, DetailsSheetCallbacks callbacks,
                       Clock* clock = nullptr, QWidget* parent = nullptr);
  ~DownloadDetailsSheet() override;

  DownloadDetailsSheetModel& model() const;
  ThreadSegmentMapWidget* segmentMap() const;
  SpeedSparklineWidget* sparkline() const;
  // Opens or closes the technical section.
  void setTechnicalOpen(bool open);
  bool technicalOpen() const;
  void setL10n(const AppL10n& l10n);

 private:
  void apply(const DetailsSheetView& view);

  struct Impl;
  std::unique_ptr<Impl> _d;
};

struct DetailsSheetServices {
  StateNotifier<std::vector<DownloadItem>>* downloads = nullptr;
  SpeedHistoryNotifier* speedHistory = nullptr;  // absent: no speed line
  Clock* clock = nullptr;
  std::function<AppL10n()> l10n;
  DownloadsScreenActions* actions = nullptr;
};

// Opens the details sheet of a download as a bottom sheet over host's window: its buttons run
// the screen's actions, and a confirmed delete closes it. Completes when it closes.
QFuture<void> openDownloadDetailsSheet(QWidget* host, const DetailsSheetServices& services,
                                       const QString& id);

}  // namespace kestrin
