#include "shell_api/shell_state.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <vector>

using namespace kestrin;

TEST(ShellState, StartsWithTheDownloadsDestinationAndNothingWaiting) {
  ShellState shell;
  EXPECT_EQ(shell.appShellIndex().state(), static_cast<int>(ShellDestination::downloads));
  EXPECT_EQ(shell.menuBarAddLinkRequest().state(), 0);
  EXPECT_FALSE(shell.pendingDropBatch().state());
  EXPECT_FALSE(shell.pendingTorrentFiles().state());
  EXPECT_FALSE(shell.browserBackHandler().state());
  EXPECT_FALSE(shell.videoScreenIncomingUrl().state());
  EXPECT_FALSE(shell.incomingLinkInbox().isClosed());
}

TEST(ShellState, ListenersSeeThePreviousAndTheNewValueOfRealChangesOnly) {
  ShellState shell;
  std::vector<std::pair<int, int>> changes;
  auto sub = shell.appShellIndex().listenChanges(
      [&](int before, int after) { changes.emplace_back(before, after); });
  shell.appShellIndex().set(2);
  shell.appShellIndex().set(2);
  shell.appShellIndex().set(4);
  EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{0, 2}, {2, 4}}));
  sub.reset();
  shell.appShellIndex().set(1);
  EXPECT_EQ(changes.size(), 2u);
}

TEST(ShellState, EveryAddLinkRequestChangesTheCounter) {
  ShellState shell;
  int seen = 0;
  auto sub = shell.menuBarAddLinkRequest().listen([&](int) { ++seen; });
  shell.requestAddLink();
  shell.requestAddLink();
  EXPECT_EQ(shell.menuBarAddLinkRequest().state(), 2);
  EXPECT_EQ(seen, 2);
}

TEST(ShellState, AHandOverIsTakenOnce) {
  ShellState shell;
  shell.pendingDropBatch().set(QStringList{"https://a.test/1", "https://a.test/2"});
  const auto batch = shell.pendingDropBatch().take();
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 2);
  EXPECT_FALSE(shell.pendingDropBatch().state());
  EXPECT_FALSE(shell.pendingDropBatch().take());

  shell.pendingTorrentFiles().set(std::vector<QByteArray>{QByteArray("d8:announce"), QByteArray("d4:info")});
  EXPECT_EQ(shell.pendingTorrentFiles().take()->size(), 2u);
  EXPECT_FALSE(shell.pendingTorrentFiles().state());

  std::vector<std::optional<QString>> seen;
  auto sub = shell.videoScreenIncomingUrl().listen([&](const auto& v) { seen.push_back(v); });
  shell.videoScreenIncomingUrl().set(QString("https://video.test/watch?v=1"));
  EXPECT_EQ(shell.videoScreenIncomingUrl().take(), QString("https://video.test/watch?v=1"));
  EXPECT_EQ(seen,
            (std::vector<std::optional<QString>>{QString("https://video.test/watch?v=1"), std::nullopt}));
}

TEST(ShellState, TheBrowserBackHandlerIsSetAndCleared) {
  ShellState shell;
  int calls = 0;
  shell.browserBackHandler().set([&] {
    ++calls;
    return QtFuture::makeReadyFuture(true);
  });
  ASSERT_TRUE(shell.browserBackHandler().state());
  EXPECT_TRUE(shell.browserBackHandler().state()().result());
  shell.browserBackHandler().set({});
  EXPECT_FALSE(shell.browserBackHandler().state());
  EXPECT_EQ(calls, 1);
}

namespace {

void drainEvents() { QCoreApplication::processEvents(); }

}  // namespace

TEST(IncomingLinkInbox, DeliversLaterInArrivalOrderToTheListenersOfTheMoment) {
  IncomingLinkInbox inbox;
  std::vector<QString> first, late;
  auto a = inbox.subscribe([&](const QString& link) { first.push_back(link); });
  inbox.add("magnet:?xt=urn:btih:1");
  inbox.add("https://a.test/file.zip");
  EXPECT_TRUE(first.empty());  // never inside add()

  auto b = inbox.subscribe([&](const QString& link) { late.push_back(link); });
  inbox.add("https://a.test/third");
  drainEvents();
  EXPECT_EQ(first, (std::vector<QString>{"magnet:?xt=urn:btih:1", "https://a.test/file.zip",
                                         "https://a.test/third"}));
  EXPECT_EQ(late, (std::vector<QString>{"https://a.test/third"}));
}

TEST(IncomingLinkInbox, TextsAddedWhileNobodyListensAreLost) {
  IncomingLinkInbox inbox;
  EXPECT_FALSE(inbox.hasListener());
  EXPECT_TRUE(inbox.add("https://a.test/lost"));
  std::vector<QString> seen;
  auto sub = inbox.subscribe([&](const QString& link) { seen.push_back(link); });
  drainEvents();
  EXPECT_TRUE(seen.empty());

  // A listener that leaves before delivery does not get what was added for it.
  inbox.add("https://a.test/cancelled");
  sub.reset();
  drainEvents();
  EXPECT_TRUE(seen.empty());
}

TEST(IncomingLinkInbox, ClosingDropsPendingTextsAndRefusesNewOnes) {
  std::vector<QString> seen;
  Subscription sub;
  {
    auto inbox = std::make_unique<IncomingLinkInbox>();
    sub = inbox->subscribe([&](const QString& link) { seen.push_back(link); });
    inbox->add("https://a.test/pending");
    inbox->close();
    EXPECT_TRUE(inbox->isClosed());
    EXPECT_FALSE(inbox->add("https://a.test/after"));
    drainEvents();
    EXPECT_TRUE(seen.empty());

    inbox = std::make_unique<IncomingLinkInbox>();
    sub = inbox->subscribe([&](const QString& link) { seen.push_back(link); });
    inbox->add("https://a.test/pending-at-destruction");
  }
  drainEvents();
  EXPECT_TRUE(seen.empty());
  sub.reset();  // outliving the inbox is safe
}
