// The incoming-link listener with a scripted window (dialogs, notices) and a scripted host on
// the other end of the channels; the link probe talks to the project's HTTP test server.
#include "incoming/incoming_download_link_listener.h"

#include "core/clock.h"
#include "core/preferences_store.h"
#include "test_http_server.h"

#include <kestrin/channels/method_channel.h>
#include <kestrin/testing/qt_await.h>

#include <QHostAddress>
#include <QPromise>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrin {
namespace {

using testing_support::processUntil;

std::string text(const QString& s) { return s.toStdString(); }

// Gives back a future that is already finished, so code waiting on it can go on without the test
// answering. The finish() must come before the local promise dies, because a QPromise destroyed
// unfinished cancels its future. The value survives in the state the future shares.
template <class T>
QFuture<T> ready(T value) {
  QPromise<T> promise;
  promise.start();
  promise.addResult(std::move(value));
  promise.finish();
  return promise.future();
}

// The window: every dialog waits until the test answers it.
class ScriptedUi final : public IncomingLinkUi {
 public:
  // One request for a dialog: a copy of what the listener asked for, kept for later checks, and
  // the promise behind the future it waits on. QPromise cannot be copied, so a shared pointer
  // holds it and the record itself stays copyable.
  struct Dialog {
    DownloadRequestDialogParams params;
    std::shared_ptr<QPromise<std::optional<DownloadRequestSelection>>> answer;
  };
  struct Duplicate {
    std::shared_ptr<QPromise<bool>> answer;
  };

  QFuture<std::optional<DownloadRequestSelection>> showDownloadRequestDialog(
      const DownloadRequestDialogParams& params) override {
    auto promise = std::make_shared<QPromise<std::optional<DownloadRequestSelection>>>();
    // Started but not finished, so the listener's handling of this link stays suspended until
    // answerLastDialog() adds a result and finishes it.
    promise->start();
    dialogs.push_back({params, promise});
    return promise->future();
  }
  // Works like the dialog above, but keeps just the promise. Tests see that a prompt appeared by
  // the size of duplicates, then answer true to download again or false to skip.
  QFuture<bool> confirmDuplicateDownload(const DuplicateDownloadConflict&) override {
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    duplicates.push_back({promise});
    return promise->future();
  }
  void openPreparing() override {
    // The counter keeps rising while the flag follows the present state, so a test can tell "was
    // opened once and is closed again" from "was never opened".
    ++preparingOpened;
    preparingShown = true;
  }
  void closePreparing() override { preparingShown = false; }
  void showNotice(const QString& message, KestrinNoticeType type) override {
    notices.push_back({message, type});
  }
  int windowWidth() const override { return width; }

  bool hasNotice(const QString& message) const {
    for (const auto& n : notices)
      if (n.first == message) return true;
    return false;
  }

  // Entries are appended and not removed, so size() is the running number of dialogs and waiting
  // for it to grow means waiting for a new one. Appending may move the entries: a reference to
  // back().params must not be used after the next dialog opens.
  std::vector<Dialog> dialogs;
  std::vector<Duplicate> duplicates;
  std::vector<std::pair<QString, KestrinNoticeType>> notices;
  int preparingOpened = 0;
  bool preparingShown = false;
  int width = 1280;
};

// Records every link it is offered and gives the same scripted answer at once. With takes left
// false it declines, and the listener has to find another place for the link.
class ScriptedYoutube final : public YoutubeDownloadHandler {
 public:
  QFuture<bool> maybeHandleYoutubeDownload(const QString& link) override {
    asked << link;
    return ready(takes);
  }
  QStringList asked;
  bool takes = false;
};

// Reports an attempt by a named provider for hoster.test but fills in no result, which stands for
// a host that could not be unlocked. Links to other hosts get a default resolution, as if no
// attempt was made.
class ScriptedDebrid final : public DebridResolver {
 public:
  QFuture<DebridResolution> resolve(const QString& link) override {
    DebridResolution r;
    if (QUrl(link).host() == QLatin1String("hoster.test")) {
      r.attempted = true;
      r.providerName = QStringLiteral("Real-Debrid");
    }
    return ready(r);
  }
};

struct AddCall {
  DownloadMetadata metadata;
  AddDownloadOptions options;
};

// What the next calls of addMetadata do. Each call takes one entry from the front of outcomes, and
// an empty queue means added, so a test scripts just the calls that should go differently.
enum class AddOutcome { added, duplicate, fails };

// Joins a listener to scripted services and to the host's end of the channels. The usual course is
// to set the script fields, call startReady(), send links, answer dialogs, and then check what ui,
// adds, shell and log recorded.
class Listener : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // without its directory.
    ASSERT_TRUE(dir.isValid());
    preferences =
        std::make_unique<JsonFilePreferencesStore>(dir.filePath(QStringLiteral("preferences.json")));
    log = std::make_unique<DiagnosticLogController>(*preferences, clock);
    settings = AppSettings::defaults().copyWith(
        {.defaultDownloadDirectory = dir.filePath(QStringLiteral("Downloads"))});

    // The host's side has to be in place before the listener starts, since the listener asks for
    // initialUrl and pendingHandoffs itself. Both replies read the fixture's fields at the time of
    // the call, so a test can change them midway. An unset initialUrl is answered with a null
    // value.
    hostLinks.setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodReply reply) {
      hostCalls << QString::fromStdString(call.method);
      if (call.method == "initialUrl") {
        reply.success(initialUrl ? channels::Value(initialUrl->toStdString()) : channels::Value());
      } else if (call.method == "pendingHandoffs") {
        reply.success(pendingHandoffs);
      } else {
        reply.notImplemented();
      }
    });
    hostWindow.setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodReply reply) {
      // Other window methods are answered with success too, but are not counted, so windowRequests
      // measures requests for focus and nothing else.
      if (call.method == "showAndFocus") ++windowRequests;
      reply.success();
    });
  }
  // The listener goes first, while the window, shell and messenger its services point to still
  // exist. Tests may end with a dialog open, so its handling can still be under way here.
  void TearDown() override { listener.reset(); }

  // Builds the services from pointers to fixture members and lambdas that capture the fixture, so
  // they are valid just as long as the fixture. A test that needs another value changes the
  // returned struct before passing it to startListener().
  IncomingDownloadLinkListener::Services services() {
    return {
        .ui = &ui,
        .endpoint = &messenger.app(),
        .shell = &shell,
        .addMetadata = [this](const DownloadMetadata& metadata,
                              const AddDownloadOptions& options) -> QFuture<void> {
          // Recorded before the outcome is chosen, so adds counts attempts, including those that
          // end in a conflict or an error.
          adds.push_back({metadata, options});
          const AddOutcome outcome = outcomes.empty() ? AddOutcome::added : outcomes.front();
          if (!outcomes.empty()) outcomes.pop_front();
          QPromise<void> promise;
          promise.start();
          if (outcome == AddOutcome::duplicate) {
            // Errors travel inside the future rather than being thrown from the call, so the
            // listener meets them where it waits for the result. The finish() below is needed in
            // every case, failures included, for the future to count as finished.
            promise.setException(std::make_exception_ptr(
                DuplicateDownloadConflict(metadata, dir.filePath("Downloads/x"), std::nullopt, true, true)));
          } else if (outcome == AddOutcome::fails) {
            promise.setException(std::make_exception_ptr(std::runtime_error("disk full")));
          }
          promise.finish();
          return promise.future();
        },
        .detectedVideos = &detected,
        .diagnosticLog = log.get(),
        .settings = [this] { return settings; },
        .l10n = [] { return AppL10n(L10nLanguage::en); },
        .debrid = [this] { return std::static_pointer_cast<DebridResolver>(debrid); },
        .youtube = youtube,
        .directories = nullptr,
        .clientFactory = {},
        .markConnected = [this] { ++connectedMarks; },
        .showAndFocus = {},
        .handoffPort = 0,
        .serverLimits = {},
        .probeTimeout = std::chrono::milliseconds(400),
        .clock = &clock,
    };
  }
  // The signal is connected before start(), so no finished link can be missed. Each one goes into
  // finished, and the helpers below wait on the length of that list.
  void startListener(IncomingDownloadLinkListener::Services s) {
    listener = std::make_unique<IncomingDownloadLinkListener>(std::move(s));
    QObject::connect(listener.get(), &IncomingDownloadLinkListener::incomingLinkFinished,
                     [this](const QString& link) { finished << link; });
    listener->start();
  }
  // For tests that don't care about the start: the first frame is reported at once, so links are
  // handled as soon as they arrive.
  void startReady() {
    startListener(services());
    listener->firstFrameDrawn();
  }
  // Queues the link as the shell's writers do and waits until its handling has ended.
  void send(const QString& link) {
    // Read before the link is added, so handling that ends at once still counts as growth. This
    // helper suits links that need no answer, including dropped copies, which are reported as
    // finished too. With a dialog open the wait would fail.
    const qsizetype before = finished.size();
    shell.incomingLinkInbox().add(link);
    ASSERT_TRUE(processUntil([&] { return finished.size() > before; })) << text(link);
  }
  void sendAndWaitForDialog(const QString& link) {
    // Returns with the link still in progress. Links are handled one at a time, so the dialog has
    // to be answered before a later link can be expected to move.
    const std::size_t before = ui.dialogs.size();
    shell.incomingLinkInbox().add(link);
    ASSERT_TRUE(processUntil([&] { return ui.dialogs.size() > before; })) << "no dialog for " << text(link);
  }
  void answerLastDialog(bool accept) {
    ASSERT_FALSE(ui.dialogs.empty());
    auto& d = ui.dialogs.back();
    // Accepting sends back the suggested directory and name unchanged plus a fixed tag, which
    // later checks look for in the add options and the log. Refusing sends an empty optional,
    // which is still a result and not a cancelled future.
    if (accept) {
      DownloadRequestSelection selection;
      selection.destinationDirectory = d.params.defaultDirectory;
      selection.fileName = d.params.fileName;
      selection.tag = QStringLiteral("Programs");
      d.answer->addResult(selection);
    } else {
      d.answer->addResult(std::nullopt);
    }
    d.answer->finish();
  }
  // Answers the dialog and waits until the link's handling has ended.
  void answerAndFinish(bool accept) {
    // The count is taken before the answer, because giving the answer may already let the handling
    // run to its end.
    const qsizetype before = finished.size();
    answerLastDialog(accept);
    ASSERT_TRUE(processUntil([&] { return finished.size() > before; }));
  }
  QString url(const char* path) const { return QString::fromStdString(http.url(path)); }
  // Filters by source so that a test can count the entries of one operation without being
  // disturbed by others. It returns copies, so they have to be fetched again after more is logged.
  std::vector<DiagnosticLogEntry> logEntries(const QString& source) const {
    std::vector<DiagnosticLogEntry> found;
    for (const auto& e : log->state())
      if (e.source == source) found.push_back(e);
    return found;
  }

  QTemporaryDir dir;
  // Shared by the log and the listener. Tests move it with advance(), so they can cross the dedupe
  // window without waiting in real time.
  ManualClock clock;
  std::unique_ptr<JsonFilePreferencesStore> preferences;
  std::unique_ptr<DiagnosticLogController> log;
  AppSettings settings;
  channels::Messenger messenger;
  channels::MethodChannel hostLinks{messenger.host(), IncomingDownloadLinkListener::kChannelName};
  channels::MethodChannel hostWindow{messenger.host(), "pellmoor/window_control"};
  std::optional<QString> initialUrl;
  // Empty by default, so the fetch at the start brings no links unless the test puts some here
  // first.
  channels::Value pendingHandoffs = channels::Value::array();
  QStringList hostCalls;
  int windowRequests = 0;
  int connectedMarks = 0;
  ShellState shell;
  DetectedVideoCandidatesController detected;
  ScriptedUi ui;
  std::shared_ptr<ScriptedYoutube> youtube = std::make_shared<ScriptedYoutube>();
  std::shared_ptr<ScriptedDebrid> debrid = std::make_shared<ScriptedDebrid>();
  std::vector<AddCall> adds;
  std::deque<AddOutcome> outcomes;
  QStringList finished;
  kestrin::testing::TestHttpServer http;
  // Declared last and therefore destroyed first, which keeps the order right even without
  // TearDown.
  std::unique_ptr<IncomingDownloadLinkListener> listener;
};

// --- the queue ----------------------------------------------------------------------------------

TEST_F(Listener, WaitsForTheFirstFrameThenHandlesLinksOneAtATimeInArrivalOrder) {
  for (const char* path : {"/a.bin", "/b.bin", "/c.bin", "/d.bin"}) http.add_generated(path, 1000);
  initialUrl = url("/c.bin");
  // One usable hand-off among two bad entries: an unknown type and a bare number. The batch must
  // yield d.bin alone, and the bad entries must not stop it.
  pendingHandoffs = channels::Value::array({channels::Value{{"type", "file"}, {"url", http.url("/d.bin")}},
                                            channels::Value{{"type", "weird"}}, 7});
  startListener(services());

  // Two real links with a blank one between them. The blank must neither ask for the window nor
  // become a link: two requests are expected here, and exactly four links finish at the end.
  shell.incomingLinkInbox().add(url("/a.bin"));
  shell.incomingLinkInbox().add(QStringLiteral("   "));
  shell.incomingLinkInbox().add(url("/b.bin"));
  // Each arrival asks for the window at once, before anything is handled.
  ASSERT_TRUE(processUntil([&] { return windowRequests == 2; }));
  EXPECT_TRUE(ui.dialogs.empty());
  EXPECT_EQ(http.request_count(), 0u);
  // Even the question to the host waits for the first frame, which is why its links queue up
  // behind a.bin and b.bin.
  EXPECT_FALSE(hostCalls.contains(QStringLiteral("initialUrl")));

  listener->firstFrameDrawn();
  QStringList shown;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(processUntil([&] { return ui.dialogs.size() == static_cast<std::size_t>(i + 1); })) << i;
    shown << ui.dialogs.back().params.fileName;
    // Nothing behind the open dialog has been touched yet.
    for (int later = i + 1; later < 4; ++later) {
      // Builds the paths still waiting in the queue: with dialog 0 open, later runs from 1 to 3
      // and gives /b.bin, /c.bin and /d.bin. A request for one of them would mean that the
      // listener works ahead.
      const std::string path = "/" + std::string(1, static_cast<char>('a' + later)) + ".bin";
      EXPECT_TRUE(http.requests_for(path).empty()) << path << " probed while " << i << " was open";
    }
    answerLastDialog(false);
  }
  EXPECT_EQ(shown, (QStringList{"a.bin", "b.bin", "c.bin", "d.bin"}));
  EXPECT_EQ(connectedMarks, 1);
  // Two requests from the links added before the first frame and two from the host's links.
  EXPECT_EQ(windowRequests, 4);
  ASSERT_TRUE(processUntil([&] { return finished.size() == 4 && !listener->isDraining(); }));
  EXPECT_EQ(ui.dialogs.size(), 4u);
}

TEST_F(Listener, ACopyWithinTheWindowIsDroppedWhateverTheUserChoseAndLaterTheLinkComesBack) {
  using namespace std::chrono_literals;
  http.add_generated("/file.bin", 1000);
  startReady();
  // One click through two channels: the copy is dropped, also when the first was cancelled.
  sendAndWaitForDialog(url("/file.bin"));
  answerAndFinish(false);
  send(url("/file.bin"));
  EXPECT_EQ(ui.dialogs.size(), 1u);

  // Exactly one window later the link is accepted again, so the limit itself already lies outside
  // the window. The copy dropped just before didn't change that.
  clock.advance(IncomingDownloadLinkListener::kDedupeWindow);
  sendAndWaitForDialog(url("/file.bin"));
  answerAndFinish(true);
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].options.tag, QStringLiteral("Programs"));
  EXPECT_TRUE(ui.hasNotice(QStringLiteral("Added file.bin to the queue")));
  // At 29 seconds the copy is still dropped, and one second later the link opens a dialog. This
  // also shows that a dropped copy doesn't renew the window: if it did, just one second would have
  // passed by then.
  clock.advance(29s);
  send(url("/file.bin"));
  EXPECT_EQ(ui.dialogs.size(), 2u);

  // Clicked again later: the dialog, then the duplicate prompt for the file that exists.
  clock.advance(1s);
  outcomes = {AddOutcome::duplicate};
  sendAndWaitForDialog(url("/file.bin"));
  answerLastDialog(true);
  ASSERT_TRUE(processUntil([&] { return ui.duplicates.size() == 1; }));
  ui.duplicates.back().answer->addResult(false);
  ui.duplicates.back().answer->finish();
  ASSERT_TRUE(processUntil([&] { return !listener->isDraining(); }));
  // One add from the accepted dialog and one that met the conflict. Refusing the prompt leads to
  // no third attempt.
  EXPECT_EQ(adds.size(), 2u);
}

TEST_F(Listener, ACopyThatArrivedWhileTheFirstWaitedIsDroppedHoweverLongTheDialogTook) {
  http.add_generated("/file.bin", 1000);
  startReady();
  sendAndWaitForDialog(url("/file.bin"));
  listener->enqueueIncomingLink(url("/file.bin"));
  // Far longer than the window, but the copy was already queued when the time passed, so the time
  // the user spends on the first dialog must not turn it into a new link.
  clock.advance(std::chrono::minutes(5));
  answerAndFinish(false);
  ASSERT_TRUE(processUntil([&] { return finished.size() == 2; }));
  EXPECT_EQ(ui.dialogs.size(), 1u);
}

TEST_F(Listener, TheTakenKeysHoldOnlyTheLinksOfTheWindow) {
  startReady();
  // Each number is padded with zeros to 40 digits, which gives 20 different magnets. The clock
  // stands still, so all of them fall within one window and all their keys are kept.
  for (int i = 0; i < 20; ++i)
    send(QStringLiteral("magnet:?xt=urn:btih:%1").arg(i, 40, 10, QLatin1Char('0')));
  EXPECT_EQ(listener->takenKeys(), 20);
  clock.advance(IncomingDownloadLinkListener::kDedupeWindow);
  // The old keys go when another link is handled after the window: 20 expire, the new one is
  // added, and 1 remains. Without this the set would grow for as long as the app runs.
  send(QStringLiteral("magnet:?xt=urn:btih:%1").arg(99, 40, 10, QLatin1Char('0')));
  EXPECT_EQ(listener->takenKeys(), 1);
}

// --- where links go -----------------------------------------------------------------------------

TEST_F(Listener, TorrentsVideoPagesAndDetectedMediaGoToTheirPlacesWithoutAProbe) {
  startReady();
  const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567");
  send(magnet);
  EXPECT_EQ(shell.torrentIncomingLink().state(), magnet);

  // The address inside the hand-off is percent-encoded, and the shell must receive it decoded and
  // without the wrapper.
  send(QStringLiteral("pellmoor://torrent?url=https%3A%2F%2Ft.test%2Fa.torrent"));
  EXPECT_EQ(shell.torrentIncomingLink().state(), QStringLiteral("https://t.test/a.torrent"));

  send(QStringLiteral("https://www.youtube.com/watch?v=abc"));
  EXPECT_EQ(shell.videoScreenIncomingUrl().state(), QStringLiteral("https://www.youtube.com/watch?v=abc"));

  send(QStringLiteral("pellmoor://media?videoUrl=https%3A%2F%2Fv.test%2Fv.mp4&title=Talk"));
  send(QStringLiteral("pellmoor://hls?url=https%3A%2F%2Fcdn.test%2Fshow.m3u8"));
  EXPECT_EQ(detected.state().size(), 2u);
  int detectedNotices = 0;
  for (const auto& [message, type] : ui.notices) {
    EXPECT_EQ(text(message), "Detected video added to the Video tab.");
    EXPECT_EQ(type, KestrinNoticeType::success);
    ++detectedNotices;
  }
  EXPECT_EQ(detectedNotices, 2);

  // None of them took a probe, a dialog or the YouTube flow's time (media and HLS are offered
  // to the flow first, which declines them).
  EXPECT_EQ(ui.preparingOpened, 0);
  EXPECT_TRUE(ui.dialogs.empty());
  // The media and HLS links alone. The YouTube page went straight to the video screen and was not
  // offered to this handler.
  EXPECT_EQ(youtube->asked.size(), 2);

  // Handed over once: the same magnet again at once is not handed over a second time; later it is.
  shell.torrentIncomingLink().take();
  send(magnet);
  EXPECT_FALSE(shell.torrentIncomingLink().state());
  clock.advance(IncomingDownloadLinkListener::kDedupeWindow);
  send(magnet);
  EXPECT_EQ(shell.torrentIncomingLink().state(), magnet);
}

TEST_F(Listener, AYtdlpHandOffForAVideoSiteOpensTheDialogWithItsFallbackName) {
  startReady();
  sendAndWaitForDialog(
      QStringLiteral("pellmoor://"
                     "ytdlp?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Dabc&format=bv&title=Talk&quality="
                     "720p&bytes=5000"));
  const DownloadRequestDialogParams& params = ui.dialogs.back().params;
  // The name is put together from the title, the quality and an extension: "Talk", "720p" and
  // .mp4. The size comes from the bytes parameter, so the dialog can open without asking the site.
  EXPECT_EQ(text(params.fileName), "Talk - 720p.mp4");
  EXPECT_EQ(params.totalBytes, 5000);
  EXPECT_FALSE(params.allowConnectionChoice);
  // The inner address is a video site's, which as a plain link would go to the video screen. The
  // ytdlp form of the hand-off takes precedence over that rule.
  EXPECT_FALSE(shell.videoScreenIncomingUrl().state());
  EXPECT_TRUE(youtube->asked.isEmpty());
  answerAndFinish(true);
  ASSERT_EQ(adds.size(), 1u);
  EXPECT_EQ(adds[0].metadata.kind, DownloadKind::ytdlp);
}

TEST_F(Listener, ALinkTheYoutubeFlowTookComesBackAfterTheWindow) {
  youtube->takes = true;
  startReady();
  send(QStringLiteral("https://example.test/watch"));
  // Dropped before the handler is asked, so the count stays at one. A link that another flow took
  // is remembered like one that went through a dialog.
  send(QStringLiteral("https://example.test/watch"));
  EXPECT_EQ(youtube->asked.size(), 1);
  clock.advance(IncomingDownloadLinkListener::kDedupeWindow);
  send(QStringLiteral("https://example.test/watch"));
  EXPECT_EQ(youtube->asked.size(), 2);
  EXPECT_TRUE(ui.dialogs.empty());
}

struct SiteCase {
  const char* url;
  bool videoSite;
};

TEST(VideoSites, MatchTheHostOrADotSuffixOnly) {
  // The comparison ignores case and accepts subdomains. notyoutube.com ends with the same letters
  // but lacks the dot before them, and a site named in the query doesn't count, since the host
  // alone is compared.
  for (const SiteCase& c :
       {SiteCase{"https://YouTube.com/watch?v=1", true}, SiteCase{"https://m.vimeo.com/1", true},
        SiteCase{"https://youtu.be/x", true}, SiteCase{"https://notyoutube.com/x", false},
        SiteCase{"https://h.test/?next=youtube.com", false}, SiteCase{"not a url", false},
        SiteCase{"https://www.twitch.tv/c", true}}) {
    EXPECT_EQ(isVideoSiteUrl(QString::fromLatin1(c.url)), c.videoSite) << c.url;
  }
}

// --- the probe ----------------------------------------------------------------------------------

TEST_F(Listener, AProbedFileOpensTheDialogWithWhatTheServerSaid) {
  kestrin::testing::Resource report;
  report.content = kestrin::testing::Content::generated(123456, 3);
  // The path /get says nothing useful about the file, so the expected name can have come from this
  // header alone.
  report.content_disposition = "attachment; filename=\"Quarterly report.pdf\"";
  report.content_type = "application/pdf";
  http.add("/get", report);
  settings = settings.copyWith({.compactDownloadsUi = true, .autoExtractArchives = true});
  // One pixel below the limit. The setting asks for the compact dialog, yet the width overrules
  // it; at 760 further down the same setting takes effect.
  ui.width = 759;
  startReady();

  sendAndWaitForDialog(url("/get?id=7"));
  // The preparing view was opened once for the probe and must be gone by the time the dialog
  // shows, so the two don't overlap.
  EXPECT_FALSE(ui.preparingShown);
  EXPECT_EQ(ui.preparingOpened, 1);
  const DownloadRequestDialogParams& params = ui.dialogs.back().params;
  EXPECT_EQ(text(params.fileName), "Quarterly report.pdf");
  EXPECT_EQ(params.totalBytes, 123456);
  EXPECT_TRUE(params.supportsResume);
  EXPECT_TRUE(params.allowConnectionChoice);
  EXPECT_FALSE(params.initialPreferredConnectionCount);
  EXPECT_TRUE(params.initialAutoExtract);
  EXPECT_FALSE(params.compact) << "a window under 760 pixels has no room for the compact dialog";
  EXPECT_EQ(text(params.defaultDirectory), text(dir.filePath(QStringLiteral("Downloads"))));
  EXPECT_TRUE(params.temporaryDirectory.endsWith(QStringLiteral("Kestrin/Temp")));
  answerAndFinish(true);
  EXPECT_TRUE(ui.hasNotice(QStringLiteral("Added Quarterly report.pdf to the queue")));

  ui.width = 760;
  http.add("/other", report);
  sendAndWaitForDialog(url("/other"));
  EXPECT_TRUE(ui.dialogs.back().params.compact);
}

TEST_F(Listener, AProbeThatTimesOutGoesOnWithTheFallbackOfUnknownSize) {
  kestrin::testing::Resource slow;
  slow.content = kestrin::testing::Content::generated(1000);
  // Much longer than the 400 ms probe timeout in services(), so the probe gives up before any
  // header arrives. The name then comes from the path, and a size of 0 stands for unknown, which
  // the notice spells out.
  slow.delay_before_headers = std::chrono::milliseconds(3000);
  http.add("/slow/archive.zip", slow);
  startReady();
  sendAndWaitForDialog(url("/slow/archive.zip"));
  const DownloadRequestDialogParams& params = ui.dialogs.back().params;
  EXPECT_EQ(text(params.fileName), "archive.zip");
  EXPECT_EQ(params.totalBytes, 0);
  EXPECT_TRUE(params.supportsResume);
  EXPECT_TRUE(params.isArchive);
  answerAndFinish(true);
  EXPECT_TRUE(ui.hasNotice(QStringLiteral("Added archive.zip to the queue (unknown size)")))
      << (ui.notices.empty() ? std::string() : text(ui.notices.back().first));
}

TEST_F(Listener, AnHtmlPageWithoutHintsEndsWithAnErrorAndItsCopyIsDropped) {
  http.add_html("/page", "<html><body>hello</body></html>");
  startReady();
  send(url("/page"));
  EXPECT_TRUE(ui.dialogs.empty());
  ASSERT_FALSE(ui.notices.empty());
  EXPECT_TRUE(ui.notices.back().first.startsWith(QStringLiteral("Cannot add download: ")))
      << text(ui.notices.back().first);
  EXPECT_EQ(ui.notices.back().second, KestrinNoticeType::error);
  EXPECT_FALSE(ui.preparingShown);

  // A probe may take more than one request, so the count is compared with the earlier one and not
  // with a fixed number. The copy is dropped although the first attempt ended in an error.
  const std::size_t probes = http.requests_for("/page").size();
  send(url("/page"));
  EXPECT_EQ(http.requests_for("/page").size(), probes);

  // With a referer the sender told enough to go on with the fallback.
  sendAndWaitForDialog(QStringLiteral("pellmoor://download?url=") +
                       QString::fromLatin1(QUrl::toPercentEncoding(url("/page?x=1"))) +
                       QStringLiteral("&referer=https%3A%2F%2Fr.test%2F"));
  EXPECT_EQ(text(ui.dialogs.back().params.url), text(url("/page?x=1")));
  EXPECT_EQ(ui.dialogs.back().params.totalBytes, 0);
}

TEST_F(Listener, ADebridHostThatCouldNotBeUnlockedWarnsOnceForOneClick) {
  startReady();
  send(QStringLiteral("https://hoster.test/file/abc"));
  ASSERT_EQ(ui.notices.size(), 1u);
  EXPECT_EQ(ui.notices[0].second, KestrinNoticeType::warning);
  // The link ends with the warning, without a probe of the hoster's page.
  EXPECT_EQ(ui.preparingOpened, 0);
  send(QStringLiteral("https://hoster.test/file/abc"));
  EXPECT_EQ(ui.notices.size(), 1u);
}

TEST_F(Listener, TheProbeGoesThroughTheUsersProxy) {
  // The test server plays the proxy. The .invalid domain is reserved and doesn't resolve, so a
  // direct connection could not reach it.
  settings = settings.copyWith({.proxyEnabled = true, .proxyUrl = QString::fromStdString(http.base_url())});
  startReady();
  sendAndWaitForDialog(QStringLiteral("http://files.invalid/through/proxy.bin"));
  bool viaProxy = false;
  for (const auto& r : http.requests())
    viaProxy = viaProxy || r.target.find("files.invalid") != std::string::npos;
  EXPECT_TRUE(viaProxy) << "the probe did not reach the proxy";
}

// --- adding, duplicates and failures ------------------------------------------------------------

TEST_F(Listener, ADuplicateIsRestartedWhenTheUserAsksAndSkippedWhenNot) {
  http.add_generated("/dup.bin", 1000);
  http.add_generated("/skip.bin", 1000);
  startReady();

  // The first add meets the conflict, and the second, made after the user agrees, succeeds. It
  // must carry redownload, or it would ask again, and it keeps the tag chosen in the dialog.
  outcomes = {AddOutcome::duplicate, AddOutcome::added};
  sendAndWaitForDialog(url("/dup.bin"));
  answerLastDialog(true);
  ASSERT_TRUE(processUntil([&] { return ui.duplicates.size() == 1; }));
  ui.duplicates.back().answer->addResult(true);
  ui.duplicates.back().answer->finish();
  ASSERT_TRUE(processUntil([&] { return ui.hasNotice(QStringLiteral("Restarted from the beginning")); }));
  ASSERT_EQ(adds.size(), 2u);
  EXPECT_EQ(adds[0].options.duplicateAction, DuplicateDownloadAction::ask);
  EXPECT_EQ(adds[1].options.duplicateAction, DuplicateDownloadAction::redownload);
  EXPECT_EQ(adds[1].options.tag, QStringLiteral("Programs"));

  outcomes = {AddOutcome::duplicate};
  sendAndWaitForDialog(url("/skip.bin"));
  answerLastDialog(true);
  ASSERT_TRUE(processUntil([&] { return ui.duplicates.size() == 2; }));
  ui.duplicates.back().answer->addResult(false);
  ui.duplicates.back().answer->finish();
  ASSERT_TRUE(processUntil([&] { return finished.size() == 2; }));
  // Two adds for the first link and one for the skipped link, which isn't tried again.
  EXPECT_EQ(adds.size(), 3u);

  // Both count as dealt with.
  send(url("/dup.bin"));
  send(url("/skip.bin"));
  EXPECT_EQ(ui.dialogs.size(), 2u);
}

TEST_F(Listener, FailedAddsAreLoggedWithoutTheLinksQuery) {
  http.add_generated("/secret.bin", 1000);
  startReady();
  const QString link = url("/secret.bin?token=hunter2");

  outcomes = {AddOutcome::fails};
  sendAndWaitForDialog(link);
  answerAndFinish(true);
  // Builds the expected texts from the same translations the listener uses, so a change of wording
  // doesn't break the test.
  const AppL10n en(L10nLanguage::en);
  EXPECT_TRUE(ui.hasNotice(en.cannotAddDownload(en.downloadErrorGeneric())))
      << (ui.notices.empty() ? std::string() : text(ui.notices.back().first));
  auto entries = logEntries(QStringLiteral("Incoming link add download"));
  ASSERT_EQ(entries.size(), 1u);
  // The log keeps the address up to the question mark, which shows that a query was there, while
  // the token after it must not appear.
  EXPECT_TRUE(entries[0].message.contains(QStringLiteral("url=") + url("/secret.bin") + QLatin1Char('?')))
      << text(entries[0].message);
  EXPECT_TRUE(entries[0].message.contains(QStringLiteral(" | tag=Programs"))) << text(entries[0].message);
  EXPECT_FALSE(entries[0].message.contains(QStringLiteral("hunter2")));

  // Now the second step fails: the first add conflicts, the user agrees, and the new download
  // breaks. This has its own notice and its own log source, apart from those of a plain add.
  outcomes = {AddOutcome::duplicate, AddOutcome::fails};
  clock.advance(IncomingDownloadLinkListener::kDedupeWindow);
  sendAndWaitForDialog(link);
  answerLastDialog(true);
  ASSERT_TRUE(processUntil([&] { return ui.duplicates.size() == 1; }));
  ui.duplicates.back().answer->addResult(true);
  ui.duplicates.back().answer->finish();
  ASSERT_TRUE(processUntil([&] { return finished.size() == 2; }));
  EXPECT_TRUE(ui.hasNotice(en.redownloadFailed(en.downloadErrorGeneric())));
  entries = logEntries(QStringLiteral("Incoming link redownload"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].message.contains(QStringLiteral("hunter2")));

  // A link whose adds failed is not locked out for good: once the window has passed, it opens a
  // dialog again.
  clock.advance(IncomingDownloadLinkListener::kDedupeWindow);
  sendAndWaitForDialog(link);
  EXPECT_EQ(ui.dialogs.size(), 3u);
}

TEST(IncomingLogContext, KeepsSchemeHostAndPathOnly) {
  // The user info is removed, the query and fragment shrink to "?…", and the tag is trimmed. The
  // second case has no query, so it gets no mark, and a blank tag leaves out its whole part.
  EXPECT_EQ(
      text(incomingAddDownloadLogContext(QStringLiteral("https://user:pw@h.test/a/b.bin?sig=1#frag"),
                                         QStringLiteral("/home/u/Downloads"), QStringLiteral("  Music "))),
      "url=https://h.test/a/b.bin?… | destination=/home/u/Downloads | tag=Music");
  EXPECT_EQ(text(incomingAddDownloadLogContext(QStringLiteral("https://h.test/a.bin"), QStringLiteral("/d"),
                                               QString(" "))),
            "url=https://h.test/a.bin | destination=/d");
}

// --- the host, the server and the life of the listener ------------------------------------------

TEST_F(Listener, AHeldPortIsLoggedOnceAndTheListenerWorksOn) {
  // Held by this test, or already by someone else: either way the listener cannot have it.
  QTcpServer holder;
  // The result of listen() doesn't matter: if it fails because the port is taken, the listener
  // can't bind it either.
  holder.listen(QHostAddress(QHostAddress::LocalHost), LocalHandoffServer::kDefaultPort);
  http.add_generated("/after.bin", 10);
  IncomingDownloadLinkListener::Services s = services();
  // The other tests use port 0, where the system picks a free one. A conflict needs the fixed
  // port.
  s.handoffPort = LocalHandoffServer::kDefaultPort;
  startListener(std::move(s));
  listener->firstFrameDrawn();

  EXPECT_FALSE(listener->server().isRunning());
  const auto entries = logEntries(QStringLiteral("Local handoff server start"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].message.contains(QStringLiteral("port=17395"))) << text(entries[0].message);
  // The whole log holds one entry, so the failure is neither repeated nor followed by others.
  EXPECT_EQ(log->state().size(), 1u);
  sendAndWaitForDialog(url("/after.bin"));
}

TEST_F(Listener, TheHostsLinksArriveOverTheChannelAndUnknownMethodsAreRefused) {
  http.add_generated("/opened.bin", 10);
  http.add_generated("/queued.bin", 10);
  startReady();
  auto opening = hostLinks.invokeMethod("openUrl", http.url("/opened.bin"));
  ASSERT_TRUE(processUntil([&] { return ui.dialogs.size() == 1; }));
  EXPECT_EQ(text(ui.dialogs.back().params.fileName), "opened.bin");
  // The host gets its reply while the dialog is still open, so it doesn't have to wait for the
  // user's decision.
  EXPECT_TRUE(opening.isFinished());

  // The host says the shared queue holds hand-offs: the app fetches and queues them.
  answerLastDialog(false);
  // Set before the call below, because handoffsAvailable carries no links itself; it makes the app
  // ask for pendingHandoffs. That is the second fetch, after the one at the start.
  pendingHandoffs =
      channels::Value::array({channels::Value{{"type", "file"}, {"url", http.url("/queued.bin")}}});
  auto available = hostLinks.invokeMethod("handoffsAvailable");
  ASSERT_TRUE(processUntil([&] { return ui.dialogs.size() == 2; }));
  EXPECT_EQ(text(ui.dialogs.back().params.url), http.url("/queued.bin"));
  EXPECT_EQ(connectedMarks, 1);
  EXPECT_EQ(hostCalls.count(QStringLiteral("pendingHandoffs")), 2);

  auto unknown = hostLinks.invokeMethod("bogus");
  // The event loop has to run until the reply is in. After that waitForFinished() returns at once
  // and throws the error stored in the future.
  ASSERT_TRUE(testing_support::awaitFinished(unknown));
  try {
    unknown.waitForFinished();
    FAIL() << "an unknown method was answered";
  } catch (const channels::MissingPluginError& e) {
    EXPECT_EQ(e.reason(), "Unknown method bogus");
  }
}

TEST_F(Listener, AHandOffPostedToTheServerIsQueuedAndMarksTheExtensionConnected) {
  http.add_generated("/posted.bin", 10);
  startReady();
  // The services ask for port 0, so the real port is known once the server is listening.
  const quint16 port = listener->server().port();
  QTcpSocket client;
  client.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
  ASSERT_TRUE(processUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
  const QByteArray body =
      QByteArray(R"({"type":"file","url":")") + QByteArray::fromStdString(http.url("/posted.bin")) + "\"}";
  // A request written by hand, as a browser extension would send it. Content-Length must be the
  // exact byte count of the body, so it is taken from the finished body.
  client.write("POST /download HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
               "\r\nOrigin: chrome-extension://abc\r\nContent-Type: application/json\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(processUntil([&] { return ui.dialogs.size() == 1; }));
  EXPECT_EQ(text(ui.dialogs.back().params.fileName), "posted.bin");
  EXPECT_EQ(connectedMarks, 1);
}

TEST_F(Listener, AfterStopNothingArrivesAndTheServerIsDown) {
  startReady();
  ASSERT_TRUE(listener->server().isRunning());
  listener->stop();
  EXPECT_FALSE(listener->server().isRunning());
  EXPECT_FALSE(shell.incomingLinkInbox().hasListener());
  // The host's call still completes, so the host isn't left waiting, but it must neither ask for
  // the window nor open a dialog.
  auto opening = hostLinks.invokeMethod("openUrl", "https://h.test/y");
  ASSERT_TRUE(testing_support::awaitFinished(opening));
  EXPECT_EQ(windowRequests, 0);
  EXPECT_TRUE(ui.dialogs.empty());
}

}  // namespace
}  // namespace kestrin
