/*
 * Exercises SharedStore within one process, checking both what its calls return and what they
 * leave on disk. The fixture points a store at a folder that does not exist yet; tests then write
 * through the store, or plant files behind its back, and compare the JSON file, the lock file,
 * modes and inodes. The queue of hand-offs is followed from append through trimming to the take
 * that empties it. Later tests cover changes that fail or nest, suite names, error texts and the
 * default folder, which depends on environment variables.
 */
#include "kestrin/shared_store/shared_store.h"

#include "temp_folder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {
namespace {

using nlohmann::json;
using testing_support::ScopedEnv;
using testing_support::slurp;
using testing_support::spit;
using testing_support::TempFolder;
namespace fs = std::filesystem;

// Follows links, and a failed stat is reported with its path instead of passing as mode 0.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Tells whether a file was replaced: a new file renamed over the old one brings its own inode,
// even when the bytes are equal.
ino_t inodeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_ino;
}

json handoff(const std::string& url) { return json{{"url", url}}; }

std::vector<std::string> urlsOf(const std::vector<json>& entries) {
  std::vector<std::string> urls;
  for (const auto& e : entries) urls.push_back(e.at("url").get<std::string>());
  return urls;
}

// The members depend on their order: folder is built from temp, and store and file from folder.
// Destruction runs backwards, so the store is gone before temp removes its files.
class SharedStoreTest : public ::testing::Test {
 protected:
  TempFolder temp;
  // Below folders that do not exist yet, as on a first start.
  fs::path folder = temp.path() / "data" / "kestrin" / "shared";
  SharedStore store{folder, kAppGroupSuite};
  fs::path file = folder / "group.com.kestrin.app.json";
};

TEST_F(SharedStoreTest, AMissingStoreReadsEmptyAndCreatesNothing) {
  EXPECT_TRUE(store.read("anything").is_null());
  EXPECT_FALSE(store.appRunning());
  EXPECT_TRUE(store.takePendingHandoffs().empty());
  // Checks the topmost missing folder, so a parent created on the way would be noticed too.
  EXPECT_FALSE(fs::exists(temp.path() / "data")) << "reading or draining must not create the folder";
}

TEST_F(SharedStoreTest, ValuesPersistForEveryStoreOfTheSuite) {
  store.write("appRunning", true);
  store.write("note", json{{"b", 1}, {"a", "x"}});
  store.write("gone", 5);
  store.remove("gone");
  store.write("alsoGone", 6);
  // Writing null has the effect of remove: the key is absent from the file compared below, not
  // stored as null.
  store.write("alsoGone", nullptr);

  SharedStore again(folder, kAppGroupSuite);
  EXPECT_EQ(again.read("appRunning"), true);
  EXPECT_EQ(again.read("note"), (json{{"b", 1}, {"a", "x"}}));
  EXPECT_TRUE(again.read("gone").is_null());
  // The comparison is between parsed values, so the order of keys and the spacing in the file do
  // not matter. The extra parentheses keep the commas inside the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(json::parse(slurp(file)), (json{{"appRunning", true}, {"note", {{"a", "x"}, {"b", 1}}}}));

  // Another suite in the same folder is another file.
  SharedStore other(folder, "group.other");
  EXPECT_TRUE(other.read("appRunning").is_null());
}

TEST_F(SharedStoreTest, FolderIsPrivateAndFilesAreOwnerOnlyWhateverTheUmask) {
  // mkdtemp makes its folder 0700. Opening it to 0755 first is what lets the last check show that
  // the store did not tighten a folder it had not created.
  fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  // With umask 0 the modes below come from the store's own calls and not from the environment of
  // the test run.
  const mode_t previous = ::umask(0);
  store.setAppRunning(true);
  ::umask(previous);

  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder.parent_path()), 0700u) << "missing parents are created private too";
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(folder / "group.com.kestrin.app.lock"), 0600u);
  EXPECT_EQ(modeOf(temp.path()), 0755u) << "an existing folder is left as it was";
}

TEST_F(SharedStoreTest, AnExistingStoreFolderOpenToOthersIsClosedBeforeTheFirstWrite) {
  fs::create_directories(folder);
  // Opens the folder to 0777, so the first write has something to take away.
  fs::permissions(folder, fs::perms::all);
  store.setAppRunning(true);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(SharedStoreTest, AnExistingLockFileOpenToOthersIsTightened) {
  fs::create_directories(folder);
  const auto lock = folder / "group.com.kestrin.app.lock";
  spit(lock, "");
  // This is mode 0604. An open with a creation mode does not change a file that already exists, so
  // 0600 afterwards needs a step of its own.
  fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  store.setAppRunning(true);
  EXPECT_EQ(modeOf(lock), 0600u);
}

TEST_F(SharedStoreTest, EmptyAndUnreadableFilesReadAsEmptyAndUnreadableOnesAreKeptAside) {
  struct Case {
    const char* name;
    std::string bytes;
    bool keptAside;
  };
  // Empty and blank files hold nothing worth saving, so they get no copy. The last row is balanced
  // JSON, 100000 arrays deep; it must count as unreadable rather than exhaust the stack of a
  // recursive parser or destructor.
  const std::vector<Case> cases = {
      {"empty", "", false},
      {"blank", " \n\t", false},
      {"cut short", R"({"appRunning": tr)", true},
      {"not an object", R"([{"url": "https://a"}])", true},
      {"nested too deep", std::string(100000, '[') + std::string(100000, ']'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts again from nothing, or the .corrupt file of one case would still be there when the
    // next one checks for it.
    fs::remove_all(temp.path() / "data");
    fs::create_directories(folder);
    spit(file, c.bytes);

    EXPECT_TRUE(store.read("appRunning").is_null());
    EXPECT_FALSE(store.appRunning());
    EXPECT_TRUE(store.takePendingHandoffs().empty());
    EXPECT_EQ(slurp(file), c.bytes) << "reads and changes that change nothing leave the file alone";

    // The first call here that has something to store. Only now is the unreadable file replaced,
    // and its old bytes must turn up unchanged beside it.
    store.appendPendingHandoff(handoff("https://example.com/a.zip"));
    EXPECT_EQ(json::parse(slurp(file)),
              (json{{"pendingHandoffs", json::array({handoff("https://example.com/a.zip")})}}));
    const auto aside = fs::path(file.string() + ".corrupt");
    EXPECT_EQ(fs::exists(aside), c.keptAside);
    if (c.keptAside) {
      EXPECT_EQ(slurp(aside), c.bytes);
    }
  }
}

TEST_F(SharedStoreTest, TheQueueKeepsTheNewestHundredInArrivalOrder) {
  for (int i = 0; i < 150; ++i) store.appendPendingHandoff(handoff("https://h/" + std::to_string(i)));
  const auto queue = store.read(kPendingHandoffsKey);
  ASSERT_EQ(queue.size(), 100u);
  // 150 appended less 100 kept leaves out numbers 0 to 49, so 50 is the oldest left.
  EXPECT_EQ(queue.front().at("url"), "https://h/50");
  EXPECT_EQ(queue.back().at("url"), "https://h/149");
}

TEST_F(SharedStoreTest, AnOverlongQueueWrittenElsewhereIsTrimmedToTheNewest) {
  json stored = json::array();
  for (int i = 0; i < 150; ++i) stored.push_back(handoff("https://old/" + std::to_string(i)));
  store.write(kPendingHandoffsKey, stored);

  store.appendPendingHandoff(handoff("https://new"));
  const auto queue = store.read(kPendingHandoffsKey);
  ASSERT_EQ(queue.size(), 100u);
  // 150 old entries and one new make 151. The oldest 51, numbers 0 to 50, go, and the front is
  // old/51.
  EXPECT_EQ(queue.front().at("url"), "https://old/51");
  EXPECT_EQ(queue.back().at("url"), "https://new");
}

// The null under "empty" matters here: null removes a key at the top level of the store, but
// inside a hand-off it is data and has to come back.
TEST_F(SharedStoreTest, AHandoffIsQueuedWithEveryKeyUnchanged) {
  const json message = {{"url", "https://v.example/watch"},
                        {"type", "media"},
                        {"videoUrl", "https://v.example/v.m3u8"},
                        {"headers", {{"Referer", "https://v.example/"}}},
                        {"empty", nullptr},
                        {"size", 12.5}};
  store.appendPendingHandoff(message);
  EXPECT_EQ(store.takePendingHandoffs(), std::vector<json>{message});
}

TEST_F(SharedStoreTest, OnlyMapsWithATextUrlCanBeQueued) {
  const std::vector<json> refused = {json::array({"https://a"}), json("https://a"), json{{"url", 7}},
                                     json{{"type", "file"}}, json(nullptr)};
  for (const auto& value : refused) {
    SCOPED_TRACE(value.dump());
    EXPECT_THROW(store.appendPendingHandoff(value), std::invalid_argument);
  }
  // The check comes before anything is written: five refused values have not even created the
  // file.
  EXPECT_FALSE(fs::exists(file));
  store.appendPendingHandoff(json{{"url", ""}});  // any text, the empty one included
  EXPECT_EQ(store.takePendingHandoffs().size(), 1u);
}

// One foreign element must not cost the hand-offs queued beside it: they are still delivered.
TEST_F(SharedStoreTest, StrayElementsInTheQueueDoNotCostTheHandoffsBesideThem) {
  // Of these five elements two are maps with a text url. The rest are a text, a map without url
  // and a number.
  const json stored =
      json::array({handoff("https://1"), "a text", json{{"type", "file"}}, handoff("https://2"), 3});

  store.write(kPendingHandoffsKey, stored);
  store.appendPendingHandoff(handoff("https://3"));
  EXPECT_EQ(urlsOf(store.takePendingHandoffs()),
            (std::vector<std::string>{"https://1", "https://2", "https://3"}));

  // Written again because the take above removed the key. This time no append comes in between, so
  // the take itself has to cope with the stray elements.
  store.write(kPendingHandoffsKey, stored);
  EXPECT_EQ(urlsOf(store.takePendingHandoffs()), (std::vector<std::string>{"https://1", "https://2"}));
  EXPECT_TRUE(store.read(kPendingHandoffsKey).is_null()) << "the key goes once hand-offs were taken";
}

TEST_F(SharedStoreTest, TakingEmptiesTheQueueOnceOldestFirst) {
  store.setAppRunning(true);
  for (const char* url : {"https://a", "https://b", "https://c"}) store.appendPendingHandoff(handoff(url));

  EXPECT_EQ(urlsOf(store.takePendingHandoffs()),
            (std::vector<std::string>{"https://a", "https://b", "https://c"}));
  EXPECT_TRUE(store.takePendingHandoffs().empty());
  EXPECT_TRUE(store.read(kPendingHandoffsKey).is_null());
  EXPECT_TRUE(store.appRunning()) << "other keys stay";
}

TEST_F(SharedStoreTest, TakingFromANothingQueueWritesNothing) {
  // Four ways to hold no hand-off: no key at all, since writing null removes it, an empty list, a
  // value that is not a list, and a list without a usable entry.
  const std::vector<json> nothing = {json(), json::array(), json("not a list"), json::array({"text", 1})};
  for (const auto& value : nothing) {
    SCOPED_TRACE(value.dump());
    // Makes sure the file exists in the null case too, where inodeOf would otherwise find nothing
    // to stat.
    store.write("appRunning", true);
    store.write(kPendingHandoffsKey, value);
    const auto before = inodeOf(file);

    EXPECT_TRUE(store.takePendingHandoffs().empty());
    EXPECT_EQ(inodeOf(file), before) << "the file was rewritten";
    EXPECT_EQ(store.read(kPendingHandoffsKey), value)
        << "an unreadable queue stays for the next append to replace";
  }
}

TEST_F(SharedStoreTest, AppRunningIsTrueOnlyForTheBoolTrue) {
  EXPECT_FALSE(store.appRunning());
  store.setAppRunning(true);
  EXPECT_TRUE(store.appRunning());
  store.setAppRunning(false);
  EXPECT_FALSE(store.appRunning());
  // False is stored as a value; clearing the flag does not remove its key.
  EXPECT_EQ(store.read(kAppRunningKey), false);
  // The text "true" is not the bool, and must read as false without an error.
  store.write(kAppRunningKey, "true");
  EXPECT_FALSE(store.appRunning());
}

TEST_F(SharedStoreTest, AFailedChangeWritesNothing) {
  store.write("kept", 1);
  const std::string before = slurp(file);

  // The change has already altered the object when it throws. That must stay in memory: the
  // exception reaches the caller and the file keeps its bytes.
  EXPECT_THROW(store.update([](json& object) {
    object["kept"] = 2;
    throw std::runtime_error("changed my mind");
  }),
               std::runtime_error);
  // The top level has to remain an object, so a change that turns it into a list is refused before
  // writing.
  EXPECT_THROW(store.update([](json& object) { object = json::array(); }), std::invalid_argument);
  EXPECT_EQ(slurp(file), before);

  // The lock was let go on the way out.
  store.write("kept", 3);
  EXPECT_EQ(store.read("kept"), 3);
}

TEST_F(SharedStoreTest, AChangeThatUsesTheStoreFailsInsteadOfWaitingForItself) {
  // The same folder under another spelling, in a second store object. Comparing the objects or the
  // raw path text would miss that both share one file and lock.
  SharedStore sameSuite(folder / ".." / "shared", kAppGroupSuite);
  // Waiting for the lock here would never end, because its holder is the very call that waits. The
  // error takes the place of that deadlock.
  EXPECT_THROW(store.update([&](json&) { sameSuite.write("x", 1); }), std::logic_error);
  // Another suite does not share the lock, so a write nested in the change goes through and both
  // results are kept.
  SharedStore otherSuite(folder, "group.other");
  store.update([&](json& object) {
    otherSuite.write("x", 1);
    object["y"] = 2;
  });
  EXPECT_EQ(otherSuite.read("x"), 1);
  EXPECT_EQ(store.read("y"), 2);
}

TEST_F(SharedStoreTest, TextThatIsNotUtf8DoesNotBlockTheStore) {
  // The byte e9 opens a multi-byte sequence in UTF-8 that never follows. By default nlohmann's
  // dump throws on such text, and as a change rewrites the other keys too, one bad value could
  // stop later writes.
  store.write("bad", std::string("caf\xe9"));
  store.write("good", "ok");
  EXPECT_EQ(store.read("good"), "ok");
  // Only the type is checked; the test does not promise that the bad byte survives.
  EXPECT_TRUE(store.read("bad").is_string());
}

TEST(SharedStoreSuite, MustBeAPlainFileName) {
  // The suite becomes part of a file name, so names with separators or dots, which could lead out
  // of the folder, are refused by the constructor.
  for (const char* suite : {"", ".", "..", "../group.com.kestrin.app", "a/b", "/etc/passwd"}) {
    SCOPED_TRACE(suite);
    EXPECT_THROW(SharedStore("/tmp", suite), std::invalid_argument);
  }
  EXPECT_THROW(SharedStore("", kAppGroupSuite), std::invalid_argument);
  EXPECT_NO_THROW(SharedStore("/tmp", "group.com.kestrin.app"));
}

TEST(SharedStoreErrors, NameThePathAndTheReason) {
  TempFolder temp;
  spit(temp.path() / "plain-file", "x");
  // The parent of this folder is a regular file, so creating the folder has to fail with ENOTDIR,
  // whose text is expected in the message.
  SharedStore store(temp.path() / "plain-file" / "shared", kAppGroupSuite);
  try {
    store.setAppRunning(true);
    FAIL() << "writing below a plain file succeeded";
  } catch (const SharedStoreError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find((temp.path() / "plain-file").string()), std::string::npos) << message;
    EXPECT_NE(message.find("Not a directory"), std::string::npos) << message;
  }

  // A store file that cannot be read is an error, not an empty store.
  const fs::path folder = temp.path() / "shared";
  // A folder in place of the store file cannot be read as a file, even by root, whom a mode
  // without read permission would not stop.
  fs::create_directories(folder / "group.com.kestrin.app.json");
  SharedStore blocked(folder, kAppGroupSuite);
  // Reading as empty would be worse than failing: the next change would then start from nothing
  // and lose what is stored.
  EXPECT_THROW(blocked.read("appRunning"), SharedStoreError);
  EXPECT_THROW(blocked.setAppRunning(true), SharedStoreError);
}

TEST(SharedStoreDefaultFolder, FollowsTheXdgDataHomeRule) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  // Only an absolute XDG_DATA_HOME is used; unset, empty and relative values lead to .local/share
  // below HOME.
  const std::vector<Case> cases = {
      {"/xdg/data", "/home/u", "/xdg/data/kestrin/shared"},
      {nullptr, "/home/u", "/home/u/.local/share/kestrin/shared"},
      {"", "/home/u", "/home/u/.local/share/kestrin/shared"},
      {"relative/data", "/home/u", "/home/u/.local/share/kestrin/shared"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(SharedStore::defaultFolder(), fs::path(c.expected));
  }

  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  // With both variables cleared the result depends on the account that runs the test, so only its
  // shape can be checked.
  const fs::path fallback = SharedStore::defaultFolder();
  EXPECT_TRUE(fallback.is_absolute()) << "the account's home folder stands in for HOME";
  EXPECT_EQ(fallback.filename(), "shared");
}

}  // namespace
}  // namespace kestrin
