// Termination signals become a callback on the event loop.
#include "quit_signals.h"
#include "qt_wait.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <vector>

using namespace kestrin::host;
using kestrin::host_testing::processUntil;

namespace {

// Raises real signals in the test process and checks that the watcher passes their numbers to its
// callback later, from the event loop and in the order raised, that a second watcher stays
// inactive while the first one lives, and that the default action returns once the watcher is
// destroyed.
TEST(QuitSignals, ASignalRunsTheCallbackOnTheEventLoopNotInTheHandler) {
  std::vector<int> received;
  bool insideRaise = false;
  QuitSignals watcher({SIGUSR1, SIGUSR2}, [&](int number) {
    EXPECT_FALSE(insideRaise);
    received.push_back(number);
  });
  ASSERT_TRUE(watcher.active());

  insideRaise = true;
  raise(SIGUSR2);
  raise(SIGUSR1);
  insideRaise = false;

  ASSERT_TRUE(processUntil([&] { return received.size() == 2; }));
  EXPECT_EQ(received, (std::vector<int>{SIGUSR2, SIGUSR1}));
}

TEST(QuitSignals, OnlyOneWatcherPerProcess) {
  QuitSignals first({SIGUSR1}, [](int) {});
  QuitSignals second({SIGUSR1}, [](int) {});
  EXPECT_TRUE(first.active());
  EXPECT_FALSE(second.active());
}

TEST(QuitSignals, TheDefaultActionIsBackOnceTheWatcherIsGone) {
  {
    QuitSignals watcher({SIGUSR1}, [](int) {});
  }
  struct sigaction action {};
  // With a null new action, sigaction only reports the current one and changes nothing.
  sigaction(SIGUSR1, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL);
}

}  // namespace
