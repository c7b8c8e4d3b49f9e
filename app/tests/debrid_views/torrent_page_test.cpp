// The cards in their place on the torrent page, reached through the page's debrid route.
#include "../torrent_controller/fake_torrent_engine.h"
#include "debrid/application/debrid_torrent_controller.h"
#include "debrid/presentation/debrid_torrent_route.h"
#include "torrent/application/torrent_controller.h"
#include "torrent/presentation/torrent_screen.h"
#include "torrent/search/torrent_search_controller.h"
#include "views_fixture.h"

#include <QPromise>
#include <QPushButton>

namespace kestrin::debrid_views_test {
namespace {

using Phase = DebridTorrentPhase;
const QString kMagnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");

// A torrent at 35% (245 of 700 million bytes). Its info hash differs from the one in kMagnet in
// the last digit, so the two are separate torrents.
torrent::TorrentItem sampleTorrent() {
  torrent::TorrentItem item;
  item.id = QStringLiteral("t1");
  item.name = QStringLiteral("Debian 12 netinst");
  item.infoHash = QStringLiteral("0123456789abcdef0123456789abcdef01234561");
  item.state = torrent::TorrentState::downloading;
  item.totalBytes = 700'000'000;
  item.downloadedBytes = 245'000'000;
  return item;
}

// Places the torrent page over a fake engine and the magnet controller over the fake debrid
// server. The test calls open() first, since that builds the route and the page; magnets then
// enter through the route instead of straight through the controller.
class TorrentPageTest : public ViewsTest {
 protected:
  TorrentPageTest()
      : engine(std::make_shared<torrent::testing::FakeTorrentEngine>()),
        magnetClients(std::make_unique<CurlHttpClient>(),
                      [this](Id) { return QString::fromStdString(server.base_url()); }) {
    torrent::TorrentControllerServices services{
        .resolveSaveDir = [this] { return QtFuture::makeReadyFuture(dir.path() + QStringLiteral("/save")); },
        .applicationSupportFolder = [this] { return dir.path(); },
        .storedRateLimits =
            [] {
              return std::pair<qint64, qint64>{0, 0};
            },
        .httpClient = {},
        .log = [](const QString&) {},
    };
    torrents = std::make_unique<torrent::TorrentController>(engine, std::move(services));
    // The search has no sources; it is here because the page requires a search controller.
    search = std::make_unique<torrent::TorrentSearchController>(
        torrent::TorrentSearchSources{}, [] { return std::make_unique<CurlHttpClient>(); },
        [] { return QSet<QString>{}; }, clock);
    DebridTorrentController::Callbacks cb;
    cb.pick = [this] { return std::optional<Id>(Id::realDebrid); };
    cb.providerFor = [this](Id id) { return magnetClients.providerFor(id); };
    // Tokens come from the accounts, so a test has to connect the provider before a magnet can be
    // sent. The pick above names Real-Debrid whether or not it is connected.
    cb.tokenFor = [this](Id id) { return accounts.tokenFor(id); };
    cb.displayName = [](Id id) { return debridProviderDisplayName(id); };
    cb.onReady = [](const DebridReadyDownload&) { return QtFuture::makeReadyFuture(); };
    magnets = std::make_unique<DebridTorrentController>(std::move(cb), clock);
  }
  ~TorrentPageTest() override {
    // The page and its cards refer to the controllers, so the window is destroyed before any of
    // them. The torrent and search controllers are then disposed while the engine, the clock and
    // the directory still exist.
    window.reset();
    magnets.reset();
    if (torrents) torrents->dispose();
    if (search) search->dispose();
  }

  void open() {
    // The engine gets its torrent before the page is built, and the wait below ends once the
    // controller has picked it up.
    engine->snapshot = {sampleTorrent()};
    // The route is shared: the page receives it as its debrid route, and the test keeps it in
    // routeUsed to call the same object.
    auto route = std::make_shared<DebridTorrentRoute>(DebridTorrentRoute::Deps{
        .magnets = *magnets,
        .accounts = accounts,
        .settings = settings,
        .torrents = *torrents,
        .l10n = [] { return AppL10n(AppL10nEn()); },
        .notify = [this](QWidget*, const QString& text, KestrinNoticeType) { notices.push_back(text); },
    });
    routeUsed = route;
    window->resize(1280, 760);
    layout->setContentsMargins(0, 0, 0, 0);
    page = new torrent::TorrentScreen({
        .torrents = *torrents,
        .search = *search,
        .l10n = [] { return AppL10n(AppL10nEn()); },
        .debrid = route,
        .desktop = nullptr,
        .saveDir = [this] { return QtFuture::makeReadyFuture(dir.path() + QStringLiteral("/save")); },
        .notify = [this](QWidget*, const QString& text, KestrinNoticeType) { notices.push_back(text); },
        .message = [](QWidget*, const QString&) {},
        .clock = &clock,
    });
    layout->addWidget(page);
    window->show();
    // An ASSERT in a helper leaves only the helper; the test itself carries on after a failure
    // here.
    ASSERT_TRUE(until([&] { return torrents->state().size() == 1; }));
    settle();
  }
  QString addUntil(Phase phase) {
    // Requires the debrid setting to be on and an account to be connected. Otherwise the route
    // declines with false, and no new item exists for the lines below.
    auto adding = routeUsed->maybeAddMagnetViaDebrid(kMagnet);
    EXPECT_TRUE(until([&] { return adding.isFinished(); }));
    EXPECT_TRUE(adding.result());
    // The route answers only yes or no, so the id is taken from the newest item, which is at the
    // end of the list.
    const QString id = magnets->state().back().id;
    EXPECT_TRUE(until([&] {
      if (clock.pendingTimers() > 0) clock.advance(DebridTorrentController::kPollInterval);
      const auto item = magnets->find(id);
      // Only the phase counts here; timers may still be pending.
      return item && item->phase == phase;
    }));
    settle();
    return id;
  }

  std::shared_ptr<torrent::testing::FakeTorrentEngine> engine;
  DebridTorrentProviderMap magnetClients;
  std::unique_ptr<torrent::TorrentController> torrents;
  std::unique_ptr<torrent::TorrentSearchController> search;
  std::unique_ptr<DebridTorrentController> magnets;
  std::shared_ptr<DebridTorrentRoute> routeUsed;
  torrent::TorrentScreen* page = nullptr;
  std::vector<QString> notices;
};

TEST_F(TorrentPageTest, TheRouteTakesMagnetsOnlyWhenAskedAndTheCardsShowAboveTheList) {
  open();
  auto* section = must<QWidget>(QStringLiteral("debrid-torrent-section"));
  ASSERT_NE(section, nullptr);
  // The section is part of the page from the start and merely hidden while it has no items.
  EXPECT_FALSE(section->isVisible());
  EXPECT_FALSE(routeUsed->firstConnectedDebridName().has_value());

  // With the setting untouched and no account connected, the route leaves the magnet to the
  // caller.
  auto declined = routeUsed->maybeAddMagnetViaDebrid(kMagnet);
  ASSERT_TRUE(until([&] { return declined.isFinished(); }));
  EXPECT_FALSE(declined.result());

  settings.setTorrentViaDebrid(true);
  connectNow(Id::realDebrid, QStringLiteral("rd-token"));
  EXPECT_EQ(routeUsed->firstConnectedDebridName(), QStringLiteral("Real-Debrid"));
  EXPECT_TRUE(routeUsed->torrentViaDebrid());
  // Connecting talks to the same server. Clearing its log leaves only the requests caused by the
  // magnet.
  server.clear_requests();
  const QString id = addUntil(Phase::awaitingSelection);
  EXPECT_TRUE(section->isVisible());
  EXPECT_TRUE(must<QPushButton>(QStringLiteral("debrid-torrent-select-") + id)->isVisible());
  // The token given to connectNow has passed through the accounts and the controller into the
  // request header.
  EXPECT_EQ(server.requests_for("/rest/1.0/torrents/addMagnet").at(0).header("Authorization"),
            "Bearer rd-token");
}

TEST_F(TorrentPageTest, SavesPicturesOfTheCardsOnThePage) {
  open();
  settings.setTorrentViaDebrid(true);
  connectNow(Id::realDebrid, QStringLiteral("rd-token"));
  addUntil(Phase::awaitingSelection);
  // Set after the first magnet has settled, so only the second one is refused and the page shows
  // one card of each kind.
  server.set("/rest/1.0/torrents/addMagnet", kt::FakeAnswer::json(R"({"error":"infringing_file"})", 451));
  addUntil(Phase::error);
  for (bool dark : {false, true}) {
    applyTheme(*qApp, dark);
    save(dark ? QStringLiteral("torrent-page-dark") : QStringLiteral("torrent-page-light"));
  }
}

}  // namespace
}  // namespace kestrin::debrid_views_test
