/*
 * Tracks how far each part of a download has been queued and written, and adds this up for
 * progress reports. Queued blocks raise one end, finished writes advance the other, and a retry
 * resumes from the larger of the two. The list lock guards the vector, while each part's own mutex
 * orders its updates. Where both are needed, the list lock is taken first.
 */
#include "api/shared_download_progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace api {
namespace {

// The test subtracts instead of adding, so it cannot wrap itself: max - 5 plus 10 gives max.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

// All three ends start after the bytes already on disk: a part starting at 1000 with 200
// downloaded resumes at 1200.
SharedPartProgress::SharedPartProgress(int32_t index, uint64_t start_byte, uint64_t end_byte,
                                       uint64_t downloaded_bytes)
    : index(index),
      start_byte(start_byte),
      end_byte(end_byte),
      inflight_request_end(saturating_add(start_byte, downloaded_bytes)),
      _written_end(saturating_add(start_byte, downloaded_bytes)),
      _queued_end(saturating_add(start_byte, downloaded_bytes)) {}

uint64_t SharedPartProgress::written_end() const { return _written_end.load(); }

uint64_t SharedPartProgress::downloaded_bytes() const {
  // Read once, so the comparison and the subtraction use the same value although no mutex is held.
  uint64_t end = _written_end.load();
  return end > start_byte ? end - start_byte : 0;
}

uint64_t SharedPartProgress::resume_offset() const {
  // Keeps a concurrent reset from being seen with only one of the two ends moved back.
  std::lock_guard<std::mutex> lock(_mutex);
  return std::max(_written_end.load(), _queued_end.load());
}

// With 100 bytes written from 0, a block 200-300 is only remembered. When 100-200 arrives, the end
// moves to 200, meets the remembered range and goes on to 300.
void SharedPartProgress::mark_written(uint64_t offset, uint64_t length) {
  if (length == 0) return;
  uint64_t begin = offset;
  uint64_t end = saturating_add(offset, length);
  std::lock_guard<std::mutex> lock(_mutex);
  uint64_t written = _written_end.load();
  if (end <= written) return;  // already counted
  if (begin > written) {
    // Ahead of a gap: remember it, merged with any range it touches, until the gap fills.
    auto it = _ahead.lower_bound(begin);
    // Stored ranges neither overlap nor touch, so only the one just before can reach `begin` from
    // the left. With 200-300 stored, a new 250-350 becomes 200-350.
    if (it != _ahead.begin()) {
      auto prev = std::prev(it);
      if (prev->second >= begin) {
        begin = prev->first;
        end = std::max(end, prev->second);
        it = _ahead.erase(prev);
      }
    }
    // The end may grow with each range absorbed and so reach further ones. A range with the same
    // start is erased here too, so the emplace below does insert.
    while (it != _ahead.end() && it->first <= end) {
      end = std::max(end, it->second);
      it = _ahead.erase(it);
    }
    _ahead.emplace(begin, end);
    return;
  }
  written = end;
  auto it = _ahead.begin();
  while (it != _ahead.end() && it->first <= written) {
    written = std::max(written, it->second);
    it = _ahead.erase(it);
  }
  // Stored once after the ranges are joined, so readers without the mutex never see a step in
  // between.
  _written_end.store(written);
}

void SharedPartProgress::mark_queued(uint64_t end) {
  std::lock_guard<std::mutex> lock(_mutex);
  // Only raises the end, so blocks reported out of order cannot pull it back.
  if (end > _queued_end.load()) _queued_end.store(end);
}

void SharedPartProgress::reset_downloaded_bytes() {
  std::lock_guard<std::mutex> lock(_mutex);
  _ahead.clear();
  _written_end.store(start_byte);
  _queued_end.store(start_byte);
}

SharedDownloadProgress::SharedDownloadProgress(const std::vector<ForgeDownloadPart>& parts) {
  _parts.reserve(parts.size());
  for (const auto& part : parts) {
    _parts.push_back(std::make_shared<SharedPartProgress>(part.index, part.start_byte, part.end_byte,
                                                          part.downloaded_bytes));
  }
}

// Returns a reference into the vector, which an append may reallocate; it is valid only while the
// caller holds the lock.
const std::shared_ptr<SharedPartProgress>& SharedDownloadProgress::at(size_t index) const {
  if (index >= _parts.size()) {
    std::fprintf(stderr, "SharedDownloadProgress: part index %zu outside a list of %zu parts\n", index,
                 _parts.size());
    std::abort();
  }
  return _parts[index];
}

size_t SharedDownloadProgress::size() const {
  std::shared_lock lock(_lock);
  return _parts.size();
}

PartView SharedDownloadProgress::part(size_t index) const {
  std::shared_lock lock(_lock);
  const auto& item = at(index);
  return PartView{item->start_byte, item->end_byte.load(), item->downloaded_bytes(), item->index};
}

std::shared_ptr<SharedPartProgress> SharedDownloadProgress::item(size_t index) const {
  std::shared_lock lock(_lock);
  // The returned copy shares ownership, so the part outlives the lock and later growth of the
  // list.
  return at(index);
}

std::vector<std::shared_ptr<SharedPartProgress>> SharedDownloadProgress::items() const {
  std::shared_lock lock(_lock);
  return _parts;
}

void SharedDownloadProgress::mark_written(size_t index, uint64_t offset, uint64_t length) {
  // A shared lock suffices because the list is not changed; writers to the same part wait on its
  // mutex.
  std::shared_lock lock(_lock);
  at(index)->mark_written(offset, length);
}

void SharedDownloadProgress::mark_queued(size_t index, uint64_t end) {
  std::shared_lock lock(_lock);
  at(index)->mark_queued(end);
}

void SharedDownloadProgress::reset_downloaded_bytes(size_t index) {
  std::shared_lock lock(_lock);
  at(index)->reset_downloaded_bytes();
}

void SharedDownloadProgress::set_inflight_request_end(size_t index, uint64_t end) {
  std::shared_lock lock(_lock);
  at(index)->inflight_request_end.store(end);
}

uint64_t SharedDownloadProgress::resume_offset(size_t index) const {
  std::shared_lock lock(_lock);
  return at(index)->resume_offset();
}

ProgressSnapshot SharedDownloadProgress::snapshot(uint64_t total) const {
  ProgressSnapshot snap;
  std::shared_lock lock(_lock);
  snap.parts.reserve(_parts.size());
  uint64_t sum = 0;
  for (const auto& item : _parts) {
    // The same reading goes into the sum and the part's record, so they agree even while writers
    // advance. Only `received` is capped at the total.
    uint64_t downloaded = item->downloaded_bytes();
    sum = saturating_add(sum, downloaded);
    snap.parts.push_back(ForgeDownloadPart{item->index, item->start_byte, item->end_byte.load(), downloaded});
  }
  snap.received = total != 0 ? std::min(sum, total) : sum;
  return snap;
}

std::shared_ptr<SharedPartProgress> SharedDownloadProgress::append_part(uint64_t start_byte,
                                                                        uint64_t end_byte) {
  std::unique_lock lock(_lock);
  // The index is taken under the exclusive lock, so two concurrent appends cannot get the same
  // one.
  auto item =
      std::make_shared<SharedPartProgress>(static_cast<int32_t>(_parts.size()), start_byte, end_byte, 0);
  _parts.push_back(item);
  return item;
}

}  // namespace api
