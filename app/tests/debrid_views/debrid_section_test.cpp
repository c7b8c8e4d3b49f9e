// The cards of magnets on their way through a debrid service.
#include "debrid/application/debrid_torrent_controller.h"
#include "debrid/presentation/debrid_torrent_section.h"
#include "kit/byte_labels.h"
#include "views_fixture.h"

#include <QCheckBox>
#include <QPromise>
#include <QPushButton>

namespace kestrin::debrid_views_test {
namespace {

using Phase = DebridTorrentPhase;

// The P2P fallback test compares the string it receives with this one, so the magnet has to travel
// through the controller and the card unchanged.
const QString kMagnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
// The answer scripted for this path decides which phase the polls reach. Tests set it before they
// add a magnet; without a script the server's default answer leads to awaitingSelection.
constexpr const char* kInfo = "/rest/1.0/torrents/info/RDT1";

struct Notice {
  QString text;
  KestrinNoticeType type;
};

// Runs the real controller and the real section against the fake server. Tests script server
// answers, drive the controller through addUntil or the card buttons, then read widgets by object
// name and the collected notices. Item ids follow the order of adding: dt0, dt1 and so on.
class SectionTest : public ViewsTest {
 protected:
  SectionTest()
      : torrents(std::make_unique<CurlHttpClient>(),
                 [this](Id) { return QString::fromStdString(server.base_url()); }) {
    DebridTorrentController::Callbacks cb;
    cb.pick = [] { return std::optional<Id>(Id::realDebrid); };
    cb.providerFor = [this](Id id) { return torrents.providerFor(id); };
    // An already finished future with a fixed token lets a magnet be added without connecting an
    // account first.
    cb.tokenFor = [](Id) {
      QPromise<std::optional<QString>> p;
      p.start();
      p.addResult(std::optional<QString>(QStringLiteral("rd-token")));
      p.finish();
      return p.future();
    };
    cb.displayName = [](Id id) { return debridProviderDisplayName(id); };
    cb.onReady = [](const DebridReadyDownload&) {
      QPromise<void> p;
      p.start();
      p.finish();
      return p.future();
    };
    magnets = std::make_unique<DebridTorrentController>(std::move(cb), clock);
    // The section keeps working with the controller behind this reference, so the controller is
    // built first. The P2P callback looks up the p2p member at each call, which lets a test swap
    // the function after the section exists.
    section = new DebridTorrentSection(DebridTorrentSection::Deps{
        .controller = *magnets,
        .settings = settings,
        .l10n = [] { return AppL10n(AppL10nEn()); },
        .addMagnetP2P = [this](const QString& magnet) { return p2p(magnet); },
        .notify =
            [this](QWidget*, const QString& text, KestrinNoticeType type) {
              notices.push_back({text, type});
            },
        .dialogHost = {},
    });
    layout->addWidget(section);
    layout->addStretch(1);
    window->show();
    settle();
  }
  ~SectionTest() override {
    // The window owns the section, which refers to the controller, so it goes first. Leaving it to
    // the base destructor would be too late: by then the members of this class are already gone.
    window.reset();
    magnets.reset();
  }

  // Adds a magnet and lets the polls run until the item is in phase.
  QString addUntil(Phase phase) {
    auto adding = magnets->addMagnet(kMagnet);
    // A failed ASSERT returns without a value, which a function returning QString can't do, so the
    // checks in here are EXPECTs.
    EXPECT_TRUE(until([&] { return adding.isFinished(); }));
    const QString id = adding.result().value_or(QString());
    EXPECT_TRUE(until([&] {
      // The manual clock stands still unless moved, so each check skips one poll interval, and
      // only when a timer is waiting for it.
      if (clock.pendingTimers() > 0) clock.advance(DebridTorrentController::kPollInterval);
      const auto item = magnets->find(id);
      // Besides the phase, no timer may be left on the clock. That suits phases where polling has
      // ended; an item that keeps polling, even a different one, would hold this up until the wait
      // fails.
      return item && item->phase == phase && clock.pendingTimers() == 0;
    }));
    settle();
    return id;
  }
  bool shown(const QString& name) const {
    // A missing widget counts as not shown, and a widget inside a hidden parent isn't visible
    // either.
    auto* w = find<QWidget>(name);
    return w && w->isVisible();
  }

  DebridTorrentProviderMap torrents;
  std::unique_ptr<DebridTorrentController> magnets;
  DebridTorrentSection* section = nullptr;
  std::vector<Notice> notices;
  // By default the handover succeeds at once. Tests replace it to make it fail or to record the
  // magnet.
  std::function<QFuture<QString>(const QString&)> p2p = [](const QString&) {
    QPromise<QString> p;
    p.start();
    p.addResult(QStringLiteral("hash"));
    p.finish();
    return p.future();
  };
};

TEST(CardTexts, TitleAndStatusLineOfEachState) {
  const AppL10nEn en;
  // The base item has no name, so its title falls back to the provider name.
  const DebridTorrentItem base{.id = "dt0", .providerName = "Real-Debrid", .magnet = "magnet:?x"};
  struct Row {
    const char* name;
    DebridTorrentItem item;
    QString title;
    QString status;
  };
  // Each row changes its own copy of the base item, so no change leaks into the next row.
  const auto with = [&base](auto change) {
    DebridTorrentItem i = base;
    change(i);
    return i;
  };
  // Once a name takes the title, the error line puts the provider in front of the message.
  // Percentages round halves up: 0.125 is 12.5 and shows 13%, 0.005 is 0.5 and shows 1%.
  const std::vector<Row> rows{
      {"error without name",
       with([](auto& i) { i.phase = Phase::error, i.errorMessage = "Infringing file"; }), "Real-Debrid",
       "Infringing file"},
      {"error with name",
       with([](auto& i) { i.phase = Phase::error, i.errorMessage = "Infringing file", i.name = "Movie"; }),
       "Movie", "Real-Debrid · Infringing file"},
      {"error without message", with([](auto& i) { i.phase = Phase::error; }), "Real-Debrid",
       "Couldn't prepare on debrid — try again."},
      {"an eighth", with([](auto& i) { i.progress = 0.125; }), "Real-Debrid",
       "Preparing on Real-Debrid · 13%"},
      {"done", with([](auto& i) { i.progress = 1.0, i.phase = Phase::ready; }), "Real-Debrid",
       "Preparing on Real-Debrid · 100%"},
      {"half a percent", with([](auto& i) { i.progress = 0.005; }), "Real-Debrid",
       "Preparing on Real-Debrid · 1%"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(debridCardTitle(row.item), row.title) << row.name;
    EXPECT_EQ(debridCardStatus(row.item, en), row.status) << row.name;
  }
}

TEST_F(SectionTest, TheSectionTakesNoSpaceWithoutItems) {
  EXPECT_FALSE(section->isVisible());
  // The service reports percent while the item keeps a fraction, so 12.5 becomes 0.125. That
  // passes the 0.1 awaited below as soon as this answer has been applied.
  server.set(kInfo, kt::FakeAnswer::json(R"({"status":"downloading","progress":12.5})"));
  auto adding = magnets->addMagnet(kMagnet);
  ASSERT_TRUE(until([&] { return adding.isFinished(); }));
  // The clock isn't advanced here, so the first info request must go out without waiting for a
  // poll interval.
  ASSERT_TRUE(until([&] { return magnets->find("dt0")->progress > 0.1; }));
  settle();
  EXPECT_TRUE(section->isVisible());
  EXPECT_EQ(must<QLabel>("debrid-torrent-status-dt0")->text(),
            QStringLiteral("Preparing on Real-Debrid · 13%"));
  EXPECT_FALSE(shown("debrid-torrent-select-dt0"));
  EXPECT_FALSE(shown("debrid-torrent-retry-dt0"));
  must<QAbstractButton>("debrid-torrent-cancel-dt0")->click();
  settle();
  EXPECT_TRUE(magnets->state().isEmpty());
  EXPECT_FALSE(section->isVisible());
}

TEST_F(SectionTest, AReadyItemWithoutFilesOffersOnlyCancel) {
  server.set(kInfo, kt::FakeAnswer::json(R"({"status":"downloaded","progress":100})"));
  addUntil(Phase::ready);
  EXPECT_FALSE(shown("debrid-torrent-select-dt0"));
  EXPECT_TRUE(shown("debrid-torrent-cancel-dt0"));
}

TEST_F(SectionTest, TheFileDialogStartsWithEveryFileAndConfirmsTheTickedOnes) {
  server.set(
      kInfo,
      kt::FakeAnswer::json(
          R"({"status":"waiting_files_selection","filename":"Ubuntu","files":[)"
          R"({"id":1,"path":"/Ubuntu/ubuntu.iso","bytes":2048},{"id":2,"path":"/Ubuntu/empty.txt","bytes":0},)"
          R"({"id":3,"path":"Ubuntu\\notes.txt","bytes":1024}]})"));
  // Failing the selection stops the item in the error phase, where the one request it sent can be
  // examined.
  server.set("/rest/1.0/torrents/selectFiles/RDT1", kt::FakeAnswer::json(R"({"error":"stop here"})", 503));
  const QString id = addUntil(Phase::awaitingSelection);
  ASSERT_TRUE(shown("debrid-torrent-select-" + id));

  // Cancelling changes nothing.
  must<QPushButton>("debrid-torrent-select-" + id)->click();
  settle();
  must<QPushButton>("debrid-torrent-files-cancel")->click();
  settle();
  EXPECT_EQ(magnets->find(id)->phase, Phase::awaitingSelection);
  EXPECT_TRUE(server.requests_for("/rest/1.0/torrents/selectFiles/RDT1").empty());

  must<QPushButton>("debrid-torrent-select-" + id)->click();
  settle();
  auto* confirm = must<QPushButton>("debrid-torrent-files-confirm");
  ASSERT_NE(confirm, nullptr);
  // All three files start ticked: 2048 + 0 + 1024 = 3072 bytes.
  EXPECT_EQ(confirm->text(), QStringLiteral("Select files · ") + formatBytes(3072));
  // The dash stands in for the size of the file with 0 bytes.
  EXPECT_TRUE(shownTexts().contains(QStringLiteral("—")));
  // Only the last part of the path is shown, even though this one is separated by a backslash.
  EXPECT_TRUE(shownTexts().contains(QStringLiteral("notes.txt")));
  for (const char* box : {"debrid-torrent-file-1", "debrid-torrent-file-2", "debrid-torrent-file-3"})
    must<QCheckBox>(box)->setChecked(false);
  // With nothing ticked there is nothing to confirm, and the label drops its total.
  EXPECT_FALSE(confirm->isEnabled());
  EXPECT_EQ(confirm->text(), QStringLiteral("Select files"));
  // File 3 is ticked before file 1 to show that ids are sent in ticking order, not list order. The
  // comma arrives percent-encoded, hence 3%2C1.
  must<QCheckBox>("debrid-torrent-file-3")->setChecked(true);
  must<QCheckBox>("debrid-torrent-file-1")->setChecked(true);
  confirm->click();
  ASSERT_TRUE(until([&] { return magnets->find(id)->phase == Phase::error; }));
  const auto asked = server.requests_for("/rest/1.0/torrents/selectFiles/RDT1");
  ASSERT_EQ(asked.size(), 1U);
  EXPECT_EQ(asked.at(0).body, "files=3%2C1");
  EXPECT_EQ(magnets->find(id)->selectedFileIds, (QList<qint64>{3, 1}));
}

TEST_F(SectionTest, AnErrorCardRetriesDisablesAndFallsBackToP2P) {
  server.set("/rest/1.0/torrents/addMagnet", kt::FakeAnswer::json(R"({"error":"<b>infringing</b>"})", 451));
  QString id = addUntil(Phase::error);
  ASSERT_TRUE(shown("debrid-torrent-p2p-" + id));
  ASSERT_TRUE(shown("debrid-torrent-retry-" + id));
  auto* status = must<QLabel>("debrid-torrent-status-" + id);
  // The message comes from the service and contains markup here; plain text format shows the tags
  // literally instead of rendering them.
  EXPECT_EQ(status->textFormat(), Qt::PlainText);

  must<QAbstractButton>("debrid-torrent-disable-" + id)->click();
  settle();
  EXPECT_EQ(settings.state().debridDisabledProviders(), QStringList{"real_debrid"});
  ASSERT_EQ(notices.size(), 1U);
  EXPECT_EQ(notices.at(0).text, QStringLiteral("Real-Debrid disabled — it won't be used for new torrents"));
  EXPECT_EQ(notices.at(0).type, KestrinNoticeType::info);
  // Disabling the provider only changes the settings; the failed item stays, so its magnet can
  // still be handed to P2P.
  EXPECT_TRUE(magnets->find(id).has_value());

  p2p = [](const QString&) {
    QPromise<QString> p;
    p.start();
    // The text after the colon in the notice is the message of this exception.
    p.setException(std::make_exception_ptr(std::runtime_error("session closed")));
    p.finish();
    return p.future();
  };
  must<QPushButton>("debrid-torrent-p2p-" + id)->click();
  ASSERT_TRUE(until([&] { return notices.size() == 2; }));
  EXPECT_EQ(notices.at(1).text, QStringLiteral("Couldn't add torrent: session closed"));
  EXPECT_EQ(notices.at(1).type, KestrinNoticeType::error);
  // A failed handover keeps the card, so the user can try again. Only the successful one further
  // down removes it.
  EXPECT_TRUE(magnets->find(id).has_value());

  QString handed;
  p2p = [&handed](const QString& magnet) {
    handed = magnet;
    QPromise<QString> p;
    p.start();
    p.addResult(QStringLiteral("hash"));
    p.finish();
    return p.future();
  };
  settle();
  must<QPushButton>("debrid-torrent-p2p-" + id)->click();
  ASSERT_TRUE(until([&] { return notices.size() == 3; }));
  EXPECT_EQ(handed, kMagnet);
  EXPECT_EQ(notices.at(2).text, QStringLiteral("Switched to P2P download"));
  EXPECT_FALSE(magnets->find(id).has_value());
}

TEST_F(SectionTest, RetryFromTheCardAddsTheMagnetAgain) {
  server.set("/rest/1.0/torrents/addMagnet", kt::FakeAnswer::json(R"({"error":"busy"})", 503));
  const QString id = addUntil(Phase::error);
  // Brings back the default answer, so the retry gets through where the first attempt got a 503.
  server.reset("/rest/1.0/torrents/addMagnet");
  must<QPushButton>("debrid-torrent-retry-" + id)->click();
  // The item is looked up under its old id: a retry reuses the item rather than adding another.
  ASSERT_TRUE(until([&] { return magnets->find(id)->phase == Phase::awaitingSelection; }));
  // One request from the failed attempt and one from the retry.
  EXPECT_EQ(server.requests_for("/rest/1.0/torrents/addMagnet").size(), 2U);
}

TEST_F(SectionTest, SavesPicturesOfTheCards) {
  window->resize(900, 420);
  server.set("/rest/1.0/torrents/addMagnet",
             kt::FakeAnswer::json(R"({"error":"too_many_active_downloads"})", 509));
  addUntil(Phase::error);
  server.reset("/rest/1.0/torrents/addMagnet");
  addUntil(Phase::awaitingSelection);
  // The downloading item comes last because addUntil waits for a clock without timers, which an
  // item still being polled would prevent.
  server.set(kInfo, kt::FakeAnswer::json(
                        R"({"status":"downloading","progress":42.4,"filename":"Big Buck Bunny 1080p"})"));
  auto adding = magnets->addMagnet(kMagnet);
  ASSERT_TRUE(until([&] {
    return adding.isFinished() && magnets->state().size() == 3 && magnets->state().back().progress > 0;
  }));
  for (bool dark : {false, true}) {
    // The theme applies to the whole application. Dark comes second and stays on, so the file
    // dialog below is also saved in dark.
    applyTheme(*qApp, dark);
    save(dark ? QStringLiteral("torrent-cards-dark") : QStringLiteral("torrent-cards-light"));
  }
  must<QPushButton>("debrid-torrent-select-dt1")->click();
  save(QStringLiteral("torrent-files-dialog-dark"));
}

}  // namespace
}  // namespace kestrin::debrid_views_test
