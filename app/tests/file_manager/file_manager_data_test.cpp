/*
 * Tests how the file manager's controller turns a host's answer into a list of files or an error,
 * and how a listed file is matched to a download in the history. One group of tests sends answers
 * through a real method channel, with both ends on one messenger, to cover the decoding. Another
 * uses a bridge whose futures the test completes by hand, to control the order of answers and the
 * controller's lifetime. Creating a controller already starts the first load, so tests wait for
 * the loading phase to end before they read the state. The matching tests are plain function calls
 * on fixed data.
 */
#include <gtest/gtest.h>

#include "download/application/file_manager_data.h"
#include "qt_test_support.h"

#include <QPromise>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {
namespace {

using channels::Value;
using file_manager_testing::awaitFinished;
using file_manager_testing::processUntil;
using Phase = FileManagerState::Phase;

constexpr qint64 kJan2024 = 1'704'067'200'000;  // 2024-01-01T00:00:00Z in ms

// Loaded and error both end the wait, so the caller still has to check which one it got. False
// means that the time limit passed.
bool settled(const FileManagerController& controller) {
  return processUntil([&] { return controller.state().phase != Phase::loading; });
}

// Rethrowing is the way to learn the type behind an exception_ptr. Classes derived from Error
// match too; another type, or an error phase without a stored exception, gives false.
template <class Error>
bool failedWith(const FileManagerState& state) {
  if (state.phase != Phase::error || !state.error) return false;
  try {
    std::rethrow_exception(state.error);
  } catch (const Error&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The host side of the download-files channel, answering listDownloads as a test says.
class DownloadFilesChannel : public ::testing::Test {
 protected:
  // The handler keeps its own copy of the answer and gives it to every listDownloads call until
  // another handler is set.
  void answerListDownloads(Value answer) {
    _host.setMethodCallHandler([answer](const channels::MethodCall& call, channels::MethodReply reply) {
      if (call.method == "listDownloads") {
        reply.success(answer);
      } else {
        channels::replyUnknownMethod(std::move(reply), call);
      }
    });
  }

  // What our host does for a method it has no handler for.
  void answerNotImplemented() {
    _host.setMethodCallHandler(
        [](const channels::MethodCall& call, channels::MethodReply reply) { reply.notImplemented(); });
  }

  // What the controller ends with when the host answers this.
  FileManagerState loadWith(Value answer) {
    // The handler has to be in place before the controller exists, because the constructor starts
    // the load.
    answerListDownloads(std::move(answer));
    FileManagerController controller(files);
    EXPECT_TRUE(settled(controller));
    // Returns a copy, as the controller ends with this function.
    return controller.state();
  }

  // Declared before the two objects built on its ends, so it is destroyed after them.
  std::unique_ptr<channels::Messenger> messenger = std::make_unique<channels::Messenger>();
  AndroidDownloadFiles files{messenger->app()};

 private:
  channels::MethodChannel _host{messenger->host(), kDownloadFilesChannel};
};

TEST_F(DownloadFilesChannel, AHostWithoutListDownloadsLeavesTheListInError) {
  // Exactly what our host answers: the channel exists, the method does not.
  answerNotImplemented();
  FileManagerController controller(files);
  // No event has been processed yet, so this shows that loading is the state right after
  // construction.
  EXPECT_EQ(controller.state().phase, Phase::loading);
  ASSERT_TRUE(settled(controller));
  EXPECT_TRUE(failedWith<channels::MissingPluginError>(controller.state()));
  EXPECT_FALSE(controller.state().errorMessage.isEmpty());
}

// No handler is set here at all. The user gets the same error as with a host that knows the
// channel but not the method.
TEST_F(DownloadFilesChannel, AHostWithoutTheChannelLeavesTheListInError) {
  FileManagerController controller(files);
  ASSERT_TRUE(settled(controller));
  EXPECT_TRUE(failedWith<channels::MissingPluginError>(controller.state()));
}

// An element that is not a map is skipped without harming its neighbours. The fractional size
// loses its fraction, so 1234.9 becomes 1234, and the time is given in local time.
TEST_F(DownloadFilesChannel, OneMapAndOneTextElementYieldOneFile) {
  const FileManagerState state = loadWith(Value::array({
      Value{{"name", "clip.mp4"},
            {"uri", "/home/ana/Downloads/clip.mp4"},
            {"mimeType", "video/mp4"},
            {"size", 1234.9},
            {"dateModified", kJan2024}},
      "stray text",
  }));
  ASSERT_EQ(state.phase, Phase::loaded);
  ASSERT_EQ(state.files.size(), 1u);
  EXPECT_EQ(state.files[0],
            (ManagedFile{.name = "clip.mp4",
                         .uri = "/home/ana/Downloads/clip.mp4",
                         .mimeType = "video/mp4",
                         .size = 1234,
                         .modifiedAt = QDateTime::fromMSecsSinceEpoch(kJan2024, Qt::LocalTime),
                         .category = FileCategory::video}));
  EXPECT_EQ(state.files[0].modifiedAt.timeSpec(), Qt::LocalTime);
}

// A null answer means an empty list, not an error. Within an entry, missing or null texts become
// empty and a missing time becomes 0 ms, the epoch; a negative size is passed on unchanged.
TEST_F(DownloadFilesChannel, ReadsMissingValuesAsEmptyAndNoAnswerAsNoFiles) {
  const FileManagerState none = loadWith(nullptr);
  EXPECT_EQ(none.phase, Phase::loaded);
  EXPECT_TRUE(none.files.empty());

  const FileManagerState bare =
      loadWith(Value::array({Value::object(), Value{{"name", nullptr}, {"size", -3}}}));
  ASSERT_EQ(bare.phase, Phase::loaded);
  const ManagedFile empty{.modifiedAt = QDateTime::fromMSecsSinceEpoch(0, Qt::LocalTime)};
  // Both entries have the same time, so they keep the host's order and can be checked by index.
  EXPECT_EQ(bare.files[0], empty);
  EXPECT_EQ(bare.files[1].size, -3);
  EXPECT_EQ(bare.files[1].category, FileCategory::other);
}

// Unlike a stray element, a field of the wrong type rejects the whole answer. The valid entry
// comes first in the list cases to show that no partial result is kept. The numeric cases lie
// beyond a signed 64-bit size, whose maximum is about 9.22e18: 1e30 as a floating-point value and
// 2^64 - 1 as an unsigned one.
TEST_F(DownloadFilesChannel, AValueOfTheWrongTypeFailsTheWholeLoad) {
  const Value good{{"name", "a.zip"}, {"size", 10}, {"dateModified", kJan2024}};
  const struct {
    const char* what;
    Value answer;
  } cases[] = {
      {"a map instead of a list", Value{{"name", "a.zip"}}},
      {"a text instead of a list", "a.zip"},
      {"a number as name", Value::array({good, Value{{"name", 5}}})},
      {"a boolean as MIME type", Value::array({good, Value{{"mimeType", true}}})},
      {"a list as uri", Value::array({good, Value{{"uri", Value::array({"/a"})}}})},
      {"a text as size", Value::array({good, Value{{"size", "12"}}})},
      {"a boolean as size", Value::array({good, Value{{"size", false}}})},
      {"a size past 64 bits", Value::array({good, Value{{"size", 1e30}}})},
      {"an unsigned size past 63 bits", Value::array({good, Value{{"size", 18446744073709551615ull}}})},
      {"a text as time", Value::array({good, Value{{"dateModified", "2024-01-01"}}})},
  };
  for (const auto& c : cases) {
    const FileManagerState state = loadWith(c.answer);
    EXPECT_TRUE(failedWith<FileListError>(state)) << c.what;
    EXPECT_TRUE(state.files.empty()) << c.what;
  }
}

// The input order is old, new, tie-1, tie-2 with offsets of 0, 5000, 1000 and 1000 ms. Sorting by
// descending time must be stable, or the two ties could change places.
TEST_F(DownloadFilesChannel, ListsNewestFirstAndKeepsTheHostsOrderForEqualTimes) {
  auto entry = [](const char* name, qint64 modified) {
    return Value{{"name", name}, {"dateModified", modified}};
  };
  const FileManagerState state =
      loadWith(Value::array({entry("old", kJan2024), entry("new", kJan2024 + 5000),
                             entry("tie-1", kJan2024 + 1000), entry("tie-2", kJan2024 + 1000)}));
  ASSERT_EQ(state.phase, Phase::loaded);
  QStringList names;
  for (const ManagedFile& f : state.files) names << f.name;
  EXPECT_EQ(names, (QStringList{"new", "tie-1", "tie-2", "old"}));
}

// A bridge whose answers the test hands out one by one.
class ManualBridge final : public AndroidFilesBridge {
 public:
  // Each call adds a started promise, so the index in pending is the number of the load: 0 for the
  // constructor's, then one for each refresh.
  QFuture<std::vector<Value>> listDownloads() override {
    pending.push_back(std::make_shared<QPromise<std::vector<Value>>>());
    pending.back()->start();
    return pending.back()->future();
  }
  // Finishes the chosen load, in whatever order the test wants. at() throws when that call was
  // never made.
  void answer(std::size_t call, std::vector<Value> entries) {
    pending.at(call)->addResult(std::move(entries));
    pending.at(call)->finish();
  }

  std::vector<std::shared_ptr<QPromise<std::vector<Value>>>> pending;
};

// Loads 1 and 2 overlap and are answered in reverse order. The answer to load 1 comes last and
// must not replace the newer list, yet both refresh futures have to finish.
TEST(FileManagerController, RefreshShowsLoadingAndALaterRefreshWins) {
  ManualBridge bridge;
  FileManagerController controller(bridge);
  std::vector<Phase> phases;
  // Listening starts during the first load and that phase is not in the expected list, so a
  // listener hears changes only, not the current state.
  Subscription sub = controller.listen([&](const FileManagerState& s) { phases.push_back(s.phase); });
  bridge.answer(0, {Value{{"name", "first"}}});
  ASSERT_TRUE(settled(controller));

  auto earlier = controller.refresh();
  auto later = controller.refresh();
  EXPECT_EQ(controller.state().phase, Phase::loading);
  bridge.answer(2, {Value{{"name", "from the later refresh"}}});
  bridge.answer(1, {Value{{"name", "stale"}}});
  ASSERT_TRUE(awaitFinished(earlier));
  ASSERT_TRUE(awaitFinished(later));

  ASSERT_EQ(controller.state().phase, Phase::loaded);
  ASSERT_EQ(controller.state().files.size(), 1u);
  EXPECT_EQ(controller.state().files[0].name, "from the later refresh");
  // The second refresh found the phase already at loading and the stale answer changed nothing, so
  // neither adds an entry.
  EXPECT_EQ(phases, (std::vector<Phase>{Phase::loaded, Phase::loading, Phase::loaded}));
}

// There is no state left to inspect; the test passes when handling the late answer does not touch
// the destroyed controller.
TEST(FileManagerController, AnAnswerAfterTheControllerIsGoneIsDropped) {
  ManualBridge bridge;
  auto controller = std::make_unique<FileManagerController>(bridge);
  controller.reset();
  bridge.answer(0, {Value{{"name", "late"}}});
  QCoreApplication::processEvents();  // would deliver the outcome to a destroyed controller
  SUCCEED();
}

DownloadItem historyItem(const QString& id, const QString& fileName, const QString& destination,
                         DownloadStatus status = DownloadStatus::completed) {
  return DownloadItem(DownloadItem::Fields{.id = id,
                                           .url = "https://example.com/" + fileName,
                                           .finalUrl = "https://example.com/" + fileName,
                                           .fileName = fileName,
                                           .status = status,
                                           .destinationPath = destination});
}

// Only completed downloads are candidates. An equal destination wins over an equal name, so the
// Archive file gives "older" although "newest" has the same name and stands earlier. Without an
// equal destination the first candidate with the name is taken, which is the newest because of the
// list's order. The renamed file shows that the destination alone is enough.
TEST(MatchManagedFileToHistory, PrefersTheSameDestinationThenTheNewestWithTheName) {
  // Newest first, as the history lists them.
  const std::vector<DownloadItem> history = {
      historyItem("running", "report.pdf", "/home/ana/Work/report.pdf", DownloadStatus::downloading),
      historyItem("newest", "report.pdf", "/home/ana/Downloads/report.pdf"),
      historyItem("older", "report.pdf", "/home/ana/Archive/report.pdf"),
      historyItem("blank", "", ""),
      historyItem("other", "movie.mkv", "/home/ana/Videos/movie.mkv"),
  };
  const struct {
    ManagedFile file;
    std::optional<QString> id;
  } cases[] = {
      {{.name = "report.pdf", .uri = "/home/ana/Archive/report.pdf"}, "older"},
      {{.name = "report.pdf", .uri = "/home/ana/Elsewhere/report.pdf"}, "newest"},
      {{.name = "report.pdf", .uri = "/home/ana/Work/report.pdf"}, "newest"},  // that one is not done
      {{.name = "renamed.mkv", .uri = "/home/ana/Videos/movie.mkv"}, "other"},
      {{.name = "unknown.iso", .uri = "/home/ana/unknown.iso"}, std::nullopt},
      // A file the host could not name or place matches no download that lacks them too.
      {{.name = "", .uri = ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto match = matchManagedFileToHistory(c.file, history);
    // Compares ids as optionals, so a missing match and a wrong match both show up in the same
    // check.
    EXPECT_EQ(match ? std::optional<QString>(match->id()) : std::nullopt, c.id) << c.file.uri.toStdString();
  }
  EXPECT_FALSE(matchManagedFileToHistory({.name = "report.pdf"}, {}).has_value());
}

}  // namespace
}  // namespace kestrin
