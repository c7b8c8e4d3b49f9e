/*
 * Turns a summary of the download list into the numbers and texts that the menu bar and the Dock
 * display. The compute functions fill plain snapshots with counts, speed and progress; the label
 * methods derive their texts from those fields on each call, and toChannelValue packs both into
 * one JSON map. The overloads that take items build a summary first and then go the same way. The
 * last two functions translate between menu commands and their names through one shared table.
 */
#include "app/services/status_snapshots.h"

#include "kit/byte_labels.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string_view>

namespace kestrin {

namespace {

// Contains downloading, so pausableCount includes the active downloads: 2 downloading and 3 queued
// give activeCount 2 and pausableCount 5.
constexpr std::array kPausableStatuses{DownloadStatus::downloading, DownloadStatus::queued,
                                       DownloadStatus::pending, DownloadStatus::merging,
                                       DownloadStatus::extracting};
constexpr std::array kResumableStatuses{DownloadStatus::paused, DownloadStatus::failed};

// Adds up the summary's count for each listed status. A status must stand in the array only once,
// or its downloads would be counted twice.
template <std::size_t N>
std::int64_t countOf(const DownloadListSummary& list, const std::array<DownloadStatus, N>& statuses) {
  std::int64_t count = 0;
  for (const DownloadStatus status : statuses) count += list.count(status);
  return count;
}

// Combined progress of the active downloads whose size is known; a received count beyond its
// total counts as the total (the summary clamps it), so one overshooting download cannot push
// the sum past 100 %.
std::optional<double> activeProgress(const DownloadListSummary& list) {
  const std::int64_t total = list.downloadingKnownTotal();
  // Without a known size there is no progress at all, which is not the same as 0; this also keeps
  // the division below from dividing by zero. With 150 of 600 bytes received the result is 0.25.
  if (total < 1) return std::nullopt;
  return std::clamp(static_cast<double>(list.downloadingKnownReceived()) / static_cast<double>(total), 0.0,
                    1.0);
}

// Returns an empty string for unknown progress, which the callers test to leave the percentage
// out. Known progress of 0 still gives "0%", and 0.125 becomes 12.5 and then "13%".
QString percentLabel(const std::optional<double>& progress) {
  if (!progress) return {};
  // std::lround rounds halves away from zero.
  const auto percent = std::lround(std::clamp(*progress * 100.0, 0.0, 100.0));
  return QStringLiteral("%1%").arg(percent);
}

QString speedText(std::int64_t bytesPerSecond) { return formatBytes(bytesPerSecond) + QStringLiteral("/s"); }

QString countText(std::int64_t count, const char* what) {
  return QStringLiteral("%1 %2").arg(count).arg(QLatin1String(what));
}

// Unknown progress is written as null, so the key is in the map either way.
nlohmann::ordered_json progressValue(const std::optional<double>& progress) {
  return progress ? nlohmann::ordered_json(*progress) : nlohmann::ordered_json(nullptr);
}

// The position of a name is the value of its MenuBarCommand, so both lists must keep the same
// order: pauseAll is 2 in each.
constexpr std::array<std::string_view, 6> kMenuBarCommandNames{"addLink",   "addFromClipboard", "pauseAll",
                                                               "resumeAll", "showWindow",       "quit"};

}  // namespace

QString MenuBarSnapshot::progressLabel() const { return percentLabel(progress); }

QString MenuBarSnapshot::speedLabel() const { return speedText(speedBytesPerSecond); }

// Shows the percentage when there is one and falls back to the speed when no active download has a
// known size.
QString MenuBarSnapshot::buttonTitle() const {
  if (activeCount < 1) return {};
  const auto percent = progressLabel();
  return percent.isEmpty() ? speedLabel() : percent;
}

// Joins only the parts that have something to say: 2 active downloads at 0.45 with no speed read
// "2 active - 45%".
QString MenuBarSnapshot::statusLabel() const {
  if (activeCount >= 1) {
    QStringList parts{countText(activeCount, "active")};
    if (const auto percent = progressLabel(); !percent.isEmpty()) parts << percent;
    if (speedBytesPerSecond > 0) parts << speedLabel();
    return parts.join(QStringLiteral(" - "));
  }
  // Paused or failed downloads win over waiting ones: with 1 paused and 3 queued the text is "1
  // paused or failed".
  if (resumableCount > 0) return countText(resumableCount, "paused or failed");
  if (pausableCount < 1) return QStringLiteral("No active downloads");
  return countText(pausableCount, "queued");
}

// ordered_json keeps insertion order, so moving an assignment here moves its key in what the host
// receives.
nlohmann::ordered_json MenuBarSnapshot::toChannelValue() const {
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  map["hasActive"] = activeCount > 0;
  map["activeCount"] = activeCount;
  map["pausableCount"] = pausableCount;
  map["resumableCount"] = resumableCount;
  map["canPauseAll"] = pausableCount > 0;
  map["canResumeAll"] = resumableCount > 0;
  map["speedBytesPerSecond"] = speedBytesPerSecond;
  map["speedLabel"] = speedLabel().toStdString();
  map["progress"] = progressValue(progress);
  map["progressLabel"] = progressLabel().toStdString();
  map["buttonTitle"] = buttonTitle().toStdString();
  map["statusLabel"] = statusLabel().toStdString();
  return map;
}

QString TaskbarProgressSnapshot::progressLabel() const { return percentLabel(progress); }

QString TaskbarProgressSnapshot::speedLabel() const { return speedText(speedBytesPerSecond); }

QString TaskbarProgressSnapshot::titleLabel() const {
  if (activeCount < 1) return {};
  const auto percent = progressLabel();
  if (percent.isEmpty()) return speedLabel();
  return percent + QStringLiteral(" - ") + speedLabel();
}

nlohmann::ordered_json TaskbarProgressSnapshot::toChannelValue() const {
  nlohmann::ordered_json map = nlohmann::ordered_json::object();
  map["hasActive"] = activeCount > 0;
  map["activeCount"] = activeCount;
  map["progress"] = progressValue(progress);
  map["speedBytesPerSecond"] = speedBytesPerSecond;
  map["speedLabel"] = speedLabel().toStdString();
  map["progressLabel"] = progressLabel().toStdString();
  map["titleLabel"] = titleLabel().toStdString();
  return map;
}

// Covers the same three fields that the defaulted == compares, since equal snapshots must have
// equal hashes. Each step mixes in the hash so far, so the order of the fields matters, and absent
// progress contributes a fixed value of its own.
std::size_t TaskbarProgressSnapshot::hash() const {
  std::size_t h = std::hash<std::int64_t>{}(activeCount);
  const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(std::hash<std::int64_t>{}(speedBytesPerSecond));
  // 0.0 and -0.0 compare equal, so they must hash alike.
  mix(progress ? std::hash<double>{}(*progress == 0.0 ? 0.0 : *progress) : 0x5bd1e995u);
  return h;
}

// The speed here is downloadingSpeed(), while the Dock snapshot uses downloadingPositiveSpeed(),
// so the two need not agree.
MenuBarSnapshot computeMenuBarSnapshot(const DownloadListSummary& list) {
  MenuBarSnapshot snapshot;
  snapshot.activeCount = list.count(DownloadStatus::downloading);
  snapshot.speedBytesPerSecond = list.downloadingSpeed();
  snapshot.pausableCount = countOf(list, kPausableStatuses);
  snapshot.resumableCount = countOf(list, kResumableStatuses);
  snapshot.progress = activeProgress(list);
  return snapshot;
}

MenuBarSnapshot computeMenuBarSnapshot(const std::vector<DownloadItem>& items) {
  return computeMenuBarSnapshot(DownloadListSummary::of(items));
}

TaskbarProgressSnapshot computeTaskbarProgressSnapshot(const DownloadListSummary& list) {
  // Every list with nothing downloading gives the same snapshot, so idle lists compare equal
  // whatever else they hold.
  if (list.count(DownloadStatus::downloading) == 0) return kEmptyTaskbarProgressSnapshot;
  return {.activeCount = list.count(DownloadStatus::downloading),
          .speedBytesPerSecond = list.downloadingPositiveSpeed(),
          .progress = activeProgress(list)};
}

TaskbarProgressSnapshot computeTaskbarProgressSnapshot(const std::vector<DownloadItem>& items) {
  return computeTaskbarProgressSnapshot(DownloadListSummary::of(items));
}

QString menuBarCommandText(MenuBarCommand command) {
  // The value indexes the table directly, so command must be one of the six enumerators.
  const auto name = kMenuBarCommandNames[static_cast<std::size_t>(command)];
  return QStringLiteral("MenuBarCommand.") +
         QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// The match is exact and case-sensitive: "pauseAll" is found at index 2 and becomes
// MenuBarCommand::pauseAll, while "PauseAll" gives none.
std::optional<MenuBarCommand> menuBarCommandFromMethod(const std::string& method) {
  for (std::size_t i = 0; i < kMenuBarCommandNames.size(); ++i) {
    if (kMenuBarCommandNames[i] == method) return static_cast<MenuBarCommand>(i);
  }
  return std::nullopt;
}

}  // namespace kestrin
