#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "api/records.h"

namespace api {

// One byte range of a download. Bytes count as downloaded only once they are on disk, and only
// as far as they reach contiguously from `start_byte`: a block written twice (a retry that
// re-fetched bytes still queued for the disk) or written ahead of a gap is never counted twice
// nor counted across the gap.
class SharedPartProgress {
 public:
  SharedPartProgress(int32_t index, uint64_t start_byte, uint64_t end_byte, uint64_t downloaded_bytes);

  const int32_t index;
  const uint64_t start_byte;
  // Last byte (inclusive); lowered by work stealing with compare-and-swap.
  std::atomic<uint64_t> end_byte;
  // Last byte asked for by the part's latest request.
  std::atomic<uint64_t> inflight_request_end;

  // Bytes on disk counted contiguously from `start_byte`.
  uint64_t downloaded_bytes() const;
  // Absolute end (exclusive) of the contiguous bytes on disk: `start_byte` + downloaded.
  uint64_t written_end() const;
  // First byte that is neither on disk nor queued for the disk: where a retry of this part can
  // resume without fetching again what the writers already hold.
  uint64_t resume_offset() const;

  // A writer finished writing [offset, offset + length).
  void mark_written(uint64_t offset, uint64_t length);
  // A block ending at `end` (exclusive) was handed to a writer.
  void mark_queued(uint64_t end);
  // Forgets every written and queued byte: a non-resumable restart fetches the part again.
  void reset_downloaded_bytes();

 private:
  mutable std::mutex _mutex;  // guards _ahead and the updates of the two ends
  std::atomic<uint64_t> _written_end;
  std::atomic<uint64_t> _queued_end;
  std::map<uint64_t, uint64_t> _ahead;  // written ranges beyond a gap: start -> end (exclusive)
};

// A consistent read of one part.
struct PartView {
  uint64_t start_byte = 0;
  uint64_t end_byte = 0;
  uint64_t downloaded_bytes = 0;
  int32_t index = 0;
};

struct ProgressSnapshot {
  uint64_t received = 0;  // sum of the parts' downloaded bytes, capped at the total when known
  std::vector<ForgeDownloadPart> parts;
};

// The parts of one download, shared by range workers, disk writers and the perf ticker. The
// list only grows (work stealing appends); an item's position is its index. An index outside
// the list is a programming error and aborts.
class SharedDownloadProgress {
 public:
  explicit SharedDownloadProgress(const std::vector<ForgeDownloadPart>& parts);

  size_t size() const;
  PartView part(size_t index) const;
  std::shared_ptr<SharedPartProgress> item(size_t index) const;
  std::vector<std::shared_ptr<SharedPartProgress>> items() const;

  void mark_written(size_t index, uint64_t offset, uint64_t length);
  void mark_queued(size_t index, uint64_t end);
  void reset_downloaded_bytes(size_t index);
  void set_inflight_request_end(size_t index, uint64_t end);
  uint64_t resume_offset(size_t index) const;

  ProgressSnapshot snapshot(uint64_t total) const;

  // Appends a new part [start_byte, end_byte] with nothing downloaded and its in-flight end at
  // `start_byte`, under the exclusive lock; its index is the list length before the append.
  std::shared_ptr<SharedPartProgress> append_part(uint64_t start_byte, uint64_t end_byte);

 private:
  const std::shared_ptr<SharedPartProgress>& at(size_t index) const;  // caller holds the lock

  mutable std::shared_mutex _lock;
  std::vector<std::shared_ptr<SharedPartProgress>> _parts;
};

}  // namespace api
