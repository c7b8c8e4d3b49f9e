// The details sheet's model: what it shows of one download, when it publishes, and the time
// left it estimates from the speed history.
#include "download/screen/details/details_sheet_model.h"
#include "../downloads_screen_state/screen_test_items.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrin::screen_test {
namespace {

using S = DownloadStatus;
const AppL10n en(L10nLanguage::en);

class ListNotifier : public StateNotifier<std::vector<DownloadItem>> {
 public:
  ListNotifier() : StateNotifier({}) {}
  void set(std::vector<DownloadItem> items) { setState(std::move(items)); }
};

class HistoryFeed : public SpeedHistoryNotifier {};

TEST(DetailsEta, EstimatesOnlyWhileDownloadingWithAKnownSize) {
  struct Case {
    const char* name;
    DownloadItem item;
    std::vector<double> samples;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"paused", makeItem("x", S::paused, 0, {.totalBytes = 100, .receivedBytes = 10}), {10}, "--"},
      {"unknown size", makeItem("x", S::downloading, 0, {.totalBytes = 0, .receivedBytes = 10}), {10}, "--"},
      {"no samples",
       makeItem("x", S::downloading, 0, {.totalBytes = 100, .receivedBytes = 10}),
       {},
       "Calculating…"},
      {"samples all zero",
       makeItem("x", S::downloading, 0, {.totalBytes = 100, .receivedBytes = 10}),
       {0, 0},
       "Calculating…"},
      {"nothing left",
       makeItem("x", S::downloading, 0, {.totalBytes = 100, .receivedBytes = 100}),
       {5},
       "Calculating…"},
      {"mean of the samples",
       makeItem("x", S::downloading, 0, {.totalBytes = 7300, .receivedBytes = 100}),
       {50, 150},
       "1m 12s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detailsEtaText(en, c.item, c.samples), QString::fromUtf8(c.expected)) << c.name;
}

TEST(DetailsSheetModel, FollowsItsDownloadAndPublishesOnlyWhatChanges) {
  ListNotifier list;
  HistoryFeed history;
  const auto a = makeItem("a", S::downloading, 0, {.totalBytes = 1000, .receivedBytes = 100});
  const auto b = makeItem("b", S::paused, 1);
  list.set({a, b});
  DownloadDetailsSheetModel model(
      list, &history, [] { return en; }, "a");
  ASSERT_TRUE(model.state().content);
  EXPECT_EQ(model.item()->receivedBytes(), 100);
  int published = 0;
  auto sub = model.listen([&](const DetailsSheetView&) { ++published; });

  list.set({a, makeItem("b", S::failed, 1)});
  EXPECT_EQ(published, 0) << "another download changing is no news for this sheet";

  list.set({a.copyWith({.receivedBytes = 400}), b});
  EXPECT_EQ(published, 1);
  EXPECT_EQ(model.state().content->card.percentText, "40%");

  // Its speed track feeds the line and the estimate; another download's track does not.
  history.onDownloadsChanged(list.state(), 1000);
  EXPECT_EQ(published, 1) << "the first measurement only sets the base";
  list.set({a.copyWith({.receivedBytes = 600}), b});
  history.onDownloadsChanged(list.state(), 2000);
  EXPECT_EQ(model.state().content->speedSamples, (std::vector<double>{200}));
  EXPECT_EQ(model.state().content->speedLine, DetailsSpeedLine::calculating);
  EXPECT_EQ(model.state().content->metrics[0].value, "2s");

  list.set({b});
  EXPECT_FALSE(model.state().content);
  EXPECT_FALSE(model.item());
  EXPECT_EQ(model.state().missingText, "This file is no longer in the list");
  const int afterMissing = published;
  list.set({b, makeItem("c", S::queued)});
  EXPECT_EQ(published, afterMissing) << "still missing is no news";
}

TEST(DetailsSheetModel, LeavesOutTheSpeedOfADownloadThatStopped) {
  SpeedHistory history;
  history.insert("a", DownloadSpeedTrack({100, 200}, 0, 1));
  const auto view = detailsSheetViewFor(en, "a", {makeItem("a", S::paused)}, history);
  ASSERT_TRUE(view.content);
  EXPECT_TRUE(view.content->speedSamples.empty());
  EXPECT_EQ(view.content->speedLine, DetailsSpeedLine::none);
  EXPECT_EQ(view.content->fileTag, "BIN");
}

}  // namespace
}  // namespace kestrin::screen_test
