// The shell's download-list feeds (speed history, Dock, menu bar, queue-end check) over a long
// list that grows in groups, as a batch of links is queued: what each change costs the window,
// and what the feeds show once the changes are over.
#include "app/services/desktop_services.h"
#include "app/services/status_snapshots.h"
#include "app/shell/download_list_listener.h"
#include "app/shell/shell_collaborators.h"
#include "core/clock.h"
#include "download/application/speed_history.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

using namespace kestrin;

namespace {

class GrowingList : public StateNotifier<std::vector<DownloadItem>> {
 public:
  GrowingList() : StateNotifier(std::vector<DownloadItem>{}) {}
  void replace(std::vector<DownloadItem> next) { setState(std::move(next)); }
};

class NoAction final : public AfterDownloadsRunner {
 public:
  void runAfterDownloads(AfterDownloadsAction) override { ++runs; }
  int runs = 0;
};

DownloadItem queuedLink(int n) {
  const QString id = QString("q%1").arg(n);
  return DownloadItem({.id = id, .url = "https://files.example.test/" + id, .fileName = id + ".bin"});
}

DownloadItem running(qint64 received) {
  return DownloadItem({.id = "run",
                       .url = "https://files.example.test/run.bin",
                       .fileName = "run.bin",
                       .totalBytes = 1000,
                       .receivedBytes = received,
                       .status = DownloadStatus::downloading,
                       .bytesPerSecond = 2048});
}

// The last call the host received on a channel.
struct LastCall {
  std::string method;
  channels::Value arguments;
  int calls = 0;
};

// What one feed pays for a list it goes over: a status read of every item.
std::chrono::nanoseconds onePassOver(const std::vector<DownloadItem>& items) {
  std::chrono::nanoseconds fastest = std::chrono::hours(1);
  for (int round = 0; round < 5; ++round) {
    QElapsedTimer timer;
    timer.start();
    const auto queued = std::count_if(items.begin(), items.end(), [](const DownloadItem& item) {
      return item.status() == DownloadStatus::queued;
    });
    fastest = std::min(fastest, std::chrono::nanoseconds(timer.nsecsElapsed()));
    EXPECT_EQ(queued, static_cast<qint64>(items.size()) - 1);
  }
  return fastest;
}

}  // namespace

TEST(ShellFeeds, AHundredThousandQueuedLinksCostEachChangeOnlyWhatItAdded) {
  constexpr int kListed = 100'000;
  constexpr int kGroups = 100;
  constexpr int kGroupSize = 100;

  channels::Messenger messenger;
  LastCall menu;
  LastCall dock;
  for (auto [name, seen] : {std::pair{MenuBarService::kChannelName, &menu},
                            std::pair{TaskbarProgressService::kChannelName, &dock}}) {
    channels::MethodChannel(messenger.host(), name)
        .setMethodCallHandler([seen](const channels::MethodCall& call, channels::MethodReply reply) {
          seen->method = call.method;
          seen->arguments = call.arguments;
          ++seen->calls;
          reply.success();
        });
  }
  DesktopServices desktop(messenger.app());
  SpeedHistoryNotifier history;
  NoAction runner;
  AfterDownloadsCheck afterDownloads([] { return AfterDownloadsAction::quitApp; }, runner);
  ManualClock clock;

  std::vector<DownloadItem> start;
  start.reserve(kListed);
  start.push_back(running(100));
  for (int n = 1; n < kListed; ++n) start.push_back(queuedLink(n));
  GrowingList list;
  list.replace(start);
  DownloadListListener listener(list, clock, standardDownloadListFeeds(history, desktop, afterDownloads));
  const auto pass = onePassOver(start);
  start.clear();

  std::chrono::nanoseconds feeding{0};
  int next = kListed;
  for (int group = 0; group < kGroups; ++group) {
    std::vector<DownloadItem> grown;
    grown.reserve(list.state().size() + kGroupSize);
    for (int k = 0; k < kGroupSize; ++k) grown.push_back(queuedLink(next++));
    grown.insert(grown.end(), list.state().begin(), list.state().end());
    // Held until the time is taken: letting go of the list it replaces is not the feeds' cost.
    const auto replaced = list.snapshot();
    QElapsedTimer timer;
    timer.start();
    list.replace(std::move(grown));
    feeding += std::chrono::nanoseconds(timer.nsecsElapsed());
    ASSERT_EQ(listener.summary().itemsGoneOver(), static_cast<std::size_t>(kGroupSize))
        << "the summary went over the new group only";
  }
  // Each change still walks the list once to find what it shares with the last one (records
  // compared by identity); the feeds that each went over the whole list cost some fifty passes a
  // change. Ten passes a change leaves room for a loaded machine and still catches those.
  EXPECT_LT(feeding, pass * kGroups * 10)
      << "the feeds took " << feeding.count() / 1000 << " us for " << kGroups
      << " changes; one pass over the list takes " << pass.count() / 1000 << " us";

  // Then the running download moves on and the list settles: every feed shows the last list.
  clock.advance(std::chrono::seconds(2));
  std::vector<DownloadItem> last = list.state();
  const auto at =
      std::find_if(last.begin(), last.end(), [](const DownloadItem& i) { return i.id() == "run"; });
  ASSERT_NE(at, last.end());
  *at = running(600);
  list.replace(last);
  const int expectedCalls = kGroups + 1;
  QDeadlineTimer deadline(10'000);
  while ((menu.calls < expectedCalls || dock.calls < expectedCalls) && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(menu.method, "update");
  EXPECT_EQ(menu.arguments, computeMenuBarSnapshot(last).toChannelValue());
  EXPECT_EQ(menu.arguments["pausableCount"], kListed + kGroups * kGroupSize);
  EXPECT_EQ(dock.method, "update");
  EXPECT_EQ(dock.arguments["progressLabel"], "60%");
  EXPECT_EQ(dock.arguments["speedLabel"], computeTaskbarProgressSnapshot(last).speedLabel().toStdString());
  ASSERT_EQ(history.state().size(), 1);
  EXPECT_EQ(history.state().value("run").samples().size(), 1)
      << "one sample: 500 bytes in 2 s after the first";
  EXPECT_EQ(runner.runs, 0) << "queued links are work still to do";
}

namespace {

DownloadItem entry(const QString& id, DownloadStatus status, qint64 received = 0, qint64 total = 0,
                   qint64 speed = 0) {
  return DownloadItem({.id = id,
                       .url = "https://files.example.test/" + id,
                       .totalBytes = total,
                       .receivedBytes = received,
                       .status = status,
                       .bytesPerSecond = speed});
}

}  // namespace

TEST(DownloadListSummary, CarriedOverAChangeItEqualsTheSummaryOfTheNewList) {
  using S = DownloadStatus;
  const auto a = entry("a", S::downloading, 50, 100, 10);
  const auto b = entry("b", S::queued);
  const auto c = entry("c", S::downloading, 250, 100, 0);  // beyond its total: counts as 100
  const auto d = entry("d", S::paused, 5, 10);
  const auto e = entry("e", S::completed, 10, 10);
  const auto aLater = entry("a", S::downloading, 80, 100, 30);
  const auto aDone = entry("a", S::completed, 100, 100);
  const std::vector<DownloadItem> base{a, b, c, d};
  struct Case {
    const char* change;
    std::vector<DownloadItem> next;
    std::size_t goneOver;
  };
  const std::vector<Case> cases{
      {"a group in front", {e, b, a, b, c, d}, 2},
      {"one item moves on", {aLater, b, c, d}, 2},
      {"one item completes", {aDone, b, c, d}, 2},
      {"one item removed", {a, b, d}, 1},
      {"an item at the end", {a, b, c, d, e}, 1},
      {"the same records anew", {a, b, c, d}, 0},
      {"reordered", {d, c, b, a}, 8},
      {"emptied", {}, 4},
  };
  const auto before = DownloadListSummary::of(base);
  for (const auto& [change, next, goneOver] : cases) {
    const auto carried = before.followedBy(base, next);
    EXPECT_EQ(carried, DownloadListSummary::of(next)) << change;
    EXPECT_EQ(carried.itemsGoneOver(), goneOver) << change;
  }

  EXPECT_EQ(before.count(S::downloading), 2);
  EXPECT_EQ(before.downloadingSpeed(), 10);
  EXPECT_EQ(before.downloadingKnownTotal(), 200);
  EXPECT_EQ(before.downloadingKnownReceived(), 150);
  const auto afterDone = before.followedBy(base, {aDone, b, c, d});
  ASSERT_EQ(afterDone.downloading().size(), 1u);
  EXPECT_TRUE(afterDone.downloading()[0].isSameRecord(c));
  EXPECT_EQ(afterDone.count(S::completed), 1);
}
