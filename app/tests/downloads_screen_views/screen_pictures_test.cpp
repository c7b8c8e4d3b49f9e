// Not checks: pictures of the screen in every layout and mode, in the build folder, to look at.
#include "screen_views_fixture.h"

#include "kit/views/kestrin_theme.h"

#include <QDir>

namespace kestrin::controller_test {
namespace {

// Adds two helpers to the shared screen fixture, one that writes the window to a PNG and one that
// fills the history with a row for each listed status.
class PicturesTest : public ScreenViewsTest {
 protected:
  // The button stays hidden after the first call. An ASSERT failing in here leaves only this
  // helper, so the test carries on with the next picture.
  void save(const QString& name) {
    // The focus target of the key tests is no part of the screen a user sees.
    outside->hide();
    // Hiding the button frees its height for the screen, and resizes or theme changes made by the
    // caller are still fresh, so this comes before the grab.
    settle();
    const QString folder = qEnvironmentVariable("KESTRIN_BUILD_DIR", QDir::tempPath()) +
                           QStringLiteral("/downloads_screen_pngs");
    QDir().mkpath(folder);
    ASSERT_TRUE(window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
  }
  // Statuses and names are paired by index, so both arrays must keep the same length and order.
  // The test relies on this: s6 is the paused installer.dmg and "dataset" finds the failed row.
  void seedEveryStatus() {
    std::vector<DownloadItem> items;
    const DownloadStatus all[] = {DownloadStatus::queued,      DownloadStatus::pending,
                                  DownloadStatus::downloading, DownloadStatus::merging,
                                  DownloadStatus::extracting,  DownloadStatus::pausing,
                                  DownloadStatus::paused,      DownloadStatus::completed,
                                  DownloadStatus::failed,      DownloadStatus::cancelled};
    const QString names[] = {"ubuntu-24.04-desktop-amd64.iso",
                             "lecture-notes.pdf",
                             "holiday-video.mp4",
                             "concert.mkv",
                             "project-assets.zip",
                             "podcast-episode-42.mp3",
                             "installer.dmg",
                             "report-final.docx",
                             "dataset.tar.gz",
                             "README"};
    int i = 0;
    for (DownloadStatus status : all) {
      DownloadItem::Fields f;
      f.fileName = names[i];
      // The sizes grow with the index and the received part does too. Row 2 gets 35,000,000 bytes
      // in total and 35,000,000 * 3 / 12 = 8,750,000 received, while the completed row gets its
      // full size.
      f.totalBytes = 1000LL * 1000 * (i + 3) * 7;
      f.receivedBytes = status == DownloadStatus::completed ? f.totalBytes : f.totalBytes * (i + 1) / 12;
      if (status == DownloadStatus::failed)
        f.errorMessage = QStringLiteral("Connection refused by files.test");
      if (status == DownloadStatus::paused) f.tag = QStringLiteral("Work");
      if (status == DownloadStatus::completed) f.checksumStatus = ChecksumStatus::verified;
      if (status == DownloadStatus::cancelled) f.scheduledAt = QDateTime(QDate(2026, 1, 16), QTime(9, 5));
      items.push_back(storedItem(QStringLiteral("s%1").arg(i), status, i, f));
      ++i;
    }
    seedAndLoad(items);
  }
};

// The steps share one window, one selection and one settings object, so each changed option is put
// back before a picture that needs the default.
TEST_F(PicturesTest, SavesTheScreenInEveryLayoutAndMode) {
  for (bool dark : {false, true}) {
    applyTheme(*qApp, dark);
    const QString mode = dark ? QStringLiteral("-dark") : QStringLiteral("-light");
    save(QStringLiteral("empty") + mode);
    window->resize(700, 760);
    save(QStringLiteral("empty-narrow") + mode);
    window->resize(1280, 820);
    // The first pass starts without downloads and the end of each pass removes them, so both
    // themes get their pictures of the empty screen before the rows appear.
    if (controller->state().empty()) seedEveryStatus();
    screen->state().toggleSelection(QStringLiteral("s6"), true);
    save(QStringLiteral("dashboard-list") + mode);
    window->resize(700, 820);
    save(QStringLiteral("dashboard-list-narrow") + mode);
    // The failed download alone, as a compact row and as a grid cell.
    screen->state().setQuery(QStringLiteral("dataset"));
    save(QStringLiteral("compact-failed-narrow") + mode);
    window->resize(1280, 820);
    screen->state().setViewMode(DesktopDownloadViewMode::grid);
    save(QStringLiteral("compact-failed-grid") + mode);
    screen->state().setQuery(QString());
    save(QStringLiteral("dashboard-grid") + mode);
    screen->state().setViewMode(DesktopDownloadViewMode::list);
    screen->state().setQuery(QStringLiteral("nothing matches"));
    save(QStringLiteral("filtered-empty") + mode);
    screen->state().setQuery(QString());
    settingsController->setCompactDownloadsUi(true);
    save(QStringLiteral("workbench") + mode);
    settingsController->setCompactDownloadsUi(false);
    // The dark pass toggles the same id again, so it has to start from an empty selection.
    screen->state().clearSelection();
    finish(controller->removeAllDownloads());
  }
  // The theme belongs to the whole application and the loop ends on dark, which later tests in
  // this process would otherwise inherit.
  applyTheme(*qApp, false);
}

}  // namespace
}  // namespace kestrin::controller_test
