/*
 * Runs the update script with bash on a temporary install tree and judges it by the files left
 * behind, its exit code and the text the fake program writes when started. SetUp() lays down a v1
 * tree, makeArchive() packs a v2 one, and the script gets the root, the archive and the id of a
 * process to wait for. Paths carry shell syntax throughout, and the working directory is the
 * temporary folder, so a command run from a name would leave a file that expectNoInjection()
 * finds. The last test takes the same path through LinuxUpdateService.
 */
#include "core/process/child_process.h"
#include "update/app_update_service.h"

#include "update_test_support.h"

#include <kestrin/testing/qt_await.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace kestrin {
namespace {

using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;
using testing_support::processUntil;

// A fake program: it writes its tree's version into a file beside bin/ when started.
QByteArray programText(const QByteArray& version) {
  // For root/bin/kestrin the target is root/launched. echo adds a newline, so a v2 program leaves
  // "v2\n".
  return "#!/bin/sh\necho " + version + " > \"$(dirname \"$0\")/../launched\"\n";
}

void writeFile(const QString& path, const QByteArray& bytes, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  f.write(bytes);
  // Closed before anything can start it: Linux refuses to execute a file that is still open for
  // writing.
  f.close();
  if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
}

// A missing file reads as empty, so a polling loop can call this before the file exists.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An install tree of a version: the program, a library file and the marker.
void makeTree(const QString& root, const QByteArray& version) {
  writeFile(root + "/bin/kestrin", programText(version), true);
  writeFile(root + "/lib/libkestrin_app.so", "library " + version);
  writeFile(root + "/" + kInstallMarkerPath, "marker");
}

ChildProcessResult run(const QString& program, const QStringList& arguments) {
  // The limit turns a script that waits forever into a failed test instead of a hung run.
  return runChildProcess({.program = program, .arguments = arguments, .timeout = std::chrono::seconds(60)});
}

class ApplyScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    update_testing::ensureApp();
    ASSERT_TRUE(dir.isValid());
    // Names a shell would expand: a space, a double quote and a command substitution.
    parent = dir.filePath(QStringLiteral("my apps \"q\" $(touch X)"));
    root = parent + QStringLiteral("/Kestrin $(touch Y)");
    makeTree(root, "v1");
    // The working directory belongs to the whole process, so it is kept for TearDown(), which
    // restores it before dir is removed.
    previousCwd = QDir::currentPath();
    QDir::setCurrent(dir.path());
  }
  void TearDown() override { QDir::setCurrent(previousCwd); }

  // A gzip tar of a v2 tree, at a path that holds the same kind of names; nested puts the tree
  // inside one top folder.
  QString makeArchive(bool nested = false, bool withProgram = true) {
    const QString tree = dir.filePath(QStringLiteral("src tree/") + (nested ? "Kestrin-1.0.4" : ""));
    makeTree(tree, "v2");
    // Leaves an archive that unpacks well but has only the library and the marker.
    if (!withProgram) QFile::remove(tree + "/bin/kestrin");
    const QString archive =
        dir.filePath(QStringLiteral("dl \"$(touch X)\"/Kestrin-1.0.4-linux-x86_64.tar.gz"));
    QDir().mkpath(QFileInfo(archive).absolutePath());
    // Packing "." from inside the folder gives relative entries such as ./bin/kestrin, free of the
    // temporary path.
    const auto tar = run("/usr/bin/tar", {"-czf", archive, "-C", dir.filePath("src tree"), "."});
    EXPECT_EQ(tar.exitCode, 0) << tar.standardError.toStdString();
    return archive;
  }

  // Leftovers of staging or of the moved-aside tree beside the root.
  QStringList hiddenBesideRoot() const {
    // The filter keeps names that contain a dot anywhere. The root's own name has none, so it
    // drops out and an empty list means nothing was left behind.
    return QDir(parent)
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
        .filter(QStringLiteral("."));
  }

  void expectNoInjection() const {
    // X comes from the parent folder and archive names, Y from the root's name. Both are looked
    // for in the working directory and beside the root.
    for (const QString& name : {QStringLiteral("X"), QStringLiteral("Y")}) {
      EXPECT_FALSE(QFile::exists(dir.filePath(name))) << name.toStdString();
      EXPECT_FALSE(QFile::exists(parent + "/" + name)) << name.toStdString();
    }
  }

  QTemporaryDir dir;
  QString parent;
  QString root;
  QString previousCwd;
};

TEST_F(ApplyScriptTest, WaitsForTheProcessSwapsTheTreeAndStartsTheNewProgram) {
  for (const bool nested : {false, true}) {
    // The first pass left v2 in place, so the old version is written again; otherwise the library
    // check below would pass without a swap.
    if (nested) makeTree(root, "v1");
    // A file from an earlier start would satisfy the wait for the new program.
    QFile::remove(root + "/launched");
    const QString archive = makeArchive(nested);
    QProcess sleeper;
    QElapsedTimer elapsed;
    // Started before the sleeper, so the measured time covers its whole 0.6 seconds.
    elapsed.start();
    sleeper.start("/bin/sleep", {"0.6"});
    ASSERT_TRUE(sleeper.waitForStarted());
    const auto result = run("/bin/bash", {update_testing::applyScriptPath(), root, archive,
                                          QString::number(sleeper.processId())});
    // The script goes on only once the process it waited for has ended.
    EXPECT_GE(elapsed.elapsed(), 600);
    sleeper.waitForFinished();
    ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_EQ(readFile(root + "/lib/libkestrin_app.so"), "library v2");
    ASSERT_TRUE(processUntil([&] { return QFile::exists(root + "/launched"); }));
    // The shell creates the file before echo writes to it, so existence alone does not mean the
    // text is there.
    ASSERT_TRUE(processUntil([&] { return readFile(root + "/launched") == "v2\n"; }));
    EXPECT_TRUE(hiddenBesideRoot().isEmpty()) << hiddenBesideRoot().join(", ").toStdString();
    expectNoInjection();
  }
}

TEST_F(ApplyScriptTest, ABadArchiveLeavesTheOldInstallWorking) {
  const QString broken = dir.filePath(QStringLiteral("broken $(touch X).tar.gz"));
  writeFile(broken, "this is not a gzip tar archive");
  const QString noProgram = makeArchive(false, false);
  for (const QString& archive : {broken, noProgram, dir.filePath("missing.tar.gz")}) {
    // The id is above the highest one Linux hands out, so there is no process to wait for.
    const auto result = run("/bin/bash", {update_testing::applyScriptPath(), root, archive, "999999999"});
    EXPECT_NE(result.exitCode, 0) << archive.toStdString();
    EXPECT_EQ(readFile(root + "/bin/kestrin"), programText("v1")) << archive.toStdString();
    EXPECT_EQ(readFile(root + "/lib/libkestrin_app.so"), "library v1");
    EXPECT_TRUE(hiddenBesideRoot().isEmpty()) << hiddenBesideRoot().join(", ").toStdString();
  }
  // Neither the new program nor the old one may be started after a failed update.
  EXPECT_FALSE(QFile::exists(root + "/launched"));
  expectNoInjection();
  // A process id that is not a number is refused before anything else.
  const auto result = run("/bin/bash", {update_testing::applyScriptPath(), root, noProgram, "1; touch X"});
  EXPECT_EQ(result.exitCode, 2);
  expectNoInjection();
}

TEST_F(ApplyScriptTest, ServiceStartsTheScriptDetachedForTheRunningTree) {
  const QString archive = makeArchive();
  QProcess sleeper;
  sleeper.start("/bin/sleep", {"0.3"});
  ASSERT_TRUE(sleeper.waitForStarted());
  ManualClock clock;
  JsonFilePreferencesStore preferences(dir.filePath("prefs.json"));
  // The sleeper's id stands in for the running app, and the executable path is what leads the
  // service to the install root.
  LinuxUpdateService service(
      {
          .baseUrl = {},
          .client = {},
          .preferences = preferences,
          .clock = clock,
          .updateRoot = dir.filePath("support/updates"),
      },
      {.executablePath = root + "/bin/kestrin",
       .scriptPath = update_testing::applyScriptPath(),
       .pid = sleeper.processId()});
  QFile file(archive);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  auto started = service.installAndRelaunch(archive, update_testing::sha256Of(file.readAll()));
  ASSERT_TRUE(awaitFinished(started));
  ASSERT_FALSE(failureOf(started)) << messageOf(failureOf(started));
  EXPECT_TRUE(QFile::exists(dir.filePath("support/updates/apply-update.sh")));
  // The finished future says only that the script was started; the swap comes after the sleeper
  // ends, so the result is polled for.
  ASSERT_TRUE(processUntil([&] { return readFile(root + "/launched") == "v2\n"; }));
  sleeper.waitForFinished();
  expectNoInjection();
}

}  // namespace
}  // namespace kestrin
