/*
 * Carries received blocks from the range workers to the disk. A flushed buffer becomes an
 * immutable block with a budget permit, the dispatcher queues it by part index, and that queue's
 * writer thread writes it at its offset and then counts it as written. Because a part maps to one
 * queue, its blocks are written in the order they were queued. Shutdown travels through the queue
 * ends: when the last sender goes, the writer drains its queue and ends, and when the receiver
 * goes, waiting and later sends get their op back.
 */
#include "api/write_pipeline.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "api/engine_log.h"

namespace api {

namespace detail {

// Shared by both ends of a queue and kept alive by whichever goes last. The mutex guards the
// items, the sender count and receiver_alive. A capacity of 0 is raised to 1, since with no slot
// at all every send would wait until the receiver is gone.
struct WriteQueueState {
  explicit WriteQueueState(size_t capacity) : capacity(capacity == 0 ? 1 : capacity) {}

  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<WriteOp> items;
  const size_t capacity;
  size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

// ---- DiskFile ----

DiskFile::~DiskFile() {
  if (_fd >= 0) ::close(_fd);
}

forge::Status DiskFile::write_all_at(const uint8_t* data, size_t length, uint64_t position) const {
  // The file system takes the file's own lock for each buffered write anyway, and writers
  // waiting for it spin on the CPU; waiting here sleeps instead, at no loss of parallelism.
  std::lock_guard lock(_write_mutex);
  while (length > 0) {
    // pwrite takes its position as an argument and leaves the descriptor's own offset alone. After
    // a short write the loop goes on behind the written bytes: 400 of 1000 bytes written at 5000
    // leaves 600 to write at 5400.
    ssize_t written = ::pwrite(_fd, data, length, static_cast<off_t>(position));
    if (written < 0) {
      if (errno == EINTR) continue;
      return forge::make_error(std::strerror(errno));
    }
    // A result of 0 makes no headway and sets no errno, so retrying it could loop forever.
    if (written == 0) return forge::make_error("failed to write whole buffer");
    data += written;
    length -= static_cast<size_t>(written);
    position += static_cast<uint64_t>(written);
  }
  return {};
}

// ---- queue ends ----

WriteSender::WriteSender(std::shared_ptr<detail::WriteQueueState> state) : _state(std::move(state)) {
  if (_state) {
    std::lock_guard<std::mutex> lock(_state->mutex);
    ++_state->senders;
  }
}

// Delegates to the counting constructor, so each copy raises the sender count by one.
WriteSender::WriteSender(const WriteSender& other) : WriteSender(other._state) {}

// A move hands the existing count over; the source is left null and its destructor counts nothing
// down.
WriteSender::WriteSender(WriteSender&& other) noexcept : _state(std::move(other._state)) {}

// The by-value parameter has already been counted or moved, so releasing the old state first is
// harmless even on self-assignment.
WriteSender& WriteSender::operator=(WriteSender other) noexcept {
  release();
  _state = std::move(other._state);
  return *this;
}

WriteSender::~WriteSender() { release(); }

void WriteSender::release() {
  if (!_state) return;
  // The local pointer keeps the mutex alive until after the unlock and the notification, even if
  // this was the last owner. The member is null from here on, so a second release does nothing.
  auto state = std::move(_state);
  _state.reset();
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    last = --state->senders == 0;
  }
  if (last) state->not_empty.notify_all();
}

std::optional<WriteOp> WriteSender::send(WriteOp op) const {
  if (!_state) return op;
  {
    std::unique_lock<std::mutex> lock(_state->mutex);
    _state->not_full.wait(lock,
                          [&] { return !_state->receiver_alive || _state->items.size() < _state->capacity; });
    // The wait ends for a free slot or a dead receiver, so the receiver is checked before pushing.
    // The refused op goes back whole, with its permit.
    if (!_state->receiver_alive) return op;
    _state->items.push_back(std::move(op));
  }
  _state->not_empty.notify_one();
  return std::nullopt;
}

WriteReceiver::WriteReceiver(std::shared_ptr<detail::WriteQueueState> state) : _state(std::move(state)) {}

WriteReceiver::~WriteReceiver() { close(); }

std::optional<WriteOp> WriteReceiver::receive() {
  if (!_state) return std::nullopt;
  std::optional<WriteOp> op;
  {
    std::unique_lock<std::mutex> lock(_state->mutex);
    _state->not_empty.wait(lock, [&] { return !_state->items.empty() || _state->senders == 0; });
    // Empty after the wait means that no sender is left. Ops queued before the last sender went
    // are still delivered first.
    if (_state->items.empty()) return std::nullopt;
    op.emplace(std::move(_state->items.front()));
    _state->items.pop_front();
  }
  _state->not_full.notify_one();
  return op;
}

void WriteReceiver::close() {
  if (!_state) return;
  auto state = std::move(_state);
  _state.reset();
  std::deque<WriteOp> unwritten;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->receiver_alive = false;
    unwritten.swap(state->items);
  }
  // Wakes every sender waiting for a slot, since none will be freed any more and each must give
  // its op back.
  state->not_full.notify_all();
  // The ops' budget shares go back here, outside the queue's lock.
  unwritten.clear();
}

WriteQueueEnds make_write_queue(size_t capacity) {
  // The sending end is counted before the ends are returned, so a receiver started at once does
  // not take a count of 0 for a closed queue.
  auto state = std::make_shared<detail::WriteQueueState>(capacity);
  return WriteQueueEnds{WriteSender(state), WriteReceiver(state)};
}

// ---- dispatcher ----

WriteDispatcher::WriteDispatcher(std::vector<WriteSender> senders,
                                 std::shared_ptr<SharedDownloadProgress> progress)
    : _senders(std::move(senders)), _progress(std::move(progress)) {}

size_t WriteDispatcher::writer_for(uint64_t part_index) const {
  // With 4 writers, part 6 goes to writer 2. The empty case avoids a division by zero.
  return _senders.empty() ? 0 : static_cast<size_t>(part_index % _senders.size());
}

std::optional<WriteDispatcher::SendFailure> WriteDispatcher::send(WriteOp op) const {
  if (_senders.empty()) return SendFailure{std::move(op), "no disk writers"};
  // Part index and end are read before the op is moved into the queue. The end is exclusive:
  // offset 1000 with 500 bytes gives 1500. A refused block is not marked as queued.
  const uint64_t part_index = op.part_index;
  const uint64_t end = op.offset + (op.data ? op.data->size() : 0);
  if (auto refused = _senders[writer_for(part_index)].send(std::move(op))) {
    return SendFailure{std::move(*refused), "sending on a closed channel"};
  }
  if (_progress) _progress->mark_queued(static_cast<size_t>(part_index), end);
  return std::nullopt;
}

void WriteDispatcher::release() {
  _senders.clear();
  _progress.reset();
}

forge::Status enqueue_write_op(const WriteDispatcher& dispatcher, WriteOp op) {
  const uint64_t part_index = op.part_index;
  const uint64_t offset = op.offset;
  if (auto failure = dispatcher.send(std::move(op))) {
    log_line("[Forge Worker " + std::to_string(part_index) + "] Failed to send write operation at offset " +
             std::to_string(offset) + ": " + failure->reason);
    // The block and its budget share go with the failure.
    return forge::make_error(kWriterChannelClosed);
  }
  return {};
}

forge::Status flush_write_buffer(const WriteDispatcher& dispatcher, ByteBudget& budget, WriteBuffer& buffer,
                                 uint64_t part_index, uint64_t offset, ReceiveBlockPool* blocks) {
  if (buffer.empty()) return {};
  ByteBlock block = blocks ? blocks->seal(std::move(buffer))
                           : std::make_shared<const std::vector<uint8_t>>(std::move(buffer));
  // Gives the moved-from buffer a defined empty state before the wait for the budget.
  buffer = WriteBuffer();
  ByteBudgetPermit permit = budget.acquire(block->size());
  forge::Status queued =
      enqueue_write_op(dispatcher, WriteOp{std::move(block), std::move(permit), part_index, offset});
  // The buffer gets its next room only now: a worker waiting for the budget holds one block,
  // not two, so a full budget bounds the memory of the blocks too.
  if (blocks) {
    buffer = blocks->take();
  } else {
    buffer.reserve(kWriteBufferCapacity);
  }
  return queued;
}

// ---- writers ----

forge::Status run_disk_writer(WriteReceiver receiver, const DiskWriterTargets& targets,
                              const std::shared_ptr<SharedDownloadProgress>& progress) {
  while (auto op = receiver.receive()) {
    // Keeps receiving instead of leaving the loop, so waiting senders still get slots; each op's
    // permit goes with the op at the end of its round.
    if (targets.abandon && targets.abandon->load()) continue;  // released unwritten
    const auto& data = op->data;
    const uint8_t* bytes = data ? data->data() : nullptr;
    const size_t length = data ? data->size() : 0;
    forge::Status written;
    if (targets.part_file_mode) {
      const size_t index = static_cast<size_t>(op->part_index);
      if (index >= targets.part_files.size() || index >= targets.part_starts.size() ||
          !targets.part_files[index]) {
        throw std::logic_error("no part file for part " + std::to_string(index));
      }
      // A part file begins at its part's start, so a block at offset 1500 of a part starting at
      // 1000 is written at 500. An offset before the start would wrap around to a huge position,
      // hence the check.
      const uint64_t start = targets.part_starts[index];
      if (op->offset < start) {
        throw std::logic_error("block at offset " + std::to_string(op->offset) + " lies before part " +
                               std::to_string(index));
      }
      written = targets.part_files[index]->write_all_at(bytes, length, op->offset - start);
    } else {
      if (!targets.temp_file) throw std::logic_error("no temporary file to write into");
      written = targets.temp_file->write_all_at(bytes, length, op->offset);
    }
    if (!written) return written;  // the receiver goes with us: later sends fail, queued ops are released
    // Counted only after the write has succeeded, so progress does not include blocks that failed.
    if (progress) progress->mark_written(static_cast<size_t>(op->part_index), op->offset, length);
    // The block's storage goes back before its budget share, so a worker that the share lets
    // through finds the storage free for reuse.
    op->data.reset();
  }
  return {};
}

// Shared by the writer's thread and its owner, so a writer left to end on its own keeps it.
struct DiskWriterRun {
  std::thread thread;
  forge::Status result;
  // Set by join() and by detach(): the thread handle needs no further join. Only the owner uses
  // it, outside the mutex, which guards result and ended.
  bool joined = false;
  std::mutex mutex;
  std::condition_variable ended_changed;
  bool ended = false;
};

DiskWriter::DiskWriter(size_t number, WriteReceiver receiver, DiskWriterTargets targets,
                       std::shared_ptr<SharedDownloadProgress> progress)
    : _run(std::make_shared<DiskWriterRun>()) {
  // The thread holds its own reference to the run, so it can still store its result after the
  // owner has detached and gone.
  _run->thread = std::thread([run = _run, number, receiver = std::move(receiver),
                              targets = std::move(targets), progress = std::move(progress)]() mutable {
    forge::Status result;
    // An exception leaving a thread function would terminate the process, so it becomes the
    // writer's result.
    try {
      result = run_disk_writer(std::move(receiver), targets, progress);
    } catch (const std::exception& failure) {
      result = forge::make_error("Writer task " + std::to_string(number) + " panicked: " + failure.what());
    } catch (...) {
      result = forge::make_error("Writer task " + std::to_string(number) + " panicked: unknown failure");
    }
    {
      std::lock_guard lock(run->mutex);
      run->result = std::move(result);
      run->ended = true;
    }
    run->ended_changed.notify_all();
  });
}

DiskWriter::DiskWriter(DiskWriter&&) noexcept = default;
DiskWriter& DiskWriter::operator=(DiskWriter&& other) noexcept {
  if (this != &other) {
    // The writer being replaced is joined first, which blocks until its queue is closed and
    // drained or it fails.
    join();
    _run = std::move(other._run);
  }
  return *this;
}

DiskWriter::~DiskWriter() { join(); }

forge::Status DiskWriter::join() {
  if (!_run) return {};
  if (!_run->joined) {
    if (_run->thread.joinable()) _run->thread.join();
    _run->joined = true;
  }
  std::lock_guard lock(_run->mutex);  // a writer left running may still be setting it
  // After detach() this is whatever is stored at the moment, the initial value while the writer
  // still runs.
  return _run->result;
}

bool DiskWriter::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (!_run || _run->joined) return true;
  std::unique_lock lock(_run->mutex);
  // Waiting does not join; the thread handle still needs join() or detach() afterwards.
  return _run->ended_changed.wait_until(lock, deadline, [this] { return _run->ended; });
}

void DiskWriter::detach() {
  if (!_run || _run->joined) return;
  _run->thread.detach();
  _run->joined = true;
}

// No parts still give 1 writer, and 10 parts give 4.
size_t disk_writer_count(size_t part_count) { return std::clamp<size_t>(part_count, 1, kMaxDiskWriters); }

size_t writer_queue_capacity(size_t writer_count) {
  // Four writers get 2048 slots each; the lower bound of 1 prevents a division by zero.
  return kWriteQueueSlots / std::max<size_t>(writer_count, 1);
}

DiskWriterPool start_disk_writers(size_t part_count, const DiskWriterTargets& targets,
                                  const std::shared_ptr<SharedDownloadProgress>& progress) {
  const size_t count = disk_writer_count(part_count);
  const size_t capacity = writer_queue_capacity(count);
  DiskWriterPool pool;
  // Declared after the pool so that it is destroyed first: if starting a writer throws, the queues
  // close before the pool joins the writers already running.
  std::vector<WriteSender> senders;
  for (size_t k = 0; k < count; ++k) {
    auto ends = make_write_queue(capacity);
    senders.push_back(std::move(ends.sender));
    pool.writers.emplace_back(k, std::move(ends.receiver), targets, progress);
    log_line("[Forge] Disk writer worker " + std::to_string(k) + " ready.");
  }
  // The dispatcher now holds the only sending ends, so the writers end once it and all its copies
  // have been released.
  pool.dispatcher = WriteDispatcher(std::move(senders), progress);
  log_line("[Forge] Disk writer workers=" + std::to_string(count) + ", per_worker_queue_cap=" +
           std::to_string(capacity) + ", coalesce=" + std::to_string(kCoalesceBytes >> 20) + "MiB");
  return pool;
}

}  // namespace api
