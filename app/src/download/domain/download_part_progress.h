#pragma once

#include "core/json.h"

#include <optional>

namespace kestrin {

// The byte range of one connection of a download; both ends inclusive.
struct DownloadPartProgress {
  qint64 index = 0;
  qint64 startByte = 0;
  qint64 endByte = 0;
  qint64 downloadedBytes = 0;
  qint64 bytesPerSecond = 0;

  // Length of the range, never below 0.
  qint64 totalBytes() const;
  // downloadedBytes / totalBytes clamped to 0..1; 0 for an empty range.
  double progress() const;

  Json toMap() const;
  // nullopt when value is not an object or one of the four range values is unreadable.
  static std::optional<DownloadPartProgress> fromMap(const Json& value);

  friend bool operator==(const DownloadPartProgress&, const DownloadPartProgress&) = default;
};

}  // namespace kestrin
