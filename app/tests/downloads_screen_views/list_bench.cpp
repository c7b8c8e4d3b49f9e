// downloads-list-bench: the downloads list (model, painted delegate and view) with many rows, a
// few of them updated several times a second while the list scrolls. Prints the UI thread's CPU
// share, the longest event the UI thread handled, and rows repainted per update. Not a test;
// bench/run-list runs it.
#include "download/presentation/downloads_screen/download_list_model.h"
#include "download/presentation/downloads_screen/download_list_view.h"
#include "download/presentation/downloads_screen/download_row_delegate.h"
#include "download/screen/download_row_view.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace kestrin;

std::chrono::nanoseconds threadCpu() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Times every event the UI thread's loop hands out: one such call is time the list cannot paint.
class TimedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (_depth++ > 0 || !recording) {
      const bool r = QApplication::notify(receiver, event);
      --_depth;
      return r;
    }
    QElapsedTimer timer;
    timer.start();
    const bool r = QApplication::notify(receiver, event);
    longest = std::max(longest, timer.nsecsElapsed());
    --_depth;
    return r;
  }
  bool recording = false;
  qint64 longest = 0;

 private:
  int _depth = 0;
};

DownloadItem makeItem(int i, DownloadStatus status, qint64 received) {
  DownloadItem::Fields f;
  f.id = QStringLiteral("row-%1").arg(i);
  f.url = QStringLiteral("https://files.test/file-%1.bin").arg(i);
  f.finalUrl = f.url;
  f.fileName = QStringLiteral("file-%1.%2").arg(i).arg(i % 3 ? "zip" : "mp4");
  f.destinationPath = QStringLiteral("/downloads/") + f.fileName;
  f.status = status;
  f.totalBytes = 100'000'000;
  f.receivedBytes = received;
  f.bytesPerSecond = status == DownloadStatus::downloading ? 2'000'000 : 0;
  f.createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0)).addSecs(-i);
  f.updatedAt = f.createdAt;
  return DownloadItem(f);
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 10000;
  int downloading = 50;
  int seconds = 30;
  int rate = 4;
  int scrollStep = 24;  // pixels per 16 ms frame
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--rows")
      rows = value;
    else if (option == "--downloading")
      downloading = value;
    else if (option == "--seconds")
      seconds = value;
    else if (option == "--rate")
      rate = value;
    else if (option == "--scroll-px")
      scrollStep = value;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  TimedApplication app(argc, argv);
  ensureKitFonts();
  applyTheme(app, false);
  const AppL10n l10n(L10nLanguage::en);

  std::vector<DownloadListModel::Row> current;
  current.reserve(rows);
  for (int i = 0; i < rows; ++i) {
    const bool running =
        i % (rows / std::max(1, downloading)) == 0 && i / (rows / std::max(1, downloading)) < downloading;
    auto item = makeItem(i, running ? DownloadStatus::downloading : DownloadStatus::completed,
                         running ? 0 : 100'000'000);
    current.push_back(
        {item, std::make_shared<const DownloadRowView>(downloadRowView(l10n, item, {}, false))});
  }
  DownloadListModel model;
  model.setRows(current);
  DownloadRowDelegate delegate;
  DownloadListView view(&model, &delegate);
  view.resize(1200, 800);
  view.show();
  app.processEvents();

  std::vector<int> runningRows;
  for (int i = 0; i < rows; ++i)
    if (current[static_cast<std::size_t>(i)].item.status() == DownloadStatus::downloading)
      runningRows.push_back(i);

  long updates = 0;
  long changedRows = 0;
  long paintedRows = 0;
  std::vector<bool> fresh(static_cast<std::size_t>(rows), false);
  const auto tick = [&] {
    // Every running download reports once per tick, as the controller hands on its batch.
    for (int row : runningRows) {
      fresh[static_cast<std::size_t>(row)] = true;
      auto& r = current[static_cast<std::size_t>(row)];
      const qint64 received = std::min<qint64>(r.item.totalBytes(), r.item.receivedBytes() + 500'000);
      r.item = r.item.copyWith({.receivedBytes = received});
      r.view = std::make_shared<const DownloadRowView>(downloadRowView(l10n, r.item, {}, false));
    }
    delegate.resetPaintedRows();
    model.setRows(current, fresh);
    changedRows += model.lastChangedRowCount();
    ++updates;
  };
  QTimer progress;
  progress.setInterval(1000 / std::max(1, rate));
  QObject::connect(&progress, &QTimer::timeout, tick);
  int direction = 1;
  QTimer scroll;
  scroll.setInterval(16);
  QObject::connect(&scroll, &QTimer::timeout, [&] {
    QScrollBar* bar = view.verticalScrollBar();
    if (bar->value() >= bar->maximum()) direction = -1;
    if (bar->value() <= 0) direction = 1;
    bar->setValue(bar->value() + direction * scrollStep);
  });

  const auto cpuBefore = threadCpu();
  QElapsedTimer wall;
  wall.start();
  app.recording = true;
  progress.start();
  scroll.start();
  // A loop of its own: quitting the application would close the list's window with it.
  QEventLoop run;
  QTimer::singleShot(seconds * 1000, &run, &QEventLoop::quit);
  run.exec();
  app.recording = false;
  const double cpuShare = std::chrono::duration<double>(threadCpu() - cpuBefore).count() /
                          (static_cast<double>(wall.elapsed()) / 1000.0);

  // Repaint per update measured apart from the scroll: the list still at its top, one update, and
  // whatever paint the view asks for on its own.
  scroll.stop();
  progress.stop();
  view.verticalScrollBar()->setValue(0);
  app.processEvents();
  delegate.resetPaintedRows();
  tick();
  // Long enough for the view's deferred repaint, without waiting on a fixed sleep elsewhere.
  QEventLoop settle;
  QTimer::singleShot(100, &settle, &QEventLoop::quit);
  settle.exec();
  const int visibleRows = view.viewport()->height() / static_cast<int>(kTableRowHeight) + 1;
  paintedRows = delegate.paintedRows();

  std::printf("rows %d, downloading %d, %d updates/s each, %d s, scrolling\n", rows, downloading, rate,
              seconds);
  std::printf("ui-thread-cpu %.1f %% of one core (target < 10 %%) %s\n", cpuShare * 100,
              cpuShare < 0.10 ? "PASS" : "MISS");
  const double longestMs = static_cast<double>(app.longest) / 1e6;
  std::printf("longest-ui-event %.2f ms (target <= 16 ms) %s\n", longestMs,
              longestMs <= 16 ? "PASS" : "MISS");
  const double perUpdate = updates ? static_cast<double>(changedRows) / static_cast<double>(updates) : 0;
  std::printf("rows-announced-per-update %.1f (running rows %zu) %s\n", perUpdate, runningRows.size(),
              perUpdate <= static_cast<double>(runningRows.size()) ? "PASS" : "MISS");
  std::printf("rows-painted-after-one-update %ld (visible about %d)\n", paintedRows, visibleRows);
  return 0;
}
