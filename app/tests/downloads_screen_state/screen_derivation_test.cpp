// The downloads screen's derived list: search, status groups, tags, sorting, counts, which
// list-wide actions apply, the empty views, the speed strip and the scroll-to-top trigger.
#include "download/screen/download_list_summary.h"
#include "download/screen/downloads_filter.h"
#include "download/screen/downloads_screen_state.h"
#include "screen_test_items.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kestrin::screen_test {
namespace {

using S = DownloadStatus;

std::vector<QString> idsOf(const std::vector<DownloadItem>& items) {
  std::vector<QString> ids;
  for (const auto& i : items) ids.push_back(i.id());
  return ids;
}

std::vector<QString> ids(std::initializer_list<const char*> names) {
  std::vector<QString> out;
  for (const char* n : names) out.push_back(QString::fromLatin1(n));
  return out;
}

TEST(DownloadsSearch, MatchesNameFinalLinkOrAddedLinkIgnoringCaseAndSurroundingSpaces) {
  const std::vector<DownloadItem> all{
      makeItem("report", S::completed, 0,
               {.url = "https://docs.test/q.pdf", .fileName = "Quarterly Report.pdf"}),
      makeItem("movie", S::downloading, 1,
               {.url = "https://short.test/abc",
                .finalUrl = "https://cdn.test/movie.mkv",
                .fileName = "movie.mkv"}),
      makeItem("song", S::paused, 2, {.url = "https://music.test/song", .fileName = "song.mp3"}),
  };
  struct Case {
    const char* query;
    std::vector<QString> expected;
  };
  const std::vector<Case> cases{
      {"", ids({"report", "movie", "song"})},
      {"   ", ids({"report", "movie", "song"})},
      {"REPORT", ids({"report"})},
      {"  Movie ", ids({"movie"})},
      {"short.test/ABC", ids({"movie"})},  // only the link as added holds it
      {"cdn.test", ids({"movie"})},
      {"*.pdf", {}},  // no wildcards
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(idsOf(visibleDownloads(all, {.query = c.query})), c.expected) << '"' << c.query << '"';
  }
}

TEST(DownloadsStatusFilter, GroupsWaitingAndActiveStatusesWhileCountsStayExact) {
  const std::vector<DownloadItem> all{
      makeItem("q1", S::queued, 0),
      makeItem("q2", S::queued, 1),
      makeItem("p", S::pending, 2),
      makeItem("d", S::downloading, 3, {.connectionCount = 8}),
      makeItem("m", S::merging, 4, {.connectionCount = 0}),  // counts as one connection
      makeItem("z", S::pausing, 5, {.connectionCount = 2}),
      makeItem("x", S::extracting, 6, {.connectionCount = 4}),
      makeItem("c", S::completed, 7, {.receivedBytes = 1000}),
      makeItem("f", S::failed, 8, {.receivedBytes = 24}),
  };
  struct Case {
    S filter;
    std::vector<QString> expected;
  };
  const std::vector<Case> cases{
      {S::queued, ids({"q1", "q2", "p"})},
      {S::pending, ids({"p"})},
      {S::downloading, ids({"d", "m", "z"})},
      {S::merging, ids({"m"})},
      {S::extracting, ids({"x"})},
      {S::completed, ids({"c"})},
      {S::cancelled, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(idsOf(visibleDownloads(all, {.status = c.filter})), c.expected)
        << enumName(c.filter).toStdString();
  }

  const DownloadCounts counts = countDownloads(all);
  EXPECT_EQ(counts.total, 9);
  EXPECT_EQ(counts.of(S::queued), 2) << "the queued chip counts only queued downloads";
  EXPECT_EQ(counts.of(S::pending), 1);
  EXPECT_EQ(counts.of(S::downloading), 1);
  EXPECT_EQ(counts.of(S::cancelled), 0);
  EXPECT_EQ(counts.active, 3) << "downloading, merging and pausing";
  EXPECT_EQ(counts.waiting, 3) << "pending and queued";
  EXPECT_EQ(counts.activeConnections, 8 + 1 + 2) << "an extracting download holds no connection";
  EXPECT_EQ(counts.receivedBytes, 1024);
}

TEST(DownloadsTagFilter, ComparesTheTrimmedTagExactly) {
  const std::vector<DownloadItem> all{
      makeItem("exact", S::completed, 0, {.tag = QString("Work")}),
      makeItem("spaced", S::completed, 1, {.tag = QString("  Work ")}),
      makeItem("lower", S::completed, 2, {.tag = QString("work")}),
      makeItem("untagged", S::completed, 3),
      makeItem("blank", S::completed, 4, {.tag = QString("   ")}),
      makeItem("zeta", S::completed, 5, {.tag = QString("Zeta")}),
  };
  EXPECT_EQ(idsOf(visibleDownloads(all, {.tag = QString("Work")})), ids({"exact", "spaced"}));
  EXPECT_EQ(idsOf(visibleDownloads(all, {.tag = QString("work")})), ids({"lower"}));
  EXPECT_EQ(downloadTags(all), (QStringList{"Work", "Zeta", "work"})) << "distinct, by code units";
}

TEST(DownloadsSort, OrdersByEachKeyAndKeepsListOrderForTies) {
  const std::vector<DownloadItem> all{
      makeItem("new", S::downloading, 0, {.fileName = "beta.zip", .totalBytes = 1000, .receivedBytes = 500}),
      makeItem("mid", S::completed, 5, {.fileName = "Alpha.iso", .totalBytes = 0}),  // unknown size: 1
      makeItem("old", S::downloading, 10,
               {.fileName = "gamma.bin", .totalBytes = 0, .receivedBytes = 77}),        // 0
      makeItem("older", S::queued, 20, {.fileName = "alpha.txt", .totalBytes = 1000}),  // 0
      makeItem("oldest", S::completed, 30, {.fileName = "delta.mp4", .totalBytes = 10, .receivedBytes = 10}),
  };
  struct Case {
    DesktopDownloadSort sort;
    std::vector<QString> expected;
  };
  const std::vector<Case> cases{
      {DesktopDownloadSort::newest, ids({"new", "mid", "old", "older", "oldest"})},
      {DesktopDownloadSort::oldest, ids({"oldest", "older", "old", "mid", "new"})},
      // Lower-cased: "alpha.iso" < "alpha.txt" < "beta.zip" ...
      {DesktopDownloadSort::name, ids({"mid", "older", "new", "oldest", "old"})},
      // A finished download of unknown size sits with the finished ones, an unfinished one of
      // unknown size with those at 0.
      {DesktopDownloadSort::progress, ids({"mid", "oldest", "new", "old", "older"})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(idsOf(visibleDownloads(all, {.sort = c.sort})), c.expected) << static_cast<int>(c.sort);
  }
  const AppL10n en(L10nLanguage::en);
  EXPECT_EQ(desktopSortLabel(en, DesktopDownloadSort::name), "File name");
  EXPECT_EQ(desktopSortLabel(en, DesktopDownloadSort::progress), "Progress");
}

TEST(DownloadsFilters, SearchStatusAndTagCombine) {
  const std::vector<DownloadItem> all{
      makeItem("a", S::pending, 0, {.fileName = "clip-a.mp4", .tag = QString("Video")}),
      makeItem("b", S::queued, 1, {.fileName = "clip-b.mp4", .tag = QString("Video")}),
      makeItem("c", S::queued, 2, {.fileName = "notes.txt", .tag = QString("Video")}),
      makeItem("d", S::queued, 3, {.fileName = "clip-d.mp4"}),
      makeItem("e", S::paused, 4, {.fileName = "clip-e.mp4", .tag = QString("Video")}),
  };
  const DownloadsFilter filter{
      .query = "CLIP", .status = S::queued, .tag = QString("Video"), .sort = DesktopDownloadSort::oldest};
  EXPECT_EQ(idsOf(visibleDownloads(all, filter)), ids({"b", "a"}));
}

TEST(ListActions, FollowTheStatusesOfEveryDownload) {
  struct Case {
    const char* name;
    std::vector<S> statuses;
    ListActionAvailability expected;
  };
  const std::vector<Case> cases{
      {"empty list", {}, {}},
      {"only completed", {S::completed}, {.deleteCompleted = true, .deleteAll = true}},
      {"a paused one",
       {S::paused},
       {.startOrResumeAll = true, .resumeAll = true, .cancelAll = true, .deleteAll = true}},
      {"a failed one", {S::failed}, {.startOrResumeAll = true, .resumeAll = true, .deleteAll = true}},
      {"a queued one",
       {S::queued},
       {.startOrResumeAll = true, .stopAll = true, .pauseAll = true, .cancelAll = true, .deleteAll = true}},
      {"a pausing one", {S::pausing}, {.stopAll = true, .deleteAll = true}},
      {"an extracting one", {S::extracting}, {.pauseAll = true, .cancelAll = true, .deleteAll = true}},
      {"a cancelled one", {S::cancelled}, {.deleteAll = true}},
  };
  for (const auto& c : cases) {
    std::vector<DownloadItem> all;
    for (std::size_t i = 0; i < c.statuses.size(); ++i)
      all.push_back(makeItem(QString::number(i), c.statuses[i], static_cast<int>(i)));
    EXPECT_EQ(listActionAvailability(all), c.expected) << c.name;
  }
  EXPECT_FALSE(ListActionAvailability{}.deleteMenu());
  EXPECT_TRUE(ListActionAvailability{.deleteAll = true}.deleteMenu()) << "all entry alone opens the menu";
}

TEST(ListBody, ChoosesTheEmptyViewByWhetherAnyDownloadExists) {
  struct Case {
    qint64 total;
    qint64 visible;
    std::optional<S> filter;
    DownloadListBodyChoice expected;
  };
  const std::vector<Case> cases{
      {0, 0, std::nullopt, {DownloadListBody::emptyDownloads, S::pending}},
      {0, 0, S::failed, {DownloadListBody::emptyDownloads, S::failed}},
      {3, 0, std::nullopt, {DownloadListBody::emptyFiltered, S::pending}},  // a search that matched nothing
      {3, 0, S::completed, {DownloadListBody::emptyFiltered, S::completed}},
      {3, 1, S::completed, {DownloadListBody::rows, S::completed}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downloadListBody(c.total, c.visible, c.filter), c.expected) << c.total << "/" << c.visible;
  }
}

TEST(ScreenForms, SwitchAtTheirWidths) {
  EXPECT_EQ(downloadRowFormFor(false, 720), DownloadRowForm::table);
  EXPECT_EQ(downloadRowFormFor(false, 719.9), DownloadRowForm::compact);
  EXPECT_EQ(downloadRowFormFor(false, 560), DownloadRowForm::compact) << "a grid cell";
  EXPECT_EQ(downloadRowFormFor(true, 1400), DownloadRowForm::compactWorkbench);
  EXPECT_FALSE(isWideWindow(759));
  EXPECT_TRUE(isWideWindow(760));
}

TEST(CompactSpeedStrip, SumsOnlyDownloadsThatAreDownloading) {
  EXPECT_EQ(compactSpeedStrip({makeItem("m", S::merging), makeItem("p", S::pausing)}), std::nullopt)
      << "merging and pausing downloads show no strip";

  const std::vector<DownloadItem> all{
      makeItem("a", S::downloading, 0,
               {.totalBytes = 3 * 1048576,
                .receivedBytes = 1048576,
                .bytesPerSecond = 1048576,
                .connectionCount = 4}),
      makeItem("b", S::downloading, 1,
               {.totalBytes = 0, .receivedBytes = 5000, .bytesPerSecond = 0, .connectionCount = 0}),
      makeItem("c", S::merging, 2, {.totalBytes = 100, .bytesPerSecond = 999, .connectionCount = 8}),
  };
  const auto strip = compactSpeedStrip(all);
  ASSERT_TRUE(strip);
  EXPECT_EQ(strip->ids, ids({"a", "b"}));
  EXPECT_EQ(strip->speedText, "1.0 MB/s");
  EXPECT_EQ(strip->remainingBytes, 2 * 1048576) << "a download of unknown size adds nothing";
  EXPECT_EQ(strip->etaText, "ETA 2s");
  EXPECT_EQ(strip->threadsText, "4 threads");

  const auto unknown = compactSpeedStrip({makeItem("u", S::downloading, 0, {.bytesPerSecond = 4096})});
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->etaText, "ETA --") << "no known size, no estimate";
  EXPECT_EQ(unknown->speedText, "4.0 KB/s");
}

TEST(ScrollToTop, ScrollsOnlyWhenAnIdAppears) {
  ScrollToTopTracker tracker;
  EXPECT_FALSE(tracker.update(ids({"a", "b"}))) << "the first ids only set the base";
  EXPECT_FALSE(tracker.update(ids({"a", "b"}))) << "progress reports keep the ids";
  EXPECT_FALSE(tracker.update(ids({"b", "a"}))) << "a new order is not an addition";
  EXPECT_TRUE(tracker.update(ids({"c", "a", "b"}))) << "a new download";
  EXPECT_FALSE(tracker.update(ids({"c"}))) << "a narrower filter";
  EXPECT_TRUE(tracker.update(ids({"c", "a"}))) << "a filter that shows others again";
  EXPECT_TRUE(tracker.updateWithAdded(ids({"d"}))) << "rows put in";
  EXPECT_FALSE(tracker.updateWithAdded({})) << "nothing put in";
  EXPECT_FALSE(tracker.update(ids({"d", "c", "a"}))) << "the rows put in are known";
  EXPECT_TRUE(tracker.updateWithAdded(ids({"e"})));
  EXPECT_TRUE(tracker.updateWithAdded(ids({"f"})));
  EXPECT_FALSE(tracker.update(ids({"f", "e", "d", "c", "a"}))) << "rows put in one after another";
  EXPECT_TRUE(tracker.updateWithAdded(ids({"g"})));
  EXPECT_TRUE(tracker.update(ids({"h", "g", "f"}))) << "an id neither shown nor put in";
  EXPECT_FALSE(tracker.update(ids({"h"})));
  EXPECT_TRUE(tracker.update(ids({"h", "g"}))) << "a row put in before a filter hid it";
}

DownloadListSnapshot snapshotOf(std::vector<DownloadItem> items) {
  return DownloadListSnapshot(std::make_shared<const std::vector<DownloadItem>>(std::move(items)));
}

// A view derived from the view before an add must be the view of the whole new list, whatever
// the choices: the same rows in the same order (ties included), counts, tags, actions, selection
// and strip.
TEST(DerivedViewAfterAdds, EqualsTheViewOfTheWholeList) {
  const std::vector<DownloadItem> earlier{
      makeItem("e1", S::completed, 5, {.fileName = "Beta.iso", .totalBytes = 10, .receivedBytes = 10}),
      makeItem("e2", S::queued, 5, {.fileName = "alpha.zip", .tag = QString("work")}),
      makeItem("e3", S::downloading, 9,
               {.fileName = "gamma.bin", .totalBytes = 100, .receivedBytes = 40, .bytesPerSecond = 7}),
      makeItem("e4", S::paused, 12, {.fileName = "delta.mkv", .tag = QString(" home ")}),
  };
  const std::vector<DownloadItem> added{
      makeItem("a1", S::queued, 0, {.fileName = "zeta.zip", .tag = QString("new")}),
      makeItem("a2", S::queued, 0, {.fileName = "alpha.zip"}),  // ties with e2 by name, a1 by time
      makeItem("a3", S::pending, 5, {.fileName = "beta.iso", .tag = QString("work")}),  // ties with e1, e2
      makeItem("a4", S::downloading, 20,
               {.fileName = "omega.bin", .totalBytes = 10, .receivedBytes = 5, .bytesPerSecond = 3}),
  };
  std::vector<DownloadItem> after = added;
  after.insert(after.end(), earlier.begin(), earlier.end());
  const auto withSelection = [](std::initializer_list<const char*> names) {
    DownloadSelection selection;
    for (const char* n : names) selection.selectedIds.insert(QString::fromLatin1(n));
    return selection;
  };
  struct Case {
    const char* name;
    DownloadsScreenChoices choices;
  };
  std::vector<Case> cases;
  for (const auto sort : {DesktopDownloadSort::newest, DesktopDownloadSort::oldest, DesktopDownloadSort::name,
                          DesktopDownloadSort::progress}) {
    cases.push_back({"unfiltered", {.filter = {.sort = sort}}});
    cases.push_back({"searched", {.filter = {.query = " ZIP", .sort = sort}}});
    cases.push_back({"waiting", {.filter = {.status = S::queued, .sort = sort}}});
    cases.push_back({"tagged", {.filter = {.tag = QString("work"), .sort = sort}}});
    cases.push_back(
        {"earlier rows selected", {.filter = {.sort = sort}, .selection = withSelection({"e2", "e3"})}});
    cases.push_back({"an added id selected", {.filter = {.sort = sort}, .selection = withSelection({"a2"})}});
  }
  const AppSettings settings;
  for (const auto& c : cases) {
    const auto label =
        std::string(c.name) + " sort " + std::to_string(static_cast<int>(c.choices.filter.sort));
    // Added one by one and all at once, onto an empty list and onto the earlier one.
    for (const bool fromEmpty : {false, true}) {
      DownloadsScreenView view = deriveDownloadsScreenView(
          c.choices, snapshotOf(fromEmpty ? std::vector<DownloadItem>{} : earlier), settings);
      std::vector<DownloadItem> list = fromEmpty ? std::vector<DownloadItem>{} : earlier;
      for (auto it = added.rbegin(); it != added.rend(); ++it) {
        list.insert(list.begin(), *it);
        view = deriveDownloadsScreenViewFrom(view, snapshotOf(list), settings);
        const DownloadsScreenView whole = deriveDownloadsScreenView(c.choices, snapshotOf(list), settings);
        ASSERT_EQ(view.visibleIds(), whole.visibleIds()) << label << " one by one";
        EXPECT_EQ(view, whole) << label << " one by one";
      }
    }
    const DownloadsScreenView before = deriveDownloadsScreenView(c.choices, snapshotOf(earlier), settings);
    const DownloadsScreenView grown = deriveDownloadsScreenViewFrom(before, snapshotOf(after), settings);
    const DownloadsScreenView whole = deriveDownloadsScreenView(c.choices, snapshotOf(after), settings);
    ASSERT_EQ(grown.visibleIds(), whole.visibleIds()) << label;
    EXPECT_EQ(grown, whole) << label;
  }
}

// Any other change of the list (a record replaced by a progress report, one removed, the order
// changed) is derived anew, never merged.
TEST(DerivedViewAfterAdds, OtherChangesOfTheListGiveTheViewOfTheWholeList) {
  const std::vector<DownloadItem> earlier{
      makeItem("a", S::downloading, 0, {.totalBytes = 100, .receivedBytes = 10}),
      makeItem("b", S::queued, 1),
      makeItem("c", S::completed, 2, {.totalBytes = 5, .receivedBytes = 5}),
  };
  std::vector<DownloadItem> progressed = earlier;
  progressed[0] = earlier[0].withProgress(90, true, 100);
  const std::vector<std::pair<const char*, std::vector<DownloadItem>>> cases{
      {"progress", progressed},
      {"removed", {earlier[0], earlier[2]}},
      {"reordered", {earlier[1], earlier[0], earlier[2]}},
      {"added behind", {earlier[0], earlier[1], earlier[2], makeItem("d", S::queued, 3)}},
  };
  const AppSettings settings;
  for (const auto sort : {DesktopDownloadSort::newest, DesktopDownloadSort::progress}) {
    const DownloadsScreenChoices choices{.filter = {.sort = sort}};
    const DownloadsScreenView before = deriveDownloadsScreenView(choices, snapshotOf(earlier), settings);
    for (const auto& [name, list] : cases) {
      EXPECT_EQ(deriveDownloadsScreenViewFrom(before, snapshotOf(list), settings),
                deriveDownloadsScreenView(choices, snapshotOf(list), settings))
          << name << " sort " << static_cast<int>(sort);
    }
  }
}

}  // namespace
}  // namespace kestrin::screen_test
