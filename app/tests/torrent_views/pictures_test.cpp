// PNGs of the page (table and tiles), the search view and the details dialog in both modes,
// written to <build>/torrent_pngs/ for looking at; they assert only that the picture was made.
#include "torrent_views_fixture.h"

#include "torrent/presentation/torrent_search_view.h"

#include <QDir>
#include <QPainter>
#include <QTest>

namespace kestrin::torrent::views_testing {
namespace {

// Six torrents, each in a different state, so that one picture shows how every one of these states
// looks. The sizes, rates and names vary in length to show how the columns cope.
std::vector<TorrentItem> sampleTorrents() {
  auto ubuntu = torrent("a", TorrentState::downloading, "ubuntu-24.04.1-desktop-amd64.iso");
  ubuntu.totalBytes = 6'114'656'256;
  ubuntu.downloadedBytes = 2'600'000'000;
  ubuntu.downloadRate = 4'718'592;
  ubuntu.uploadRate = 220'000;
  ubuntu.seeds = 182;
  ubuntu.peers = 12;
  ubuntu.ratio = 0.08;
  ubuntu.eta = 745;
  auto debian = torrent("b", TorrentState::seeding, "debian-12.7.0-amd64-netinst.iso");
  debian.totalBytes = 661'651'456;
  debian.uploadRate = 96'000;
  debian.seeds = 40;
  debian.peers = 3;
  debian.ratio = 1.42;
  auto album = torrent("c", TorrentState::paused, "Public Domain Jazz Collection (FLAC)");
  album.totalBytes = 1'288'490'188;
  album.downloadedBytes = 400'000'000;
  auto checking = torrent("d", TorrentState::checking, "Big Buck Bunny 4K");
  // With a total of zero there is no percentage to work out, which puts a row without a known size
  // into the picture.
  checking.totalBytes = 0;
  checking.downloadedBytes = 0;
  auto failed = torrent("e", TorrentState::error, "Sintel.2010.1080p.mkv");
  failed.errorMessage = QStringLiteral("No space left on device");
  auto done = torrent("f", TorrentState::completed, "archlinux-2024.12.01-x86_64.iso");
  done.totalBytes = 1'205'862'400;
  done.downloadedBytes = done.totalBytes;
  return {ubuntu, debian, album, checking, failed, done};
}

class PicturesTest : public TorrentViewsTest {
 protected:
  // Grabs the widget and writes it under a name that carries the mode: page-empty becomes
  // page-empty-dark.png or page-empty-light.png. A later run overwrites the same files. An
  // assertion that fails in here marks the test as failed but returns only from this helper.
  void save(QWidget* what, const QString& name, bool dark) {
    // Handling one round of events can post further ones, such as layout requests, so a few rounds
    // let the window settle before it is grabbed.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // When KESTRIN_BUILD_DIR is not set, the pictures go below the system's temporary folder.
    const QString folder =
        qEnvironmentVariable("KESTRIN_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/torrent_pngs");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/") + name +
                         (dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png"));
    const QPixmap picture = what->grab();
    ASSERT_FALSE(picture.isNull());
    ASSERT_TRUE(picture.save(path)) << path.toStdString();
  }
};

// Goes through all the pictures once per mode. The theme is applied before each window is built,
// and the old window is deleted before open() makes the next.
TEST_F(PicturesTest, PageTableTilesSearchAndSetupDialog) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark);
    applyTheme(*qApp, dark);
    delete window;
    auto& table = open(sampleTorrents(), QSize(1280, 640));
    table.rows()[1]->checkBox()->click();
    save(window, QStringLiteral("page-table-1280"), dark);

    // Less the 48 px of margins, 800 leaves 752 for the list and 520 leaves 472, both tiles; 1280
    // and 1000 leave enough for the table.
    delete window;
    auto& tiles = open(sampleTorrents(), QSize(800, 900));
    ASSERT_FALSE(tiles.tiles().empty());
    save(window, QStringLiteral("page-tiles-800"), dark);

    delete window;
    open(sampleTorrents(), QSize(520, 900));
    save(window, QStringLiteral("page-tiles-520"), dark);

    delete window;
    auto& page = open(sampleTorrents(), QSize(1000, 640));
    // Scripts three different outcomes for one picture: this source fails, the next has neither
    // hits nor a failure and so never answers, and the last returns two hits.
    apibay->failure = "HTTP 503";
    nyaa->hits.reset();
    yts->hits = std::vector<TorrentSearchResult>{
        {.title = QStringLiteral("The.Show.S02E10.1080p.WEB.x264"),
         .magnet = QStringLiteral("magnet:?xt=urn:btih:a"),
         .infoHash = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"),
         .sourceName = QStringLiteral("YTS"),
         .sizeBytes = 1'503'238'553,
         .seeders = 120,
         .leechers = 8,
         .category = TorrentSearchCategory::tv},
        {.title = QStringLiteral("Night of the Living Dead (1968) 720p"),
         .magnet = QStringLiteral("magnet:?xt=urn:btih:b"),
         .infoHash = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"),
         .sourceName = QStringLiteral("YTS"),
         .sizeBytes = 850'000'000,
         .seeders = 64,
         .leechers = 3,
         .category = TorrentSearchCategory::movies}};
    page.setSearchMode(true);
    // Typing only fills the field for the picture. The search itself is started on the controller,
    // without pressing Return.
    QTest::keyClicks(page.searchView()->queryField(), QStringLiteral("night"));
    (void)search->search(QStringLiteral("night"));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // The silent source ends only when its time limit runs out on the manual clock. The rounds of
    // events before this let the other two sources report first.
    clock.advance(std::chrono::seconds(10));
    ASSERT_TRUE(processUntil([&] { return !search->state().loading; }));
    save(window, QStringLiteral("search-hits"), dark);

    page.setSearchMode(false);
    auto item = torrent("s", TorrentState::paused, "Open Movie Collection");
    item.files = {file(0, "Big Buck Bunny/bbb_sunflower_1080p_60fps.mp4", 355'856'562),
                  file(1, "Sintel/sintel-2048-surround.mp4", 1'048'576'000),
                  file(2, "Tears of Steel/tears_of_steel_1080p.mkv", 584'000'000)};
    item.seeds = 14;
    item.peers = 2;
    // The item goes straight to the dialog and isn't one of the torrents on the page behind it.
    // The last argument asks for the setup form of the dialog.
    auto* dialog = showTorrentDetailsDialog(&page, page.context(), item, true);
    clickFile(dialog, 1);
    save(window, QStringLiteral("details-setup"), dark);
    dialog->dismiss();
    // The scripted sources outlive the window, so the failure is taken back before the next round.
    apibay->failure.reset();
  }
}

// Shows the setup dialog with a file list far longer than the window.
TEST_F(PicturesTest, SetupDialogOfAHundredThousandFiles) {
  auto item = torrent("m", TorrentState::paused, "Complete Archive of Public Domain Texts");
  std::vector<TorrentFile> files;
  // File 12345 becomes volume-012/text-12345.txt, with 1000 files to a volume. Its length is 1 +
  // 97,760,055 % 900,000 = 560,056, so lengths spread over 1 to 900,000 and are the same on every
  // run. The product is computed in int and would overflow at an index somewhat above 271,000.
  for (int i = 0; i < 100'000; ++i) {
    files.push_back(TorrentFile{
        .index = i,
        .path = QStringLiteral("volume-%1/text-%2.txt").arg(i / 1000, 3, 10, QLatin1Char('0')).arg(i),
        .length = 1 + (i * 7919) % 900'000,
        .downloadedBytes = 0,
        .selected = true});
  }
  item.files = std::move(files);
  // A round figure, 100,000 files times a mean of about 450,000 bytes, not the exact sum of the
  // lengths above.
  item.totalBytes = 45'000'000'000;
  item.seeds = 9;
  item.peers = 31;
  for (const bool dark : {false, true}) {
    applyTheme(*qApp, dark);
    delete window;
    auto& page = open({item}, QSize(1280, 760));
    auto* dialog = showTorrentDetailsDialog(&page, page.context(), torrents->state()[0], true);
    // One file close to each end, as the indexes run from 0 to 99,999.
    clickFile(dialog, 1);
    clickFile(dialog, 99'998);
    save(window, QStringLiteral("details-setup-100000-files"), dark);
    dialog->dismiss();
  }
}

TEST_F(PicturesTest, EmptyPage) {
  for (const bool dark : {false, true}) {
    applyTheme(*qApp, dark);
    delete window;
    open({}, QSize(1000, 640));
    save(window, QStringLiteral("page-empty"), dark);
  }
}

}  // namespace
}  // namespace kestrin::torrent::views_testing
