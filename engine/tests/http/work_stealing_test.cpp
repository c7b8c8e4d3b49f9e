/*
 * Covers three rules of a download split into parts: which bytes an idle part may take over from
 * another, how saved parts are rebuilt into a cover without gaps or overlaps, and how a rate limit
 * turns counted bytes into a delay. Part entries read index, first byte, last byte (inclusive) and
 * downloaded count. Stealing works on the stretch between a part's in-flight request end and its
 * last byte, so the tests set that end first.
 */
#include "api/work_stealing.h"

#include <gtest/gtest.h>

#include "api/speed_limit.h"

namespace api {
namespace {

TEST(WorkStealing, TakesSecondHalfOfUnrequestedTail) {
  SharedDownloadProgress progress({{0, 0, 99'999'999, 0}, {1, 100'000'000, 100'000'999, 1000}});
  // Bytes 67,108,864 to 99,999,999 are not yet requested, 32,891,136 in all. Half is 16,445,568,
  // so the cut falls at 83,554,432 and the old owner now ends one byte before it.
  progress.set_inflight_request_end(0, 67'108'863);
  auto stolen = try_steal(progress, 1);
  ASSERT_NE(stolen, nullptr);
  EXPECT_EQ(stolen->start_byte, 83'554'432u);
  EXPECT_EQ(stolen->end_byte.load(), 99'999'999u);
  EXPECT_EQ(stolen->index, 2);
  EXPECT_EQ(stolen->downloaded_bytes(), 0u);
  EXPECT_EQ(progress.part(0).end_byte, 83'554'431u);
  EXPECT_EQ(progress.size(), 3u);
  auto snapshot = progress.snapshot(0);
  ASSERT_EQ(snapshot.parts.size(), 3u);
  EXPECT_EQ(snapshot.parts[2].start_byte, 83'554'432u);
}

TEST(WorkStealing, LeavesSmallRemaindersAndItsOwnPartAlone) {
  const uint64_t two_mib = 2 * 1024 * 1024;
  SharedDownloadProgress progress({{0, 0, two_mib - 1, 0}, {1, two_mib, 100 * two_mib, 0}});
  progress.set_inflight_request_end(0, 0);  // remainder just under 2 MiB
  progress.set_inflight_request_end(1, 100 * two_mib);
  EXPECT_EQ(try_steal(progress, 1), nullptr);
  progress.set_inflight_request_end(1, two_mib);
  EXPECT_EQ(try_steal(progress, 1), nullptr);  // the only big remainder is its own
  EXPECT_NE(try_steal(progress, 0), nullptr);
}

TEST(WorkStealing, PrefersTheLargestTailAndTheEarlierOnTies) {
  const uint64_t mib = 1024 * 1024;
  SharedDownloadProgress progress({{0, 0, 10 * mib - 1, 0},
                                   {1, 10 * mib, 30 * mib - 1, 0},
                                   {2, 30 * mib, 50 * mib - 1, 0},
                                   {3, 50 * mib, 50 * mib, 0}});
  // With one byte requested per part, the tails are one byte short of 10, 20 and 20 MiB, and the
  // thief's own one-byte part has none.
  for (size_t i = 0; i < 4; ++i) progress.set_inflight_request_end(i, progress.part(i).start_byte);
  auto stolen = try_steal(progress, 3);
  ASSERT_NE(stolen, nullptr);
  EXPECT_LT(progress.part(1).end_byte, 30 * mib - 1);  // part 1 and 2 tie; part 1 comes first
  EXPECT_EQ(progress.part(2).end_byte, 50 * mib - 1);
}

TEST(ResumeTiling, MakesGaplessCover) {
  std::vector<ForgeDownloadPart> parts{{7, 10, 19, 5}, {8, 10, 29, 8}, {9, 50, 200, 0}};
  // Of the two parts starting at 10, the one with 8 bytes survives and stretches to 49; an empty
  // part fills 0 to 9, and the last end drops from 200 to 99.
  std::vector<ForgeDownloadPart> expected{{0, 0, 9, 0}, {1, 10, 49, 8}, {2, 50, 99, 0}};
  EXPECT_EQ(normalize_resume_tiling(parts, 100), expected);
}

TEST(ResumeTiling, EdgeCases) {
  std::vector<ForgeDownloadPart> parts{{1, 0, 0, 0}};
  EXPECT_EQ(normalize_resume_tiling(parts, 0), parts);
  std::vector<ForgeDownloadPart> beyond{{1, 500, 600, 10}};
  EXPECT_EQ(normalize_resume_tiling(beyond, 100), (std::vector<ForgeDownloadPart>{{0, 0, 99, 0}}));
  // Downloaded counts are clamped to the new lengths; app indexes from 1 become positions.
  std::vector<ForgeDownloadPart> app{{1, 0, 49, 50}, {2, 50, 99, 60}};
  EXPECT_EQ(normalize_resume_tiling(app, 80),
            (std::vector<ForgeDownloadPart>{{0, 0, 49, 50}, {1, 50, 79, 30}}));
}

TEST(SpeedLimit, AsksForTheTimeTheCountedBytesDeserve) {
  SpeedLimitState unlimited(0);
  EXPECT_EQ(unlimited.account(1 << 30, unlimited.start).count(), 0);
  SpeedLimitState limited(1000);
  EXPECT_EQ(limited.account(500, limited.start).count(), 500);
  // The delay follows the running total: 1000 bytes at 1000 per second are due after 1000 ms, and
  // 200 ms have passed.
  EXPECT_EQ(limited.account(500, limited.start + std::chrono::milliseconds(200)).count(), 800);
  EXPECT_EQ(limited.account(0, limited.start + std::chrono::seconds(5)).count(), 0);
  SpeedLimitState huge(3);
  EXPECT_EQ(huge.account(UINT64_MAX / 2, huge.start).count() > 0, true);  // no overflow to 0
}

}  // namespace
}  // namespace api
