// The kestrin program as a user starts it: a child process in a private profile, with the
// libraries it finds laid out as a test needs them, on the offscreen platform or on a virtual X
// display.
#include <kestrin/shared_store/shared_store.h>

#include <gtest/gtest.h>

#include <kestrin/testing/program_home.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Starts the program as a child process and judges it by its exit code, its two output streams and
// the files it leaves in a temporary profile. A typical test copies binaries into a Layout, starts
// a Program with the Profile's environment, waits for a marker line on standard output, sends a
// signal and reads the result from finish(). The marker must come before the signal, because a
// program still starting may not handle signals yet. Layout and Profile own temporary folders, so
// they are declared before the programs that run in them and outlive them.
const QString kProgram = QStringLiteral(KESTRIN_PROGRAM);
const QString kAppLibrary = QStringLiteral(KESTRIN_APP_LIBRARY);
const QString kEngineLibrary = QStringLiteral(KESTRIN_ENGINE_LIBRARY);
const QString kOtherBridgeEngine = QStringLiteral(KESTRIN_OTHER_BRIDGE_ENGINE_LIBRARY);
const QString kFakeApp = QStringLiteral(KESTRIN_FAKE_APP_LIBRARY);
const QString kEntrylessApp = QStringLiteral(KESTRIN_ENTRYLESS_APP_LIBRARY);
const QString kLinksApp = QStringLiteral(KESTRIN_LINKS_APP_LIBRARY);
const QString kHandoffHost = QStringLiteral(KESTRIN_HANDOFF_HOST);
const QString kScreenGrab = QStringLiteral(KESTRIN_SCREEN_GRAB);
const QString kScreenshotDir = QStringLiteral(KESTRIN_SCREENSHOT_DIR);

// An upper bound and not a delay: waitForLine() and finish() return as soon as they have their
// answer, so a generous value costs time only when a test is about to fail.
constexpr auto kStartLimit = 60s;
// Printed by the real app library. Tests over the link-reporting app wait for its own "window
// hidden" instead.
const QString kWindowExposed = QStringLiteral("window exposed");

// A home of its own for one run, with what the shared store says about the program.
class Profile : public kestrin::testing_support::ProgramHome {
 public:
  // Builds a new store object for each question, so the answer does not depend on one that this
  // process opened earlier, while the child was in another state.
  bool appRunning() const {
    return kestrin::SharedStore(QString(path("data") + "/kestrin/shared").toStdString(),
                                kestrin::kAppGroupSuite)
        .appRunning();
  }
  // Asked beside appRunning() after a quit, so that a false flag there goes with a store file that
  // exists.
  bool sharedStoreExists() const {
    return QFile::exists(path("data") + "/kestrin/shared/group.com.kestrin.app.json");
  }
};

// A copy of the installed layout: bin/kestrin and the libraries a test puts into lib/.
class Layout {
 public:
  // Both folders come first, since QFile::copy creates no missing parents. It does carry the
  // permissions over, so the copied program stays executable.
  Layout() {
    QDir(_root.path()).mkpath("bin");
    QDir(_root.path()).mkpath("lib");
    EXPECT_TRUE(QFile::copy(kProgram, program()));
  }
  QString program() const { return _root.filePath("bin/kestrin"); }
  QString binFolder() const { return _root.filePath("bin"); }
  // The name is separate from the source so that a test can put a fake under the name the program
  // looks for. QFile::copy does not overwrite, so a second library under the same name in one
  // layout fails the expectation.
  void addLibrary(const QString& source, const QString& name) const {
    EXPECT_TRUE(QFile::copy(source, _root.filePath("lib/" + name))) << source.toStdString();
  }
  void addFile(const QString& name, const QByteArray& contents) const {
    QFile file(_root.filePath("lib/" + name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(contents);
  }

 private:
  // Removed with everything in it when the Layout ends, so the Layout has to outlive any program
  // started from it.
  QTemporaryDir _root;
};

// The defaults are also the answer for a program that never ended: finish() then sets crashed,
// leaves exitCode at -1 and both texts empty. A true crashed therefore means death by a signal or
// a timeout.
struct Finished {
  int exitCode = -1;
  bool crashed = false;
  QString out;
  QString err;
};

// The program, started; it is stopped and reaped when the test ends, whatever happened.
class Program {
 public:
  // Returns without waiting for the child. A failed start shows later, as false from started() or
  // from waitForLine(). An empty workingDir leaves the child in the test's own directory.
  Program(const QString& program, const QProcessEnvironment& env, const QString& workingDir = {},
          const QStringList& arguments = {}) {
    _process.setProgram(program);
    _process.setArguments(arguments);
    _process.setProcessEnvironment(env);
    if (!workingDir.isEmpty()) _process.setWorkingDirectory(workingDir);
    _process.start();
  }
  // A failed ASSERT leaves the test body early with the child still running. kill() sends SIGKILL,
  // which a hung child cannot ignore, and the wait of up to 10 seconds lets it be gone before the
  // profile and layout folders are removed.
  ~Program() {
    if (_process.state() != QProcess::NotRunning) {
      _process.kill();
      _process.waitForFinished(10000);
    }
  }

  bool started() { return _process.waitForStarted(10000); }

  // Reads standard output until the line comes (count times); false when the program ended or
  // time ran out.
  bool waitForLine(const QString& line, std::chrono::milliseconds limit = kStartLimit, int count = 1) {
    // One deadline covers the whole call, however many pieces the output arrives in.
    QDeadlineTimer deadline(limit);
    while (true) {
      // Output is gathered in _out over the life of the object, so a line that came before this
      // call still counts and tests may ask for lines in another order than they were printed. A
      // line read in two halves is whole again here.
      _out += QString::fromLocal8Bit(_process.readAllStandardOutput());
      // Whole lines are compared, so "openUrl x" is not found in "openUrl xy". The count runs from
      // the program's start: with "window shown" printed once at startup, a test that wants a
      // second showing must ask for 2, since 1 would be met at once.
      if (_out.split('\n').count(line) >= count) return true;
      // Checked after the read and the comparison, so the last lines of a program that has just
      // ended are still seen before the answer is false.
      if (_process.state() == QProcess::NotRunning || deadline.hasExpired()) return false;
      // Waits for what is left of the limit: after 59 of 60 seconds, at most one more. The floor
      // of 1 ms covers a deadline that runs out between the check above and this call.
      _process.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
    }
  }

  QProcess& process() { return _process; }

  // Needs a running child. Without one processId() is 0, and kill() with 0 addresses the caller's
  // own process group, so tests first wait for a line that shows the program is up.
  void signal(int number) const { ::kill(static_cast<pid_t>(_process.processId()), number); }

  // Gives the output from the very start, including what waitForLine() has already taken from the
  // process, so a test can still search for lines it waited for.
  Finished finish(std::chrono::milliseconds limit = kStartLimit) {
    Finished result;
    // waitForFinished fails for a process that has already ended.
    if (_process.state() != QProcess::NotRunning &&
        !_process.waitForFinished(static_cast<int>(limit.count()))) {
      // A program that outlasts the limit is reported as crashed, so EXPECT_FALSE(crashed) catches
      // a hang too. It is still running at this point; the destructor stops it.
      result.crashed = true;
      return result;
    }
    result.exitCode = _process.exitCode();
    // CrashExit means the child died by a signal. An ordinary exit with any code, 1 or 42 for
    // example, is not a crash, so tests check both values.
    result.crashed = _process.exitStatus() == QProcess::CrashExit;
    result.out = _out + QString::fromLocal8Bit(_process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(_process.readAllStandardError());
    return result;
  }

 private:
  QProcess _process;
  QString _out;
};

// The Program is local, so the child is gone when this returns, killed if it had to be. EXPECT is
// used because an ASSERT cannot return from a function with a result.
Finished runToEnd(const QString& program, const QProcessEnvironment& env, const QString& workingDir = {},
                  const QStringList& arguments = {}) {
  Program run(program, env, workingDir, arguments);
  EXPECT_TRUE(run.started());
  return run.finish();
}

using kestrin::testing_support::VirtualDisplay;

// The mean of qGray over the image, from 0 for black to 255 for white. Every fourth pixel in both
// directions is enough: 1280 x 800 gives 320 x 200, or 64000 samples. An image without pixels
// gives 0 instead of a division by zero.
double meanLuminance(const QImage& image) {
  double sum = 0;
  int count = 0;
  for (int y = 0; y < image.height(); y += 4) {
    for (int x = 0; x < image.width(); x += 4) {
      sum += qGray(image.pixel(x, y));
      ++count;
    }
  }
  return count == 0 ? 0 : sum / count;
}

// --- where the libraries come from --------------------------------------------------------

TEST(ProgramLibraries, TakesTheAppLibraryBesideItsOwnExecutableOnly) {
  // The copy's ../lib holds an app that answers 42. The working directory and the loader's path
  // point at another layout whose app has no entry: neither may be chosen.
  Layout installed;
  installed.addLibrary(kFakeApp, "libkestrin_app.so");
  Layout elsewhere;
  elsewhere.addLibrary(kEntrylessApp, "libkestrin_app.so");
  Profile profile;
  QProcessEnvironment env = profile.environment("offscreen");
  // Together with the working directory passed below, this offers the wrong library in two ways:
  // by the loader's search path and by a relative ../lib.
  env.insert("LD_LIBRARY_PATH", QFileInfo(elsewhere.program()).dir().filePath("../lib"));

  const Finished run = runToEnd(installed.program(), env, elsewhere.binFolder());

  EXPECT_FALSE(run.crashed);
  // The value tells the outcomes apart: 42 is the fake app with a complete context, 43 the same
  // app with something left out, and 1 what an app without an entry leads to, as the next test
  // shows.
  EXPECT_EQ(run.exitCode, 42) << run.err.toStdString();
}

// Here the library is found and can be loaded, but the lookup of its entry fails. The program has
// to end by itself with a message and must not leave the shared store saying that it runs.
TEST(ProgramLibraries, RefusesAnAppLibraryWithoutItsEntry) {
  Layout installed;
  installed.addLibrary(kEntrylessApp, "libkestrin_app.so");
  Profile profile;

  const Finished run = runToEnd(installed.program(), profile.environment("offscreen"));

  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.contains("has no entry kestrin_app_start")) << run.err.toStdString();
  EXPECT_FALSE(profile.appRunning());
}

// --- an engine the app cannot use ends the process --------------------------------------

struct EngineCase {
  // Becomes the last part of the test's name, so it may hold letters, digits and underscores only
  // and must differ between cases.
  const char* name;
  std::optional<QString> engineCopy;  // else the file holds text that is no library
  // A piece of the expected message, searched for in standard error, so the text around it may
  // change.
  const char* reason;
};

class UnusableEngine : public ::testing::TestWithParam<EngineCase> {};

TEST_P(UnusableEngine, ExitsNonZeroWithTheReasonOnStandardError) {
  Layout installed;
  // The real app library is needed here, since the fake one returns straight away and would never
  // come to the engine.
  installed.addLibrary(kAppLibrary, "libkestrin_app.so");
  if (GetParam().engineCopy) {
    installed.addLibrary(*GetParam().engineCopy, "libforgecore.so");
  } else {
    // The file is there under the right name but holds plain text, which keeps this case apart
    // from a missing engine.
    installed.addFile("libforgecore.so", "not a shared object\n");
  }
  Profile profile;

  const Finished run = runToEnd(installed.program(), profile.environment("offscreen"));

  EXPECT_FALSE(run.crashed);
  // Read together with the check on crashed: a process killed by a signal would also be no
  // success, but the program is meant to give its reason and exit in order.
  EXPECT_NE(run.exitCode, 0);
  EXPECT_TRUE(run.err.contains("Kestrin cannot start: ")) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains(GetParam().reason)) << run.err.toStdString();
  EXPECT_FALSE(run.out.contains(kWindowExposed));
  EXPECT_FALSE(profile.appRunning());
}

INSTANTIATE_TEST_SUITE_P(Program, UnusableEngine,
                         ::testing::Values(EngineCase{"BuiltFromAnotherBridge", kOtherBridgeEngine,
                                                      "Content hash on the app side"},
                                           EngineCase{"NotALibrary", std::nullopt,
                                                      "Failed to open the engine library"}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- a normal run ---------------------------------------------------------------------------

class QuitSignal : public ::testing::TestWithParam<int> {};

// Waiting for the exposed window matters: a signal that arrives before the program handles it ends
// it by the default action, which counts as a crash. The flag is checked as true first, so that
// the false at the end is a change the quit made.
TEST_P(QuitSignal, QuitsWithZeroAndMarksTheAppStopped) {
  Profile profile;
  Program program(kProgram, profile.environment("offscreen"));
  ASSERT_TRUE(program.waitForLine(kWindowExposed));
  EXPECT_TRUE(profile.appRunning());

  program.signal(GetParam());
  const Finished run = program.finish();

  EXPECT_FALSE(run.crashed);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_TRUE(profile.sharedStoreExists());
  EXPECT_FALSE(profile.appRunning());
}

INSTANTIATE_TEST_SUITE_P(Program, QuitSignal, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& info) {
                           // The default branch stands for SIGHUP, the one value left. A fourth
                           // signal needs a case of its own, since two tests with the same name
                           // make GoogleTest abort.
                           switch (info.param) {
                             case SIGTERM:
                               return std::string("Sigterm");
                             case SIGINT:
                               return std::string("Sigint");
                             default:
                               return std::string("Sighup");
                           }
                         });

struct ScreenCase {
  // Does three jobs: it ends the test's name, names the screenshot, and as "dark" selects the
  // luminance limit. Renaming that case would silently turn its check into the one for light.
  const char* name;
  const char* preferences;
};

class ProgramOnDisplay : public ::testing::TestWithParam<ScreenCase> {};

// Starts the program on a virtual 1280 x 800 screen, saves what the screen shows under the build
// folder, and quits it as a session would.
TEST_P(ProgramOnDisplay, ShowsTheWholeWindowAndQuitsOnSigterm) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "xvfb-run could not start an X server";
  Profile profile;
  // Has to be in the profile before the program starts, because the theme is checked without any
  // later change of settings.
  profile.writePreferences(GetParam().preferences);

  Program program(kProgram, display.on(profile.environment("xcb")));
  ASSERT_TRUE(program.waitForLine(kWindowExposed));
  EXPECT_TRUE(profile.appRunning());

  QDir().mkpath(kScreenshotDir);
  const QString shot = QDir(kScreenshotDir).filePath(QString("kestrin-%1.png").arg(GetParam().name));
  // The folder outlives the run. Without this, a picture from an earlier run could pass for the
  // new one if the grab wrote nothing.
  QFile::remove(shot);
  // The grab is a process of its own, because this test has no GUI application and is not
  // connected to the virtual display. It must run before the SIGTERM, while the window is still on
  // screen.
  const Finished grab = runToEnd(kScreenGrab, display.on(profile.environment("xcb")), {}, {shot});
  ASSERT_EQ(grab.exitCode, 0) << grab.err.toStdString();

  program.signal(SIGTERM);
  const Finished run = program.finish();
  EXPECT_FALSE(run.crashed);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_FALSE(profile.appRunning());

  const QImage image(shot);
  ASSERT_FALSE(image.isNull());
  // The picture shows the root window, so this confirms the screen's size. Whether the program's
  // window fills it is judged by the luminance below.
  EXPECT_EQ(image.size(), QSize(1280, 800));
  // The two limits leave a wide gap: a mean of 120, as from a window that covers only part of the
  // screen, fails in either theme.
  const double luminance = meanLuminance(image);
  if (std::string(GetParam().name) == "dark") {
    EXPECT_LT(luminance, 80) << "the dark theme should fill the window";
  } else {
    EXPECT_GT(luminance, 170) << "the light theme should fill the window";
  }
}

// The light case leaves dark_mode out, so it also shows what the program does without a stored
// choice.
INSTANTIATE_TEST_SUITE_P(
    Program, ProgramOnDisplay,
    // The welcome dialog of a first start would dim the window.
    ::testing::Values(ScreenCase{"light", R"({"has_shown_welcome_onboarding": true})"},
                      ScreenCase{"dark", R"({"dark_mode": true, "has_shown_welcome_onboarding": true})"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- one kestrin a user ---------------------------------------------------------------------

// A Unix socket bound at path and closed without removing its file, as a crash leaves it.
void leaveStaleSocket(const QString& path) {
  // bind() creates the file and close() leaves it. With no listener behind it, a connection is
  // refused, yet the name stays taken for the next bind() until the file is removed.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies one byte less than the field holds into a zeroed structure, so the path always ends in
  // a zero. The folder has to exist already, since bind() creates none; callers make it first.
  std::strncpy(address.sun_path, path.toLocal8Bit().constData(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// The program over an app that reports on standard output what reaches it (links, notices,
// the window's showing) and hides the window after it first came up.
class SingleProgram : public ::testing::TestWithParam<bool> {
 protected:
  // The members declared below are constructed before this body runs, so the layout is ready. As
  // fixture members they also outlive the Program objects local to a test.
  SingleProgram() { installed.addLibrary(kLinksApp, "libkestrin_app.so"); }
  QString socketPath() const { return profile.path("runtime") + "/kestrin/instance.sock"; }

  Layout installed;
  Profile profile;
};

TEST_P(SingleProgram, ASecondKestrinWithLinksHandsThemToTheFirstAndExitsZero) {
  if (GetParam()) {
    QDir().mkpath(profile.path("runtime") + "/kestrin");
    leaveStaleSocket(socketPath());
  }
  const QProcessEnvironment env = profile.environment("offscreen");
  Program first(installed.program(), env);
  // The app prints this after its first showing, so the first program is up before the second
  // starts. Starts at the same moment are the matter of the race test.
  ASSERT_TRUE(first.waitForLine("window hidden"));

  // The escapes must arrive as they were sent: waitForLine() compares exactly, so a link with %3A
  // or %20 decoded on the way would not be found.
  const QString link = "kestrin://download?url=https%3A%2F%2Ffiles.example%2Fa.iso&filename=a%20b.iso";
  const QString magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";
  const Finished second = runToEnd(installed.program(), env, {}, {link, magnet});

  EXPECT_FALSE(second.crashed);
  EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
  EXPECT_FALSE(second.out.contains("window shown")) << "the second program never loads the app";
  // Waited for and not looked up once, as the first program may print the links after the second
  // has ended.
  EXPECT_TRUE(first.waitForLine("openUrl " + link));
  EXPECT_TRUE(first.waitForLine("openUrl " + magnet));

  first.signal(SIGTERM);
  EXPECT_EQ(first.finish().exitCode, 0);
  // Checked after finish() has returned, when the program has had its chance to remove the file.
  EXPECT_FALSE(QFile::exists(socketPath())) << "the socket goes with the program";
}

TEST_P(SingleProgram, ABareSecondKestrinBringsTheHiddenWindowBack) {
  if (GetParam()) {
    QDir().mkpath(profile.path("runtime") + "/kestrin");
    leaveStaleSocket(socketPath());
  }
  const QProcessEnvironment env = profile.environment("offscreen");
  Program first(installed.program(), env);
  ASSERT_TRUE(first.waitForLine("window hidden"));

  const Finished second = runToEnd(installed.program(), env);

  EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
  // The first showing was at startup. The app hides its window once only, so a second "window
  // shown" can come only from the window being brought back.
  EXPECT_TRUE(first.waitForLine("window shown", kStartLimit, 2));
  first.signal(SIGTERM);
  EXPECT_EQ(first.finish().exitCode, 0);
}

// Several kestrins started at the same moment: the lock lets exactly one of them listen and
// run the app, and every other one hands it its link and ends with 0.
TEST(SingleProgramRace, OfKestrinsStartedTogetherOneRunsAndTheOthersHandItTheirLinks) {
  constexpr int kStarted = 4;
  Layout installed;
  installed.addLibrary(kLinksApp, "libkestrin_app.so");
  Profile profile;
  const QProcessEnvironment env = profile.environment("offscreen");
  // Held by pointer because a QProcess can be neither copied nor moved. If an assertion ends the
  // test early, the destructors stop whatever still runs.
  std::vector<std::unique_ptr<Program>> programs;
  for (int i = 0; i < kStarted; ++i) {
    // The index goes into the link, so each line the winner prints can be traced to the program
    // that passed it on.
    programs.push_back(std::make_unique<Program>(
        installed.program(), env, QString(), QStringList{QString("https://files.example/%1.zip").arg(i)}));
  }

  int running = -1;
  for (int i = 0; i < kStarted; ++i) {
    // False for a program that ended without running the app, which comes as soon as it ends. The
    // full limit is spent only on one that hangs.
    if (programs[i]->waitForLine("window hidden")) {
      EXPECT_EQ(running, -1) << "two programs run at once";
      running = i;
    }
  }
  ASSERT_NE(running, -1);
  for (int i = 0; i < kStarted; ++i) {
    if (i == running) continue;
    const Finished other = programs[i]->finish();
    EXPECT_EQ(other.exitCode, 0) << other.err.toStdString();
    EXPECT_FALSE(other.out.contains("window shown"));
  }
  Program& first = *programs[running];
  for (int i = 0; i < kStarted; ++i) {
    const QString link = QString("https://files.example/%1.zip").arg(i);
    // The winner gets its own link as the app's initialUrl, the others by openUrl. If program 2
    // wins, the lines are initialUrl for 2.zip and openUrl for 0.zip, 1.zip and 3.zip.
    if (i == running) {
      EXPECT_TRUE(first.waitForLine("initialUrl " + link));
    } else {
      EXPECT_TRUE(first.waitForLine("openUrl " + link));
    }
  }
  first.signal(SIGTERM);
  EXPECT_EQ(first.finish().exitCode, 0);
}

// The same on a real X server, where hiding unmaps the window and showing maps it again.
TEST(SingleProgramOnDisplay, ABareSecondKestrinBringsTheHiddenWindowBack) {
  VirtualDisplay display;
  if (!display.ready()) GTEST_SKIP() << "xvfb-run could not start an X server";
  Layout installed;
  installed.addLibrary(kLinksApp, "libkestrin_app.so");
  Profile profile;
  const QProcessEnvironment env = display.on(profile.environment("xcb"));
  Program first(installed.program(), env);
  ASSERT_TRUE(first.waitForLine("window hidden"));

  const Finished second = runToEnd(installed.program(), env, {}, {"https://files.example/a.zip"});

  EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
  // The link is seen to arrive before the bare start below, so the two hand-overs to the same
  // first program do not overlap.
  EXPECT_TRUE(first.waitForLine("openUrl https://files.example/a.zip"));
  EXPECT_EQ(runToEnd(installed.program(), env).exitCode, 0);
  EXPECT_TRUE(first.waitForLine("window shown", kStartLimit, 2));
  first.signal(SIGTERM);
  EXPECT_EQ(first.finish().exitCode, 0);
}

// Runs both SingleProgram tests twice, with false for an empty runtime folder and true for one
// with a leftover socket. The race and display tests belong to other suites and run once.
INSTANTIATE_TEST_SUITE_P(Program, SingleProgram, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "OverAStaleSocket" : "Fresh");
});

// The framing of browser native messaging: the length as four bytes in the machine's byte order,
// then the JSON. The 11 bytes of {"ok":true} become 15, starting with 0B 00 00 00 on a
// little-endian machine.
QByteArray nativeFrame(const QByteArray& message) {
  const auto length = static_cast<quint32>(message.size());
  return QByteArray(reinterpret_cast<const char*>(&length), sizeof length) + message;
}

// The browser's road: the hand-off host queues the link and tells the running program, whose
// app drains the queue on the notice.
TEST(ProgramHandoff, AHandoffFromTheBrowserHostReachesTheRunningApp) {
  Layout installed;
  installed.addLibrary(kLinksApp, "libkestrin_app.so");
  Profile profile;
  const QProcessEnvironment env = profile.environment("offscreen");
  Program program(installed.program(), env);
  ASSERT_TRUE(program.waitForLine("window hidden"));

  QProcess handoff;
  // The same environment as the program's, so both work in one profile and the host finds the
  // running instance.
  handoff.setProcessEnvironment(env);
  handoff.start(kHandoffHost, {"chrome-extension://test/"});
  ASSERT_TRUE(handoff.waitForStarted());
  handoff.write(nativeFrame(R"({"type": "file", "url": "https://files.example/a.zip"})"));
  // The end of input tells the host that no further message follows, so that it can exit and the
  // wait below can succeed.
  handoff.closeWriteChannel();
  ASSERT_TRUE(handoff.waitForFinished(30000));
  const QByteArray out = handoff.readAllStandardOutput();

  EXPECT_EQ(handoff.exitCode(), 0);
  // Compared byte for byte with the length in front, so any stray output on the host's standard
  // output fails the test, as it would break the protocol for a browser.
  EXPECT_EQ(out, nativeFrame(R"({"ok":true,"appRunning":true})"));
  EXPECT_TRUE(
      program.waitForLine(R"(pendingHandoffs [{"type":"file","url":"https://files.example/a.zip"}])"));

  program.signal(SIGTERM);
  EXPECT_EQ(program.finish().exitCode, 0);
}

// One question for each host process. Failures are recorded with EXPECT and the caller still gets
// whatever was written, which it compares with a full frame.
QByteArray askHandoffHost(const QProcessEnvironment& env, const QByteArray& message) {
  QProcess handoff;
  handoff.setProcessEnvironment(env);
  handoff.start(kHandoffHost, {"chrome-extension://test/"});
  EXPECT_TRUE(handoff.waitForStarted());
  handoff.write(nativeFrame(message));
  handoff.closeWriteChannel();
  EXPECT_TRUE(handoff.waitForFinished(30000));
  EXPECT_EQ(handoff.exitCode(), 0);
  return handoff.readAllStandardOutput();
}

// A program that was killed cannot clear its flag: the browser is told what the socket says, and
// the flag is put right; the next start sets it again.
TEST(ProgramHandoff, AKilledProgramIsReportedNotRunningAndItsFlagIsCorrected) {
  Profile profile;
  const QProcessEnvironment env = profile.environment("offscreen");
  {
    Program program(kProgram, env);
    ASSERT_TRUE(program.waitForLine(kWindowExposed));
    // A number is no valid link, so this asks for the program's state without handing anything
    // over: the refusal still carries appRunning.
    EXPECT_EQ(askHandoffHost(env, R"({"url": 1})"),
              nativeFrame(R"({"ok":false,"error":"FormatException: Only HTTP and HTTPS URLs are valid.",)"
                          R"("appRunning":true})"));
    // SIGKILL cannot be handled, so the program gets no chance to clear its flag. The finish()
    // after it also makes sure the process is gone before the host is asked again.
    program.signal(SIGKILL);
    EXPECT_TRUE(program.finish().crashed);
  }
  // An ASSERT, because the rest proves nothing unless the flag is still set: the host must answer
  // false against it and then clear it.
  ASSERT_TRUE(profile.appRunning()) << "the killed program left its flag behind";

  EXPECT_EQ(askHandoffHost(env, R"({"url": "https://files.example/a.zip"})"),
            nativeFrame(R"({"ok":true,"appRunning":false})"));
  EXPECT_FALSE(profile.appRunning());

  Program again(kProgram, env);
  ASSERT_TRUE(again.waitForLine(kWindowExposed));
  EXPECT_TRUE(profile.appRunning());
  again.signal(SIGTERM);
  EXPECT_EQ(again.finish().exitCode, 0);
}

}  // namespace

int main(int argc, char** argv) {
  // A core application is enough, as windows exist only in the child processes; the test itself
  // therefore needs no display.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
