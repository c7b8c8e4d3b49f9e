#include <gtest/gtest.h>

#include "download/application/speed_history.h"

#include <cmath>
#include <optional>
#include <vector>

namespace kestrin {
namespace {

constexpr qint64 kStart = 1'767'000'000'000;  // an ordinary wall-clock time in ms

DownloadItem item(const QString& id, DownloadStatus status, qint64 receivedBytes) {
  return DownloadItem(DownloadItem::Fields{.id = id,
                                           .url = "https://example.com/" + id,
                                           .finalUrl = "https://example.com/" + id,
                                           .fileName = id + ".bin",
                                           .totalBytes = 1'000'000'000,
                                           .receivedBytes = receivedBytes,
                                           .status = status});
}

DownloadItem downloading(const QString& id, qint64 receivedBytes) {
  return item(id, DownloadStatus::downloading, receivedBytes);
}

// A notifier that counts how often its listeners were woken.
struct CountingHistory {
  SpeedHistoryNotifier notifier;
  int published = 0;
  Subscription sub = notifier.listen([this](const SpeedHistory&) { ++published; });

  std::vector<double> samplesOf(const QString& id) const { return notifier.state().value(id).samples(); }
};

TEST(FormatEtaCompact, RoundsAndPicksTheTwoLargestUnits) {
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0, "0s"},           {59.4, "59s"},      {59.5, "1m"},     {60, "1m"},     {65, "1m 5s"},
      {3599, "59m 59s"},   {3599.6, "1h"},     {3600, "1h"},     {3659, "1h"},   {3660, "1h 1m"},
      {359999, "99h 59m"}, {359999.6, ">99h"}, {360000, ">99h"}, {1e12, ">99h"}, {INFINITY, ">99h"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatEtaCompact(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
  }
}

TEST(EstimateEtaSeconds, DividesTheRemainderByTheMeanSpeed) {
  const struct {
    std::vector<double> samples;
    qint64 remaining;
    std::optional<double> seconds;
  } cases[] = {
      {{}, 1000, std::nullopt},
      {{100, 300}, 0, std::nullopt},
      {{100, 300}, -5, std::nullopt},
      {{0, 0, 0}, 1000, std::nullopt},
      {{-200, 100}, 1000, std::nullopt},
      {{100, 300}, 1000, 5.0},
      {{0, 50}, 100, 4.0},
      {{1.0}, 4'000'000'000'000, 4e12},
  };
  for (const auto& c : cases) {
    const auto got = estimateEtaSeconds(c.samples, c.remaining);
    ASSERT_EQ(got.has_value(), c.seconds.has_value()) << c.remaining;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.seconds);
    }
  }
}

TEST(AddSample, FirstMeasurementOnlySetsTheBase) {
  const DownloadSpeedTrack empty;
  EXPECT_TRUE(empty.sameTrackAs(DownloadSpeedTrack()));

  const DownloadSpeedTrack base = addSample(empty, kStart, 5000);
  EXPECT_TRUE(base.samples().empty());
  EXPECT_EQ(base.lastReceivedBytes(), 5000);
  EXPECT_EQ(base.lastMeasuredAtMs(), kStart);
  EXPECT_TRUE(DownloadSpeedTrack().samples().empty()) << "the shared empty track must stay empty";
}

TEST(AddSample, MeasuresBytesPerSecondAtMostOncePerSecond) {
  const DownloadSpeedTrack base({10.0}, 1000, kStart);
  const struct {
    qint64 elapsedMs;
    qint64 received;
    bool sameTrack;
    std::vector<double> samples;
    qint64 storedBytes;
  } cases[] = {
      {0, 9000, true, {10.0}, 1000},
      {999, 9000, true, {10.0}, 1000},
      {-5000, 9000, true, {10.0}, 1000},  // the clock went back
      {1000, 1000, false, {10.0, 0.0}, 1000},
      {1000, 3000, false, {10.0, 2000.0}, 3000},
      {4000, 3000, false, {10.0, 500.0}, 3000},
      {2000, 200, false, {10.0}, 200},  // started over: new base, samples kept
  };
  for (const auto& c : cases) {
    const DownloadSpeedTrack next = addSample(base, kStart + c.elapsedMs, c.received);
    EXPECT_EQ(next.sameTrackAs(base), c.sameTrack) << c.elapsedMs << " " << c.received;
    EXPECT_EQ(next.samples(), c.samples) << c.elapsedMs << " " << c.received;
    EXPECT_EQ(next.lastReceivedBytes(), c.storedBytes) << c.elapsedMs << " " << c.received;
    EXPECT_EQ(next.lastMeasuredAtMs(), c.sameTrack ? kStart : kStart + c.elapsedMs);
  }
}

TEST(AddSample, TheThirtyFirstSamplePushesOutTheOldest) {
  DownloadSpeedTrack track = addSample(DownloadSpeedTrack(), kStart, 0);
  qint64 received = 0;
  for (int i = 1; i <= 31; ++i) {
    received += i * 100;  // sample i is i * 100 B/s
    track = addSample(track, kStart + i * 1000, received);
  }
  ASSERT_EQ(track.samples().size(), kSpeedSamplesKept);
  EXPECT_DOUBLE_EQ(track.samples().front(), 200.0);
  EXPECT_DOUBLE_EQ(track.samples().back(), 3100.0);
}

TEST(SpeedHistoryNotifier, RecordsOneSampleASecondHoweverOftenTheListChanges) {
  CountingHistory history;
  history.notifier.onDownloadsChanged({downloading("a", 0)}, kStart);
  EXPECT_EQ(history.published, 1);
  EXPECT_TRUE(history.samplesOf("a").empty());

  // Updates 400 ms apart: only those a second after the last measurement count.
  const qint64 received[] = {400, 800, 1200, 1600, 2000, 2400};
  for (int i = 0; i < 6; ++i) {
    history.notifier.onDownloadsChanged({downloading("a", received[i])}, kStart + 400 * (i + 1));
  }
  // Measured at 1200 ms (1200 B) and 2400 ms (2400 B): 1000 B/s each.
  EXPECT_EQ(history.samplesOf("a"), (std::vector<double>{1000.0, 1000.0}));
  EXPECT_EQ(history.published, 3);
}

TEST(SpeedHistoryNotifier, KeepsTheStateWhenNothingChanged) {
  CountingHistory history;
  const std::vector<DownloadItem> list = {downloading("a", 0), item("b", DownloadStatus::paused, 7)};
  history.notifier.onDownloadsChanged(list, kStart);
  ASSERT_EQ(history.published, 1);
  const DownloadSpeedTrack before = history.notifier.state().value("a");

  history.notifier.onDownloadsChanged(list, kStart + 500);
  history.notifier.onDownloadsChanged({}, kStart + 600);  // "a" leaves
  history.notifier.onDownloadsChanged({}, kStart + 700);

  EXPECT_EQ(history.published, 2);
  EXPECT_TRUE(history.notifier.state().isEmpty());
  EXPECT_TRUE(before.lastMeasuredAtMs() == kStart) << "an earlier snapshot must never change";
}

TEST(SpeedHistoryNotifier, OnlyRunningDownloadsHaveATrackAndAResumeStartsAfresh) {
  CountingHistory history;
  auto update = [&](DownloadStatus statusOfA, qint64 receivedOfA, qint64 atMs) {
    history.notifier.onDownloadsChanged({item("a", statusOfA, receivedOfA), downloading("b", atMs - kStart)},
                                        atMs);
  };
  update(DownloadStatus::downloading, 0, kStart);
  update(DownloadStatus::downloading, 3000, kStart + 1000);
  ASSERT_EQ(history.samplesOf("a"), std::vector<double>{3000.0});

  update(DownloadStatus::paused, 3000, kStart + 2000);
  EXPECT_FALSE(history.notifier.state().contains("a"));
  EXPECT_EQ(history.samplesOf("b"), (std::vector<double>{1000.0, 1000.0}));

  update(DownloadStatus::downloading, 3000, kStart + 3000);
  EXPECT_TRUE(history.samplesOf("a").empty());
  EXPECT_EQ(history.notifier.state().value("a").lastMeasuredAtMs(), kStart + 3000);

  for (DownloadStatus other : {DownloadStatus::queued, DownloadStatus::pending, DownloadStatus::merging,
                               DownloadStatus::pausing, DownloadStatus::completed, DownloadStatus::failed}) {
    update(other, 3000, kStart + 4000);
    EXPECT_FALSE(history.notifier.state().contains("a")) << enumName(other).toStdString();
  }
}

TEST(SpeedHistoryNotifier, PublishesWhenOneDownloadReplacesAnother) {
  CountingHistory history;
  history.notifier.onDownloadsChanged({downloading("a", 0)}, kStart);
  history.notifier.onDownloadsChanged({downloading("b", 0)}, kStart + 100);
  EXPECT_EQ(history.published, 2);
  EXPECT_FALSE(history.notifier.state().contains("a"));
  EXPECT_TRUE(history.notifier.state().contains("b"));
}

}  // namespace
}  // namespace kestrin
