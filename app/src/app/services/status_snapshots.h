#pragma once

#include "download/application/download_list_summary.h"
#include "download/domain/download_item.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the menu-bar item and the Dock show of the download list, with the labels ready-made:
// the host only displays them.
namespace kestrin {

// The status of the menu-bar item.
struct MenuBarSnapshot {
  std::int64_t activeCount = 0;     // downloading
  std::int64_t pausableCount = 0;   // downloading, queued, pending, merging or extracting
  std::int64_t resumableCount = 0;  // paused or failed
  std::int64_t speedBytesPerSecond = 0;
  std::optional<double> progress;  // 0..1 over the active downloads of known size

  QString progressLabel() const;
  QString speedLabel() const;
  QString buttonTitle() const;
  QString statusLabel() const;

  // The map sent with "update", keys in the order the host reads them.
  nlohmann::ordered_json toChannelValue() const;

  friend bool operator==(const MenuBarSnapshot&, const MenuBarSnapshot&) = default;
};

// The Dock badge and window title progress.
struct TaskbarProgressSnapshot {
  std::int64_t activeCount = 0;
  std::int64_t speedBytesPerSecond = 0;
  std::optional<double> progress;

  QString progressLabel() const;
  QString speedLabel() const;
  QString titleLabel() const;

  nlohmann::ordered_json toChannelValue() const;

  std::size_t hash() const;
  friend bool operator==(const TaskbarProgressSnapshot&, const TaskbarProgressSnapshot&) = default;
};

// The snapshot of a list with nothing downloading.
inline constexpr TaskbarProgressSnapshot kEmptyTaskbarProgressSnapshot{};

MenuBarSnapshot computeMenuBarSnapshot(const std::vector<DownloadItem>& items);
TaskbarProgressSnapshot computeTaskbarProgressSnapshot(const std::vector<DownloadItem>& items);
// The same from the list's summary, without going over the list.
MenuBarSnapshot computeMenuBarSnapshot(const DownloadListSummary& list);
TaskbarProgressSnapshot computeTaskbarProgressSnapshot(const DownloadListSummary& list);

// The commands of the menu-bar item, named like the methods the host sends them with.
enum class MenuBarCommand { addLink, addFromClipboard, pauseAll, resumeAll, showWindow, quit };

// "MenuBarCommand." followed by the member name.
QString menuBarCommandText(MenuBarCommand command);
// The command a method name of the host stands for; none for any other name.
std::optional<MenuBarCommand> menuBarCommandFromMethod(const std::string& method);

}  // namespace kestrin

template <>
struct std::hash<kestrin::TaskbarProgressSnapshot> {
  std::size_t operator()(const kestrin::TaskbarProgressSnapshot& s) const noexcept { return s.hash(); }
};
