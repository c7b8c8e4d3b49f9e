// The spotlight card without its widgets: which download is in focus, the speed figure and its
// line, the sums over the running downloads and the transfer button's choice.
#include "download/screen/spotlight/spotlight_card_view.h"
#include "../downloads_screen_state/screen_test_items.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrin::screen_test {
namespace {

using S = DownloadStatus;
using namespace spotlight;
const AppL10n en(L10nLanguage::en);

DownloadItem sized(const QString& id, S status, qint64 total, qint64 received, qint64 speed = 0,
                   qint64 connections = 1) {
  return makeItem(id, status, 0,
                  {.totalBytes = total,
                   .receivedBytes = received,
                   .bytesPerSecond = speed,
                   .connectionCount = connections});
}

QString idOf(const std::optional<DownloadItem>& item) { return item ? item->id() : QStringLiteral("<none>"); }

TEST(SpotlightItem, ChoosesByStatusPriorityAmongDownloadsWithWorkLeft) {
  struct Case {
    const char* name;
    std::vector<DownloadItem> visible;
    std::vector<DownloadItem> all;
    const char* expected;
  };
  const auto done = sized("done", S::completed, 10, 10);
  const auto failed = sized("failed", S::failed, 10, 3);
  const auto queued = sized("queued", S::queued, 10, 0);
  const auto paused = sized("paused", S::paused, 10, 5);
  const auto running = sized("running", S::downloading, 10, 5);
  const auto merging = sized("merging", S::merging, 10, 10);
  const auto unsized = sized("unsized", S::downloading, 0, 500);
  const auto fullPaused = sized("fullPaused", S::paused, 10, 10);
  const auto extracting = sized("extracting", S::extracting, 10, 5);
  const std::vector<Case> cases{
      {"downloading first, whatever the order", {done, queued, paused, running}, {}, "running"},
      {"merging counts even when fully received", {fullPaused, merging}, {}, "merging"},
      {"no known size still has work", {done, unsized}, {}, "unsized"},
      {"paused before queued", {queued, paused}, {}, "paused"},
      {"a failed one beats any completed one", {done, failed}, {}, "failed"},
      {"fully received paused does not qualify", {done, fullPaused}, {}, "done"},
      {"extracting and completed never qualify", {extracting, done}, {}, "extracting"},
      {"nothing visible: first of all", {}, {queued, running}, "queued"},
      {"no download at all", {}, {}, "<none>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(idOf(spotlightItemFor(c.all.empty() ? c.visible : c.all, c.visible)), c.expected) << c.name;
  }
}

TEST(SpotlightSpeed, SplitsBytesPerSecondIntoNumberAndUnit) {
  const std::vector<std::pair<qint64, SpeedParts>> cases{
      {-5, {"0", "B/s"}},
      {0, {"0", "B/s"}},
      {1, {"1", "B/s"}},
      {1023, {"1023", "B/s"}},
      {1024, {"1.0", "KB/s"}},
      {1536, {"1.5", "KB/s"}},
      {1048575, {"1024.0", "KB/s"}},
      {1048576, {"1.0", "MB/s"}},
      {1073741823, {"1024.0", "MB/s"}},
      {1073741824, {"1.0", "GB/s"}},
      {5LL * 1073741824, {"5.0", "GB/s"}},
  };
  for (const auto& [bytes, parts] : cases) EXPECT_EQ(speedParts(bytes), parts) << bytes;
}

TEST(SpotlightSpeed, LinesUpTheNewestSamplesOfEveryDownload) {
  SpeedHistory history;
  history.insert("a", DownloadSpeedTrack({1, 2, 3, 4}, 0, 1));
  history.insert("b", DownloadSpeedTrack({10, 20}, 0, 1));
  history.insert("single", DownloadSpeedTrack({7}, 0, 1));
  const auto a = sized("a", S::downloading, 10, 1);
  const auto b = sized("b", S::downloading, 10, 1);
  const auto single = sized("single", S::downloading, 10, 1);
  const auto untracked = sized("untracked", S::downloading, 10, 1);
  EXPECT_EQ(aggregateSpeedSamples(history, {a, b, untracked}), (std::vector<double>{1, 2, 13, 24}));
  EXPECT_EQ(aggregateSpeedSamples(history, {b, single}), (std::vector<double>{10, 27}));
  EXPECT_TRUE(aggregateSpeedSamples(history, {single}).empty()) << "one sample draws no line";
  EXPECT_TRUE(aggregateSpeedSamples(history, {untracked}).empty());
  EXPECT_TRUE(aggregateSpeedSamples(history, {}).empty());
}

TEST(SpotlightTransfer, PausesWhileActiveElseResumesOrStartsTheQueue) {
  struct Case {
    const char* name;
    bool anyActive;
    ListActionAvailability available;
    TransferButton expected;
  };
  const std::vector<Case> cases{
      {"running", true, {.pauseAll = true, .resumeAll = true}, {true, TransferAction::pauseAll}},
      {"paused ones",
       false,
       {.startOrResumeAll = true, .resumeAll = true},
       {false, TransferAction::resumeAll}},
      {"only queued ones",
       false,
       {.startOrResumeAll = true, .pauseAll = true},
       {false, TransferAction::startOrResumeAll}},
      {"nothing to start", false, {.deleteAll = true}, {false, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(transferButtonFor(c.anyActive, c.available), c.expected) << c.name;
}

TEST(SpotlightCard, SumsTheRunningDownloads) {
  const std::vector<DownloadItem> all{
      sized("a", S::downloading, 4 * 1048576, 1048576, 1048576, 8),
      sized("b", S::downloading, 0, 500, 0),
      sized("c", S::downloading, 2048, 1024, 1024),
      sized("p", S::paused, 5000, 100, 999),
      sized("m", S::merging, 10, 10, 777),
  };
  SpeedHistory history;
  history.insert("a", DownloadSpeedTrack({100, 200}, 0, 1));
  history.insert("m", DownloadSpeedTrack({5000, 5000, 5000}, 0, 1));
  const auto card = spotlightCardFor(en, all, all, history, 0, listActionAvailability(all));
  ASSERT_TRUE(card);
  EXPECT_EQ(card->item.id(), "a");
  EXPECT_EQ(card->percentText, "25%");
  EXPECT_EQ(card->barValue, 0.25);
  EXPECT_EQ(card->detailLine, QString::fromUtf8("+2 more downloading  ·  8 threads"));
  EXPECT_EQ(card->totalSpeed, (SpeedParts{"1.0", "MB/s"}));
  EXPECT_TRUE(card->anyActive);
  EXPECT_EQ(card->speedSamples, (std::vector<double>{100, 200})) << "only downloading tracks count";
  EXPECT_EQ(card->remainingText, "3.0 MB");
  EXPECT_EQ(card->etaText, "3s");
  EXPECT_EQ(card->transferLabel, "Pause all");
  EXPECT_EQ(card->transfer.action, TransferAction::pauseAll);
}

TEST(SpotlightCard, IdleListShowsStatusWordsAndNoEstimate) {
  const std::vector<DownloadItem> stalled{sized("a", S::downloading, 100, 10, 0, 0)};
  const auto still = spotlightCardFor(en, stalled, stalled, {}, 0, listActionAvailability(stalled));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->totalSpeed, (SpeedParts{"0", "B/s"}));
  EXPECT_EQ(still->etaText, "--");
  EXPECT_EQ(still->detailLine, "1 threads") << "a count below 1 reads as one";
  EXPECT_TRUE(still->speedSamples.empty());

  const std::vector<DownloadItem> queued{sized("q", S::queued, 0, 0)};
  const auto waiting = spotlightCardFor(en, queued, queued, {}, 0, listActionAvailability(queued));
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->detailLine, "Queued");
  EXPECT_EQ(waiting->percentText, "--");
  EXPECT_EQ(waiting->barValue, std::nullopt);
  EXPECT_EQ(waiting->remainingText, "--");
  EXPECT_EQ(waiting->transferLabel, "Resume all");
  EXPECT_EQ(waiting->transfer.action, TransferAction::startOrResumeAll);

  const std::vector<DownloadItem> merging{sized("m", S::merging, 200, 100)};
  const auto joining = spotlightCardFor(en, merging, merging, {}, 0, listActionAvailability(merging));
  EXPECT_EQ(joining->detailLine, "Merging segments");
  EXPECT_EQ(joining->barValue, std::nullopt);
  EXPECT_EQ(joining->percentText, "50%");
  EXPECT_FALSE(spotlightCardFor(en, {}, {}, {}, 0, {}));
}

TEST(SpotlightCard, SpeedLimitChipAndMenu) {
  const std::vector<DownloadItem> all{sized("a", S::paused, 10, 1)};
  const auto free = spotlightCardFor(en, all, all, {}, 0, listActionAvailability(all));
  EXPECT_EQ(free->speedLimitChip, "");
  ASSERT_EQ(free->limitEntries.size(), 6u);
  EXPECT_EQ(free->limitEntries[0], (SpotlightLimitEntry{0, "Unlimited", true}));
  EXPECT_EQ(free->limitEntries[1].label, "512.0 KB/s");
  EXPECT_EQ(free->limitEntries[5].label, "10.0 MB/s");
  EXPECT_EQ(free->speedLimitTooltip, "Speed limit");

  const auto odd = spotlightCardFor(en, all, all, {}, 3145728, listActionAvailability(all));
  EXPECT_EQ(odd->speedLimitChip, "3.0 MB/s");
  for (const auto& e : odd->limitEntries) EXPECT_FALSE(e.current) << e.label.toStdString();
  const auto two = spotlightCardFor(en, all, all, {}, 2097152, listActionAvailability(all));
  EXPECT_TRUE(two->limitEntries[3].current);
}

}  // namespace
}  // namespace kestrin::screen_test
