/*
 * Checks how the storage of sealed receive buffers returns to a pool and how much of it the pool
 * keeps. A buffer is taken empty, filled and sealed into a shared read-only block; when the last
 * owner of that block lets go, its storage becomes idle and serves the next take. The closing test
 * joins the pool to a byte budget, a write queue and a disk writer, with a worker thread on the
 * sending side, and there the order in which senders are released decides whether the writer can
 * end.
 */
#include "api/receive_block_pool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "api/write_pipeline.h"
#include "test_support.h"

namespace {

using api::ByteBudget;
using api::ReceiveBlockPool;

constexpr uint64_t kMiB = 1ull << 20;

TEST(ReceiveBlockPool, ReleasedBlockStorageIsReusedByTheNextBuffer) {
  auto pool = ReceiveBlockPool::create(4, kMiB);
  std::vector<uint8_t> buffer = pool->take();
  EXPECT_TRUE(buffer.empty());
  ASSERT_GE(buffer.capacity(), kMiB);
  buffer.assign(1000, 7);
  // Taken after the fill, so the later checks compare the storage that really held the bytes. The
  // 1000 bytes fit in the capacity checked above, so assign does not move them.
  const uint8_t* storage = buffer.data();

  auto block = pool->seal(std::move(buffer));
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(block->data(), storage);  // sealed without copying
  EXPECT_EQ(block->size(), 1000u);
  EXPECT_EQ(pool->idle(), 0u);
  block.reset();
  EXPECT_EQ(pool->idle(), 1u);

  std::vector<uint8_t> again = pool->take();
  EXPECT_EQ(again.data(), storage);
  EXPECT_TRUE(again.empty());
  EXPECT_GE(again.capacity(), kMiB);
  // Two takes but one allocation: the second was served from the idle storage.
  EXPECT_EQ(pool->allocated(), 1u);
}

TEST(ReceiveBlockPool, KeepsOnlyBlockSizedStorageUpToItsIdleLimit) {
  struct Case {
    const char* name;
    size_t blocks;    // sealed and released at once
    size_t capacity;  // room of each sealed buffer
    size_t idle;      // kept afterwards
  };
  for (const Case& c : std::vector<Case>{{"within the limit", 2, kMiB, 2},
                                         {"beyond the limit", 5, kMiB, 3},
                                         {"too small", 2, 3, 0},
                                         {"grown far past a block", 2, 4 * kMiB, 0}}) {
    auto pool = ReceiveBlockPool::create(3, kMiB);
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> sealed;
    for (size_t i = 0; i < c.blocks; ++i) {
      // Built by hand instead of by take, so that each case can choose the capacity; seal has to
      // accept storage the pool did not hand out.
      std::vector<uint8_t> buffer;
      buffer.reserve(c.capacity);
      buffer.push_back(1);
      sealed.push_back(pool->seal(std::move(buffer)));
    }
    // All blocks are let go together, which puts the limit of 3 to the test: 5 blocks leave 3 idle
    // and the other two are dropped. Storage of 3 bytes or 4 MiB is not kept even though there is
    // room for it.
    sealed.clear();
    EXPECT_EQ(pool->idle(), c.idle) << c.name;
  }
}

TEST(ReceiveBlockPool, IdleLimitIsWhatTheBudgetHoldsAtOnce) {
  struct Case {
    uint64_t capacity;
    size_t limit;
  };
  // Whole blocks are counted, with a floor of one: 1.5 MiB gives 1, and a budget of a single byte
  // gives 1 instead of 0.
  for (const Case& c : std::vector<Case>{{512 * kMiB, 512},
                                         {64 * kMiB, 64},
                                         {kMiB + kMiB / 2, 1},
                                         {1, 1},
                                         {ByteBudget::kMaxCapacity, 4095}}) {
    EXPECT_EQ(ReceiveBlockPool::idle_limit_for_budget(c.capacity, kMiB), c.limit) << c.capacity;
  }
}

TEST(ReceiveBlockPool, BlockOutlivingEveryOtherOwnerStaysReadable) {
  auto pool = ReceiveBlockPool::create(1, kMiB);
  std::vector<uint8_t> buffer = pool->take();
  buffer.assign(10, 42);
  auto block = pool->seal(std::move(buffer));
  std::weak_ptr<ReceiveBlockPool> watch = pool;
  pool.reset();
  EXPECT_FALSE(watch.expired());  // the block keeps its pool
  EXPECT_EQ(block->at(9), 42);
  block.reset();
  EXPECT_TRUE(watch.expired());
}

// A worker streams far more than the budget through a writer that starts only once the budget
// is full: the blocks in memory never exceed what the budget holds plus the one the worker
// waits with, and the file comes out whole.
TEST(ReceiveBlockPool, StreamingThroughAFullBudgetAllocatesOnlyWhatItHolds) {
  pipeline_test::TempDir dir;
  const auto path = dir.path() / "stream.part";
  constexpr uint64_t kBudgetBlocks = 4;
  // 24 full blocks and a tail of 777 bytes, so the worker flushes 25 times and the last block is a
  // short one.
  constexpr uint64_t kTotal = 24 * kMiB + 777;
  auto budget = ByteBudget::create(kBudgetBlocks * kMiB);
  auto pool = ReceiveBlockPool::create(
      ReceiveBlockPool::idle_limit_for_budget(budget->capacity(), api::kWriteBufferCapacity),
      api::kWriteBufferCapacity);
  auto progress = std::make_shared<api::SharedDownloadProgress>(
      std::vector<api::ForgeDownloadPart>{{0, 0, kTotal - 1, 0}});
  auto ends = api::make_write_queue(64);
  api::WriteDispatcher dispatcher({ends.sender}, progress);
  // The dispatcher has its own sender. One left here would keep the queue open, and
  // run_disk_writer would not return.
  ends.sender.release();

  std::vector<uint8_t> content(kTotal);
  // i * 131 alone repeats every 256 bytes and would make all full blocks equal. Mixing in the MiB
  // number lets a block at the wrong offset show up.
  for (uint64_t i = 0; i < kTotal; ++i) content[i] = static_cast<uint8_t>((i * 131) ^ (i >> 20));
  bool flushed = true;
  // Plain bools are enough, because the worker sets them and the test reads them only after the
  // join.
  bool room_kept = true;
  std::thread worker([&] {
    api::WriteBuffer buffer = pool->take();
    for (uint64_t offset = 0; offset < kTotal && flushed; offset += kMiB) {
      const uint64_t length = std::min<uint64_t>(kMiB, kTotal - offset);
      buffer.insert(buffer.end(), content.begin() + offset, content.begin() + offset + length);
      flushed = api::flush_write_buffer(dispatcher, *budget, buffer, 0, offset, pool.get()).ok();
      room_kept = room_kept && buffer.capacity() >= api::kWriteBufferCapacity;
    }
    dispatcher.release();
  });
  // The budget is full once the worker waits for it.
  while (budget->waiting() == 0) std::this_thread::yield();
  EXPECT_EQ(pool->allocated(), kBudgetBlocks + 1);

  int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  api::DiskWriterTargets targets;
  targets.temp_file = std::make_shared<api::DiskFile>(fd);
  forge::Status written = api::run_disk_writer(std::move(ends.receiver), targets, progress);
  worker.join();
  ASSERT_TRUE(written.ok());
  ASSERT_TRUE(flushed);
  EXPECT_TRUE(room_kept);

  // Still 5 after 25 flushes, so the later blocks were all built in returned storage.
  EXPECT_EQ(pool->allocated(), kBudgetBlocks + 1);
  EXPECT_EQ(budget->queued(), 0u);
  EXPECT_EQ(progress->part(0).downloaded_bytes, kTotal);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> on_disk((std::istreambuf_iterator<char>(in)), {});
  EXPECT_TRUE(on_disk == content);
}

}  // namespace
