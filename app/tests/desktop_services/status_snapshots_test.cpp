#include "app/services/status_snapshots.h"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace kestrin;
using Json = nlohmann::ordered_json;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

DownloadItem item(DownloadStatus status, qint64 received = 0, qint64 total = 0, qint64 speed = 0) {
  static int serial = 0;
  return DownloadItem({.id = QString("item-%1").arg(++serial),
                       .url = "https://files.example.test/a.bin",
                       .fileName = "a.bin",
                       .totalBytes = total,
                       .receivedBytes = received,
                       .status = status,
                       .bytesPerSecond = speed});
}

std::vector<std::string> keysOf(const Json& map) {
  std::vector<std::string> keys;
  for (const auto& [key, _] : map.items()) keys.push_back(key);
  return keys;
}

}  // namespace

TEST(MenuBarSnapshot, CountsStatusesIntoActivePausableAndResumable) {
  std::vector<DownloadItem> items;
  for (int s = 0; s <= static_cast<int>(DownloadStatus::cancelled); ++s) {
    items.push_back(item(static_cast<DownloadStatus>(s)));
  }
  const auto snapshot = computeMenuBarSnapshot(items);
  EXPECT_EQ(snapshot.activeCount, 1);
  EXPECT_EQ(snapshot.pausableCount, 5);   // downloading, queued, pending, merging, extracting
  EXPECT_EQ(snapshot.resumableCount, 2);  // paused, failed
}

TEST(StatusSnapshots, LabelTheEdgeCasesOfTheDownloadList) {
  struct Case {
    const char* name;
    std::vector<DownloadItem> items;
    std::optional<double> progress;
    const char* progressLabel;
    const char* buttonTitle;
    const char* statusLabel;
    const char* titleLabel;
  } cases[] = {
      {"empty list", {}, std::nullopt, "", "", "No active downloads", ""},
      {"one without size at 2 MiB/s",
       {item(DownloadStatus::downloading, 500, 0, 2 * kMiB)},
       std::nullopt,
       "",
       "2.0 MB/s",
       "1 active - 2.0 MB/s",
       "2.0 MB/s"},
      {"two halves make 40 %",
       {item(DownloadStatus::downloading, 50, 100, 1000), item(DownloadStatus::downloading, 30, 100, 24)},
       0.4,
       "40%",
       "40%",
       "2 active - 40% - 1.0 KB/s",
       "40% - 1.0 KB/s"},
      {"received beyond total counts as total",
       {item(DownloadStatus::downloading, 150, 100), item(DownloadStatus::downloading, 0, 100)},
       0.5,
       "50%",
       "50%",
       "2 active - 50%",
       "50% - 0 B/s"},
      {"0.996 reads 100 % while running",
       {item(DownloadStatus::downloading, 996, 1000, 10)},
       0.996,
       "100%",
       "100%",
       "1 active - 100% - 10 B/s",
       "100% - 10 B/s"},
      {"a half rounds away from zero",
       {item(DownloadStatus::downloading, 5, 1000)},
       0.005,
       "1%",
       "1%",
       "1 active - 1%",
       "1% - 0 B/s"},
      {"paused and failed",
       {item(DownloadStatus::paused, 10, 100), item(DownloadStatus::failed)},
       std::nullopt,
       "",
       "",
       "2 paused or failed",
       ""},
      {"one paused", {item(DownloadStatus::paused)}, std::nullopt, "", "", "1 paused or failed", ""},
      {"three queued",
       {item(DownloadStatus::queued), item(DownloadStatus::queued), item(DownloadStatus::queued)},
       std::nullopt,
       "",
       "",
       "3 queued",
       ""},
      {"merging counts as queued", {item(DownloadStatus::merging)}, std::nullopt, "", "", "1 queued", ""},
      {"only finished ones",
       {item(DownloadStatus::completed, 10, 10), item(DownloadStatus::cancelled)},
       std::nullopt,
       "",
       "",
       "No active downloads",
       ""},
      {"progress only from active items",
       {item(DownloadStatus::downloading, 25, 100), item(DownloadStatus::paused, 0, 900)},
       0.25,
       "25%",
       "25%",
       "1 active - 25%",
       "25% - 0 B/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto menu = computeMenuBarSnapshot(c.items);
    const auto dock = computeTaskbarProgressSnapshot(c.items);
    if (c.progress) {
      ASSERT_TRUE(menu.progress);
      EXPECT_NEAR(*menu.progress, *c.progress, 1e-12);
      EXPECT_EQ(dock.progress, menu.progress);
    } else {
      EXPECT_FALSE(menu.progress);
      EXPECT_FALSE(dock.progress);
    }
    EXPECT_EQ(menu.progressLabel(), c.progressLabel);
    EXPECT_EQ(menu.buttonTitle(), c.buttonTitle);
    EXPECT_EQ(menu.statusLabel(), c.statusLabel);
    EXPECT_EQ(dock.titleLabel(), c.titleLabel);
  }
}

TEST(TaskbarProgressSnapshot, CountsOnlyPositiveSpeedsAndIsEmptyWithoutActiveDownloads) {
  const auto dock = computeTaskbarProgressSnapshot({item(DownloadStatus::downloading, 0, 0, 300),
                                                    item(DownloadStatus::downloading, 0, 0, -50),
                                                    item(DownloadStatus::paused, 0, 0, 999)});
  EXPECT_EQ(dock.activeCount, 2);
  EXPECT_EQ(dock.speedBytesPerSecond, 300);
  EXPECT_EQ(dock.speedLabel(), "300 B/s");

  EXPECT_EQ(computeTaskbarProgressSnapshot({item(DownloadStatus::queued), item(DownloadStatus::paused)}),
            kEmptyTaskbarProgressSnapshot);
  EXPECT_EQ(kEmptyTaskbarProgressSnapshot.speedLabel(), "0 B/s");
}

TEST(TaskbarProgressSnapshot, EqualSnapshotsHashAlike) {
  const TaskbarProgressSnapshot a{2, 100, 0.5};
  const TaskbarProgressSnapshot b{2, 100, 0.5};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<TaskbarProgressSnapshot>{}(a), std::hash<TaskbarProgressSnapshot>{}(b));
  EXPECT_EQ((TaskbarProgressSnapshot{1, 0, 0.0}).hash(), (TaskbarProgressSnapshot{1, 0, -0.0}).hash());
  const std::unordered_set<TaskbarProgressSnapshot> set{a, b, {2, 100, std::nullopt}, {3, 100, 0.5}};
  EXPECT_EQ(set.size(), 3u);
}

TEST(MenuBarSnapshot, ChannelMapHasTwelveKeysInOrderWithTheirTypes) {
  const auto snapshot = computeMenuBarSnapshot({item(DownloadStatus::downloading, 50, 100, 2048),
                                                item(DownloadStatus::failed), item(DownloadStatus::queued)});
  const Json map = snapshot.toChannelValue();
  EXPECT_EQ(keysOf(map),
            (std::vector<std::string>{"hasActive", "activeCount", "pausableCount", "resumableCount",
                                      "canPauseAll", "canResumeAll", "speedBytesPerSecond", "speedLabel",
                                      "progress", "progressLabel", "buttonTitle", "statusLabel"}));
  EXPECT_EQ(map["hasActive"], Json(true));
  EXPECT_TRUE(map["activeCount"].is_number_integer());
  EXPECT_EQ(map["activeCount"], 1);
  EXPECT_EQ(map["pausableCount"], 2);
  EXPECT_EQ(map["resumableCount"], 1);
  EXPECT_EQ(map["canPauseAll"], Json(true));
  EXPECT_EQ(map["canResumeAll"], Json(true));
  EXPECT_TRUE(map["speedBytesPerSecond"].is_number_integer());
  EXPECT_EQ(map["speedBytesPerSecond"], 2048);
  EXPECT_EQ(map["speedLabel"], "2.0 KB/s");
  EXPECT_TRUE(map["progress"].is_number_float());
  EXPECT_DOUBLE_EQ(map["progress"].get<double>(), 0.5);
  EXPECT_EQ(map["progressLabel"], "50%");
  EXPECT_EQ(map["buttonTitle"], "50%");
  EXPECT_EQ(map["statusLabel"], "1 active - 50% - 2.0 KB/s");

  const Json idle = computeMenuBarSnapshot(std::vector<DownloadItem>{}).toChannelValue();
  EXPECT_TRUE(idle["progress"].is_null());
  EXPECT_EQ(idle["hasActive"], Json(false));
  EXPECT_EQ(idle["canPauseAll"], Json(false));
  EXPECT_EQ(idle["canResumeAll"], Json(false));
  EXPECT_EQ(idle["speedLabel"], "0 B/s");
}

TEST(TaskbarProgressSnapshot, ChannelMapHasSevenKeysInOrderWithTheirTypes) {
  const Json map =
      computeTaskbarProgressSnapshot({item(DownloadStatus::downloading, 1, 4, 5 * kMiB)}).toChannelValue();
  EXPECT_EQ(keysOf(map),
            (std::vector<std::string>{"hasActive", "activeCount", "progress", "speedBytesPerSecond",
                                      "speedLabel", "progressLabel", "titleLabel"}));
  EXPECT_EQ(map["hasActive"], Json(true));
  EXPECT_EQ(map["activeCount"], 1);
  EXPECT_TRUE(map["progress"].is_number_float());
  EXPECT_DOUBLE_EQ(map["progress"].get<double>(), 0.25);
  EXPECT_TRUE(map["speedBytesPerSecond"].is_number_integer());
  EXPECT_EQ(map["speedLabel"], "5.0 MB/s");
  EXPECT_EQ(map["progressLabel"], "25%");
  EXPECT_EQ(map["titleLabel"], "25% - 5.0 MB/s");

  const Json unknownSize =
      computeTaskbarProgressSnapshot({item(DownloadStatus::downloading, 1, 0, 0)}).toChannelValue();
  EXPECT_TRUE(unknownSize["progress"].is_null());
  EXPECT_EQ(unknownSize["titleLabel"], "0 B/s");
}

TEST(MenuBarCommand, NamesAndMethodsMatch) {
  const std::pair<MenuBarCommand, const char*> commands[] = {
      {MenuBarCommand::addLink, "addLink"},       {MenuBarCommand::addFromClipboard, "addFromClipboard"},
      {MenuBarCommand::pauseAll, "pauseAll"},     {MenuBarCommand::resumeAll, "resumeAll"},
      {MenuBarCommand::showWindow, "showWindow"}, {MenuBarCommand::quit, "quit"},
  };
  for (const auto& [command, method] : commands) {
    EXPECT_EQ(menuBarCommandFromMethod(method), command) << method;
    EXPECT_EQ(menuBarCommandText(command), QString("MenuBarCommand.") + method);
  }
  EXPECT_FALSE(menuBarCommandFromMethod("AddLink"));
  EXPECT_FALSE(menuBarCommandFromMethod(""));
  EXPECT_FALSE(menuBarCommandFromMethod("update"));
}
