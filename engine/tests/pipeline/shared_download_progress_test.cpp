/*
 * Checks the bookkeeping of how much of each download part has reached the disk. Blocks are
 * reported with mark_written in whatever order they land, and a part's count grows only over bytes
 * that join up with its written end; mark_queued moves a second mark, from which a resume goes on.
 * The tests feed in blocks and read the outcome through part, snapshot and resume_offset, also
 * after a reset, after a part was appended and with four threads reporting at once.
 */
#include "api/shared_download_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

namespace {

using api::ForgeDownloadPart;
using api::SharedDownloadProgress;

struct Block {
  uint64_t offset;
  uint64_t length;
};

// One row of the table: a part of 1000 bytes from start, of which initially_downloaded are counted
// before the first block. Block offsets are positions in the whole file, not within the part.
struct WrittenCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  uint64_t start;
  uint64_t initially_downloaded;
  std::vector<Block> blocks;
  uint64_t expected_downloaded;
};

class CountsOnlyContiguousBytesOnDisk : public testing::TestWithParam<WrittenCase> {};

TEST_P(CountsOnlyContiguousBytesOnDisk, Case) {
  const WrittenCase& c = GetParam();
  SharedDownloadProgress progress({ForgeDownloadPart{0, c.start, c.start + 999, c.initially_downloaded}});
  for (const Block& block : c.blocks) progress.mark_written(0, block.offset, block.length);
  EXPECT_EQ(progress.part(0).downloaded_bytes, c.expected_downloaded);
  // With a single part the sum has to equal that part's own count.
  EXPECT_EQ(progress.snapshot(0).received, c.expected_downloaded);
}

// In RetryOverlapsQueuedBlocks the last block begins at 550, inside the written range [100, 700),
// so it adds only the bytes from 700 to 1100. In OverlappingAheadRanges the ranges [200, 300),
// [250, 350) and [260, 270) wait behind a gap; once [0, 200) arrives the written end goes straight
// to 350.
INSTANTIATE_TEST_SUITE_P(
    Blocks, CountsOnlyContiguousBytesOnDisk,
    testing::Values(
        WrittenCase{"InOrder", 100, 0, {{100, 300}, {400, 300}, {700, 400}}, 1000},
        // A retry re-fetched from the written end while its earlier blocks were still queued:
        // the same bytes reach the disk twice.
        WrittenCase{"SameBlockTwice", 100, 0, {{100, 300}, {400, 300}, {400, 300}}, 600},
        WrittenCase{
            "RetryOverlapsQueuedBlocks", 100, 0, {{100, 300}, {400, 300}, {400, 150}, {550, 550}}, 1000},
        WrittenCase{"BlockInsideWrittenRange", 100, 0, {{100, 500}, {200, 100}}, 500},
        // Bytes ahead of a gap do not count until the gap is filled.
        WrittenCase{"AheadOfGap", 100, 0, {{100, 100}, {400, 100}}, 100},
        WrittenCase{"GapFilledLater", 100, 0, {{400, 100}, {100, 100}, {200, 200}}, 400},
        WrittenCase{"AheadRangesMergeWhenReached", 0, 0, {{500, 100}, {300, 250}, {0, 300}}, 600},
        WrittenCase{"OverlappingAheadRanges", 0, 0, {{200, 100}, {250, 100}, {260, 10}, {0, 200}}, 350},
        WrittenCase{"ResumedPartStartsFromItsCount", 0, 400, {{400, 100}, {200, 100}}, 500},
        WrittenCase{"EmptyBlock", 0, 0, {{0, 0}}, 0}),
    [](const testing::TestParamInfo<WrittenCase>& info) { return std::string(info.param.name); });

TEST(SharedDownloadProgress, NewCopiesPartsAndStartsInflightAtWrittenEnd) {
  // End bytes are inclusive, and the mark of a part begins at its start plus its count: 0 + 10
  // gives 10. For the third part UINT64_MAX - 5 + 100 would wrap round to 94.
  SharedDownloadProgress progress({ForgeDownloadPart{0, 0, 99, 10}, ForgeDownloadPart{1, 100, 199, 0},
                                   ForgeDownloadPart{2, UINT64_MAX - 5, UINT64_MAX, 100}});
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress.item(0)->inflight_request_end.load(), 10u);
  EXPECT_EQ(progress.item(1)->inflight_request_end.load(), 100u);
  EXPECT_EQ(progress.item(2)->inflight_request_end.load(), UINT64_MAX);  // saturates
  api::PartView view = progress.part(1);
  EXPECT_EQ(view.start_byte, 100u);
  EXPECT_EQ(view.end_byte, 199u);
  EXPECT_EQ(view.downloaded_bytes, 0u);
  EXPECT_EQ(view.index, 1);
}

TEST(SharedDownloadProgress, SnapshotSumsPartsAndCapsAtKnownTotal) {
  SharedDownloadProgress progress({ForgeDownloadPart{0, 0, 49, 50}, ForgeDownloadPart{1, 50, 99, 30}});
  // A total of 0 sets no cap, so the plain sum 50 + 30 comes back; with a total of 60 the same sum
  // is cut to 60.
  api::ProgressSnapshot uncapped = progress.snapshot(0);
  EXPECT_EQ(uncapped.received, 80u);
  EXPECT_EQ(progress.snapshot(60).received, 60u);
  ASSERT_EQ(uncapped.parts.size(), 2u);
  EXPECT_EQ(uncapped.parts[1], (ForgeDownloadPart{1, 50, 99, 30}));
}

TEST(SharedDownloadProgress, ResumeOffsetSkipsBytesStillQueuedForDisk) {
  SharedDownloadProgress progress({ForgeDownloadPart{0, 1000, 9999, 0}});
  EXPECT_EQ(progress.resume_offset(0), 1000u);
  // The value is one past the last queued byte. After [1000, 2000) is written a resume still goes
  // on at 3000, because fetching from 2000 would load queued bytes a second time.
  progress.mark_queued(0, 3000);
  progress.mark_written(0, 1000, 1000);
  EXPECT_EQ(progress.part(0).downloaded_bytes, 1000u);
  EXPECT_EQ(progress.resume_offset(0), 3000u);
  progress.mark_written(0, 2000, 1000);
  progress.mark_queued(0, 2500);  // never lowers
  EXPECT_EQ(progress.resume_offset(0), 3000u);
}

TEST(SharedDownloadProgress, ResetForgetsWrittenQueuedAndAheadBytes) {
  SharedDownloadProgress progress({ForgeDownloadPart{0, 0, 999, 0}});
  progress.mark_written(0, 0, 100);
  // Lies behind the gap [100, 500), so it is remembered without being counted.
  progress.mark_written(0, 500, 100);
  progress.mark_queued(0, 700);
  // The count, the queued mark at 700 and the remembered range have to go together. A mark left
  // behind would make the next attempt skip bytes that must be fetched again.
  progress.reset_downloaded_bytes(0);
  EXPECT_EQ(progress.part(0).downloaded_bytes, 0u);
  EXPECT_EQ(progress.resume_offset(0), 0u);
  // The earlier ahead range is gone: filling [0, 500) does not count [500, 600).
  progress.mark_written(0, 0, 500);
  EXPECT_EQ(progress.part(0).downloaded_bytes, 500u);
}

TEST(SharedDownloadProgress, AppendedPartTakesNextIndexAndShowsInSnapshots) {
  SharedDownloadProgress progress({ForgeDownloadPart{0, 0, 99, 0}, ForgeDownloadPart{1, 100, 199, 0}});
  // The new part can be used at once, with no further step: the size grows and mark_written
  // accepts index 2.
  auto stolen = progress.append_part(150, 199);
  EXPECT_EQ(stolen->index, 2);
  EXPECT_EQ(stolen->inflight_request_end.load(), 150u);
  EXPECT_EQ(progress.size(), 3u);
  progress.mark_written(2, 150, 50);
  api::ProgressSnapshot snap = progress.snapshot(200);
  ASSERT_EQ(snap.parts.size(), 3u);
  EXPECT_EQ(snap.parts[2], (ForgeDownloadPart{2, 150, 199, 50}));
  EXPECT_EQ(snap.received, 50u);
}

TEST(SharedDownloadProgress, ConcurrentShuffledBlocksCountEachByteOnce) {
  constexpr uint64_t kBlocks = 4000;
  constexpr uint64_t kBlock = 64;
  SharedDownloadProgress progress({ForgeDownloadPart{0, 0, kBlocks * kBlock - 1, 0}});
  std::vector<uint64_t> order;
  for (uint64_t i = 0; i < kBlocks; ++i) order.push_back(i);
  // The fixed seed gives the same order on each run with the same library, so a failure can be
  // repeated.
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Every thread writes every block: each byte reaches the disk four times.
      for (size_t i = 0; i < order.size(); ++i) {
        // Each thread begins 1000 places after the one before, so the four work on different
        // blocks at a time. The modulo wraps round, and each still visits all 4000.
        uint64_t block = order[(i + t * 1000) % order.size()];
        progress.mark_written(0, block * kBlock, kBlock);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 256000 bytes are counted although the threads reported 1024000.
  EXPECT_EQ(progress.part(0).downloaded_bytes, kBlocks * kBlock);
}

TEST(SharedDownloadProgressDeathTest, IndexOutsideTheListAborts) {
  SharedDownloadProgress progress({ForgeDownloadPart{0, 0, 9, 0}});
  // The call runs in a child process, so the abort does not end the test program; the text is
  // matched against the child's error output.
  EXPECT_DEATH(progress.part(1), "part index 1 outside");
}

}  // namespace
