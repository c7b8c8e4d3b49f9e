// "pellmoor/taskbar_progress": the badge the app's progress puts on the program's icon, and the
// window title, with the icon recorded and the badge's rhythm stepped by hand.
#include "taskbar_progress_bridge.h"
#include "dock_tile.h"
#include "main_window.h"
#include "qt_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kestrin;
using namespace kestrin::host;
using namespace std::chrono_literals;
using host_testing::awaitFinished;
using host_testing::failsWith;
using host_testing::processUntil;

namespace {

// Every badge the bridge shows, in order; "" for the plain icon.
class RecordingDockTile final : public DockTile {
 public:
  void setBadgeLabel(const QString& text) override { shown.push_back(text.toStdString()); }
  // A clear is recorded as an empty text, so the list does not tell it apart from a badge set to
  // an empty label.
  void clear() override { shown.emplace_back(); }
  // Also empty before anything was shown, so a test that must prove the dock was never touched
  // looks at the list itself instead.
  std::string current() const { return shown.empty() ? std::string() : shown.back(); }
  std::vector<std::string> shown;
};

// A timer that never fires by itself. The bridge owns the timer object, so what a test needs to
// read or fire lives in a state shared with the fixture and stays reachable after the timer was
// handed over.
class SteppedTimer final : public RepeatingTimer {
 public:
  struct State {
    std::function<void()> tick;
    std::optional<std::chrono::milliseconds> interval;
    // Counts over the whole state, not per timer: bridges built one after another in the same test
    // add to the same number.
    int starts = 0;
    bool active = false;
  };
  explicit SteppedTimer(std::shared_ptr<State> state) : _state(std::move(state)) {}
  void start(std::chrono::milliseconds interval, std::function<void()> tick) override {
    _state->interval = interval;
    _state->tick = std::move(tick);
    _state->active = true;
    ++_state->starts;
  }
  // Only the flag changes; the callback and interval stay recorded. Whether the bridge stopped its
  // timer can therefore be read from the flag alone.
  void stop() override { _state->active = false; }
  bool isActive() const override { return _state->active; }

 private:
  std::shared_ptr<State> _state;
};

// Only the three labels vary. The numbers stay fixed, so a snapshot labelled "43%" still carries a
// progress of 0.42, and a badge of "43%" can only have come from the label.
channels::Value snapshot(const char* progress, const char* speed, const char* title) {
  return {{"hasActive", true},        {"activeCount", 1},    {"progress", 0.42},
          {"speedBytesPerSecond", 1}, {"speedLabel", speed}, {"progressLabel", progress},
          {"titleLabel", title}};
}

class TaskbarProgressTest : public ::testing::Test {
 protected:
  // The fatal assertion here keeps the test body from running when the window never becomes
  // visible.
  void SetUp() override {
    window.show();
    ASSERT_TRUE(processUntil([this] { return window.isVisible(); }));
  }

  // Each bridge built here shares the fixture's tile, timer state and window, so records carry
  // over from one bridge to the next. The badge interval is left at its default, which the first
  // test pins to two seconds. The environment has to be moved because it holds the timer by unique
  // pointer.
  std::unique_ptr<TaskbarProgressBridge> bridge() {
    TaskbarProgressBridge::Environment environment;
    environment.window = [this]() -> QWidget* { return &window; };
    environment.dockTile = tile;
    environment.badgeTimer = std::make_unique<SteppedTimer>(timer);
    return std::make_unique<TaskbarProgressBridge>(messenger.host(), std::move(environment));
  }

  // Waits for the answer before returning, so that tests can check the badge, timer and title on
  // the very next line.
  QFuture<channels::Value> call(const std::string& method, channels::Value arguments = nullptr) {
    QFuture<channels::Value> answer = app.invokeMethod(method, std::move(arguments));
    EXPECT_TRUE(awaitFinished(answer));
    return answer;
  }

  // Refuses to fire a stopped timer, so a test that ticks also proves the alternation is running.
  // The fatal assertion leaves only this helper; the test itself carries on with a recorded
  // failure.
  void tick() {
    ASSERT_TRUE(timer->active);
    timer->tick();
  }

  std::string title() const { return window.windowTitle().toStdString(); }

  // Must stay declared before the app channel, which is constructed from it.
  channels::Messenger messenger;
  channels::MethodChannel app{messenger.app(), TaskbarProgressBridge::kChannelName};
  MainPlythWindow window;
  std::shared_ptr<RecordingDockTile> tile = std::make_shared<RecordingDockTile>();
  std::shared_ptr<SteppedTimer::State> timer = std::make_shared<SteppedTimer::State>();
};

TEST_F(TaskbarProgressTest, BadgeAlternatesProgressAndCompactSpeedEveryTwoSeconds) {
  auto host = bridge();
  const auto answer = call("update", snapshot("42%", "1.5 MB/s", "42% - 1.5 MB/s"));

  EXPECT_TRUE(answer.result().is_null());
  // The progress appears at once, without waiting for a first tick.
  EXPECT_EQ(tile->shown, std::vector<std::string>{"42%"});
  // The interval is empty until a start, so this also fails if the timer was never started.
  EXPECT_EQ(timer->interval, 2000ms);
  EXPECT_EQ(title(), "Kestrin - 42% - 1.5 MB/s");

  tick();
  tick();
  EXPECT_EQ(tile->shown, (std::vector<std::string>{"42%", "1.5M/s", "42%"}));
}

TEST_F(TaskbarProgressTest, UpdatesRefreshThePhaseShownWithoutRestartingTheRhythm) {
  auto host = bridge();
  call("update", snapshot("42%", "1.5 MB/s", "42% - 1.5 MB/s"));
  tick();
  ASSERT_EQ(tile->current(), "1.5M/s");

  // In the speed phase a new snapshot shows its speed, and the next tick its progress.
  call("update", snapshot("43%", "2.5 MB/s", "43% - 2.5 MB/s"));
  EXPECT_EQ(tile->current(), "2.5M/s");
  EXPECT_EQ(title(), "Kestrin - 43% - 2.5 MB/s");
  tick();
  EXPECT_EQ(tile->current(), "43%");

  call("update", snapshot("44%", "2.5 MB/s", "44% - 2.5 MB/s"));
  EXPECT_EQ(tile->current(), "44%");
  tick();
  EXPECT_EQ(tile->current(), "2.5M/s");
  // Three updates, one start. If each update restarted the timer, updates arriving every second
  // would keep pushing a two-second tick away and the badge would never change phase.
  EXPECT_EQ(timer->starts, 1);
}

struct SingleBadgeCase {
  const char* name;
  const char* progress;
  const char* speed;
  const char* badge;  // "" for the plain icon
};

class SingleBadge : public TaskbarProgressTest, public ::testing::WithParamInterface<SingleBadgeCase> {};

// Without both texts there is nothing to alternate: the one there is stays, from a fresh start
// and out of a running alternation alike.
TEST_P(SingleBadge, ShowsTheOneTextThereIsWithoutATimer) {
  // The second round uses a new bridge but the same tile and timer state. Its tick requires a
  // running timer, so the inactive flag checked afterwards shows that the update stopped it, not
  // merely that it never ran.
  for (const bool wasAlternating : {false, true}) {
    auto host = bridge();
    if (wasAlternating) {
      call("update", snapshot("42%", "1.5 MB/s", "42% - 1.5 MB/s"));
      tick();
    }
    call("update", snapshot(GetParam().progress, GetParam().speed, "x"));
    EXPECT_EQ(tile->current(), GetParam().badge) << "after alternating: " << wasAlternating;
    EXPECT_FALSE(timer->active);
    EXPECT_FALSE(host->badgeAlternates());
  }
}

// A zero speed counts as no speed: "7%" with "0 B/s" stays "7%" alone, and "0 B/s" without
// progress gives the plain icon.
INSTANTIATE_TEST_SUITE_P(TaskbarProgress, SingleBadge,
                         ::testing::Values(SingleBadgeCase{"WholeSpeedOnly", "", "12.0 MB/s", "12MB/s"},
                                           SingleBadgeCase{"SpeedOnly", "", "800.4 KB/s", "800.4K/s"},
                                           SingleBadgeCase{"ProgressWithZeroSpeed", "7%", "0 B/s", "7%"},
                                           SingleBadgeCase{"ProgressWithoutSpeed", "7%", "", "7%"},
                                           SingleBadgeCase{"Neither", "", "0 B/s", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClearCase {
  const char* name;
  const char* method;
  channels::Value arguments;
};

class ClearsBadgeAndTitle : public TaskbarProgressTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ClearsBadgeAndTitle, FromARunningAlternationAndRepliesNull) {
  auto host = bridge();
  call("update", snapshot("42%", "1.5 MB/s", "42% - 1.5 MB/s"));
  // Leaves the bridge in the speed phase. Without that, the last check could not tell a reset
  // phase from a kept one: a kept phase would show "1.5M/s" there instead of "50%".
  tick();

  const auto answer = call(GetParam().method, GetParam().arguments);

  EXPECT_TRUE(answer.result().is_null());
  EXPECT_EQ(tile->current(), "");
  EXPECT_FALSE(timer->active);
  EXPECT_EQ(title(), "Kestrin");

  // The next alternation starts over with the progress.
  call("update", snapshot("50%", "1.5 MB/s", "50% - 1.5 MB/s"));
  EXPECT_EQ(tile->current(), "50%");
}

// Only a boolean true counts as active; the text "true" clears like a missing key does. Several
// cases carry labels to show that these are ignored once the snapshot is not active.
INSTANTIATE_TEST_SUITE_P(
    TaskbarProgress, ClearsBadgeAndTitle,
    ::testing::Values(
        ClearCase{"Clear", "clear", nullptr},
        ClearCase{"NotActive", "update", {{"hasActive", false}, {"progressLabel", "42%"}}},
        ClearCase{"NoHasActive", "update", {{"progressLabel", "42%"}, {"speedLabel", "1 KB/s"}}},
        ClearCase{"HasActiveAsText", "update", {{"hasActive", "true"}, {"progressLabel", "42%"}}},
        ClearCase{"NoArguments", "update", nullptr}, ClearCase{"TextArguments", "update", "42%"},
        ClearCase{"ListArguments", "update", channels::Value::array({true, "42%"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TaskbarProgressTest, WrongTypedTextsCountAsEmpty) {
  auto host = bridge();
  // Numbers are not turned into text: 42 does not become a badge and 7 does not reach the title.
  // That leaves the speed as the only text, hence no alternation.
  call("update", {{"hasActive", true}, {"progressLabel", 42}, {"speedLabel", "3.0 KB/s"}, {"titleLabel", 7}});
  EXPECT_EQ(tile->current(), "3KB/s");
  EXPECT_FALSE(timer->active);
  EXPECT_EQ(title(), "Kestrin");
}

TEST_F(TaskbarProgressTest, UnknownMethodsAreNotImplementedAndChangeNothing) {
  auto host = bridge();
  call("update", snapshot("42%", "", "42%"));
  // Method names are case-sensitive. The snapshot carries "9%" so that a wrongly accepted call
  // would show in both badge and title.
  EXPECT_TRUE(failsWith<channels::MissingPluginError>(call("Update", snapshot("9%", "", "9%"))));
  EXPECT_EQ(tile->current(), "42%");
  EXPECT_EQ(title(), "Kestrin - 42%");
}

TEST_F(TaskbarProgressTest, CallsAfterTheBridgeIsGoneAreAnsweredAndTouchNothing) {
  // The bridge is destroyed before any call. The empty record checked below also shows that
  // destroying an idle bridge does not clear the dock.
  bridge().reset();
  EXPECT_TRUE(call("update", snapshot("42%", "1.5 MB/s", "42%")).result().is_null());
  EXPECT_TRUE(call("clear").result().is_null());
  EXPECT_TRUE(tile->shown.empty());
  EXPECT_EQ(title(), "Kestrin");
}

// The default timer, with a short interval: the phases follow each other on the event loop.
TEST_F(TaskbarProgressTest, TheRealTimerAlternatesAtTheInjectedInterval) {
  // Built by hand because the fixture's helper injects the stepped timer; here the timer is left
  // unset.
  TaskbarProgressBridge::Environment environment;
  environment.window = [this]() -> QWidget* { return &window; };
  environment.dockTile = tile;
  environment.badgeInterval = 30ms;
  TaskbarProgressBridge host(messenger.host(), std::move(environment));

  call("update", snapshot("42%", "1.5 MB/s", "42% - 1.5 MB/s"));
  // Waits for at least three badges, as further ticks may land before the condition is looked at
  // again; only the first three are compared.
  ASSERT_TRUE(processUntil([this] { return tile->shown.size() >= 3; }));
  EXPECT_EQ(std::vector<std::string>(tile->shown.begin(), tile->shown.begin() + 3),
            (std::vector<std::string>{"42%", "1.5M/s", "42%"}));

  call("clear");
  // Taken after the clear was answered, so the clear's own empty entry is already counted and any
  // growth comes from a late tick.
  const auto shownAtClear = tile->shown.size();
  EXPECT_FALSE(host.badgeAlternates());
  // A tick still queued when the timer stopped must not bring the badge back.
  QCoreApplication::processEvents();
  EXPECT_EQ(tile->shown.size(), shownAtClear);
  EXPECT_EQ(tile->current(), "");
}

struct SpeedCase {
  const char* speed;
  std::optional<const char*> compact;
};

class CompactDockSpeedLabel : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(CompactDockSpeedLabel, ShortensTheAppsSpeedText) {
  const auto compact = TaskbarProgressBridge::compactDockSpeedLabel(QString::fromUtf8(GetParam().speed));
  // Fatal, because the comparison below dereferences the expected text whenever the result has
  // one.
  ASSERT_EQ(compact.has_value(), GetParam().compact.has_value()) << GetParam().speed;
  if (compact) {
    EXPECT_EQ(compact->toStdString(), *GetParam().compact);
  }
}

// The space and the "B" go when a fraction remains: "12.5 MB/s" becomes "12.5M/s". A fraction of
// just ".0" is dropped and the "B" kept: "12.0 MB/s" becomes "12MB/s". "100.05" keeps its digits,
// since its ".0" is not the whole fraction. Plain bytes stay unchanged, and a zero or empty speed
// yields no label at all.
INSTANTIATE_TEST_SUITE_P(TaskbarProgress, CompactDockSpeedLabel,
                         ::testing::Values(SpeedCase{"12.5 MB/s", "12.5M/s"},
                                           SpeedCase{"800.4 KB/s", "800.4K/s"},
                                           SpeedCase{"1.5 GB/s", "1.5G/s"}, SpeedCase{"512 B/s", "512 B/s"},
                                           SpeedCase{"12.0 MB/s", "12MB/s"}, SpeedCase{"1.0 KB/s", "1KB/s"},
                                           SpeedCase{"10.0 GB/s", "10GB/s"},
                                           SpeedCase{"100.05 MB/s", "100.05M/s"},
                                           SpeedCase{"0 B/s", std::nullopt}, SpeedCase{"", std::nullopt}));

}  // namespace
