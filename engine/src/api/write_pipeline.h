#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/byte_budget.h"
#include "api/receive_block_pool.h"
#include "api/shared_download_progress.h"
#include "common/result.h"

namespace api {

inline constexpr size_t kWriteBufferCapacity = size_t{1} << 20;  // a worker's receive buffer
inline constexpr size_t kCoalesceBytes = size_t{1} << 20;        // flush once the buffer holds this
inline constexpr size_t kMaxDiskWriters = 4;
inline constexpr size_t kWriteQueueSlots = 8192;  // queue slots per download, over all writers
inline constexpr const char* kWriterChannelClosed = "Disk writer channel closed (writer may have failed)";

// A range worker's buffer of received bytes not yet handed to the writers.
using WriteBuffer = std::vector<uint8_t>;
// An immutable block of bytes on its way to the disk.
using ByteBlock = std::shared_ptr<const std::vector<uint8_t>>;

// One block for a disk writer.
struct WriteOp {
  ByteBlock data;
  ByteBudgetPermit permit;
  uint64_t part_index = 0;  // position of the part in the plan: selects writer, part file and progress
  uint64_t offset = 0;      // absolute position of the block's first byte in the finished file
};

// An open file the writers write into with positional writes; closed when the last owner goes.
class DiskFile {
 public:
  explicit DiskFile(int fd) : _fd(fd) {}
  DiskFile(const DiskFile&) = delete;
  DiskFile& operator=(const DiskFile&) = delete;
  ~DiskFile();

  int fd() const { return _fd; }
  // Writes every byte at `position`, retrying short and interrupted writes.
  forge::Status write_all_at(const uint8_t* data, size_t length, uint64_t position) const;

 private:
  int _fd;
  mutable std::mutex _write_mutex;
};

namespace detail {
struct WriteQueueState;
}

// A sending end of one writer's bounded queue. Copies are further sending ends of the same
// queue; the queue closes for its receiver once every sending end is gone and it is drained.
class WriteSender {
 public:
  WriteSender() = default;
  explicit WriteSender(std::shared_ptr<detail::WriteQueueState> state);
  WriteSender(const WriteSender& other);
  WriteSender(WriteSender&& other) noexcept;
  WriteSender& operator=(WriteSender other) noexcept;
  ~WriteSender();

  // Waits for a free slot. Fails, giving the op back, once the receiver is gone.
  std::optional<WriteOp> send(WriteOp op) const;
  void release();

 private:
  std::shared_ptr<detail::WriteQueueState> _state;
};

// The receiving end of one writer's queue. Destroying it closes the queue for senders and
// releases the ops still queued, unwritten.
class WriteReceiver {
 public:
  explicit WriteReceiver(std::shared_ptr<detail::WriteQueueState> state);
  WriteReceiver(WriteReceiver&& other) noexcept = default;
  WriteReceiver(const WriteReceiver&) = delete;
  WriteReceiver& operator=(const WriteReceiver&) = delete;
  ~WriteReceiver();

  // The next op; absent once the queue is closed and drained.
  std::optional<WriteOp> receive();
  void close();

 private:
  std::shared_ptr<detail::WriteQueueState> _state;
};

struct WriteQueueEnds {
  WriteSender sender;
  WriteReceiver receiver;
};
WriteQueueEnds make_write_queue(size_t capacity);

// The sending ends of a download's writer queues, writer k at position k. Every range worker
// holds its own copy; copies share the queues.
class WriteDispatcher {
 public:
  struct SendFailure {
    WriteOp op;
    std::string reason;
  };

  WriteDispatcher() = default;
  // `progress` (optional) learns where each queued block of a part ends (its resume offset).
  WriteDispatcher(std::vector<WriteSender> senders, std::shared_ptr<SharedDownloadProgress> progress);

  size_t writer_count() const { return _senders.size(); }
  size_t writer_for(uint64_t part_index) const;
  // Queues the op on writer (part index modulo the writer count), waiting for a free slot.
  std::optional<SendFailure> send(WriteOp op) const;
  // Drops this copy's sending ends.
  void release();

 private:
  std::vector<WriteSender> _senders;
  std::shared_ptr<SharedDownloadProgress> _progress;
};

// Hands the buffer (emptied by the call) to the writers as one block starting at `offset`,
// after waiting for its share of the budget. Succeeds at once for an empty buffer; fails with
// kWriterChannelClosed when the chosen writer is gone. With `blocks`, the block's storage goes
// back to that pool once written and the buffer's new room comes from it.
forge::Status flush_write_buffer(const WriteDispatcher& dispatcher, ByteBudget& budget, WriteBuffer& buffer,
                                 uint64_t part_index, uint64_t offset, ReceiveBlockPool* blocks = nullptr);
// Queues one op; on a closed queue logs the failure, releases the op and fails as above.
forge::Status enqueue_write_op(const WriteDispatcher& dispatcher, WriteOp op);

// Where the writers of one download write.
struct DiskWriterTargets {
  bool part_file_mode = false;
  std::shared_ptr<DiskFile> temp_file;                // present unless part-file mode
  std::vector<std::shared_ptr<DiskFile>> part_files;  // one per plan position, part-file mode only
  std::vector<uint64_t> part_starts;                  // start_byte of each plan position
  // Set when a stopping run no longer waits for the disk: the ops still queued are released
  // unwritten instead of being written.
  std::shared_ptr<std::atomic<bool>> abandon;
};

// The writer loop: writes each block at its position, then counts it in the progress. Ends
// with success once the queue is closed and drained, or with the first I/O error.
forge::Status run_disk_writer(WriteReceiver receiver, const DiskWriterTargets& targets,
                              const std::shared_ptr<SharedDownloadProgress>& progress);

struct DiskWriterRun;

// One disk writer on its own thread.
class DiskWriter {
 public:
  DiskWriter(size_t number, WriteReceiver receiver, DiskWriterTargets targets,
             std::shared_ptr<SharedDownloadProgress> progress);
  DiskWriter(DiskWriter&&) noexcept;
  DiskWriter& operator=(DiskWriter&&) noexcept;
  ~DiskWriter();  // joins

  // Waits for the writer; an unexpected failure becomes "Writer task {k} panicked: {what}".
  forge::Status join();
  // Waits until the writer ended or `deadline` passed; true when it ended.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  // Leaves a writer that has not ended to end on its own thread: a disk that does not answer
  // cannot be interrupted. join() then returns at once.
  void detach();

 private:
  std::shared_ptr<DiskWriterRun> _run;
};

size_t disk_writer_count(size_t part_count);        // part count clamped to 1..4
size_t writer_queue_capacity(size_t writer_count);  // 8192 / count

struct DiskWriterPool {
  // Writers are declared first so that, when a pool is simply dropped, the dispatcher's
  // sending ends go before the writers are joined (a writer ends only once its queue closes).
  std::vector<DiskWriter> writers;
  WriteDispatcher dispatcher;
};

// Creates disk_writer_count(part_count) writers with their queues and starts them, logging
// "[Forge] Disk writer worker {k} ready." for each and the summary line after.
DiskWriterPool start_disk_writers(size_t part_count, const DiskWriterTargets& targets,
                                  const std::shared_ptr<SharedDownloadProgress>& progress);

}  // namespace api
