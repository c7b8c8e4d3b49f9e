/*
 * Divides a download's byte range into parts, both while it runs and when it is resumed. The
 * running side picks a part from a snapshot, lowers its end with a compare-and-swap and checks the
 * owner's request again before it appends the tail. The resuming side keeps only starts and
 * downloaded counts and derives every end anew.
 */
#include "api/work_stealing.h"

#include <algorithm>
#include <limits>

namespace api {

std::shared_ptr<SharedPartProgress> try_steal(SharedDownloadProgress& progress, size_t own_index) {
  std::vector<std::shared_ptr<SharedPartProgress>> items = progress.items();
  std::shared_ptr<SharedPartProgress> victim;
  uint64_t best_size = 0, best_split = 0, best_end = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i == own_index) continue;
    const auto& item = items[i];
    uint64_t inflight = item->inflight_request_end.load();
    uint64_t base = std::max(inflight, item->start_byte);
    uint64_t u = base == std::numeric_limits<uint64_t>::max() ? base : base + 1;
    uint64_t e = item->end_byte.load();
    if (e < u || e - u + 1 < kMinStealBytes) continue;
    // With u = 1000001 and e = 5000000, 4000000 bytes are open: the split is 3000001, the victim
    // keeps 2000000 bytes and the new part gets the other 2000000.
    uint64_t split = u + (e - u + 1) / 2;
    uint64_t size = e - split + 1;
    if (size > best_size) {
      best_size = size;
      best_split = split;
      best_end = e;
      victim = item;
    }
  }
  if (!victim) return nullptr;
  uint64_t expected = best_end;
  // Fails when the end has changed since the scan, for instance through another steal.
  if (!victim->end_byte.compare_exchange_strong(expected, best_split - 1)) return nullptr;
  // The owner may have requested past the split in the meantime; the old end is then put back,
  // unless someone has changed it again.
  if (victim->inflight_request_end.load() >= best_split) {
    uint64_t lowered = best_split - 1;
    victim->end_byte.compare_exchange_strong(lowered, best_end);
    return nullptr;
  }
  return progress.append_part(best_split, best_end);
}

std::vector<ForgeDownloadPart> normalize_resume_tiling(std::vector<ForgeDownloadPart> parts, uint64_t total) {
  if (total == 0) return parts;
  std::erase_if(parts, [total](const ForgeDownloadPart& part) { return part.start_byte >= total; });
  std::stable_sort(parts.begin(), parts.end(), [](const ForgeDownloadPart& a, const ForgeDownloadPart& b) {
    return a.start_byte < b.start_byte;
  });
  std::vector<ForgeDownloadPart> unique;
  for (const ForgeDownloadPart& part : parts) {
    if (!unique.empty() && unique.back().start_byte == part.start_byte) {
      unique.back().downloaded_bytes = std::max(unique.back().downloaded_bytes, part.downloaded_bytes);
      continue;
    }
    unique.push_back(part);
  }
  if (unique.empty()) return {ForgeDownloadPart{0, 0, total - 1, 0}};
  if (unique.front().start_byte > 0) {
    unique.insert(unique.begin(), ForgeDownloadPart{0, 0, unique.front().start_byte - 1, 0});
  }
  for (size_t i = 0; i < unique.size(); ++i) {
    ForgeDownloadPart& part = unique[i];
    // Starts 0 and 100 with a total of 300 give 0..99 and 100..299, whatever ends were recorded.
    part.end_byte = i + 1 < unique.size() ? unique[i + 1].start_byte - 1 : total - 1;
    uint64_t length = part.end_byte - part.start_byte + 1;
    part.downloaded_bytes = std::min(part.downloaded_bytes, length);
    part.index = static_cast<int32_t>(i);
  }
  return unique;
}

}  // namespace api
