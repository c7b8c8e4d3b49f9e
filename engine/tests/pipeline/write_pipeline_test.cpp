/*
 * Checks the way of a downloaded block from a worker's buffer to the disk. A flush takes permits
 * from a byte budget, wraps the bytes in an operation and sends it through the dispatcher to a
 * writer's queue; the writer stores the bytes and marks them in the shared progress. The permits
 * travel inside the operation, so the budget shows whether it was let go, also after a failed or
 * abandoned write. A writer ends on its own once its queue is drained and the senders are gone,
 * which is why tests release their senders before they join.
 */
#include "api/write_pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "test_support.h"

namespace {

using api::ByteBudget;
using api::DiskFile;
using api::DiskWriterTargets;
using api::ForgeDownloadPart;
using api::SharedDownloadProgress;
using api::WriteBuffer;
using api::WriteDispatcher;
using api::WriteOp;
using pipeline_test::TempDir;

constexpr uint64_t kMiB = 1ull << 20;

// Opens the file and wraps the descriptor for sharing with the writers. A failure throws, so no
// test goes on with a bad descriptor; the flags can be replaced for a target that must not be
// created.
std::shared_ptr<DiskFile> open_file(const std::filesystem::path& path, int flags = O_RDWR | O_CREAT) {
  int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  return std::make_shared<DiskFile>(fd);
}

// The generator is fully determined by the seed, so the same call gives the same bytes on each run
// and a mismatch can be repeated.
std::vector<uint8_t> random_bytes(size_t length, unsigned seed) {
  std::vector<uint8_t> bytes(length);
  std::mt19937 random(seed);
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

WriteOp make_op(const std::shared_ptr<ByteBudget>& budget, std::vector<uint8_t> bytes, uint64_t part,
                uint64_t offset) {
  // The size is read here, before the bytes are moved into the operation. From then on the
  // operation owns the permit, and destroying it gives the room back.
  auto permit = budget->acquire(bytes.size());
  return WriteOp{std::make_shared<const std::vector<uint8_t>>(std::move(bytes)), std::move(permit), part,
                 offset};
}

TEST(WritePipeline, WriterCountAndQueueCapacityFollowPartCount) {
  struct Case {
    size_t parts;
    size_t writers;
    size_t capacity;
  };
  // One writer for each part, but at least 1 and at most 4. They share 8192 queue places, rounded
  // down: 8192 / 3 gives 2730, and 9 parts get 4 writers with 2048 each.
  for (const Case& c : std::vector<Case>{{0, 1, 8192},
                                         {1, 1, 8192},
                                         {2, 2, 4096},
                                         {3, 3, 2730},
                                         {4, 4, 2048},
                                         {9, 4, 2048},
                                         {32, 4, 2048}}) {
    size_t writers = api::disk_writer_count(c.parts);
    EXPECT_EQ(writers, c.writers) << c.parts;
    EXPECT_EQ(api::writer_queue_capacity(writers), c.capacity) << c.parts;
  }
}

TEST(WritePipeline, FlushingEmptyBufferQueuesNothing) {
  auto budget = ByteBudget::create(1024);
  auto ends = api::make_write_queue(4);
  WriteDispatcher dispatcher({ends.sender}, nullptr);
  // Leaves the dispatcher as the only sender, so that releasing it below closes the queue and
  // receive returns instead of waiting.
  ends.sender.release();
  WriteBuffer empty;
  EXPECT_TRUE(api::flush_write_buffer(dispatcher, *budget, empty, 0, 0).ok());
  dispatcher.release();
  // No value means closed and drained. An operation with no bytes would have come out here.
  EXPECT_FALSE(ends.receiver.receive().has_value());
  EXPECT_EQ(budget->queued(), 0u);
}

TEST(WritePipeline, FlushHandsOverBufferWithoutCopyingAndEmptiesIt) {
  auto budget = ByteBudget::create(1024);
  auto ends = api::make_write_queue(4);
  auto progress = std::make_shared<SharedDownloadProgress>(std::vector<ForgeDownloadPart>{{0, 100, 199, 0}});
  WriteDispatcher dispatcher({ends.sender}, progress);
  WriteBuffer buffer = {1, 2, 3};
  const uint8_t* original = buffer.data();
  ASSERT_TRUE(api::flush_write_buffer(dispatcher, *budget, buffer, 0, 100).ok());
  EXPECT_TRUE(buffer.empty());
  // The worker gets full-sized storage in exchange for what it gave away, even without a pool, and
  // can go on filling without regrowing.
  EXPECT_GE(buffer.capacity(), api::kWriteBufferCapacity);
  EXPECT_EQ(budget->queued(), 3u);
  EXPECT_EQ(progress->resume_offset(0), 103u);  // queued, not yet written
  EXPECT_EQ(progress->part(0).downloaded_bytes, 0u);

  auto op = ends.receiver.receive();
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(op->data->data(), original);
  EXPECT_EQ(op->permit.permits(), 3u);
  EXPECT_EQ(op->offset, 100u);
  // The 3 permits last as long as the operation. Receiving it does not free the budget; destroying
  // it does.
  op.reset();
  EXPECT_EQ(budget->queued(), 0u);
}

TEST(WritePipeline, RoutesEachPartToWriterPartIndexModuloCount) {
  auto budget = ByteBudget::create(1024);
  auto first = api::make_write_queue(16);
  auto second = api::make_write_queue(16);
  // These tests of routing need no progress, and send works with a null one.
  WriteDispatcher dispatcher({first.sender, second.sender}, nullptr);
  first.sender.release();
  second.sender.release();
  for (uint64_t part = 0; part < 5; ++part) {
    // send hands back an operation it could not deliver, so an empty result means success.
    ASSERT_FALSE(dispatcher.send(make_op(budget, {1}, part, part)).has_value());
  }
  dispatcher.release();
  std::vector<uint64_t> to_first, to_second;
  while (auto op = first.receiver.receive()) to_first.push_back(op->part_index);
  while (auto op = second.receiver.receive()) to_second.push_back(op->part_index);
  // With two queues the parts 0, 2 and 4 leave remainder 0, and 1 and 3 leave 1. Each queue keeps
  // the order of sending, so the blocks of one part stay in order on one writer.
  EXPECT_EQ(to_first, (std::vector<uint64_t>{0, 2, 4}));
  EXPECT_EQ(to_second, (std::vector<uint64_t>{1, 3}));
}

TEST(WritePipeline, ConcurrentWorkersFillSparseTempFileAndEveryByteCounts) {
  TempDir dir;
  const auto path = dir.path() / "file.kestrin.part";
  const uint64_t total = 7 * kMiB + 12345;
  const std::vector<uint8_t> content = random_bytes(total, 1);
  std::vector<ForgeDownloadPart> plan = {
      {0, 0, 3 * kMiB - 1, 0}, {1, 3 * kMiB, 5 * kMiB - 1, 0}, {2, 5 * kMiB, total - 1, 0}};
  auto temp = open_file(path);
  // Sets the full length before anything is written. The writers can then store blocks at their
  // offsets in whatever order they come, and gaps read as zeros until filled.
  ASSERT_EQ(::ftruncate(temp->fd(), static_cast<off_t>(total)), 0);
  auto progress = std::make_shared<SharedDownloadProgress>(plan);
  auto budget = ByteBudget::create(2 * kMiB + 1);  // tight: workers wait for the writers

  DiskWriterTargets targets;
  targets.temp_file = temp;
  testing::internal::CaptureStdout();
  api::DiskWriterPool pool = api::start_disk_writers(plan.size(), targets, progress);
  // The capture ends right after the start, so the ready lines must be printed before
  // start_disk_writers returns, not some time later by the threads.
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[Forge] Disk writer worker 2 ready."), std::string::npos);
  EXPECT_NE(log.find("[Forge] Disk writer workers=3, per_worker_queue_cap=2730, coalesce=1MiB"),
            std::string::npos);
  ASSERT_EQ(pool.writers.size(), 3u);

  std::vector<std::thread> workers;
  for (const auto& part : plan) {
    // Each worker holds a copy of the dispatcher and so keeps the queues open while it runs. The
    // copies go with the threads, which leaves the one in the pool.
    workers.emplace_back([&, part, dispatcher = pool.dispatcher] {
      WriteBuffer buffer;
      uint64_t offset = part.start_byte;
      uint64_t buffer_offset = offset;
      // Chunks of odd sizes, flushed once the buffer holds 1 MiB, then the tail.
      while (offset <= part.end_byte) {
        uint64_t chunk = std::min<uint64_t>(70001, part.end_byte + 1 - offset);
        // An operation carries the offset of its first byte, so that is noted when a new buffer
        // begins, before offset moves on.
        if (buffer.empty()) buffer_offset = offset;
        buffer.insert(buffer.end(), content.begin() + offset, content.begin() + offset + chunk);
        offset += chunk;
        // Fifteen chunks of 70001 bytes are needed to pass 1 MiB, so a full buffer holds 1050015
        // bytes. Two of them make 2100030, more than the budget of 2097153, so only one full
        // buffer fits in at a time.
        if (buffer.size() >= api::kCoalesceBytes) {
          ASSERT_TRUE(api::flush_write_buffer(dispatcher, *budget, buffer, part.index, buffer_offset).ok());
        }
      }
      // Sends the tail. If the last chunk has just caused a flush, the buffer is empty and nothing
      // is queued.
      ASSERT_TRUE(api::flush_write_buffer(dispatcher, *budget, buffer, part.index, buffer_offset).ok());
    });
  }
  for (auto& worker : workers) worker.join();
  // Closes the last senders. Without it the writers would wait for more operations and the joins
  // below would not return.
  pool.dispatcher.release();
  for (auto& writer : pool.writers) EXPECT_TRUE(writer.join().ok());

  EXPECT_EQ(read_file(path), content);
  api::ProgressSnapshot snap = progress->snapshot(total);
  EXPECT_EQ(snap.received, total);
  for (const auto& part : snap.parts) EXPECT_EQ(part.downloaded_bytes, part.end_byte - part.start_byte + 1);
  EXPECT_EQ(budget->queued(), 0u);
}

TEST(WritePipeline, DroppedPoolClosesItsQueuesBeforeJoiningWriters) {
  TempDir dir;
  auto progress = std::make_shared<SharedDownloadProgress>(std::vector<ForgeDownloadPart>{{0, 0, 9, 0}});
  auto budget = ByteBudget::create(100);
  DiskWriterTargets targets;
  targets.temp_file = open_file(dir.path() / "dropped.part");
  testing::internal::CaptureStdout();
  {
    api::DiskWriterPool pool = api::start_disk_writers(2, targets, progress);
    WriteBuffer buffer(10, 9);
    // Queued just before the pool goes out of scope, with no release or join by hand. The checks
    // after the scope show that the pool waits for this block to be written instead of dropping
    // it.
    ASSERT_TRUE(api::flush_write_buffer(pool.dispatcher, *budget, buffer, 0, 0).ok());
  }  // must not wait for ever
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(progress->part(0).downloaded_bytes, 10u);
  EXPECT_EQ(budget->queued(), 0u);
}

TEST(WritePipeline, RetryOfQueuedBytesIsCountedOnceAndFileStaysWhole) {
  TempDir dir;
  const auto path = dir.path() / "retry.part";
  const std::vector<uint8_t> content = random_bytes(3 * kMiB, 2);
  auto progress =
      std::make_shared<SharedDownloadProgress>(std::vector<ForgeDownloadPart>{{0, 0, 3 * kMiB - 1, 0}});
  auto budget = ByteBudget::create(64 * kMiB);
  auto ends = api::make_write_queue(16);
  WriteDispatcher dispatcher({ends.sender}, progress);
  ends.sender.release();
  auto slice = [&](uint64_t from, uint64_t to) {
    return std::vector<uint8_t>(content.begin() + from, content.begin() + to);
  };
  // First attempt queues two blocks, then its stream breaks. The writer has not run yet, so
  // the written count is still 0 and a retry from it fetches [0, 3 MiB) again.
  ASSERT_TRUE(api::enqueue_write_op(dispatcher, make_op(budget, slice(0, kMiB), 0, 0)).ok());
  ASSERT_TRUE(api::enqueue_write_op(dispatcher, make_op(budget, slice(kMiB, 2 * kMiB), 0, kMiB)).ok());
  EXPECT_EQ(progress->part(0).downloaded_bytes, 0u);
  // A resume from the queued mark would begin at 2 MiB. The retry below goes by the written count
  // instead, so the first 2 MiB are sent twice.
  EXPECT_EQ(progress->resume_offset(0), 2 * kMiB);
  ASSERT_TRUE(api::enqueue_write_op(dispatcher, make_op(budget, slice(0, 3 * kMiB), 0, 0)).ok());
  dispatcher.release();

  DiskWriterTargets targets;
  targets.temp_file = open_file(path);
  ASSERT_TRUE(api::run_disk_writer(std::move(ends.receiver), targets, progress).ok());
  // 5 MiB were written for a part of 3 MiB. The repeated bytes equal the first ones, so writing
  // over them changes nothing in the file.
  EXPECT_EQ(progress->part(0).downloaded_bytes, 3 * kMiB);
  EXPECT_EQ(progress->snapshot(0).received, 3 * kMiB);
  EXPECT_EQ(read_file(path), content);
}

TEST(WritePipeline, PartFileModeWritesAtOffsetWithinThePartsFile) {
  TempDir dir;
  const auto temp_path = dir.path() / "f.kestrin.part";
  std::vector<ForgeDownloadPart> plan = {
      {0, 0, 1999999, 0}, {1, 2000000, 3999999, 0}, {2, 4000000, 5999999, 0}};
  DiskWriterTargets targets;
  // In this mode the files and the starts are looked up by part index, so both lists must be
  // filled in the order of the plan.
  targets.part_file_mode = true;
  for (size_t i = 0; i < plan.size(); ++i) {
    targets.part_files.push_back(open_file(temp_path.string() + ".part_" + std::to_string(i)));
    targets.part_starts.push_back(plan[i].start_byte);
  }
  auto progress = std::make_shared<SharedDownloadProgress>(plan);
  auto budget = ByteBudget::create(1024);
  auto ends = api::make_write_queue(4);
  WriteDispatcher dispatcher({ends.sender}, progress);
  ends.sender.release();
  // The offset is still the one in the whole file. Part 2 starts at 4000000, so 5000000 becomes
  // position 1000000 in that part's own file.
  ASSERT_TRUE(api::enqueue_write_op(dispatcher, make_op(budget, {'a', 'b', 'c'}, 2, 5000000)).ok());
  dispatcher.release();
  ASSERT_TRUE(api::run_disk_writer(std::move(ends.receiver), targets, progress).ok());

  const auto part2 = read_file(temp_path.string() + ".part_2");
  // A hole of 1000000 bytes followed by the 3 written ones.
  ASSERT_EQ(part2.size(), 1000003u);
  EXPECT_EQ(part2[1000000], 'a');
  EXPECT_EQ(part2[1000002], 'c');
  EXPECT_EQ(std::filesystem::file_size(temp_path.string() + ".part_0"), 0u);
  // Written ahead of the part's start: on disk, but not contiguous, so not yet counted.
  EXPECT_EQ(progress->part(2).downloaded_bytes, 0u);
}

TEST(WritePipeline, FullDiskEndsWriterAndReleasesEverythingQueuedBehindIt) {
  auto progress = std::make_shared<SharedDownloadProgress>(std::vector<ForgeDownloadPart>{{0, 0, 99, 0}});
  auto budget = ByteBudget::create(1000);
  auto ends = api::make_write_queue(8);
  WriteDispatcher dispatcher({ends.sender}, progress);
  ends.sender.release();
  for (uint64_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        api::enqueue_write_op(dispatcher, make_op(budget, std::vector<uint8_t>(10, 1), 0, i * 10)).ok());
  }
  EXPECT_EQ(budget->queued(), 30u);

  DiskWriterTargets targets;
  // This Linux device refuses writes with ENOSPC, which gives a full disk without filling one. It
  // exists already, so it is opened without O_CREAT.
  targets.temp_file = open_file("/dev/full", O_WRONLY);
  // The receiver moves into the writer and goes when the writer fails, which is what makes the
  // later flush fail instead of queueing bytes nobody will take.
  api::DiskWriter writer(0, std::move(ends.receiver), targets, progress);
  forge::Status result = writer.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), std::strerror(ENOSPC));
  // All 30 permits are back: 10 from the operation that failed and 20 from the two behind it.
  // Otherwise workers waiting for the budget would be stuck.
  EXPECT_EQ(budget->queued(), 0u);
  EXPECT_EQ(budget->available_permits(), 1000u);
  EXPECT_EQ(progress->part(0).downloaded_bytes, 0u);

  // The range worker whose next block goes to that writer fails.
  WriteBuffer buffer(5, 7);
  testing::internal::CaptureStdout();
  forge::Status sent = api::flush_write_buffer(dispatcher, *budget, buffer, 0, 30);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "Disk writer channel closed (writer may have failed)");
  EXPECT_NE(log.find("[Forge Worker 0] Failed to send write operation at offset 30: "), std::string::npos);
  // The refused flush gives its 5 permits back as well.
  EXPECT_EQ(budget->queued(), 0u);
}

TEST(WritePipeline, AbandonedWriterReleasesItsQueueAndCanBeLeftToEndOnItsOwn) {
  // A stopping run that no longer waits for the disk: what is queued is released unwritten, and
  // a writer that has not ended by the deadline does not hold the run.
  auto progress = std::make_shared<SharedDownloadProgress>(std::vector<ForgeDownloadPart>{{0, 0, 99, 0}});
  auto budget = ByteBudget::create(1000);
  auto ends = api::make_write_queue(8);
  WriteDispatcher dispatcher({ends.sender}, progress);
  for (uint64_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(
        api::enqueue_write_op(dispatcher, make_op(budget, std::vector<uint8_t>(10, 1), 0, i * 10)).ok());
  }
  TempDir dir;
  DiskWriterTargets targets;
  targets.temp_file = open_file(dir.path() / "temp");
  // Set before the writer starts, so it holds from the first of the three operations on.
  targets.abandon = std::make_shared<std::atomic<bool>>(true);
  api::DiskWriter writer(0, std::move(ends.receiver), targets, progress);
  // The queue stays open (a sender is left), so the writer cannot end.
  EXPECT_FALSE(writer.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)));
  EXPECT_EQ(budget->queued(), 0u);
  EXPECT_EQ(progress->part(0).downloaded_bytes, 0u);
  writer.detach();
  EXPECT_TRUE(writer.join().ok()) << "a writer left running is not waited for";
  // Two senders are still alive, this one and the one in ends, and either would keep the queue
  // open.
  dispatcher.release();
  ends.sender.release();  // lets the detached writer end
}

TEST(WritePipeline, WriterDrainsEveryQueuedOpAfterSendersAreGone) {
  TempDir dir;
  const auto path = dir.path() / "drain.part";
  auto progress = std::make_shared<SharedDownloadProgress>(std::vector<ForgeDownloadPart>{{0, 0, 99, 0}});
  auto budget = ByteBudget::create(1000);
  auto ends = api::make_write_queue(16);
  {
    WriteDispatcher dispatcher({ends.sender}, progress);
    ends.sender.release();
    // Ten blocks of 10 bytes, each filled with its own number, so byte 57 of the file must be 5. A
    // lost or misplaced block shows at once.
    for (uint8_t i = 0; i < 10; ++i) {
      ASSERT_TRUE(
          api::enqueue_write_op(dispatcher, make_op(budget, std::vector<uint8_t>(10, i), 0, i * 10u)).ok());
    }
  }  // every sending end is gone before the writer starts
  DiskWriterTargets targets;
  targets.temp_file = open_file(path);
  api::DiskWriter writer(0, std::move(ends.receiver), targets, progress);
  ASSERT_TRUE(writer.join().ok());
  const auto bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 100u);
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], i / 10) << i;
  EXPECT_EQ(progress->part(0).downloaded_bytes, 100u);
}

TEST(WritePipeline, BrokenWriterInvariantIsReportedAsPanic) {
  auto progress = std::make_shared<SharedDownloadProgress>(std::vector<ForgeDownloadPart>{{0, 0, 99, 0}});
  auto budget = ByteBudget::create(100);
  auto ends = api::make_write_queue(4);
  // Goes straight into the queue, past the dispatcher, so the writer is the first to look up part
  // 3, which the progress does not hold either.
  ASSERT_FALSE(ends.sender.send(make_op(budget, {1}, 3, 0)).has_value());
  ends.sender.release();
  DiskWriterTargets targets;
  targets.part_file_mode = true;  // but no part file for part 3
  api::DiskWriter writer(2, std::move(ends.receiver), targets, progress);
  forge::Status result = writer.join();
  ASSERT_FALSE(result.ok());
  // The 2 is the number given to the writer, not the part's. Only the front of the message is
  // fixed; the cause after it is left open.
  EXPECT_EQ(result.error().rfind("Writer task 2 panicked: ", 0), 0u) << result.error();
  EXPECT_EQ(budget->queued(), 0u);
}

TEST(WritePipeline, SenderWaitingOnFullQueueGetsItsOpBackWhenWriterGoes) {
  auto budget = ByteBudget::create(100);
  // A single place, which the next send fills, so the send on the other thread finds no room.
  auto ends = api::make_write_queue(1);
  ASSERT_FALSE(ends.sender.send(make_op(budget, {1}, 0, 0)).has_value());
  std::optional<WriteOp> refused;
  std::thread sender([&] { refused = ends.sender.send(make_op(budget, {2, 2}, 0, 1)); });
  // May come before or after the other send has begun to wait. The operation is refused in both
  // cases, so the test needs no timing.
  ends.receiver.close();
  sender.join();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->data->size(), 2u);
  // The refused operation still owns 2 permits and has to go before the check. The count reaches 0
  // only if closing also dropped the one already queued.
  refused.reset();
  EXPECT_EQ(budget->queued(), 0u);
}

}  // namespace
