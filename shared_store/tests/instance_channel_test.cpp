// The per-user socket's folder and the sender's side of its messages.
#include "kestrin/shared_store/instance_channel.h"

#include "temp_folder.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrin {
namespace {

using namespace std::chrono_literals;
using testing_support::ScopedEnv;
using testing_support::TempFolder;
namespace fs = std::filesystem;

// Asks lstat, so a link reports its own mode and not that of its target. The mask drops the file
// type and keeps the permission bits with setuid, setgid and sticky.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(InstanceFolder, FollowsTheRuntimeFolderElseAPerUserTemporaryOne) {
  // The effective user id in the name keeps users of one shared temporary folder apart. An empty
  // or relative XDG_RUNTIME_DIR counts as unset, as the last two rows check.
  const fs::path perUser = fs::temp_directory_path() / ("kestrin-" + std::to_string(::geteuid()));
  struct Case {
    const char* runtime;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {"/run/user/1000", "/run/user/1000/kestrin"},
      {nullptr, perUser},
      {"", perUser},
      {"relative/run", perUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime ? c.runtime : "(unset)");
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(instanceFolder(), c.expected);
  }
}

TEST(InstanceFolder, IsCreatedPrivateAndAnOpenOneIsClosed) {
  TempFolder temp;
  const fs::path created = temp.path() / "new";
  // With umask 0 nothing is masked out, so 0700 can only come from ensureInstanceFolder itself.
  // The umask belongs to the whole process and is put back straight after.
  const mode_t previous = ::umask(0);
  ensureInstanceFolder(created);
  ::umask(previous);
  EXPECT_EQ(modeOf(created), 0700u);

  const fs::path open = temp.path() / "open";
  fs::create_directory(open);
  fs::permissions(open, fs::perms::all);
  ensureInstanceFolder(open);
  EXPECT_EQ(modeOf(open), 0700u);
}

// Under a shared temporary folder anybody can make the folder first; such a folder, and a link
// in its place, must not be used.
TEST(InstanceFolder, OneThatIsALinkOrSomebodyElsesIsRefused) {
  TempFolder temp;
  fs::create_directory(temp.path() / "target");
  fs::create_directory_symlink(temp.path() / "target", temp.path() / "link");
  EXPECT_THROW(ensureInstanceFolder(temp.path() / "link"), std::runtime_error);
  std::ofstream(temp.path() / "file") << "x";
  EXPECT_THROW(ensureInstanceFolder(temp.path() / "file"), std::runtime_error);

  // The skip ends the test here, so it has to come after the checks that need no root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  const fs::path foreign = temp.path() / "foreign";
  fs::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  EXPECT_THROW(ensureInstanceFolder(foreign), std::runtime_error);
}

// Binding creates the socket file, so the path must not exist yet. The zeroed address and the size
// minus one keep the name terminated, though a longer path would be cut. The caller closes the
// descriptor, which leaves the file on disk.
int listeningSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(::listen(fd, 4), 0);
  return fd;
}

TEST(InstanceMessage, TellsNoListenerFromAProgramThatDoesNotAnswer) {
  TempFolder temp;
  const fs::path socket = instanceSocketPath(temp.path());
  EXPECT_EQ(sendInstanceMessage(socket, {{"kind", kInstanceShowKind}}, 1s), InstanceSendResult::noListener);

  // Listening but never accepting, as a program that hangs: the sender gives up at its limit.
  const int fd = listeningSocket(socket);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(sendInstanceMessage(socket, {{"kind", kInstanceShowKind}}, 200ms), InstanceSendResult::noAnswer);
  // The bound is far above the 200ms limit, so a slow machine does not fail the test while an
  // endless wait does.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // Gone without removing its socket: nobody listens.
  ::close(fd);
  // Unlike the first send, the socket file now exists and the connection is refused. Both must
  // give noListener.
  EXPECT_EQ(sendInstanceMessage(socket, {{"kind", kInstanceShowKind}}, 1s), InstanceSendResult::noListener);
}

}  // namespace
}  // namespace kestrin
