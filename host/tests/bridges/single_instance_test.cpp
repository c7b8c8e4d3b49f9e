// One kestrin a user: the per-user socket, connect-or-listen under its lock, and who may talk to
// the program that listens.
#include "single_instance.h"
#include "qt_wait.h"

#include <kestrin/shared_store/instance_channel.h>

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

using namespace kestrin;
using namespace kestrin::host;
using host_testing::processUntil;
using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Runs work on another thread while this one serves the event loop, as a second process would.
template <class F>
auto fromElsewhere(F work) {
  auto result = std::async(std::launch::async, std::move(work));
  EXPECT_TRUE(processUntil([&] { return result.wait_for(0s) == std::future_status::ready; }));
  return result.get();
}

// Sends raw bytes on a fresh connection and returns the answer line ("" when none came).
std::string exchange(const fs::path& socketPath, const std::string& bytes) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return "no connection";
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  char c;
  pollfd wait{fd, POLLIN, 0};
  while (::poll(&wait, 1, 10000) > 0 && ::read(fd, &c, 1) == 1 && c != '\n') answer += c;
  ::close(fd);
  return answer;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() : folder(fs::path(runtime.path().toStdString()) / "kestrin") {}

  std::unique_ptr<InstanceServer> listen(InstanceOptions options = {}) {
    InstanceClaim claim = claimInstance(folder, {}, options);
    EXPECT_EQ(claim.outcome, InstanceClaim::Outcome::primary) << claim.reason;
    if (claim.server) {
      claim.server->setHandlers({.open = [this](const QStringList& links) { opened.push_back(links); },
                                 .show = [this] { ++shown; },
                                 .handoffsAvailable = [this] { ++handoffs; }});
    }
    return std::move(claim.server);
  }
  InstanceClaim::Outcome secondWith(const QStringList& links) {
    return fromElsewhere([&] { return claimInstance(folder, links, {.answerTimeout = 5s}).outcome; });
  }
  fs::path socketPath() const { return instanceSocketPath(folder); }

  QTemporaryDir runtime;
  fs::path folder;
  std::vector<QStringList> opened;
  int shown = 0;
  int handoffs = 0;
};

TEST_F(SingleInstanceTest, ALaterProcessHandsItsLinksOrAShowToTheFirst) {
  const auto server = listen();
  ASSERT_TRUE(server && server->listening());
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(socketPath()) & 0777, 0600u);

  EXPECT_EQ(secondWith({"kestrin://download?url=https%3A%2F%2Ff.example%2Fa", "magnet:?xt=urn:btih:ab"}),
            InstanceClaim::Outcome::forwarded);
  EXPECT_EQ(secondWith({}), InstanceClaim::Outcome::forwarded);
  EXPECT_EQ(fromElsewhere([&] {
              return sendInstanceMessage(socketPath(), {{"kind", kInstanceHandoffsKind}}, 5s);
            }),
            InstanceSendResult::delivered);

  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0],
            QStringList({"kestrin://download?url=https%3A%2F%2Ff.example%2Fa", "magnet:?xt=urn:btih:ab"}));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(handoffs, 1);
}

TEST_F(SingleInstanceTest, MessagesOfAnotherShapeAreRefusedAndTheServerGoesOn) {
  const auto server = listen();
  for (const std::string bad : {R"({"kind": "open", "urls": []})", R"({"kind": "open", "urls": [1]})",
                                R"({"kind": "open"})", R"({"kind": "quit"})", R"(["show"])", "not json"}) {
    EXPECT_EQ(fromElsewhere([&] { return exchange(socketPath(), bad + "\n"); }), "refused") << bad;
  }
  // Longer than any message without its line end: dropped without an answer.
  EXPECT_EQ(
      fromElsewhere([&] { return exchange(socketPath(), std::string(kMaxInstanceMessageBytes + 10, 'x')); }),
      "");
  EXPECT_EQ(fromElsewhere([&] { return exchange(socketPath(), "{\"kind\": \"show\"}\n"); }), "ok");
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(shown, 1);
}

TEST_F(SingleInstanceTest, ASocketLeftByAProgramThatIsGoneIsTakenOver) {
  ensureInstanceFolder(folder);
  {
    // Bound and closed without removing the file: what a crash leaves.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(socketPath()));

  const auto server = listen();
  ASSERT_TRUE(server && server->listening());
  EXPECT_EQ(secondWith({"https://files.example/a.zip"}), InstanceClaim::Outcome::forwarded);
  ASSERT_EQ(opened.size(), 1u);
}

TEST_F(SingleInstanceTest, TheSocketGoesWithTheServer) {
  listen().reset();
  EXPECT_FALSE(fs::exists(socketPath()));
  // Nobody listens any more: the next process becomes the first.
  EXPECT_EQ(claimInstance(folder, {}).outcome, InstanceClaim::Outcome::primary);
}

TEST_F(SingleInstanceTest, ASocketThatReplacedThisOneIsLeftInPlace) {
  auto server = listen();
  fs::remove(socketPath());
  const int replacement = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(replacement, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  server.reset();
  EXPECT_TRUE(fs::exists(socketPath()));
  ::close(replacement);
}

// A program that listens but does not answer (hung, or still starting past the limit) keeps its
// socket: the later process gives up instead of taking over.
TEST_F(SingleInstanceTest, AProgramThatDoesNotAnswerIsNotTakenOver) {
  ensureInstanceFolder(folder);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  struct stat before {};
  ::lstat(socketPath().c_str(), &before);

  const InstanceClaim claim =
      claimInstance(folder, {"https://files.example/a.zip"}, {.answerTimeout = 200ms});

  EXPECT_EQ(claim.outcome, InstanceClaim::Outcome::notAnswered);
  EXPECT_FALSE(claim.server);
  struct stat after {};
  ::lstat(socketPath().c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  ::close(fd);
}

TEST_F(SingleInstanceTest, AFileThatIsNoSocketIsNotRemovedAndThereIsNoSingleInstance) {
  ensureInstanceFolder(folder);
  std::ofstream(socketPath()) << "someone's file";
  const InstanceClaim claim = claimInstance(folder, {});
  EXPECT_EQ(claim.outcome, InstanceClaim::Outcome::alone);
  EXPECT_FALSE(claim.reason.empty());
  EXPECT_TRUE(fs::is_regular_file(socketPath()));
}

TEST_F(SingleInstanceTest, AFolderOpenToOthersIsClosed) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::all);
  const auto server = listen();
  EXPECT_EQ(modeOf(folder), 0700u);
}

struct PeerCase {
  const char* name;
  std::optional<uid_t> (*peerUid)(int);
};

class PeerCredentials : public SingleInstanceTest, public ::testing::WithParamInterface<PeerCase> {};

// The credentials the kernel reports are replaced, so that a peer of this test's user looks like
// somebody else's.
TEST_P(PeerCredentials, APeerOfAnotherUserIsDroppedUnread) {
  const auto server = listen({.peerUid = GetParam().peerUid});
  EXPECT_EQ(secondWith({"https://files.example/a.zip"}), InstanceClaim::Outcome::notAnswered);
  EXPECT_EQ(secondWith({}), InstanceClaim::Outcome::notAnswered);
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(shown, 0);
}

INSTANTIATE_TEST_SUITE_P(
    SingleInstance, PeerCredentials,
    ::testing::Values(PeerCase{"AnotherUid", [](int) -> std::optional<uid_t> { return ::geteuid() + 1; }},
                      PeerCase{"Unknown", [](int) -> std::optional<uid_t> { return std::nullopt; }}),
    [](const auto& info) { return std::string(info.param.name); });

// With root's rights the test can be another user for real: a child process drops to "nobody"
// and talks to a socket that the test opened to everybody; the kernel's credentials alone must
// keep the two apart, on both ends.
TEST_F(SingleInstanceTest, ARealProcessOfAnotherUserIsKeptOutOnBothEnds) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  const auto server = listen();
  fs::permissions(runtime.path().toStdString(), fs::perms::all);
  fs::permissions(folder, fs::perms::all);
  fs::permissions(socketPath(), fs::perms::all);

  const int code = fromElsewhere([&] {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
      // The sender sees a listener of another user and sends nothing.
      if (sendInstanceMessage(socketPath(), {{"kind", kInstanceShowKind}}, 5s) !=
          InstanceSendResult::refusedPeer)
        ::_exit(1);
      // Raw bytes get no answer: the listener drops the connection unread.
      ::_exit(exchange(socketPath(), "{\"kind\": \"show\"}\n").empty() ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  });

  EXPECT_EQ(code, 0);
  EXPECT_EQ(shown, 0);
}

}  // namespace
