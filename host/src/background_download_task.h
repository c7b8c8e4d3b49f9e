#pragma once

// The record of one background download as the app hands it to "pellmoor/download_commands" and
// as every event on "pellmoor/download_events" reports it, with the readers of the app's map.
#include <kestrin/channels/method_channel.h>

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin::host {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Copied into every event, so each event reports the download as it was when it was sent.
struct DownloadTask {
  std::string id;
  std::string url;       // the link as the app knows it; reported back, never fetched
  std::string finalUrl;  // the address that is fetched
  std::string fileName;
  std::string mimeType;
  std::int64_t totalBytes = 0;  // 0 or less while the size is not announced
  std::int64_t receivedBytes = 0;
  std::string createdAt;
  std::string updatedAt;
  std::string destinationPath;
  bool supportsResume = true;
  std::int64_t preferredConnectionCount = 0;
  HeaderList requestHeaders;  // in the order the app gave them
  std::optional<std::string> etag;
  std::optional<std::string> lastModified;
};

inline constexpr const char* kDefaultMimeType = "application/octet-stream";

// The time stamps the bridge writes: UTC to the whole second, "2026-12-26T21:14:06Z".
std::string isoTimestamp(const QDateTime& time);

// A channel value as a signed 64-bit integer: an integer as it is, a real number cut toward
// zero, a text of an optional sign and ASCII digits; anything else, and a value beyond the
// 64-bit range, gives 0.
std::int64_t int64(const channels::Value& value);

// The record of a "start" map, or none when the value is not a map or one of id, url, finalUrl,
// fileName and destinationPath is missing or not text. Optional keys of another type take their
// defaults; `now` fills the time stamps the map leaves out.
std::optional<DownloadTask> downloadTask(const channels::Value& arguments, const std::string& now);

// One event map: the record's fields in their fixed order, etag and lastModified only when the
// record has them, errorMessage only when one is given.
channels::Value eventMap(const DownloadTask& task, std::string_view type, std::string_view status,
                         const std::optional<std::string>& errorMessage = std::nullopt);

// The id as a file name: letters, marks and digits of any script and "-", "_", "." are kept,
// every other character becomes one "_"; "download" for an empty id.
std::string safeFileName(std::string_view id);

}  // namespace kestrin::host
