// The service before any session exists, and its pure helpers. A session, once made, lives
// for the whole process, so this executable never makes one.

#include <gtest/gtest.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <chrono>
#include <iterator>

#include "swarm.h"
#include "torrent/pending_choice.h"
#include "torrent/torrent_api.h"
#include "torrent/torrent_imp.h"
#include "torrent/torrent_text.h"

namespace {

using namespace std::chrono_literals;
using torrent::TorrentAddOptions;

// Exercises the torrent API with nothing initialised, then the code that works on plain data:
// selection clean-up, the saved file choice of a waiting magnet, and UTF-8 repair. API tests
// compare the returned error texts. The saved-choice tests build resume data, pass it both to
// libtorrent and to the engine's reader, and collect warnings in a shared vector through a
// diagnostic receiver that they install first and take off at the end. The last test subscribes to
// events and measures real time, so it takes several seconds.
constexpr const char* kNoSession = "Torrent session chưa được khởi tạo";
const std::string kHash(40, 'a');

TEST(TorrentWithoutSession, EveryOperationButListingAndEventsFailsWithTheSameText) {
  // Pins the byte count, not the character count: the 34 characters take 43 bytes in precomposed
  // UTF-8. Saving the source with decomposed accents or in another encoding would change it.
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
    // The complete error or just its beginning, since the loop compares only this many bytes.
    std::string error;
  };
  const std::string bad = "Liên kết magnet không hợp lệ";
  // Wide and no-break spaces are trimmed like ASCII ones, but the scheme must be lower case. The
  // check wants `xt=urn:bt` directly after `?` or `&`: `xt=urn:bt` alone passes and fails later in
  // the parser, `xt=urn:b` is refused at once, and an `xt=` inside the value of `dn` does not
  // count. A link with only a v2 hash parses, yet is refused before the absent session is noticed.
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
    // A prefix match would also accept the bare prefix, so parser failures must add a cause after
    // the colon.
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
  // An empty choice stands for all files, while {99} of 4 files ends as no file at all. {3, 1, 3,
  // 99} of 4 loses the duplicate and the index past the end and comes out sorted as {1, 3}. The
  // largest uint32_t must be dropped too, not wrap round to a valid index.
  const Case cases[] = {
      {{}, 4, {0, 1, 2, 3}}, {{3, 1, 3, 99}, 4, {1, 3}}, {{99}, 4, {}},
      {{}, 0, {}},           {{0, 4294967295u}, 1, {0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(torrent::normalize_selected_files(c.given, c.count), c.expected);
  }
}

// Shared by the two saved-choice tests, so it has to be cleared before warnings are counted.
std::vector<std::string> g_warnings;

void keep_warning(torrent::imp::DiagnosticLevel level, const std::string&, const std::string& text) {
  if (level == torrent::imp::DiagnosticLevel::warning) g_warnings.push_back(text);
}

// The link gives a hash and a name but no save path, so one is set here for the round trip to
// compare.
lt::add_torrent_params waiting_magnet() {
  lt::add_torrent_params params = lt::parse_magnet_uri("magnet:?xt=urn:btih:" + kHash + "&dn=late");
  params.save_path = "/tmp/chosen";
  return params;
}

std::vector<char> bencoded(const lt::entry& entry) {
  std::vector<char> buf;
  lt::bencode(std::back_inserter(buf), entry);
  return buf;
}

// The saved state of a waiting magnet stays a file libtorrent reads, and carries the choice.
TEST(TorrentPendingChoice, SavedChoiceReadsBackBesideLibtorrentsOwnState) {
  torrent::imp::set_diagnostic_receiver(keep_warning);
  g_warnings.clear();
  struct Case {
    torrent::imp::PendingChoice saved;
  };
  // Covers no choice, the add's filter alone, a choice made later, and the largest index, which
  // has to return as 4294967295 and not as -1.
  const Case cases[] = {
      {{{}, std::nullopt}},
      {{{2, 0}, std::nullopt}},
      {{{1}, std::vector<uint32_t>{}}},  // chosen as "every file": not the same as no choice
      {{{}, std::vector<uint32_t>{3, 4294967295u}}},
  };
  for (const auto& c : cases) {
    const std::vector<char> buf = torrent::imp::pending_state_buf(waiting_magnet(), c.saved);
    lt::error_code ec;
    const lt::add_torrent_params read = lt::read_resume_data(buf, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(read.info_hashes.v1, waiting_magnet().info_hashes.v1);
    EXPECT_EQ(read.save_path, "/tmp/chosen");
    const auto back = torrent::imp::read_pending_choice(buf, "x.fastresume");
    EXPECT_EQ(back.only_files, c.saved.only_files);
    // Compares optionals, so an empty list that came back as nullopt would fail.
    EXPECT_EQ(back.chosen_files, c.saved.chosen_files);
  }
  // As runs before the choice was kept wrote it.
  const auto old = torrent::imp::read_pending_choice(lt::write_resume_data_buf(waiting_magnet()), "old");
  EXPECT_TRUE(old.only_files.empty());
  EXPECT_FALSE(old.chosen_files.has_value());
  // Covers the loop and the state without the two keys: a missing key is normal and must not warn.
  EXPECT_EQ(g_warnings, std::vector<std::string>{});
  torrent::imp::set_diagnostic_receiver(nullptr);
}

// A spoiled value drops that part of the choice, with a warning, and leaves the rest.
TEST(TorrentPendingChoice, SpoiledValuesAreIgnoredWithAWarning) {
  torrent::imp::set_diagnostic_receiver(keep_warning);
  lt::entry::dictionary_type dict;
  dict["0"] = 1;
  // Wrong types first, then a list with one bad element, then values outside uint32_t. {1, "2"}
  // must be dropped whole, not cut to {1}, and 4294967296 must not be truncated to 0.
  const lt::entry spoiled[] = {
      lt::entry("all"),
      lt::entry(dict),
      lt::entry(lt::entry::list_type{lt::entry(1), lt::entry("2")}),
      lt::entry(lt::entry::list_type{lt::entry(-1)}),
      lt::entry(lt::entry::list_type{lt::entry(lt::entry::integer_type{4294967296})}),
  };
  for (const auto& value : spoiled) {
    for (const char* key : {torrent::imp::kOnlyFilesKey, torrent::imp::kChosenFilesKey}) {
      g_warnings.clear();
      lt::entry state = lt::write_resume_data(waiting_magnet());
      state[torrent::imp::kOnlyFilesKey] = lt::entry::list_type{lt::entry(2)};
      state[torrent::imp::kChosenFilesKey] = lt::entry::list_type{lt::entry(0), lt::entry(1)};
      // Overwrites one of two good values, so the other shows whether the damage stays confined to
      // its own key.
      state[key] = value;
      const std::vector<char> buf = bencoded(state);
      lt::error_code ec;
      (void)lt::read_resume_data(buf, ec);
      EXPECT_FALSE(ec) << ec.message();
      const auto back = torrent::imp::read_pending_choice(buf, "x.fastresume");
      const bool only_spoiled = std::string(key) == torrent::imp::kOnlyFilesKey;
      EXPECT_EQ(back.only_files, only_spoiled ? std::vector<uint32_t>{} : std::vector<uint32_t>{2});
      // With the later choice spoiled the result is nullopt, not an empty list, which would mean
      // every file and override the add's {2}.
      EXPECT_EQ(back.chosen_files, only_spoiled ? std::optional(std::vector<uint32_t>{0, 1}) : std::nullopt);
      // Stops here on a wrong count, because the next checks index the first warning.
      ASSERT_EQ(g_warnings.size(), 1u) << key << " " << value.to_string();
      EXPECT_NE(g_warnings[0].find("x.fastresume"), std::string::npos) << g_warnings[0];
      EXPECT_NE(g_warnings[0].find(key), std::string::npos) << g_warnings[0];
    }
  }
  torrent::imp::set_diagnostic_receiver(nullptr);
}

TEST(TorrentText, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // Each bad byte gets its own mark: two for the overlong slash, three for the surrogate, and two
  // for the sequence cut short, not one for the whole sequence. The literal with 0xFF is split
  // because `b` would otherwise be read as another hex digit.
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
  // Accepts any update, so one sent before the heartbeat would fail the time check below. The gaps
  // add up to 5 s, and the bound of 4.5 s leaves room for timer jitter.
  auto beat = sink->wait_for([](const auto&) { return true; }, 15s);
  ASSERT_TRUE(beat.has_value());
  // Three idle ticks 2.5 s apart: the first at once, the heartbeat with the third.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 4500ms);
  EXPECT_EQ(*beat, torrent::TorrentUpdate{});
  sink->close();
}

}  // namespace
