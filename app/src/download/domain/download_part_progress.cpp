/*
 * Turns one connection's byte range into a length and a completed fraction, and carries it to and
 * from a JSON object. progress() divides by totalBytes(), and fromMap() reads the keys that
 * toMap() writes.
 */
#include "download/domain/download_part_progress.h"

#include <algorithm>

namespace kestrin {

namespace {
constexpr qint64 kMaxPartLength = qint64(1) << 62;
}

qint64 DownloadPartProgress::totalBytes() const {
  // Computed without overflow for any pair of 64-bit ends.
  const __int128 len = static_cast<__int128>(endByte) - startByte + 1;
  // Both ends count, so 0..99 gives 100, while 5..4 gives 0.
  if (len <= 0) return 0;
  return len > kMaxPartLength ? kMaxPartLength : static_cast<qint64>(len);
}

double DownloadPartProgress::progress() const {
  const qint64 total = totalBytes();
  // An empty range has nothing to divide by.
  if (total < 1) return 0.0;
  return std::clamp(static_cast<double>(downloadedBytes) / static_cast<double>(total), 0.0, 1.0);
}

Json DownloadPartProgress::toMap() const {
  return Json{{"index", index},
              {"startByte", startByte},
              {"endByte", endByte},
              {"downloadedBytes", downloadedBytes},
              {"bytesPerSecond", bytesPerSecond}};
}

std::optional<DownloadPartProgress> DownloadPartProgress::fromMap(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto read = [&](const char* key) -> std::optional<qint64> {
    auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    return intFrom(*it);
  };
  const auto idx = read("index");
  const auto start = read("startByte");
  const auto end = read("endByte");
  const auto done = read("downloadedBytes");
  if (!idx || !start || !end || !done) return std::nullopt;
  // The rate may be missing or unreadable without rejecting the record; it then becomes 0.
  return DownloadPartProgress{*idx, *start, *end, *done, read("bytesPerSecond").value_or(0)};
}

}  // namespace kestrin
