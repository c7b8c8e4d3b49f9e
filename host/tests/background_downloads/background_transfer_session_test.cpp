// The session's worker thread as the system sees it: asleep while there is nothing to transfer,
// awake at once for a transfer, asleep again after it.
#include "background_transfer_session.h"

#include "test_http_server.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

using namespace kestrin::host;

namespace fs = std::filesystem;

namespace {

std::optional<std::string> firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return line;
}

// The threads of this process with the given name.
std::set<std::string> threadsNamed(const std::string& name) {
  std::set<std::string> ids;
  std::error_code ignored;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ignored)) {
    if (firstLine(task.path() / "comm") == name) ids.insert(task.path().filename().string());
  }
  return ids;
}

// How often the thread has gone to sleep of its own accord since it began.
long voluntarySwitches(const std::string& thread) {
  std::ifstream in("/proc/self/task/" + thread + "/status");
  const std::string key = "voluntary_ctxt_switches:";
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// The thread's scheduler state: 'S' while it sleeps in a wait.
char stateOf(const std::string& thread) {
  const auto stat = firstLine("/proc/self/task/" + thread + "/stat");
  if (!stat) return '?';
  const auto end = stat->rfind(')');
  return end == std::string::npos || end + 2 >= stat->size() ? '?' : (*stat)[end + 2];
}

class Completion final : public TransferDelegate {
 public:
  void transferProgress(TransferId, std::int64_t, std::int64_t, const TransferResponse&) override {}
  void transferFinished(TransferId, const fs::path&, const TransferResponse&) override {}
  void transferCompleted(TransferId, const std::optional<std::string>& error) override {
    std::lock_guard lock(_mutex);
    _done = true;
    _error = error;
    _changed.notify_all();
  }
  // The transfer's outcome: none for no error.
  std::optional<std::optional<std::string>> wait(std::chrono::seconds limit) {
    std::unique_lock lock(_mutex);
    if (!_changed.wait_for(lock, limit, [this] { return _done; })) return std::nullopt;
    return _error;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  bool _done = false;
  std::optional<std::string> _error;
};

TEST(BackgroundTransferSession, ItsThreadSleepsUntilThereIsATransferAndAfterIt) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  kestrin::testing::TestHttpServer server;
  server.add_generated("/small.bin", 64 * 1024);

  const std::set<std::string> before = threadsNamed(kBackgroundTransferThreadName);
  BackgroundTransferSession session({.workFolder = fs::path(folder.path().toStdString()) / "work"});
  std::string worker;
  for (const auto& id : threadsNamed(kBackgroundTransferThreadName))
    if (!before.contains(id)) worker = id;
  ASSERT_FALSE(worker.empty()) << "the session's thread carries its name";

  // Idle means no wake-up at all for a while: the window spans two of the one-second polls
  // that woke the thread before.
  const auto idleWakeUps = [&] {
    while (stateOf(worker) != 'S') std::this_thread::yield();
    // Settled first: on a loaded machine a thread just started can still be on its way into its
    // wait, waking once more; 100 ms without a switch is far below the old one-second polls.
    for (long seen = -1, tries = 0; tries < 20 && voluntarySwitches(worker) != seen; ++tries) {
      seen = voluntarySwitches(worker);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const long start = voluntarySwitches(worker);
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    return voluntarySwitches(worker) - start;
  };
  EXPECT_EQ(idleWakeUps(), 0) << "before any transfer";

  // A command still wakes it at once.
  auto done = std::make_shared<Completion>();
  const auto started = std::chrono::steady_clock::now();
  session.start({.url = server.url("/small.bin"), .headers = {}, .proxyUrl = {}, .downloadId = "d1"}, done);
  const auto outcome = done->wait(std::chrono::seconds(20));
  ASSERT_TRUE(outcome.has_value()) << "the transfer never ended";
  EXPECT_EQ(*outcome, std::nullopt) << outcome->value_or("");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(900))
      << "a sleeping thread woke only at its next poll";

  EXPECT_EQ(idleWakeUps(), 0) << "after the transfer";
}

}  // namespace
