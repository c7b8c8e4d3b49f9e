#pragma once

// The details sheet over the downloads screen's real actions and a real controller on fake time
// with a scripted engine; the speed history is fed as the shell feeds it.
#include "../downloads_screen_views/screen_views_fixture.h"

#include "download/application/speed_history.h"
#include "download/presentation/details/details_sheet_parts.h"
#include "download/presentation/details/download_details_sheet.h"
#include "download/presentation/progress/speed_sparkline_widget.h"
#include "download/presentation/progress/thread_segment_map_widget.h"
#include "download/presentation/widgets/overlay_sheet.h"

namespace kestrin::controller_test {

class DetailsSheetTest : public ScreenViewsTest {
 protected:
  void SetUp() override {
    ScreenViewsTest::SetUp();
    historyFeed = controller->listen([this](const std::vector<DownloadItem>& items) {
      history.onDownloadsChanged(items, clock.now().toMSecsSinceEpoch());
    });
  }
  void TearDown() override {
    historyFeed.reset();
    ScreenViewsTest::TearDown();
  }

  QFuture<void> openDetails(const QString& id) {
    auto closed = openDownloadDetailsSheet(window.get(),
                                           DetailsSheetServices{
                                               .downloads = controller.get(),
                                               .speedHistory = &history,
                                               .clock = &clock,
                                               .l10n = [] { return AppL10n(L10nLanguage::en); },
                                               .actions = &screen->actions(),
                                           },
                                           id);
    settle();
    return closed;
  }
  // The open one: a closed sheet lingers until its deferred deletion.
  OverlaySheet* detailsSheet() const {
    for (auto* sheet : window->findChildren<OverlaySheet*>(QStringLiteral("download-details-sheet")))
      if (!sheet->isClosing()) return sheet;
    return nullptr;
  }
  DownloadDetailsSheet* content() const {
    auto* sheet = detailsSheet();
    return sheet ? dynamic_cast<DownloadDetailsSheet*>(
                       sheet->findChild<QWidget*>(QStringLiteral("download-details-content")))
                 : nullptr;
  }
  template <class T = QWidget>
  T* inSheet(const QString& name) const {
    // By name and then by type: the sheet's painted parts carry no meta-object of their own.
    auto* sheet = detailsSheet();
    return sheet ? dynamic_cast<T*>(sheet->findChild<QWidget*>(name)) : nullptr;
  }
  // Whether the sheet shows the widget: itself and every parent up to the sheet visible.
  bool shown(const QWidget* w) const { return w && w->isVisibleTo(detailsSheet()); }

  // A download running in the scripted engine.
  void startDownloading(const QString& id, DownloadItem::Fields extra = {}) {
    seedAndLoad({storedItem(id, DownloadStatus::pending, 0, extra)});
    ASSERT_TRUE(engine->isRunning(id));
  }
  static std::vector<DownloadPartProgress> parts(int count, qint64 size, qint64 downloadedEach) {
    std::vector<DownloadPartProgress> out;
    for (int i = 0; i < count; ++i) {
      out.push_back({.index = i,
                     .startByte = i * size,
                     .endByte = (i + 1) * size - 1,
                     .downloadedBytes = downloadedEach,
                     .bytesPerSecond = 0});
    }
    return out;
  }

  SpeedHistoryNotifier history;
  Subscription historyFeed;
};

}  // namespace kestrin::controller_test
