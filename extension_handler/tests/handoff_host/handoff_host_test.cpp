// kestrin-handoff-host as a browser starts it: frames in, one framed reply per message out,
// hand-offs in the shared store, and one note to the running program per queued hand-off.
#include <kestrin/shared_store/instance_channel.h>
#include <kestrin/shared_store/shared_store.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Equals kMaxIncomingFrameBytes in native_messaging.h. The two have to change together, or
// AtTheCap and OneByteOver no longer sit on either side of the limit.
constexpr std::uint32_t kCap = 1024 * 1024;

// Owns a fresh folder for one test and removes it with all its contents, so that no queue, flag or
// socket is left for the next test.
class TempFolder {
 public:
  TempFolder() {
    std::string name = (fs::temp_directory_path() / "kestrin-handoff-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the name has to be a writable string and
    // is stored only afterwards.
    if (!::mkdtemp(name.data())) ADD_FAILURE() << "mkdtemp failed";
    _path = name;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(_path, ignored);
  }
  const fs::path& path() const { return _path; }

 private:
  fs::path _path;
};

// Builds what a browser would send: the length in the machine's byte order, then the bytes. A text
// of 2 bytes becomes 6, and an empty one becomes four zero bytes, which is a valid frame with no
// body.
std::string frame(const std::string& bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  std::string out(sizeof length, '\0');
  std::memcpy(out.data(), &length, sizeof length);
  return out + bytes;
}

// Stands in for the running kestrin program on its socket: counts the messages it is sent and
// answers each as the program does.
class ListeningProgram {
 public:
  // The socket is bound and listening before the constructor returns, so a host started afterwards
  // can connect even if the thread has not yet reached accept4. It has to be created before the
  // host's first message whenever a test expects an answer.
  explicit ListeningProgram(const fs::path& folder) {
    fs::create_directories(folder.parent_path());
    kestrin::ensureInstanceFolder(folder);
    const std::string path = kestrin::instanceSocketPath(folder).string();
    _fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // One byte less than the field is copied into a zeroed address, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(_fd, 16), 0);
    // This pipe exists only to wake the serving thread, which otherwise waits in poll without a
    // time limit.
    EXPECT_EQ(::pipe(_stop), 0);
    _thread = std::thread([this] { serve(); });
  }
  ~ListeningProgram() {
    ::write(_stop[1], "x", 1);
    // The join comes before the descriptors are closed, because serve uses them until it has seen
    // the stop byte.
    _thread.join();
    ::close(_fd);
    ::close(_stop[0]);
    ::close(_stop[1]);
  }
  int messages() const { return _messages; }
  std::string lastMessage() const {
    // The serving thread may be replacing the text, so it is copied out under the lock.
    std::lock_guard lock(_mutex);
    return _last;
  }

 private:
  // Handles one connection at a time: reads a single line, records it, answers and closes. The
  // stop pipe is looked at before the socket, so a stop request wins over a connection that is
  // still waiting.
  void serve() {
    for (;;) {
      pollfd fds[2] = {{_fd, POLLIN, 0}, {_stop[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      const int client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string line;
      char c;
      while (::read(client, &c, 1) == 1 && c != '\n') line += c;
      {
        std::lock_guard lock(_mutex);
        _last = line;
      }
      // Text and count are both updated before the answer goes out. Once a host has received its
      // answer, a test can therefore read them without waiting.
      ++_messages;
      ::send(client, "ok\n", 3, MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int _fd = -1;
  int _stop[2] = {-1, -1};
  std::thread _thread;
  // Atomic because the test reads the count on its own thread while serve raises it.
  std::atomic<int> _messages{0};
  mutable std::mutex _mutex;
  std::string _last;
};

// One run of the host with its own profile: HOME, the data folder holding the store and the
// runtime folder holding the program's socket.
class HandoffHost {
 public:
  // Starts the host with an environment built from scratch, so the real profile of whoever runs
  // the tests is not used. Passing dataHome moves only the store; the runtime folder stays under
  // root, where ListeningProgram puts its socket.
  explicit HandoffHost(const fs::path& root, std::optional<fs::path> dataHome = std::nullopt) {
    fs::create_directories(root / "runtime");
    ::chmod((root / "runtime").c_str(), 0700);
    const std::vector<std::string> env = {
        "HOME=" + root.string(),
        "XDG_DATA_HOME=" + (dataHome ? *dataHome : root / "data").string(),
        "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
        "PATH=/usr/bin:/bin",
    };
    // These pointers refer into the strings of env, which has to stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    _stderrPath = root / "stderr.txt";

    int in[2], out[2];
    // Close-on-exec keeps the original pipe ends out of the host; the dup2 actions give it copies
    // that stay open. If it inherited the write end of its own input, closing _in would never look
    // like the end of input and finish would hang.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const int err = ::open(_stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    char* argv[] = {const_cast<char*>(KESTRIN_HANDOFF_HOST), const_cast<char*>("chrome-extension://test/"),
                    nullptr};
    EXPECT_EQ(::posix_spawn(&_pid, KESTRIN_HANDOFF_HOST, &actions, nullptr, argv, envp.data()), 0);
    // The parent then drops its copies of the child's ends. With out[1] still open here, reading
    // _out would not report the end after the host exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err);
    _in = in[1];
    _out = out[0];
  }
  ~HandoffHost() {
    closeInput();
    // A test that already called finish has left _pid at -1, so the child is waited for once and
    // not a second time.
    if (_pid > 0) finish();
    ::close(_out);
  }

  void send(const std::string& bytes) {
    // A large frame can need several writes, and each may block until the host has read some of
    // it.
    std::string_view left(bytes);
    while (!left.empty()) {
      const ssize_t n = ::write(_in, left.data(), left.size());
      ASSERT_GT(n, 0) << std::strerror(errno);
      left.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void closeInput() {
    if (_in >= 0) ::close(_in);
    // Resetting to -1 makes a second call harmless, which matters because finish and the
    // destructor both close the input.
    _in = -1;
  }

  // The next reply frame, nullopt when standard output ended or nothing came within 20 s.
  std::optional<json> reply() {
    std::string header = readBytes(4);
    if (header.size() != 4) return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, header.data(), 4);
    const std::string body = readBytes(length);
    // A body cut short by the end of output or by the time limit counts as no reply.
    if (body.size() != length) return std::nullopt;
    return json::parse(body, nullptr, false);
  }
  json call(const std::string& message) {
    send(frame(message));
    // A missing reply becomes a JSON text, so the caller's comparison fails with a readable
    // difference where an empty optional would throw.
    return reply().value_or(json("no reply"));
  }

  // Closes the input and waits for the exit code; what is left on standard output must be
  // nothing.
  int finish() {
    // The host leaves its loop when its input ends; without this the wait below would not return.
    closeInput();
    int status = 0;
    while (::waitpid(_pid, &status, 0) < 0 && errno == EINTR) {
    }
    _pid = -1;
    // Read after the exit, so everything the host wrote is already in the pipe and the read stops
    // at its end. Replies a test did not collect would show up here as well.
    _trailing = readBytes(1 << 20);
    // A host killed by a signal gives -1, which no expected exit code matches.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& trailingOutput() const { return _trailing; }
  std::string standardError() const {
    std::ifstream in(_stderrPath);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::string readBytes(std::size_t count) {
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < count) {
      pollfd wait{_out, POLLIN, 0};
      // The 20 seconds apply to each wait, not to the whole read. On a timeout or the end of
      // output the caller gets fewer bytes than it asked for and has to check the size.
      if (::poll(&wait, 1, 20000) <= 0) break;
      const ssize_t n = ::read(_out, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
  }

  pid_t _pid = -1;
  int _in = -1;
  int _out = -1;
  fs::path _stderrPath;
  std::string _trailing;
};

// Gives each test its own root folder and reads the results from outside the host. The paths for
// the store and the socket have to match what the host derives from the XDG variables that
// HandoffHost sets.
class HandoffHostTest : public ::testing::Test {
 protected:
  kestrin::SharedStore store() const {
    return {temp.path() / "data" / "kestrin" / "shared", kestrin::kAppGroupSuite};
  }
  // Null while nothing has been queued, otherwise a list with the oldest entry first.
  json queue() const { return store().read(kestrin::kPendingHandoffsKey); }
  fs::path socketFolder() const { return temp.path() / "runtime" / "kestrin"; }

  TempFolder temp;
};

// The prefix is spelled out and not taken from kHandoffErrorPrefix, so a change to the text the
// extension receives makes these tests fail.
json refused(const std::string& reason, bool running) {
  return {{"ok", false}, {"error", "FormatException: " + reason}, {"appRunning", running}};
}
json accepted(bool running) { return {{"ok", true}, {"appRunning", running}}; }

// For tests in which no program listens, hence appRunning false in both.
const json kRefused = refused("Expected a JSON object.", false);
const json kAccepted = accepted(false);
constexpr const char* kNotWeb = "Only HTTP and HTTPS URLs are valid.";
constexpr const char* kNotObject = "Expected a JSON object.";

// One message and its expected fate. The bytes are a std::string because some cases are not valid
// UTF-8 or are built at run time.
struct MessageCase {
  const char* name;
  std::string bytes;
  const char* refusal;  // nullptr: accepted
};

// Wraps the number in 40 lists inside the outer map, 41 levels against the 32 that parseMessage
// allows. The url is valid, so the depth alone causes the refusal.
std::string tooDeep() {
  std::string nested = "1";
  for (int i = 0; i < 40; ++i) nested = "[" + nested + "]";
  return R"({"url": "https://files.example/a.zip", "deep": )" + nested + "}";
}

// The reasons follow the order of the host's checks: whatever does not parse or is no map gives
// kNotObject, then a missing or non-text url gives kNotWeb, and only then do the rules on link and
// type apply. EmptyFrame is a frame of length 0, whose empty body is not JSON.
const MessageCase kMessages[] = {
    {"FileWithType", R"({"url": "https://files.example/a.zip", "type": "file"})", nullptr},
    {"OnlyUrl", R"({"url": "https://files.example/a.zip"})", nullptr},
    {"OtherValuesKept",
     R"({"type": "media", "url": "https://v.example/p", "videoUrl": "https://v.example/v.mp4",
                         "bytes": 12, "audio": true, "note": null, "extra": {"list": [1, "two"]}})",
     nullptr},
    {"YtdlpWithFormat", R"({"type": "ytdlp", "url": "https://v.example/w", "format": "bv+ba"})", nullptr},
    // What the program would drop is refused here as the loopback server refuses it.
    {"FtpLink", R"({"url": "ftp://files.example/a.zip"})", kNotWeb},
    {"EmptyUrl", R"({"url": ""})", kNotWeb},
    {"YtdlpWithoutFormat", R"({"type": "ytdlp", "url": "https://v.example/w"})",
     "A yt-dlp handoff requires a format selector."},
    {"UnknownType", R"({"type": "Zip", "url": "https://files.example/a.zip"})",
     "Unsupported handoff type: Zip"},
    {"UrlIsANumber", R"({"url": 42})", kNotWeb},
    {"UrlIsNull", R"({"url": null, "type": "file"})", kNotWeb},
    {"NoUrl", R"({"type": "file", "videoUrl": "https://v.example/v.mp4"})", kNotWeb},
    {"AListInsteadOfAMap", R"(["https://files.example/a.zip"])", kNotObject},
    {"AText", R"("https://files.example/a.zip")", kNotObject},
    {"NotJson", R"({"url": "https://files.example/a.zip")", kNotObject},
    {"NotUtf8", std::string("{\"url\": \"https://files.example/\xff\xfe.zip\"}"), kNotObject},
    {"EmptyFrame", "", kNotObject},
    {"NestedTooDeep", tooDeep(), kNotObject},
};

// Prints the case's name in test output in place of its raw bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class HandoffMessages : public HandoffHostTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(HandoffMessages, QueueAcceptedMessagesUnchangedAndRefuseTheRestWithTheirReason) {
  ListeningProgram program(socketFolder());
  HandoffHost host(temp.path());

  const json reply = host.call(GetParam().bytes);
  // Waiting for the exit first means the queue and the error log are complete when they are
  // checked.
  const int exitCode = host.finish();

  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(host.trailingOutput(), "") << "only replies go to standard output";
  // Exactly one contact in either outcome: the note after queuing or the ping after a refusal.
  EXPECT_EQ(program.messages(), 1);
  if (!GetParam().refusal) {
    EXPECT_EQ(reply, accepted(true));
    EXPECT_EQ(queue(), json::array({json::parse(GetParam().bytes)}));
    EXPECT_EQ(json::parse(program.lastMessage()), json({{"kind", "handoffsAvailable"}}));
  } else {
    EXPECT_EQ(reply, refused(GetParam().refusal, true));
    // A refusal never writes the key, so it reads as null and not as an empty list.
    EXPECT_TRUE(queue().is_null());
    // Only asked whether it answers: nothing is waiting for it.
    EXPECT_EQ(json::parse(program.lastMessage()), json({{"kind", "ping"}}));
    EXPECT_NE(host.standardError().find("Kestrin Safari handoff: missing or invalid payload"),
              std::string::npos)
        << host.standardError();
  }
}

// The case names become part of the test names, so they have to be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(HandoffHost, HandoffMessages, ::testing::ValuesIn(kMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// Two hosts run one after the other on the same store, the first without a program and the second
// with one. This shows that the queue outlives a host and that the running flag is corrected in
// both directions.
TEST_F(HandoffHostTest, AnswersEveryMessageInTurnAndTellsAProgramThatWasKilledFromARunningOne) {
  store().setAppRunning(true);  // as a program that was killed leaves it
  {
    HandoffHost host(temp.path());  // nobody listens: the notes are lost, the hand-offs are not
    EXPECT_EQ(host.call(R"({"url": "https://files.example/1"})"), accepted(false));
    EXPECT_EQ(host.call(R"({"url": 1})"), refused(kNotWeb, false));
    EXPECT_FALSE(store().appRunning()) << "the stale flag is corrected";
    EXPECT_EQ(host.call(R"({"url": "https://files.example/2"})"), accepted(false));
    EXPECT_EQ(host.finish(), 0);
  }
  ListeningProgram program(socketFolder());
  HandoffHost host(temp.path());
  EXPECT_EQ(host.call(R"({"url": 1})"), refused(kNotWeb, true));
  // A refused message corrects the flag too: the first host left it false, and the answered ping
  // set it to true.
  EXPECT_TRUE(store().appRunning());

  EXPECT_EQ(host.finish(), 0);
  EXPECT_EQ(host.trailingOutput(), "");
  // Both accepted links are there in the order they were sent, and the two refused messages left
  // no trace.
  EXPECT_EQ(queue(),
            json::parse(R"([{"url": "https://files.example/1"}, {"url": "https://files.example/2"}])"));
}

// Entries 0 to 99 fill the queue to its limit of 100. Adding one more drops entry 0, so the size
// stays 100 and entry 1 moves to the front.
TEST_F(HandoffHostTest, AFullQueueLosesItsOldestEntryToTheNewOne) {
  for (int i = 0; i < 100; ++i)
    store().appendPendingHandoff({{"url", "https://files.example/" + std::to_string(i)}});
  HandoffHost host(temp.path());

  EXPECT_EQ(host.call(R"({"url": "https://files.example/new"})"), kAccepted);
  host.finish();

  const json stored = queue();
  ASSERT_EQ(stored.size(), 100u);
  EXPECT_EQ(stored.front()["url"], "https://files.example/1");
  EXPECT_EQ(stored.back()["url"], "https://files.example/new");
}

// The length is that of the body alone, without the four bytes in front of it.
struct FrameCase {
  const char* name;
  std::uint32_t length;
  bool accepted;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class HandoffFrames : public HandoffHostTest, public ::testing::WithParamInterface<FrameCase> {};

// A message padded to the length under test, followed by an ordinary one: the cap refuses the
// long frame without losing its place in the stream.
TEST_P(HandoffFrames, FramesOverTheCapAreRefusedAndTheNextMessageStillCounts) {
  HandoffHost host(temp.path());
  const std::string head = R"({"url": "https://files.example/long", "pad": ")";
  // The 2 stands for the closing quote and brace. At the cap, 1048576 minus 46 for the head and 2
  // for the end leaves 1048528 padding characters.
  std::string message = head + std::string(GetParam().length - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(message.size(), GetParam().length);

  // A frame this long is more than a pipe usually holds, so its write blocks until the host reads.
  // Sending from a second thread lets this one wait for the replies meanwhile.
  std::thread writer([&] {
    host.send(frame(message));
    host.send(frame(R"({"url": "https://files.example/after"})"));
  });
  const auto first = host.reply();
  const auto second = host.reply();
  // Joined before the next ASSERT, since leaving the test with a joinable thread would end the
  // whole test program.
  writer.join();

  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, GetParam().accepted ? kAccepted : kRefused);
  EXPECT_EQ(*second, kAccepted);
  EXPECT_EQ(host.finish(), 0);
  const json stored = queue();
  // The long message is stored only when it was accepted; the one after it is stored either way.
  ASSERT_EQ(stored.size(), GetParam().accepted ? 2u : 1u);
  EXPECT_EQ(stored.back()["url"], "https://files.example/after");
}

// The first two lengths pin the comparison to "greater than". Four megabytes makes skip go round
// its 65536-byte buffer 64 times.
INSTANTIATE_TEST_SUITE_P(HandoffHost, HandoffFrames,
                         ::testing::Values(FrameCase{"AtTheCap", kCap, true},
                                           FrameCase{"OneByteOver", kCap + 1, false},
                                           FrameCase{"FourMegabytes", 4 * kCap, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandoffHostTest, InputEndingInsideAFrameEndsTheHostWithAFailure) {
  HandoffHost host(temp.path());
  host.send(frame(R"({"url": "https://files.example/whole"})"));
  ASSERT_TRUE(host.reply());
  // Ten bytes are the whole length field and six bytes of the body, so the host knows how much to
  // expect when its input ends.
  host.send(frame(R"({"url": "https://files.example/cut"})").substr(0, 10));

  // finish closes the input, which turns the unfinished frame into a truncated one and gives exit
  // code 1.
  EXPECT_EQ(host.finish(), 1);
  EXPECT_EQ(host.trailingOutput(), "");
  EXPECT_EQ(queue().size(), 1u);
}

TEST_F(HandoffHostTest, AStoreOutOfReachStillTellsTheProgramAndLogsOnlyToStandardError) {
  ListeningProgram program(socketFolder());
  // The data folder is a file: the store cannot be made.
  std::ofstream(temp.path() / "not-a-folder") << "x";
  HandoffHost host(temp.path(), temp.path() / "not-a-folder");

  // appRunning is true although the flag cannot be stored, because it comes from the program's
  // answer.
  EXPECT_EQ(host.call(R"({"url": "https://files.example/a.zip"})"), accepted(true));
  EXPECT_EQ(host.finish(), 0);

  EXPECT_EQ(host.trailingOutput(), "");
  EXPECT_EQ(program.messages(), 1);
  // The log has to name the store's suite, written out here as a reader of the log would search
  // for it.
  EXPECT_NE(host.standardError().find("Kestrin Safari handoff: App Group group.com.kestrin.app unavailable"),
            std::string::npos)
      << host.standardError();
}

}  // namespace
