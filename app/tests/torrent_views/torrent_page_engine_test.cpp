// The torrent page offscreen over the real controller on the real libforgecore of this build,
// inside a network namespace with only loopback up. Everything goes through the page's own
// widgets: the add button, the add dialog, the setup dialog and the row's menu.
#include "torrent_views_fixture.h"

#include "../torrent_controller/web_seeded_torrent.h"
#include "forge/api.h"
#include "forge/wyr_generated.h"
#include "kit/views/pixel_widgets.h"
#include "swarm.h"
#include "test_http_server.h"
#include "torrent/data/forge_torrent_engine.h"

#include <kestrin/testing/stall_meter.h>

#include <QAction>
#include <QCryptographicHash>
#include <QFile>
#include <QMenu>
#include <QPushButton>

namespace kestrin::torrent::views_testing {
namespace {

using testing_support::awaitFinished;

using namespace test_torrents;

QByteArray readAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// The product's session listens here; in a namespace of its own the first port is free.
constexpr uint16_t kEnginePeerPort = 6881;

class TorrentPageEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!ForgeLib::instance().isInitialized()) ForgeLib::instance().init(openEngineLibrary());
    // The engine keeps one session per process, on the folders of its first start.
    if (!suiteRoot) suiteRoot = new QTemporaryDir();
  }
  static void TearDownTestSuite() {
    delete suiteRoot;
    suiteRoot = nullptr;
  }

  TorrentPageEngineTest()
      : engine(std::make_shared<ForgeTorrentEngine>()),
        desktop(std::make_shared<RecordingDesktop>()),
        torrents(engine, TorrentControllerServices{
                             .resolveSaveDir = [] { return QtFuture::makeReadyFuture(saveDir()); },
                             .applicationSupportFolder = [] { return suiteRoot->path(); },
                             .storedRateLimits =
                                 [] {
                                   return std::pair<qint64, qint64>{0, 0};
                                 },
                             .httpClient = {},
                             .log = [](const QString&) {},
                         }),
        search(
            TorrentSearchSources{
                std::make_shared<ScriptedSource>(QStringLiteral("apibay"), QStringLiteral("The Pirate Bay")),
                std::make_shared<ScriptedSource>(QStringLiteral("yts"), QStringLiteral("YTS")),
                std::make_shared<ScriptedSource>(QStringLiteral("nyaa"), QStringLiteral("Nyaa"))},
            [] { return std::make_unique<CurlHttpClient>(); }, [] { return QSet<QString>{}; }, clock) {}

  ~TorrentPageEngineTest() override {
    delete window;
    torrents.setActive(false);
  }

  static QString saveDir() { return suiteRoot->path() + QStringLiteral("/save"); }

  // The page shown in a window wide enough for the table, subscribed to the engine.
  TorrentScreen& open() {
    window = new QWidget;
    window->resize(1280, 760);
    screen = new TorrentScreen(
        {
            .torrents = torrents,
            .search = search,
            .l10n = [] { return AppL10n(L10nLanguage::en); },
            .debrid = nullptr,
            .desktop = desktop,
            .saveDir = [] { return QtFuture::makeReadyFuture(saveDir()); },
            .notify = [this](QWidget*, const QString& text, KestrinNoticeType) { notices.push_back(text); },
            .message = [this](QWidget*, const QString& text) { messages.push_back(text); },
            .clock = &clock,
        },
        window);
    screen->setGeometry(0, 0, 1280, 760);
    window->show();
    EXPECT_TRUE(processUntil([&] { return torrents.isSubscribed(); }));
    return *screen;
  }

  template <class T>
  T* find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }

  // The page, and its setup dialog for a .torrent of that many one-byte files picked in the open
  // panel, once the dialog lists them all and has painted; null when it never does. The meter
  // counts from the pick. The web seed answers nothing, so the torrent never downloads.
  TorrentDetailsDialog* pickManyFiles(const QByteArray& name, int count, testing_support::StallMeter& meter) {
    std::vector<SeededFile> files;
    files.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
      files.push_back({"part-" + QByteArray::number(i / 1000) + "/" + QByteArray::number(i) + ".txt",
                       QByteArray(1, static_cast<char>('a' + i % 26))});
    desktop->picked = PickedTorrentFile{QString::fromLatin1(name + ".torrent"),
                                        makeTorrent(name, files, "http://127.0.0.1:9/seed/")};
    auto& page = open();
    meter.reset();
    (void)pickTorrentFile(&page, page.context());
    TorrentDetailsDialog* dialog = nullptr;
    const bool listed = processUntil([&] {
      dialog = find<TorrentDetailsDialog>("torrent-details-dialog");
      return dialog && dialog->fileModel()->rowCount() == count;
    });
    if (!listed) return nullptr;
    (void)window->grab();
    return dialog;
  }

  TorrentTableRow* rowOf(const QString& id) const {
    for (auto* row : screen->rows()) {
      if (row->item().id == id) return row;
    }
    return nullptr;
  }

  // True once the row shows the torrent whole, in one of the finished states, in its own text.
  bool rowFinished(const QString& id) const {
    auto* row = rowOf(id);
    if (!row) return false;
    const auto& item = row->item();
    if (item.state != TorrentState::seeding && item.state != TorrentState::completed) return false;
    if (item.totalBytes <= 0 || item.downloadedBytes != item.totalBytes) return false;
    const QString shown =
        item.state == TorrentState::seeding ? QStringLiteral("Seeding") : QStringLiteral("Completed");
    const auto labels = row->findChildren<KitLabel*>();
    return std::any_of(labels.begin(), labels.end(), [&](KitLabel* label) { return label->text() == shown; });
  }

  // Remove with data through the row's menu; waits until the row is gone.
  void removeWithDataFromMenu(const QString& id) {
    auto* row = rowOf(id);
    ASSERT_NE(row, nullptr);
    auto* menu = row->openMenu();
    ASSERT_NE(menu, nullptr);
    auto* action = menu->findChild<QAction*>(QStringLiteral("removeWithData"));
    ASSERT_NE(action, nullptr);
    action->trigger();
    ASSERT_TRUE(processUntil([&] { return rowOf(id) == nullptr && torrents.state().empty(); }));
    EXPECT_NE(std::find(messages.begin(), messages.end(), QStringLiteral("Torrent removed")), messages.end());
  }

  static inline QTemporaryDir* suiteRoot = nullptr;
  ManualClock clock;
  std::shared_ptr<ForgeTorrentEngine> engine;
  std::shared_ptr<RecordingDesktop> desktop;
  TorrentController torrents;
  TorrentSearchController search;
  QWidget* window = nullptr;
  TorrentScreen* screen = nullptr;
  std::vector<QString> notices;
  std::vector<QString> messages;
};

TEST_F(TorrentPageEngineTest, SetupStartWithOneOfTwoFilesWritesOnlyThatFileAndRemoveWithDataDeletesIt) {
  kestrin::testing::TestHttpServer seed;
  const std::vector<SeededFile> files{{"wanted.bin", generated(70 * 1024 + 13, 1)},
                                      {"skipped.bin", generated(64 * 1024, 2)}};
  for (const auto& f : files) seed.add_bytes("/seed/pair/" + f.path.toStdString(), f.content.toStdString());
  desktop->picked =
      PickedTorrentFile{QStringLiteral("pair.torrent"),
                        makeTorrent("pair", files, QByteArray::fromStdString(seed.url("/seed/")))};

  auto& page = open();
  page.addButton()->click();
  auto* add = find<AddMagnetDialog>("torrent-add-magnet-dialog");
  ASSERT_NE(add, nullptr);
  add->findChild<QPushButton*>(QStringLiteral("torrent-add-file-button"))->click();

  // The setup dialog lists both files once the engine has the torrent; nothing is fetched yet.
  TorrentDetailsDialog* dialog = nullptr;
  ASSERT_TRUE(processUntil([&] {
    dialog = find<TorrentDetailsDialog>("torrent-details-dialog");
    return dialog && dialog->shownItem().files.size() == 2;
  }));
  EXPECT_TRUE(notices.empty()) << notices.front().toStdString();
  EXPECT_EQ(seed.request_count(), 0u);
  const QString id = dialog->shownItem().id;
  ASSERT_FALSE(id.isEmpty());
  std::optional<int64_t> skipped;
  for (const auto& f : dialog->shownItem().files) {
    if (f.path.endsWith(QLatin1String("skipped.bin"))) skipped = f.index;
  }
  ASSERT_TRUE(skipped.has_value());
  clickFile(dialog, *skipped);
  ASSERT_FALSE(fileShownChecked(dialog, *skipped));
  ASSERT_TRUE(dialog->primaryButton()->isEnabled());
  dialog->primaryButton()->click();

  ASSERT_TRUE(processUntil([&] { return rowFinished(id); }));
  EXPECT_EQ(rowOf(id)->item().totalBytes, files[0].content.size());
  EXPECT_EQ(readAll(saveDir() + QStringLiteral("/pair/wanted.bin")), files[0].content);
  // Pieces that straddle the two files may leave a partial second file; never its whole content.
  EXPECT_NE(readAll(saveDir() + QStringLiteral("/pair/skipped.bin")), files[1].content);
  EXPECT_TRUE(notices.empty());

  removeWithDataFromMenu(id);
  EXPECT_TRUE(processUntil(
      [] {
        return !QFile::exists(saveDir() + QStringLiteral("/pair/wanted.bin")) &&
               !QFile::exists(saveDir() + QStringLiteral("/pair/skipped.bin"));
      },
      std::chrono::seconds(20)));
}

TEST_F(TorrentPageEngineTest, ATorrentOfAHundredThousandFilesOpensItsChoiceWithoutStallingTheWindow) {
  constexpr int kFiles = 100'000;
  testing_support::StallMeter meter;
  auto* dialog = pickManyFiles("many", kFiles, meter);
  ASSERT_NE(dialog, nullptr);
  // A widget row per file froze the window for minutes and took gigabytes.
  EXPECT_LT(meter.longest(), std::chrono::milliseconds(3000)) << "opening";
  EXPECT_TRUE(notices.empty());

  meter.reset();
  dialog->findChild<QPushButton*>(QStringLiteral("torrent-deselect-all-files"))->click();
  (void)window->grab();
  EXPECT_LT(meter.longest(), std::chrono::milliseconds(500)) << "deselect all";
  EXPECT_FALSE(dialog->primaryButton()->isEnabled());

  const QString id = dialog->shownItem().id;
  dialog->cancelButton()->click();
  ASSERT_TRUE(processUntil([&] {
    return std::none_of(torrents.state().begin(), torrents.state().end(),
                        [&](const TorrentItem& item) { return item.id == id; });
  }));
}

TEST_F(TorrentPageEngineTest, UpdatesOfATorrentOfAHundredThousandFilesLeaveTheWindowResponsive) {
  constexpr int kFiles = 100'000;
  testing_support::StallMeter meter;
  auto* dialog = pickManyFiles("wide", kFiles, meter);  // resumed, it only changes state
  ASSERT_NE(dialog, nullptr);
  // Copies of the whole list on every update held the window for well over 100 ms; the budget
  // here only catches a freeze on a loaded machine, the shared list below catches the copies.
  EXPECT_LT(meter.longest(), std::chrono::milliseconds(500)) << "the file list arriving";
  const QString id = dialog->shownItem().id;
  const auto stateOf = [&] {
    const auto& list = torrents.state();
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const TorrentItem& i) { return i.id == id; });
    return found == list.end() ? std::optional<TorrentState>() : found->state;
  };
  clickFile(dialog, kFiles - 1);  // the user's choice, which every update must leave alone

  // Each change of state is an engine update that carries the whole file list, while the page,
  // its row and the open choice all follow it.
  int updates = 0;
  const auto counting = torrents.listen([&](const std::vector<TorrentItem>&) { ++updates; });
  meter.reset();
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(awaitFinished(torrents.resume(id)));
    ASSERT_TRUE(processUntil([&] { return stateOf() && *stateOf() != TorrentState::paused; }));
    ASSERT_TRUE(awaitFinished(torrents.pause(id)));
    ASSERT_TRUE(processUntil([&] { return stateOf() == TorrentState::paused; }));
  }
  (void)window->grab();
  EXPECT_GE(updates, 4);
  EXPECT_LT(meter.longest(), std::chrono::milliseconds(500)) << "state changes";
  EXPECT_EQ(dialog->fileModel()->rowCount(), kFiles);
  EXPECT_EQ(dialog->shownItem().files.size(), static_cast<std::size_t>(kFiles));
  EXPECT_FALSE(fileShownChecked(dialog, kFiles - 1));
  EXPECT_EQ(dialog->selection().selectedCount(), kFiles - 1);
  ASSERT_NE(rowOf(id), nullptr);
  EXPECT_EQ(rowOf(id)->item().state, TorrentState::paused);
  // One list of files for the controller, the row and the open dialog, however many updates came.
  const auto listed = std::find_if(torrents.state().begin(), torrents.state().end(),
                                   [&](const TorrentItem& i) { return i.id == id; });
  ASSERT_NE(listed, torrents.state().end());
  EXPECT_TRUE(rowOf(id)->item().files.sharesWith(listed->files));
  EXPECT_TRUE(dialog->shownItem().files.sharesWith(listed->files));
  EXPECT_TRUE(notices.empty());

  dialog->cancelButton()->click();
  ASSERT_TRUE(processUntil([&] { return !stateOf(); }));
}

TEST_F(TorrentPageEngineTest, MagnetStartedInSetupBeforeItsMetadataStartsWhenTheMetadataArrives) {
  swarm::Seeder seeder;
  const auto seeded = seeder.seed("early", {{"one.bin", 90 * 1024 + 5}, {"two.bin", 40 * 1024}}, 21);

  auto& page = open();
  page.addButton()->click();
  auto* add = find<AddMagnetDialog>("torrent-add-magnet-dialog");
  ASSERT_NE(add, nullptr);
  // No peer in the link: the metadata only comes once the seed calls.
  add->field()->setText(QString::fromStdString("magnet:?xt=urn:btih:" + seeded.id));
  add->findChild<QPushButton*>(QStringLiteral("torrent-add-confirm"))->click();

  TorrentDetailsDialog* dialog = nullptr;
  ASSERT_TRUE(processUntil([&] { return (dialog = find<TorrentDetailsDialog>("torrent-details-dialog")); }));
  const QString id = dialog->shownItem().id;
  ASSERT_FALSE(id.isEmpty());
  EXPECT_TRUE(dialog->shownItem().files.empty());
  EXPECT_FALSE(dialog->findChild<QWidget*>(QStringLiteral("torrent-details-fetching"))->isHidden());
  // No file list yet: Start asks for everything while the engine still holds the add.
  ASSERT_TRUE(dialog->primaryButton()->isEnabled());
  dialog->primaryButton()->click();
  ASSERT_TRUE(processUntil([&] {
    return std::find(messages.begin(), messages.end(), QStringLiteral("Started downloading")) !=
           messages.end();
  }));
  seeder.connect_to(seeded, kEnginePeerPort);

  ASSERT_TRUE(processUntil([&] { return rowFinished(id); }));
  EXPECT_EQ(rowOf(id)->item().state, TorrentState::seeding);
  for (size_t i = 0; i < seeded.paths.size(); ++i) {
    const QByteArray expected(seeded.contents[i].data(), static_cast<qsizetype>(seeded.contents[i].size()));
    EXPECT_EQ(readAll(saveDir() + QLatin1Char('/') + QString::fromStdString(seeded.paths[i])), expected)
        << seeded.paths[i];
  }
  EXPECT_TRUE(notices.empty());

  removeWithDataFromMenu(id);
  EXPECT_TRUE(processUntil(
      [&] {
        return std::none_of(seeded.paths.begin(), seeded.paths.end(), [](const std::string& path) {
          return QFile::exists(saveDir() + QLatin1Char('/') + QString::fromStdString(path));
        });
      },
      std::chrono::seconds(20)));
}

}  // namespace
}  // namespace kestrin::torrent::views_testing
