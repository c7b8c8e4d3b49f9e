// The service before any session exists, and its pure helpers. A session, once made, lives
// for the whole process, so this executable never makes one.

#include <gtest/gtest.h>

#include <chrono>

#include "swarm.h"
#include "torrent/torrent_api.h"
#include "torrent/torrent_text.h"

namespace {

using namespace std::chrono_literals;
using torrent::TorrentAddOptions;

constexpr const char* kNoSession = "Torrent session chưa được khởi tạo";
const std::string kHash(40, 'a');

TEST(TorrentWithoutSession, EveryOperationButListingAndEventsFailsWithTheSameText) {
  EXPECT_EQ(std::string(kNoSession).size(), 43u);
  EXPECT_EQ(torrent::torrent_add_file({1, 2, 3}, {}).error(), kNoSession);
  EXPECT_EQ(torrent::torrent_add_magnet("magnet:?xt=urn:btih:" + kHash, {}).error(), kNoSession);
  EXPECT_EQ(torrent::torrent_pause(kHash).error(), kNoSession);
  EXPECT_EQ(torrent::torrent_resume(kHash).error(), kNoSession);
  EXPECT_EQ(torrent::torrent_remove(kHash, true).error(), kNoSession);
  EXPECT_EQ(torrent::torrent_set_file_priorities(kHash, {0}).error(), kNoSession);
  EXPECT_EQ(torrent::torrent_set_rate_limits(0, 0).error(), kNoSession);
  EXPECT_TRUE(torrent::torrent_list_snapshot().empty());
}

// Links the check refuses never reach the session; links it accepts go on to the parser and
// the session, whose absence or objections then show.
TEST(TorrentWithoutSession, MagnetLinksAreCheckedBeforeTheSession) {
  struct Case {
    std::string link;
    std::string error;
  };
  const std::string bad = "Liên kết magnet không hợp lệ";
  const Case cases[] = {
      {"  magnet:?xt=urn:btih:" + kHash + " \t\n", kNoSession},
      {"\xE3\x80\x80magnet:?xt=urn:btih:" + kHash + "\xC2\xA0", kNoSession},
      {"MAGNET:?xt=urn:btih:" + kHash, bad},
      {"magnet:?dn=name&tr=http%3A%2F%2F127.0.0.1%2Fa&xt=urn:btih:" + kHash, kNoSession},
      {kHash, bad},
      {"magnet:?", bad},
      {"magnet:?xt=urn:bt", "Magnet không hợp lệ: "},
      {"magnet:?xt=urn:b", bad},
      {"magnet:?dn=xt=urn:btih:" + kHash, bad},
      {"", bad},
      {"magnet:?xt=urn:btmh:1220" + std::string(64, 'b'), "Magnet thiếu infohash BTv1"},
      {"magnet:?xt=urn:btih:zz", "Magnet không hợp lệ: "},
  };
  for (const auto& c : cases) {
    auto result = torrent::torrent_add_magnet(c.link, {});
    ASSERT_FALSE(result.ok()) << c.link;
    EXPECT_EQ(result.error().substr(0, c.error.size()), c.error) << c.link;
    if (c.error == "Magnet không hợp lệ: ") {
      EXPECT_GT(result.error().size(), c.error.size());
    }
  }
}

TEST(TorrentSelection, NormalisesAgainstTheFileCount) {
  struct Case {
    std::vector<uint32_t> given;
    uint32_t count;
    std::vector<uint32_t> expected;
  };
  const Case cases[] = {
      {{}, 4, {0, 1, 2, 3}}, {{3, 1, 3, 99}, 4, {1, 3}}, {{99}, 4, {}},
      {{}, 0, {}},           {{0, 4294967295u}, 1, {0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(torrent::normalize_selected_files(c.given, c.count), c.expected);
  }
}

TEST(TorrentText, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain/name.bin", "plain/name.bin"},
      {"Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t", "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t"},
      {"a\xFF"
       "b",
       "a" + fffd + "b"},
      {"\xC0\xAF", fffd + fffd},             // overlong "/"
      {"\xED\xA0\x80", fffd + fffd + fffd},  // surrogate
      {"end\xE1\xBA", "end" + fffd + fffd},  // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(torrent::lossy_utf8(c.in), c.out);
}

TEST(TorrentEventsWithoutSession, TickerSendsOnlyHeartbeats) {
  auto sink = std::make_shared<swarm::Collector>();
  ASSERT_TRUE(torrent::torrent_events(sink).ok());
  const auto start = std::chrono::steady_clock::now();
  auto beat = sink->wait_for([](const auto&) { return true; }, 15s);
  ASSERT_TRUE(beat.has_value());
  // Three idle ticks 2.5 s apart: the first at once, the heartbeat with the third.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
  EXPECT_EQ(*beat, torrent::TorrentUpdate{});
  sink->close();
}

}  // namespace
