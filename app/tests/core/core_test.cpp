/*
 * Checks the core building blocks (clocks, state notifiers, parsed-link keeping, background
 * freeing) and how the app's services start on a supplied platform. A platform is filled with test
 * doubles and seeded first, then moved into the services, and start() sets off loading that
 * finishes while events are processed. Tests therefore alternate between changing something and
 * running the event loop until a condition holds, with time limits so that a missing event fails a
 * test rather than hanging it. Doubles report through shared vectors that the test keeps, since
 * the doubles themselves are moved out of its reach.
 */
#include "app/app_services.h"
#include "core/clock.h"
#include "core/freed_elsewhere.h"
#include "core/parsed_url.h"
#include "core/state_notifier.h"

#include <kestrin/testing/qt_await.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPromise>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace kestrin;
using namespace std::chrono_literals;

namespace {

// QCoreApplication keeps referring to argc and argv after construction, so these are statics that
// live as long as the application object does.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "app_core_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}
// Building the application during static initialisation means it exists before main starts a test;
// timers, event loops and queued calls need it.
[[maybe_unused]] QCoreApplication& kApp = app();

// Counts up from 0 and publishes each step, so the numbers a listener has collected show exactly
// which notifications reached it.
class Counter : public StateNotifier<int> {
 public:
  Counter() : StateNotifier(0) {}
  void bump() { setState(state() + 1); }
};

// A platform of test doubles in dir: files there, a manual clock, a keyring in memory.
Platform platformIn(const QTemporaryDir& dir) {
  // The caller keeps dir for as long as the services run, because the temporary folder is deleted
  // with it. The folders are set first, as the preferences file's path comes from them.
  Platform platform;
  platform.folders = AppFolders::under(dir.path());
  platform.clock = std::make_unique<ManualClock>();
  platform.preferences = std::make_unique<JsonFilePreferencesStore>(platform.folders.preferencesFile());
  platform.secureStore = std::make_unique<InMemorySecureStore>();
  platform.startup = std::make_unique<WindowsStartupService>();
  return platform;
}

}  // namespace

TEST(ManualClock, FiresDueTimersInOrderAndHonoursCancellation) {
  ManualClock clock(QDateTime(QDate(2026, 1, 1), QTime(12, 0)));
  std::vector<std::string> fired;
  // Each handle is kept in a variable because a timer is cancelled when its handle is destroyed.
  // This one is due at 5000 ms but is cancelled at 1000 ms, so its text never shows up.
  auto late =
      clock.callAfter(5000ms, [&] { fired.push_back("late@" + clock.now().toString("ss").toStdString()); });
  auto early = clock.callAfter(1000ms, [&] { fired.push_back("early"); });
  auto tie = clock.callAfter(1000ms, [&] { fired.push_back("tie"); });
  {
    // The handle dies at the closing brace, well before 2000 ms, so "dropped" must be missing from
    // the results.
    auto dropped = clock.callAfter(2000ms, [&] { fired.push_back("dropped"); });
  }
  // Declared outside the callback so that the inner timer's handle survives the callback's return;
  // a local handle would cancel the timer at once.
  TimerHandle chained;
  auto parent = clock.callAfter(3000ms, [&] {
    fired.push_back("parent");
    chained = clock.callAfter(500ms, [&] { fired.push_back("chained"); });
  });

  // One millisecond short of the first due time, which pins down that a timer fires at exactly
  // 1000 ms and not before.
  clock.advance(999ms);
  EXPECT_TRUE(fired.empty());
  clock.advance(1ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"early", "tie"}));
  late.cancel();
  // A single jump from 1000 to 11000 ms. The parent is due at 3000 and starts its child for 3500,
  // so the child fires within the same jump only if the clock stands at 3000 during the callback.
  // Measured from 11000, the child would be due at 11500 and stay pending.
  clock.advance(10s);
  EXPECT_EQ(fired, (std::vector<std::string>{"early", "tie", "parent", "chained"}));
  EXPECT_EQ(clock.monotonic(), 11000ms);
  EXPECT_EQ(clock.now(), QDateTime(QDate(2026, 1, 1), QTime(12, 0, 11)));
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(SystemClock, CallsBackOnTheEventLoopUnlessCancelled) {
  SystemClock clock;
  QEventLoop loop;
  bool cancelledFired = false;
  // Due before the 1 ms timer that ends the loop, so had the cancellation failed, this one would
  // have had its turn by the time the loop quits.
  auto cancelled = clock.callAfter(0ms, [&] { cancelledFired = true; });
  cancelled.cancel();
  bool fired = false;
  auto handle = clock.callAfter(1ms, [&] {
    fired = true;
    loop.quit();
  });
  // Ends the loop after ten seconds if the callback never comes, so the test fails on fired
  // instead of hanging. With loop as the context object, the timer cannot act on it once it is
  // gone.
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_TRUE(fired);
  EXPECT_FALSE(cancelledFired);
}

TEST(StateNotifier, SubscriptionsEndWithTheirHandleOrOwner) {
  Counter counter;
  std::vector<int> a, b, c;
  // The true asks for the current value straight away, which is why a begins with 0 while b and c
  // begin with 1.
  auto subA = counter.listen([&](int v) { a.push_back(v); }, true);
  Subscription subB = counter.listen([&](int v) { b.push_back(v); });
  auto owner = std::make_unique<QObject>();
  counter.listenWhileAlive(owner.get(), [&](int v) { c.push_back(v); });
  counter.bump();
  // From here both ways of ending a subscription have been used, by handle and by owner, so the
  // second bump reaches subA alone.
  subB.reset();
  owner.reset();
  counter.bump();
  EXPECT_EQ(a, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(b, (std::vector<int>{1}));
  EXPECT_EQ(c, (std::vector<int>{1}));

  // A listener that unsubscribes another during a notification does not call it afterwards.
  Subscription victim;
  std::vector<int> victimSeen;
  // The killer is registered before the victim so that its turn comes first within the same bump.
  // The victim's handle is declared earlier still because this lambda refers to it.
  auto killer = counter.listen([&](int) { victim.reset(); });
  victim = counter.listen([&](int v) { victimSeen.push_back(v); });
  counter.bump();
  EXPECT_TRUE(victimSeen.empty());

  // Outliving the notifier is harmless.
  Subscription survivor;
  {
    Counter shortLived;
    survivor = shortLived.listen([](int) {});
  }
  survivor.reset();
}

TEST(AppServices, BuildsOnInjectedPlatformAndLoadsAtStart) {
  QTemporaryDir dir;
  Platform platform = platformIn(dir);
  // Seeded before the move below, after which the platform's stores belong to the services.
  platform.preferences->setInt("max_concurrent_downloads", 4);

  AppServices services(std::move(platform));
  services.start();
  // No events are processed between start() and this check, so the loaded value of 4 cannot have
  // been applied yet.
  EXPECT_EQ(services.settings().state().maxConcurrentDownloads(), 2) << "defaults until the load completes";
  QEventLoop loop;
  // Subscribing before the loop runs means the notification that brings the loaded settings cannot
  // be missed.
  auto sub = services.settings().listen([&](const AppSettings&) { loop.quit(); });
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(services.settings().state().maxConcurrentDownloads(), 4);

  services.diagnosticLog().info("Test", "hello");
  EXPECT_EQ(services.diagnosticLog().state().size(), 1u);
  auto rows = services.downloadStore().fetchAll();
  // This blocks without running the event loop, so the fetch must be able to finish without help
  // from this thread's events.
  rows.waitForFinished();
  EXPECT_TRUE(rows.result().empty());
  EXPECT_TRUE(QFile::exists(QDir(services.folders().databases).filePath("pellmoor.db")));
}

namespace {
// An engine that is never asked to download: the test only watches which proxy it was built for.
class IdleEngine final : public DownloadEngine {
 public:
  // The temporary promise is destroyed unfinished at the end of the statement, and Qt then cancels
  // its future. The caller gets a future that is already over, not one that stays pending.
  QFuture<void> start(const DownloadItem&, UpdateFn) override { return QPromise<void>().future(); }
  QFuture<void> pause(const QString&) override { return readyFuture(); }
  void cancel(const QString&) override {}
};
}  // namespace

TEST(AppServices, AProxyChangeBuildsANewEngineForTheOneController) {
  QTemporaryDir dir;
  Platform platform = platformIn(dir);
  // Shared with the factory, which is moved into the services, so that the test can still read the
  // entries. Each engine built adds one: the proxy's host, or nullopt for a direct connection.
  auto built = std::make_shared<std::vector<std::optional<QString>>>();
  platform.engineFactory =
      [built](const std::optional<ProxyConfig>& proxy) -> std::shared_ptr<DownloadEngine> {
    built->push_back(proxy ? std::optional<QString>(proxy->host) : std::nullopt);
    return std::make_shared<IdleEngine>();
  };
  AppServices services(std::move(platform));
  DownloadController* controller = &services.downloads();
  services.start();
  // Waits for the first engine, so that back() has an entry to read and the later ones can be put
  // down to the proxy changes.
  ASSERT_TRUE(testing_support::processUntil([&] { return !built->empty(); }));
  // The address goes in before the switch, so that enabling the proxy finds a usable one.
  services.settings().setProxyUrl("socks5://127.0.0.1:1080");
  services.settings().setProxyEnabled(true);
  ASSERT_TRUE(testing_support::processUntil([&] { return built->back().has_value(); }));
  EXPECT_EQ(built->back(), QStringLiteral("127.0.0.1"));
  EXPECT_EQ(&services.downloads(), controller) << "the controller lives on";
  services.settings().setProxyEnabled(false);
  // Read with no events processed in between, so switching the proxy off has to build the direct
  // engine within the call itself.
  EXPECT_FALSE(built->back().has_value());
}

namespace {
// Notes when each key is asked for and when its answer arrives.
class RecordingSecureStore final : public SecureStore {
 public:
  explicit RecordingSecureStore(std::shared_ptr<std::vector<QString>> log) : _log(std::move(log)) {}
  // Lets a test seed values directly, without leaving entries in the log.
  InMemorySecureStore& inner() { return _inner; }
  void read(const QString& key, ReadCallback done) override {
    _log->push_back("read " + key);
    // The callback holds its own reference to the log, so it can still write there if the answer
    // outlives this store. It logs before calling done, so whatever done sets off appears later in
    // the log than the answer.
    _inner.read(key, [log = _log, key, done = std::move(done)](SecureReadResult r) {
      log->push_back("answered " + key);
      done(std::move(r));
    });
  }
  void write(const QString& key, const QString& value, WriteCallback done) override {
    _inner.write(key, value, std::move(done));
  }
  void remove(const QString& key, WriteCallback done) override { _inner.remove(key, std::move(done)); }

 private:
  std::shared_ptr<std::vector<QString>> _log;
  InMemorySecureStore _inner;
};
}  // namespace

TEST(AppServices, DebridAccountsRestoreOnlyOnceTheSettingsAreLoaded) {
  QTemporaryDir dir;
  Platform platform = platformIn(dir);
  // The check of the stored token must not go out under the defaults: here a base URL that
  // answers nothing, so only the order of the store's answers tells.
  platform.preferences->setString("debrid_real_debrid_base_url", "http://127.0.0.1:9");
  auto log = std::make_shared<std::vector<QString>>();
  auto store = std::make_unique<RecordingSecureStore>(log);
  store->inner().put("debrid_token_real_debrid", "tok");
  platform.secureStore = std::move(store);
  auto services = std::make_unique<AppServices>(std::move(platform));
  // Gives work queued by the constructor a chance to run, so that the zero below also rules out a
  // delayed restore.
  QCoreApplication::processEvents();
  EXPECT_EQ(std::count(log->begin(), log->end(), QStringLiteral("read debrid_token_real_debrid")), 0)
      << "nothing is restored before the app starts";
  services->start();
  ASSERT_TRUE(testing_support::processUntil([&] {
    return std::find(log->begin(), log->end(), QStringLiteral("read debrid_token_real_debrid")) != log->end();
  }));
  // The answer for proxy_url marks the settings as loaded. A correct log has "answered proxy_url"
  // ahead of "read debrid_token_real_debrid". Both iterators stay valid because no events are
  // processed, and so nothing is appended, before they are compared.
  const auto settingsLoaded = std::find(log->begin(), log->end(), QStringLiteral("answered proxy_url"));
  const auto restoreBegan =
      std::find(log->begin(), log->end(), QStringLiteral("read debrid_token_real_debrid"));
  ASSERT_NE(settingsLoaded, log->end());
  EXPECT_LT(settingsLoaded, restoreBegan) << "restore began before the settings were in place";
}

// Long links are kept once parsed; whatever is kept must be what parsing gives, for each mode,
// as texts come and go.
TEST(ParsedUrl, GivesWhatParsingGivesForEveryTextAndMode) {
  // Long enough for the texts that carry it to be kept; the first text goes without it and covers
  // the short case.
  const QString pad(20000, QLatin1Char('a'));
  const std::vector<QString> texts{
      QStringLiteral("https://h.test/short?x=1"),
      QStringLiteral("https://h.test/long?pad=") + pad,
      // A space: refused in strict mode, mended in tolerant mode.
      QStringLiteral("https://h.test/with space/") + pad,
      QStringLiteral("https://h.test/%zz/") + pad,
      QStringLiteral("http://[::1]:8080/") + pad + QStringLiteral("#end"),
      QStringLiteral("not a link ") + pad,
  };
  // Round after round, interleaved, so that entries are kept, hit and pushed out.
  for (int round = 0; round < 3; ++round) {
    for (const QString& text : texts) {
      // Both modes follow each other on the same text, so an entry found by text alone would hand
      // the strict result to the tolerant call.
      for (const QUrl::ParsingMode mode : {QUrl::StrictMode, QUrl::TolerantMode}) {
        SCOPED_TRACE(testing::Message() << round << " " << text.left(30).toStdString() << " mode " << mode);
        // Parsed directly each time, so the expectation never passes through the kept entries.
        const QUrl expected(text, mode);
        const QUrl got = parsedUrl(text, mode);
        EXPECT_EQ(got.isValid(), expected.isValid());
        EXPECT_EQ(got.toString(QUrl::FullyEncoded), expected.toString(QUrl::FullyEncoded));
        EXPECT_EQ(got.host(), expected.host());
      }
    }
  }
}

TEST(ParsedUrl, KeptWorkIsDoneOncePerTextAndPurpose) {
  const QString text = QStringLiteral("https://h.test/") + QString(10000, QLatin1Char('b'));
  int made = 0;
  // Returns a maker that counts only when it is run, so made shows how often work was really done
  // and not how often it was offered.
  const auto make = [&](const QString& value) {
    return [&made, value] {
      ++made;
      return value;
    };
  };
  EXPECT_EQ(keptForLongText("first", text, make(QStringLiteral("one"))), QStringLiteral("one"));
  // Offers a different maker for the same text and purpose. Getting "one" back, with the count
  // still at 1, proves that it was not run.
  EXPECT_EQ(keptForLongText("first", text, make(QStringLiteral("other"))), QStringLiteral("one"));
  EXPECT_EQ(made, 1);
  // Another purpose of the same text has its own answer.
  EXPECT_EQ(keptForLongText("second", text, make(QStringLiteral("two"))), QStringLiteral("two"));
  EXPECT_EQ(made, 2);
  // Short texts are never kept.
  EXPECT_EQ(keptForLongText("first", QStringLiteral("short"), make(QStringLiteral("a"))),
            QStringLiteral("a"));
  EXPECT_EQ(keptForLongText("first", QStringLiteral("short"), make(QStringLiteral("b"))),
            QStringLiteral("b"));
  // Both calls with the short text ran their makers, which takes the count from 2 to 4.
  EXPECT_EQ(made, 4);
}

namespace {

// Says on which thread, and in which turn, it was destroyed; the first one waits to be let go.
struct Held {
  int number = 0;
  std::shared_future<void> go;
  // This and freed point at the test's locals, which must outlive each Held that still has to
  // report.
  std::mutex* mutex = nullptr;
  std::vector<std::pair<int, std::thread::id>>* freed = nullptr;

  Held(int n, std::shared_future<void> g, std::mutex* m, std::vector<std::pair<int, std::thread::id>>* f)
      : number(n), go(std::move(g)), mutex(m), freed(f) {}
  // Clears freed in the source, so a moved-from shell says nothing and only the object holding the
  // value at the end reports.
  Held(Held&& other) noexcept
      : number(other.number),
        go(std::move(other.go)),
        mutex(other.mutex),
        freed(std::exchange(other.freed, nullptr)) {}
  Held& operator=(Held&&) = delete;
  ~Held() {
    if (!freed) return;
    // Waits before taking the mutex, so that the test can look at the list meanwhile. The limit of
    // five seconds keeps a failed test from blocking the freeing thread for good.
    if (go.valid()) go.wait_for(5s);
    const std::lock_guard lock(*mutex);
    freed->emplace_back(number, std::this_thread::get_id());
  }
};

}  // namespace

TEST(FreedElsewhere, TheLastHolderLetsGoAtOnceAndTheValuesGoInOrderOnAnotherThread) {
  std::mutex mutex;
  std::vector<std::pair<int, std::thread::id>> freed;
  std::promise<void> go;
  auto first = sharedFreedElsewhere(Held(1, go.get_future().share(), &mutex, &freed));
  // Has no future to wait for and could be freed at once, so its coming second shows that values
  // are freed in turn.
  auto second = sharedFreedElsewhere(Held(2, {}, &mutex, &freed));
  auto copy = first;
  first.reset();
  copy.reset();  // the last holder: this returns while the value still waits to be let go
  second.reset();
  {
    // Were the value freed on this thread, copy.reset() would have waited out its five seconds and
    // the list would already hold an entry.
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(freed.empty());
  }
  go.set_value();
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    {
      const std::lock_guard lock(mutex);
      // The lock is taken afresh on each round and released before the sleep, since the
      // destructors need it to add their entries.
      if (freed.size() == 2 || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  const std::lock_guard lock(mutex);
  ASSERT_EQ(freed.size(), 2u);
  EXPECT_EQ(freed[0].first, 1);
  EXPECT_EQ(freed[1].first, 2);
  EXPECT_NE(freed[0].second, std::this_thread::get_id());
  EXPECT_EQ(freed[0].second, freed[1].second);
}
