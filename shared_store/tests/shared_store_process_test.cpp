// The store across processes: the host and the extension handler change it at the same time,
// and either may die at any moment.
#include "kestrin/shared_store/shared_store.h"

#include "temp_folder.h"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrin {
namespace {

using nlohmann::json;
using testing_support::TempFolder;
namespace fs = std::filesystem;

// Runs body in a child process that exits 0 when body returned and 1 when it threw.
pid_t runChild(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    try {
      body();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child %d failed: %s\n", static_cast<int>(::getpid()), e.what());
      code = 1;
    } catch (...) {
      code = 1;
    }
    std::_Exit(code);  // no test teardown in the child
  }
  return pid;
}

// The exit code of a child, or -1 when a signal ended it.
int exitCodeOf(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<fs::path> temporaryFilesIn(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().find(".json.tmp-") != std::string::npos)
      found.push_back(entry.path());
  return found;
}

// Two extension requests append while the host flips appRunning and drains, all at once. Every
// hand-off must come out exactly once, in its appender's order, and no change may be lost.
TEST(SharedStoreProcesses, ConcurrentAppendsFlipsAndDrainsLoseNothing) {
  constexpr int kPerAppender = 300;
  // Appenders hold back while the queue is this full, so that the drainer falling behind never
  // makes the newest-100 rule drop an entry (two appenders overshoot by at most one each).
  constexpr std::size_t kBackPressure = 90;
  TempFolder temp;
  const fs::path folder = temp.path() / "shared";
  const fs::path drainedFile = temp.path() / "drained.txt";
  // The drainer learns that the appenders are done when the write end closes. Told outside the
  // store, so that a lost update cannot keep it waiting for ever.
  int done[2];
  ASSERT_EQ(::pipe(done), 0);

  const auto appender = [&](const std::string& prefix, bool flipsAppRunning) {
    return [=] {
      ::close(done[0]);
      ::close(done[1]);
      SharedStore store(folder, kAppGroupSuite);
      for (int i = 0; i < kPerAppender; ++i) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (store.read(kPendingHandoffsKey).size() >= kBackPressure) {
          if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("nobody drains the queue");
          ::sched_yield();
        }
        store.appendPendingHandoff(json{{"url", prefix + std::to_string(i)}, {"type", "file"}});
        if (flipsAppRunning) store.setAppRunning(i % 2 == 1);
        store.update([](json& object) { object["count"] = object.value("count", 0) + 1; });
      }
    };
  };
  const pid_t drainer = runChild([&] {
    ::close(done[1]);
    SharedStore store(folder, kAppGroupSuite);
    std::vector<std::string> drained;
    for (;;) {
      // Seen before the take: once the appenders are done, one more empty take means all is out.
      pollfd hangUp{done[0], POLLIN, 0};
      const bool appendersDone = ::poll(&hangUp, 1, 0) > 0;
      const auto taken = store.takePendingHandoffs();
      for (const auto& entry : taken) drained.push_back(entry.at("url").get<std::string>());
      if (appendersDone && taken.empty()) break;
    }
    std::ofstream out(drainedFile);
    for (const auto& url : drained) out << url << "\n";
  });
  const pid_t first = runChild(appender("https://a/", false));
  const pid_t second = runChild(appender("https://b/", true));
  ::close(done[0]);

  EXPECT_EQ(exitCodeOf(first), 0);
  EXPECT_EQ(exitCodeOf(second), 0);
  ::close(done[1]);
  ASSERT_EQ(exitCodeOf(drainer), 0);

  std::ifstream in(drainedFile);
  std::vector<std::string> drained;
  for (std::string line; std::getline(in, line);) drained.push_back(line);
  EXPECT_EQ(drained.size(), 2u * kPerAppender) << "entries lost or delivered twice";
  EXPECT_EQ(std::set<std::string>(drained.begin(), drained.end()).size(), drained.size())
      << "an entry came twice";
  std::vector<std::string> fromA, fromB;
  for (const auto& url : drained) (url.rfind("https://a/", 0) == 0 ? fromA : fromB).push_back(url);
  for (int i = 0; i < kPerAppender; ++i) {
    ASSERT_LT(static_cast<std::size_t>(i), fromA.size());
    ASSERT_LT(static_cast<std::size_t>(i), fromB.size());
    EXPECT_EQ(fromA[i], "https://a/" + std::to_string(i));
    EXPECT_EQ(fromB[i], "https://b/" + std::to_string(i));
  }

  SharedStore store(folder, kAppGroupSuite);
  EXPECT_EQ(store.read("count"), 2 * kPerAppender) << "a read-modify-write was lost";
  EXPECT_TRUE(store.appRunning()) << "the last flip was overwritten by a concurrent change";
  EXPECT_TRUE(store.read(kPendingHandoffsKey).is_null());
}

// A writer killed while it writes (in the middle of its file, with the lock held) leaves the
// store whole: readers, which take no lock, only ever see complete values, and the next writer
// goes ahead and sweeps the dead one's temporary file.
TEST(SharedStoreProcesses, AWriterKilledMidWayNeverLeavesAHalfWrittenFile) {
  constexpr std::size_t kBlobBytes = 2u << 20;  // large, so that a kill lands inside a write
  constexpr int kRounds = 6;
  TempFolder temp;
  const fs::path folder = temp.path() / "shared";
  const auto blobOf = [&](int n) {
    return json{{"n", n}, {"data", std::string(kBlobBytes, char('a' + n % 26))}};
  };
  const auto isWhole = [&](const json& value) {
    return value.is_object() && value.contains("n") && value.at("n").is_number_integer() &&
           value == blobOf(value.at("n").get<int>());
  };
  SharedStore reader(folder, kAppGroupSuite);

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = runChild([&] {
      ::close(ready[0]);
      SharedStore store(folder, kAppGroupSuite);
      for (int n = round * 1000;; ++n) {
        store.write("blob", blobOf(n));
        if (n == round * 1000 && ::write(ready[1], "x", 1) != 1) std::_Exit(3);
      }
    });
    // A failed check must not leave the writer running for ever: the test would never end.
    struct KillOnExit {
      pid_t pid;
      ~KillOnExit() {
        if (pid > 0) {
          ::kill(pid, SIGKILL);
          exitCodeOf(pid);
        }
      }
    } guard{writer};
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the writer died before its first write";
    ::close(ready[0]);

    // Reading while it writes, a different number of times each round, moves the moment of the
    // kill through the writer's cycle.
    for (int i = 0; i < 10 + 7 * round; ++i) ASSERT_TRUE(isWhole(reader.read("blob"))) << "read " << i;
    if (round % 2 == 1) {
      // Between creating its temporary file and renaming it.
      // The file may be renamed at any moment, so what was seen is what counts.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      bool seen = false;
      while (!(seen = !temporaryFilesIn(folder).empty()) && std::chrono::steady_clock::now() < deadline)
        ::sched_yield();
      ASSERT_TRUE(seen) << "the writer never wrote again";
    }
    guard.pid = 0;
    ASSERT_EQ(::kill(writer, SIGKILL), 0);
    EXPECT_EQ(exitCodeOf(writer), -1);
    ASSERT_TRUE(isWhole(reader.read("blob")));
  }

  const json last = reader.read("blob");
  // The lock died with the writer; the next change goes through and sweeps its leftovers.
  reader.write("after", 1);
  EXPECT_TRUE(temporaryFilesIn(folder).empty());
  EXPECT_EQ(reader.read("blob"), last);
  EXPECT_EQ(reader.read("after"), 1);
}

}  // namespace
}  // namespace kestrin
