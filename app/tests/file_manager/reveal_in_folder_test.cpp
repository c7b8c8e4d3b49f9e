/*
 * Tests how a downloaded file is shown in its folder: first by asking the desktop's file manager
 * over D-Bus to select it, then by opening the parent folder with xdg-open when that is refused or
 * the file is gone. The logic takes its outside effects as replaceable functions, so most tests
 * pass in recording fakes and read the records once the background call has finished. Other tests
 * swap in one real function at a time, running a real process or calling a fake file manager over
 * the session bus. Failures are expected back as results, not as exceptions.
 */
#include <gtest/gtest.h>

#include "core/process/background.h"
#include "download/application/reveal_in_folder.h"
#include "qt_test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <vector>

namespace kestrin {
namespace {

using file_manager_testing::awaitFinished;

// Names that a shell, an option parser or a careless URI builder would get wrong.
const QStringList kAwkwardNames = {
    QStringLiteral("with space"),   QStringLiteral("it's \"quoted\""), QStringLiteral("-looks-like-option"),
    QStringLiteral("ünïcödé 下载"), QStringLiteral("back\\slash"),     QStringLiteral("hash#and?query%25"),
};

// Their encoding in a file:// URI, in the same order.
const QStringList kAwkwardNamesEncoded = {
    QStringLiteral("with%20space"),       QStringLiteral("it's%20%22quoted%22"),
    QStringLiteral("-looks-like-option"), QStringLiteral("%C3%BCn%C3%AFc%C3%B6d%C3%A9%20%E4%B8%8B%E8%BD%BD"),
    QStringLiteral("back%5Cslash"),       QStringLiteral("hash%23and%3Fquery%2525"),
};

// Creates an empty file and its missing parent folders. It returns a value, so it uses EXPECT; the
// fatal ASSERT macros only work in functions that return void.
QString createFile(const QString& folder, const QString& name) {
  EXPECT_TRUE(QDir().mkpath(folder));
  const QString path = folder + QLatin1Char('/') + name;
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  return path;
}

// Stands in for the desktop and records what it was asked. Every member may be called from the
// worker thread of openContainingFolder.
struct FakeDesktop {
  bool fileManagerAccepts = true;
  QString openerPath = QStringLiteral("/usr/bin/xdg-open");
  ChildProcessResult processResult{.started = true, .exitCode = 0};

  // Guards the two records, which the worker thread writes. Tests read them without the lock, but
  // only after the future has finished.
  std::mutex mutex;
  QStringList shownUris;
  std::vector<ChildProcessRequest> runs;

  // The functions hold a pointer to this object, so it must outlive them. They read the settings
  // when called, which means that a change made after services() still takes effect.
  RevealInFolderServices services() {
    return RevealInFolderServices{
        .showItems =
            [this](const QString& uri) {
              std::lock_guard lock(mutex);
              shownUris << uri;
              return fileManagerAccepts;
            },
        .findExecutable =
            [this](const QString& program) { return program == "xdg-open" ? openerPath : QString(); },
        .runProcess =
            [this](const ChildProcessRequest& request) {
              std::lock_guard lock(mutex);
              runs.push_back(request);
              return processResult;
            },
    };
  }
};

// result() would rethrow an exception stored in the future, so the failure tests also show that
// errors arrive as ordinary results.
ChildProcessResult reveal(const QString& path, RevealInFolderServices services) {
  auto future = openContainingFolder(path, std::move(services));
  EXPECT_TRUE(awaitFinished(future));
  return future.result();
}

// The path is made absolute and cleaned before its parent is taken. A trailing slash names the
// folder itself, so "/home/ana/Downloads/" opens the folder above it, and the root is its own
// parent.
TEST(BuildOpenContainingFolderCommand, OpensTheAbsoluteParentFolder) {
  const QString cwd = QDir::currentPath();
  const struct {
    QString path;
    QString folder;
  } cases[] = {
      {"/home/ana/Downloads/movie.mkv", "/home/ana/Downloads"},
      {"/home/ana/Downloads/", "/home/ana"},
      {"/home/ana/Downloads/sub/../a.zip", "/home/ana/Downloads"},
      {"/a.zip", "/"},
      {"/", "/"},
      // A backslash belongs to the name, in a file as in a folder.
      {"/home/ana/Downloads/a\\b.txt", "/home/ana/Downloads"},
      {"/home/ana/odd\\dir/a.txt", "/home/ana/odd\\dir"},
      {"/home/ana/it's \"quoted\"/ünï.txt", "/home/ana/it's \"quoted\""},
      // Relative paths become absolute, so "-x" can never reach the opener as an option.
      {"-rf/file.txt", cwd + "/-rf"},
      {"-file.txt", cwd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildOpenContainingFolderCommand(c.path),
              (DesktopRevealCommand{.executable = "xdg-open", .arguments = {c.folder}}))
        << c.path.toStdString();
  }
}

// Exit code 0 is not enough: the process must also have started, not crashed and not timed out.
// The last case has code 0 but ran out of time, so it counts as a failure.
TEST(IsOpenContainingFolderResultSuccessful, NeedsAFinishedRunWithExitCodeZero) {
  const struct {
    ChildProcessResult result;
    bool success;
  } cases[] = {
      {{.started = true, .exitCode = 0}, true},
      {{.started = true, .exitCode = 2}, false},
      {{.started = true, .exitCode = 4, .standardError = "no method"}, false},
      {{.started = false, .exitCode = -1, .errorText = "No such file"}, false},
      {{.started = true, .crashed = true, .exitCode = -1}, false},
      {{.started = true, .timedOut = true, .exitCode = 0}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isOpenContainingFolderResultSuccessful(c.result), c.success) << c.result.exitCode;
  }
}

// The folder and the file both carry the awkward name, so the encoding is checked in the middle
// and at the end of the path.
TEST(OpenContainingFolder, AsksTheFileManagerToSelectTheFileByItsEncodedUri) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (qsizetype i = 0; i < kAwkwardNames.size(); ++i) {
    // A new fake for each name keeps the records to a single request.
    FakeDesktop desktop;
    const QString folder = dir.filePath(kAwkwardNames[i]);
    const QString file = createFile(folder, kAwkwardNames[i] + ".txt");

    const ChildProcessResult result = reveal(file, desktop.services());

    EXPECT_TRUE(isOpenContainingFolderResultSuccessful(result));
    // A percent sign in a name must itself be encoded. The name "hash#and?query%25" becomes
    // "hash%23and%3Fquery%2525"; left alone, its "%25" would be read back as a bare "%".
    const QString encoded = kAwkwardNamesEncoded[i];
    EXPECT_EQ(desktop.shownUris,
              QStringList{"file://" + dir.path() + "/" + encoded + "/" + encoded + ".txt"});
    EXPECT_TRUE(desktop.runs.empty()) << "xdg-open ran although the file manager showed the file";
  }
}

// The file manager is asked once, then the opener runs with the path found for it and the folder
// as one unsplit argument, spaces included.
TEST(OpenContainingFolder, OpensTheFolderWithXdgOpenWhenTheFileManagerRefuses) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.filePath("-dash and space");
  const QString file = createFile(folder, "a.bin");
  FakeDesktop desktop;
  desktop.fileManagerAccepts = false;
  desktop.processResult = {.started = true, .exitCode = 4, .standardError = "xdg-open: no method available"};

  const ChildProcessResult result = reveal(file, desktop.services());

  EXPECT_EQ(desktop.shownUris.size(), 1);
  ASSERT_EQ(desktop.runs.size(), 1u);
  EXPECT_EQ(desktop.runs[0].program, "/usr/bin/xdg-open");
  EXPECT_EQ(desktop.runs[0].arguments, QStringList{folder});
  // The failed run comes back as it was, not as an exception.
  EXPECT_FALSE(isOpenContainingFolderResultSuccessful(result));
  EXPECT_EQ(result.exitCode, 4);
  EXPECT_EQ(result.standardError, "xdg-open: no method available");
}

// A missing file cannot be selected, so the file manager is skipped. The parent is passed on even
// though it does not exist here either, and the opener's exit code 2 reaches the caller.
TEST(OpenContainingFolder, OpensTheFolderOfAFileThatIsGoneWithoutAskingTheFileManager) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  FakeDesktop desktop;
  desktop.processResult = {.started = true, .exitCode = 2};

  const ChildProcessResult result = reveal(dir.filePath("gone/file.zip"), desktop.services());

  EXPECT_TRUE(desktop.shownUris.isEmpty());
  ASSERT_EQ(desktop.runs.size(), 1u);
  EXPECT_EQ(desktop.runs[0].arguments, QStringList{dir.filePath("gone")});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_FALSE(isOpenContainingFolderResultSuccessful(result));
}

// Covers a missing opener, an empty path and a process runner that throws. Each comes back as an
// unsuccessful result, and where a text is checked it tells the cause.
TEST(OpenContainingFolder, ReportsAMissingOpenerOrPathAsAFailedResult) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  FakeDesktop desktop;
  // The file exists in the first and last case, so the file manager has to refuse for the opener
  // to be reached.
  desktop.fileManagerAccepts = false;
  desktop.openerPath.clear();

  const ChildProcessResult noOpener = reveal(createFile(dir.path(), "a.txt"), desktop.services());
  EXPECT_FALSE(noOpener.started);
  EXPECT_FALSE(isOpenContainingFolderResultSuccessful(noOpener));
  EXPECT_EQ(noOpener.errorText, "xdg-open was not found on PATH");

  const ChildProcessResult noPath = reveal(QString(), desktop.services());
  EXPECT_FALSE(isOpenContainingFolderResultSuccessful(noPath));
  EXPECT_TRUE(desktop.runs.empty());

  RevealInFolderServices throwing = desktop.services();
  // Set after the services were taken, yet still seen, because findExecutable reads the member at
  // the time of the call.
  desktop.openerPath = "/usr/bin/xdg-open";
  throwing.runProcess = [](const ChildProcessRequest&) -> ChildProcessResult {
    throw std::runtime_error("fork failed");
  };
  // The text of the thrown exception becomes the errorText of the result.
  const ChildProcessResult thrown = reveal(dir.filePath("a.txt"), throwing);
  EXPECT_FALSE(isOpenContainingFolderResultSuccessful(thrown));
  EXPECT_EQ(thrown.errorText, "fork failed");
}

// A stand-in opener that writes each argument it got, NUL-terminated, to a file.
QString writeRecordingOpener(const QString& folder, const QString& outputPath) {
  const QString path = folder + "/xdg-open";
  QFile script(path);
  EXPECT_TRUE(script.open(QIODevice::WriteOnly));
  script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + outputPath.toUtf8() +
               "'\n");
  // Closing writes the buffered text out and releases the file; Linux refuses to execute a file
  // that is still open for writing.
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

// Uses the real process runner, so the names pass through an actual program start. Only the file
// manager and the search for the opener are replaced.
TEST(OpenContainingFolder, HandsAwkwardFoldersToTheOpenerIntactAsOneArgument) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString output = dir.filePath("args");
  const QString opener = writeRecordingOpener(dir.path(), output);
  for (const QString& name : kAwkwardNames) {
    // Removes the record of the previous name, so an opener that did not run cannot pass on old
    // output.
    QFile::remove(output);
    // The extra "files" level keeps the awkward folders apart from the script and its output.
    const QString folder = dir.filePath("files/" + name);
    RevealInFolderServices services = RevealInFolderServices::desktop();
    services.showItems = [](const QString&) { return false; };
    services.findExecutable = [&](const QString&) { return opener; };

    const ChildProcessResult result = reveal(createFile(folder, "x.bin"), services);

    ASSERT_TRUE(isOpenContainingFolderResultSuccessful(result)) << result.errorText.toStdString();
    QFile recorded(output);
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    // Exactly one terminator after the whole folder path means one argument. A path split at a
    // space would contain another NUL.
    EXPECT_EQ(QString::fromUtf8(recorded.readAll()), folder + QChar(u'\0')) << name.toStdString();
  }
}

// Answers ShowItems on the bus as a desktop's file manager would, and records every call.
class FakeFileManager final : public QDBusVirtualObject {
 public:
  struct Call {
    QString signature;
    QStringList uris;
    QString startupId;
  };

  QString introspect(const QString&) const override {
    return QStringLiteral(
        "<interface name=\"org.freedesktop.FileManager1\"><method name=\"ShowItems\">"
        "<arg type=\"as\" name=\"URIs\" direction=\"in\"/><arg type=\"s\" name=\"StartupId\" "
        "direction=\"in\"/></method></interface>");
  }

  // Returning false tells QtDBus that the message was not handled, and true that this object takes
  // care of the reply.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.interface() != "org.freedesktop.FileManager1" || message.member() != "ShowItems")
      return false;
    const QVariantList args = message.arguments();
    // Recorded before the choice of reply, so refused and unanswered calls are counted too.
    // value() gives an empty value for a missing argument instead of failing.
    calls.push_back({message.signature(), args.value(0).toStringList(), args.value(1).toString()});
    // With true and no reply the caller is left waiting until its own time limit.
    if (silent) return true;
    connection.send(refuse ? message.createErrorReply(QDBusError::Failed, "cannot show")
                           : message.createReply());
    return true;
  }

  bool refuse = false;
  bool silent = false;      // takes the call and never answers
  std::vector<Call> calls;  // only touched on the test's own thread
};

// The fake on a bus connection of its own, so the app's call really travels through the bus.
class SessionBusFileManager : public ::testing::Test {
 protected:
  static constexpr auto kConnectionName = "kestrin-test-file-manager";

  // Skips the test when there is no session bus or another program already owns the file manager's
  // name, since the calls could not reach the fake then.
  void SetUp() override {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus reachable";
    // A named connection is separate from the shared sessionBus() one, so it can be closed after
    // the test without affecting the app's side.
    _bus = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QString::fromLatin1(kConnectionName)));
    ASSERT_TRUE(_bus->isConnected());
    // The object is registered before the name, so a caller that finds the name also finds
    // something to answer it.
    ASSERT_TRUE(_bus->registerVirtualObject("/org/freedesktop/FileManager1", &fake));
    // Without queueing, a taken name is reported at once instead of being granted at some later
    // time.
    const auto owned = _bus->interface()->registerService("org.freedesktop.FileManager1",
                                                          QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    if (owned.value() != QDBusConnectionInterface::ServiceRegistered) {
      GTEST_SKIP() << "another file manager owns the name on this bus";
    }
    _registered = true;
  }

  // Also runs after a skipped SetUp, so the connection may be missing or the name not owned.
  void TearDown() override {
    if (!_bus) return;
    if (_registered) _bus->unregisterService("org.freedesktop.FileManager1");
    _bus->unregisterObject("/org/freedesktop/FileManager1");
    // The handle is released before the disconnect, because a connection stays open while
    // QDBusConnection objects still refer to it.
    _bus.reset();
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnectionName));
  }

  FakeFileManager fake;

 private:
  std::unique_ptr<QDBusConnection> _bus;
  bool _registered = false;
};

// The real showItems waits on the worker thread while awaitFinished runs the event loop here, and
// that loop is what lets the fake answer.
TEST_F(SessionBusFileManager, ReceivesShowItemsWithTheFileUri) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = createFile(dir.filePath("-new downloads"), "ünï \"x\".txt");
  FakeDesktop desktop;
  RevealInFolderServices services = desktop.services();
  // Only this function is the real one; the opener stays fake, so a fallback would be recorded and
  // start no program.
  services.showItems = RevealInFolderServices::desktop().showItems;

  const ChildProcessResult result = reveal(file, services);

  EXPECT_TRUE(isOpenContainingFolderResultSuccessful(result));
  ASSERT_EQ(fake.calls.size(), 1u);
  // "as" is the array of URIs and the last "s" the startup id, as the ShowItems method defines
  // them.
  EXPECT_EQ(fake.calls[0].signature, "ass");
  EXPECT_EQ(fake.calls[0].uris,
            QStringList{"file://" + dir.path() + "/-new%20downloads/%C3%BCn%C3%AF%20%22x%22.txt"});
  EXPECT_TRUE(desktop.runs.empty());
}

// An error reply must count as a refusal. The result is then that of the opener, which succeeds by
// default in the fake.
TEST_F(SessionBusFileManager, FallsBackToTheOpenerOnAnErrorReply) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  fake.refuse = true;
  FakeDesktop desktop;
  RevealInFolderServices services = desktop.services();
  services.showItems = RevealInFolderServices::desktop().showItems;

  const ChildProcessResult result = reveal(createFile(dir.path(), "a.txt"), services);

  EXPECT_EQ(fake.calls.size(), 1u);
  ASSERT_EQ(desktop.runs.size(), 1u);
  EXPECT_EQ(desktop.runs[0].arguments, QStringList{dir.path()});
  EXPECT_TRUE(isOpenContainingFolderResultSuccessful(result));
}

// A hanging file manager must not block the reveal for good. After 300 ms without a reply the call
// returns false, the same answer as a refusal.
TEST_F(SessionBusFileManager, GivesUpOnAFileManagerThatNeverAnswers) {
  fake.silent = true;
  // Has to run in the background: the fake takes its messages on this thread, which must stay free
  // to process events.
  auto asked = runInBackground(
      [] { return showItemsInFileManager("file:///tmp/a.txt", std::chrono::milliseconds(300)); });
  ASSERT_TRUE(awaitFinished(asked));
  EXPECT_FALSE(asked.result());
  // Shows that the request did arrive, so the false above comes from the missing reply, and that
  // it was not repeated.
  EXPECT_EQ(fake.calls.size(), 1u);
}

}  // namespace
}  // namespace kestrin
