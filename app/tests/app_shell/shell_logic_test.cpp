/*
 * Checks the shell's decision code with plain values in and plain values out: destinations,
 * shortcuts, badges, layout sizes, the queue-end action and the listener that passes list changes
 * on. Most tests call a function once per input, many from a table whose case name appears in a
 * failure. Three subjects keep state, so the order of calls matters: the shortcut tracker
 * remembers held keys, the queue-end check remembers whether it has acted, and the listener
 * remembers the list before a change. The small builders at the top make the download items and
 * key events that the tests feed in.
 */
#include "app/shell/app_destinations.h"
#include "app/shell/download_list_listener.h"
#include "app/shell/shell_collaborators.h"
#include "app/shell/shell_layout.h"
#include "app/shell/shell_shortcuts.h"
#include "app/shell/sidebar_model.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <optional>
#include <vector>

using namespace kestrin;

namespace {

// Sizes and speed stay unset, so a result can depend on the status alone.
DownloadItem item(const QString& id, DownloadStatus status) {
  return DownloadItem(
      {.id = id, .url = "https://files.example.test/" + id, .fileName = id, .status = status});
}

// Ids follow position (d1, d2, ...), so the same place in two lists is the same download at two
// moments. {downloading, queued} followed by {completed, downloading} means d1 finished and d2
// started.
std::vector<DownloadItem> items(std::initializer_list<DownloadStatus> statuses) {
  std::vector<DownloadItem> list;
  int n = 0;
  for (auto status : statuses) list.push_back(item(QString("d%1").arg(++n), status));
  return list;
}

using Phase = ShellKeyEvent::Phase;
// `reported` is the modifier state that comes with the event itself. It is false by default, so a
// shortcut then works only if the tracker saw the modifier go down earlier.
ShellKeyEvent down(int key, bool reported = false) { return {Phase::down, key, reported}; }
ShellKeyEvent up(int key) { return {Phase::up, key, false}; }

}  // namespace

TEST(AppDestinations, ListsTheFiveDestinationsInSidebarOrder) {
  const auto destinations = appDestinations(AppL10n(L10nLanguage::en));
  ASSERT_EQ(destinations.size(), 5u);
  QStringList ids, labels;
  for (const auto& d : destinations) {
    ids << d.id;
    labels << d.label;
    EXPECT_EQ(d.icon, d.selectedIcon) << d.id.toStdString();
  }
  EXPECT_EQ(ids, (QStringList{"downloads", "video", "torrent", "link-grabber", "settings"}));
  EXPECT_EQ(labels, (QStringList{"Downloads", "Video", "Torrent", "Link Grabber", "Settings"}));
  // Positions count from zero, and an unknown id gives no index rather than falling back to the
  // first destination.
  EXPECT_EQ(appDestinationIndex("link-grabber"), 3);
  EXPECT_EQ(appDestinationIndex("browser"), std::nullopt);
}

TEST(AppDestinations, KeepsTorrentUntranslatedInEveryLanguage) {
  for (auto language : {L10nLanguage::es, L10nLanguage::hi, L10nLanguage::zh}) {
    const auto destinations = appDestinations(AppL10n(language));
    EXPECT_EQ(destinations[kTorrentDestination].label, "Torrent");
    // Shows that the language really took effect; if every label stayed English, the Torrent check
    // would pass for the wrong reason.
    EXPECT_NE(destinations[kSettingsDestination].label, "Settings") << "the others follow the language";
  }
}

TEST(ShellShortcuts, DecidesEachKeyByTheHeldModifier) {
  struct Case {
    const char* name;
    std::vector<ShellKeyEvent> before;
    ShellKeyEvent event;
    std::optional<int> selects;
  };
  // A digit selects the position one below it, so control with 4 gives 3. Settings is reached by
  // the comma, and 5 selects nothing although there are five destinations. Only a key going down
  // selects: a repeat or key-up returns nothing even when the modifier is reported as held.
  const std::vector<Case> cases = {
      {"control held, 1", {down(Qt::Key_Control)}, down(Qt::Key_1), 0},
      {"control held, 4", {down(Qt::Key_Control)}, down(Qt::Key_4), 3},
      {"command held, 2", {down(Qt::Key_Meta)}, down(Qt::Key_2), 1},
      {"super key held, 3", {down(Qt::Key_Super_L)}, down(Qt::Key_3), 2},
      {"control held, comma", {down(Qt::Key_Control)}, down(Qt::Key_Comma), kSettingsDestination},
      {"only reported by the keyboard", {}, down(Qt::Key_3, true), 2},
      {"control held, 5", {down(Qt::Key_Control)}, down(Qt::Key_5), std::nullopt},
      {"control held, a letter", {down(Qt::Key_Control)}, down(Qt::Key_A), std::nullopt},
      {"no modifier, 1", {}, down(Qt::Key_1), std::nullopt},
      {"control released again", {down(Qt::Key_Control), up(Qt::Key_Control)}, down(Qt::Key_1), std::nullopt},
      {"repeat of a digit", {down(Qt::Key_Control)}, {Phase::repeat, Qt::Key_2, true}, std::nullopt},
      {"key-up of a digit", {down(Qt::Key_Control)}, {Phase::up, Qt::Key_2, true}, std::nullopt},
      {"the modifier itself", {}, down(Qt::Key_Control, true), std::nullopt},
      {"held through a repeat of control",
       {down(Qt::Key_Control), {Phase::repeat, Qt::Key_Control, true}},
       down(Qt::Key_1),
       0},
  };
  for (const auto& c : cases) {
    // A new tracker for each case, since a modifier left held by one case would turn the next
    // case's plain digit into a shortcut.
    ShellShortcutTracker tracker(kAppDestinationCount);
    for (const auto& e : c.before) tracker.handle(e);
    EXPECT_EQ(tracker.handle(c.event), c.selects) << c.name;
  }
}

TEST(ShellShortcuts, OffersOnlyDestinationsThatExist) {
  // With two destinations the last index is 1, so key 2 still selects while key 3, which would
  // give index 2, is refused.
  ShellShortcutTracker tracker(2);
  tracker.handle(down(Qt::Key_Control));
  EXPECT_EQ(tracker.handle(down(Qt::Key_2)), 1);
  EXPECT_EQ(tracker.handle(down(Qt::Key_3)), std::nullopt);
}

TEST(ShellShortcuts, ForgetsHeldKeysWhenTheAppLosesTheKeyboard) {
  ShellShortcutTracker tracker(kAppDestinationCount);
  tracker.handle(down(Qt::Key_Control));
  // Both modifiers are held so that the release has to clear each one; a single one left behind
  // would still make the digit below select a destination.
  tracker.handle(down(Qt::Key_Meta));
  // Control and the command key were let go in another window; their key-ups never arrived.
  tracker.releaseAll();
  EXPECT_FALSE(tracker.controlHeld());
  EXPECT_FALSE(tracker.metaHeld());
  EXPECT_EQ(tracker.handle(down(Qt::Key_1)), std::nullopt) << "a plain digit typed later stays a digit";
}

TEST(SidebarModel, CountsDownloadsThatHoldAConnection) {
  using S = DownloadStatus;
  struct Case {
    const char* name;
    std::vector<DownloadItem> list;
    int count;
    std::optional<int> downloadsBadge;
  };
  // Downloading, merging and pausing items count. Queued, pending, paused, extracting and finished
  // ones don't, so three downloading and one paused give 3.
  const std::vector<Case> cases = {
      {"empty list", {}, 0, std::nullopt},
      {"three downloading, one paused", items({S::downloading, S::downloading, S::downloading, S::paused}), 3,
       3},
      {"only queued and pending", items({S::queued, S::queued, S::pending}), 0, std::nullopt},
      {"merging and pausing count", items({S::merging, S::pausing, S::completed}), 2, 2},
      {"extracting does not", items({S::extracting, S::failed, S::cancelled}), 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const int count = sidebarBadgeCount(c.list);
    EXPECT_EQ(count, c.count) << c.name;
    // A count of zero gives no badge at all, not a badge that reads 0.
    EXPECT_EQ(destinationBadge(kDownloadsDestination, count), c.downloadsBadge) << c.name;
    // Downloads is position 0, so starting at 1 covers the other destinations, which stay without
    // a badge whatever the count is.
    for (int other = 1; other < kAppDestinationCount; ++other)
      EXPECT_EQ(destinationBadge(other, count), std::nullopt) << c.name << ", destination " << other;
  }
}

TEST(SidebarModel, LayoutToggleOffersTheOtherForm) {
  const AppL10n l10n(L10nLanguage::en);
  EXPECT_EQ(layoutToggleLabel(false, l10n), "Use compact layout");
  EXPECT_EQ(layoutToggleLabel(true, l10n), "Return to full layout");
  // The argument is the current compact state and the result is the state to switch to, so label
  // and target must agree: false offers compact and returns true.
  EXPECT_TRUE(layoutToggleTarget(false));
  EXPECT_FALSE(layoutToggleTarget(true));
}

TEST(ShellLayout, ShowsTheFrameOnlyInALargeEnoughWindow) {
  // Both limits are inclusive, and missing either one is enough to drop the frame: 1099 wide fails
  // at 800 high, and 699 high fails at 1280 wide.
  EXPECT_TRUE(shellShowsFrame({1100, 700}));
  EXPECT_TRUE(shellShowsFrame({1280, 800}));
  EXPECT_FALSE(shellShowsFrame({1099, 800}));
  EXPECT_FALSE(shellShowsFrame({1280, 699}));
  EXPECT_EQ(railWidth(false), 256);
  EXPECT_EQ(railWidth(true), 64);
}

TEST(ShellLayout, KeepsBadgesInsideTheirButtons) {
  const QSize row(232, kDestinationButtonHeight);
  const auto plain = destinationButtonGeometry(row, 0, false);
  const auto badged = destinationButtonGeometry(row, 14, true);
  EXPECT_TRUE(plain.badge.isEmpty());
  EXPECT_LT(badged.label.right(), badged.badge.left()) << "the label gives way to the pill";
  EXPECT_LT(badged.label.width(), plain.label.width());
  EXPECT_LE(badged.badge.right(), row.width());

  const auto rail = railIconGeometry(kRailIconWidgetSize, 7, true);
  EXPECT_EQ(rail.square.size(), QSizeF(kRailIconSquare, kRailIconSquare));
  // Probes a point one unit inside the corner. Together with the next two checks this pins the
  // pill down: it covers the corner, sticks out past the square, yet ends within the widget.
  EXPECT_TRUE(rail.badge.contains(QPointF(rail.square.right() - 1, rail.square.top() + 1)))
      << "the pill rides on the square's top-right corner";
  EXPECT_GT(rail.badge.right(), rail.square.right());
  EXPECT_LE(rail.badge.right(), kRailIconWidgetSize.width());
  // A long count is pulled in rather than cut off.
  const auto wide = railIconGeometry(kRailIconWidgetSize, 30, true);
  EXPECT_LE(wide.badge.right(), kRailIconWidgetSize.width());
}

TEST(ShellLayout, NamesTheWindowDotsForTheirActions) {
  const auto dots = windowDotSpecs(AppL10n(L10nLanguage::en));
  // The order is part of the contract: quit, minimize, fullscreen. Tooltip and accessible label
  // are checked separately because the last two dots use a longer text for the latter.
  EXPECT_EQ(dots[0].color, 0xFFFF5F56u);
  EXPECT_EQ(dots[0].tooltip, "Quit app");
  EXPECT_EQ(dots[0].accessibleLabel, "Quit app");
  EXPECT_EQ(dots[1].color, 0xFFFFBD2Eu);
  EXPECT_EQ(dots[1].tooltip, "Minimize");
  EXPECT_EQ(dots[1].accessibleLabel, "Minimize window");
  EXPECT_EQ(dots[2].color, 0xFF27C93Fu);
  EXPECT_EQ(dots[2].tooltip, "Fullscreen");
  EXPECT_EQ(dots[2].accessibleLabel, "Toggle fullscreen");
}

namespace {

// Records the action instead of carrying it out, so a test can ask for sleep or quit without
// either happening.
class RecordingRunner final : public AfterDownloadsRunner {
 public:
  void runAfterDownloads(AfterDownloadsAction action) override { runs.push_back(action); }
  std::vector<AfterDownloadsAction> runs;
};

// Drives the check through a sequence of lists, as the download list would change.
class AfterDownloadsCheckTest : public ::testing::Test {
 protected:
  // `previous` starts empty, so the first call is a change from an empty list. It is updated only
  // after the check has run; doing so earlier would hand the check the same list twice, and no
  // queue would ever appear to end.
  void feed(const std::vector<DownloadItem>& next) {
    check.onDownloadsChanged(DownloadListSummary::of(previous), DownloadListSummary::of(next));
    previous = next;
  }
  AfterDownloadsAction action = AfterDownloadsAction::sleep;
  RecordingRunner runner;
  // The action is read through the lambda when the check asks for it, so a test can change
  // `action` between two feeds. `runner` is declared first because members are built in order and
  // the check is given a reference to it.
  AfterDownloadsCheck check{[this] { return action; }, runner};
  std::vector<DownloadItem> previous;
};

}  // namespace

TEST_F(AfterDownloadsCheckTest, RunsTheActionOnceWhenTheQueueFinishes) {
  using S = DownloadStatus;
  feed(items({S::downloading, S::queued}));
  // d1 has completed but d2 is now downloading, so a completed item alone must not trigger the
  // action.
  feed(items({S::completed, S::downloading}));
  EXPECT_TRUE(runner.runs.empty()) << "work is still active";
  feed(items({S::completed, S::completed}));
  EXPECT_EQ(runner.runs, (std::vector{AfterDownloadsAction::sleep}));
  // No work was active before this change, so one more finished item is not a second end of the
  // queue.
  feed(items({S::completed, S::completed, S::failed}));
  EXPECT_EQ(runner.runs.size(), 1u) << "one finished queue, one action";
}

TEST_F(AfterDownloadsCheckTest, StaysQuietWithoutAnActionOrACompletedItem) {
  using S = DownloadStatus;
  action = AfterDownloadsAction::none;
  feed(items({S::downloading}));
  feed(items({S::completed}));
  EXPECT_TRUE(runner.runs.empty()) << "the action none";

  action = AfterDownloadsAction::quitApp;
  feed(items({S::downloading, S::downloading}));
  // The queue ends here, but this list replaces the earlier completed d1 with a failed one, so it
  // holds no completed item.
  feed(items({S::failed, S::cancelled}));
  EXPECT_TRUE(runner.runs.empty()) << "nothing completed";

  feed(items({S::downloading}));
  feed(items({S::paused}));
  EXPECT_TRUE(runner.runs.empty()) << "a paused item is still work";
}

TEST_F(AfterDownloadsCheckTest, AsksAgainAfterNewWorkFinishes) {
  using S = DownloadStatus;
  feed(items({S::downloading}));
  feed(items({S::completed}));
  ASSERT_EQ(runner.runs.size(), 1u);  // the countdown was cancelled, say
  // d1 stays completed while d2 starts. New active work is what clears the handled state, and
  // without that the next finish would be ignored.
  feed(items({S::completed, S::downloading}));
  EXPECT_FALSE(check.handled());
  feed(items({S::completed, S::completed}));
  EXPECT_EQ(runner.runs.size(), 2u);
}

namespace {

// Gives a test a public way to publish a whole new list, which is the change the listener reacts
// to.
class FakeDownloadList : public StateNotifier<std::vector<DownloadItem>> {
 public:
  FakeDownloadList() : StateNotifier(std::vector<DownloadItem>{}) {}
  void replace(std::vector<DownloadItem> next) { setState(std::move(next)); }
};

}  // namespace

TEST(DownloadListListener, FeedsSpeedThenDockThenMenuBarThenTheQueueEndCheck) {
  FakeDownloadList list;
  // Filled before the listener exists, so this one-item list is its starting point and the first
  // change reports 1 item before it, not 0.
  list.replace(items({DownloadStatus::downloading}));
  ManualClock clock;
  // All feeds write to one log, so its order is the order of the calls. The log and both summaries
  // are declared before the listener because its callbacks hold references to them.
  QStringList log;
  DownloadListSummary seenPrevious;
  DownloadListSummary seenNext;
  DownloadListListener listener(
      list, clock,
      {
          .speedHistory =
              [&](const DownloadListSummary& l, qint64 nowMs) {
                log << QString("speed %1 at %2").arg(l.itemCount()).arg(nowMs);
              },
          .taskbarProgress =
              [&](const DownloadListSummary& l) { log << QString("dock %1").arg(l.itemCount()); },
          .menuBar = [&](const DownloadListSummary& l) { log << QString("menu %1").arg(l.itemCount()); },
          .afterDownloads =
              [&](const DownloadListSummary& before, const DownloadListSummary& after) {
                log << "after";
                seenPrevious = before;
                seenNext = after;
              },
      });
  EXPECT_TRUE(log.isEmpty()) << "nothing before a change";

  const auto next = items({DownloadStatus::completed, DownloadStatus::queued});
  list.replace(next);
  // The manual clock is never advanced here, so reading it after the change gives the same time
  // the speed feed was passed.
  const qint64 now = clock.now().toMSecsSinceEpoch();
  EXPECT_EQ(log, (QStringList{QString("speed 2 at %1").arg(now), "dock 2", "menu 2", "after"}));
  ASSERT_EQ(seenPrevious.itemCount(), 1u);
  EXPECT_EQ(seenPrevious.count(DownloadStatus::downloading), 1) << "the list before the change";
  // The summary handed on must equal one computed from the new list from scratch, however the
  // listener arrived at it.
  EXPECT_EQ(seenNext, DownloadListSummary::of(next));
}
