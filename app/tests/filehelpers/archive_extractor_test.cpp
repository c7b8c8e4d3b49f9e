/*
 * Checks archive extraction in two ways. The fixture tests pack real archives with 7zz inside a
 * temporary folder, unpack them through extract() and wait for the future with awaitResult; the
 * tool failure test hands the extractor fake lookup and run functions and calls extractBlocking,
 * so no process starts there. Refusals and failures are expected as a result with a message, not
 * as an exception. The refusal tests look at the disk as well as the message, because a correct
 * message would not show that nothing was written.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/process/child_process.h"
#include "download/application/release_tool_resolver.h"
#include "download/data/archive_extractor.h"
#include "future_wait.h"

namespace kestrin {
namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
  // QFile::open does not create missing folders, so the parents have to exist before a nested path
  // such as "nested/deep/data.bin" can be opened.
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A file that cannot be opened reads as empty bytes, so a missing output shows up as a failed
// comparison against the non-empty content the tests expect.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Builds an archive with the real 7zz, run from workDir so entry names are relative to it.
void sevenZipAdd(const QString& workDir, const QStringList& arguments) {
  ChildProcessRequest request;
  request.program = ReleaseToolResolver::findSevenZip();
  request.arguments = QStringList{QStringLiteral("a")} + arguments;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  request.environment = env;
  // The request names no working directory, so the child takes over that of this process. The
  // current directory is shared by the whole process, which is why it is put back right after the
  // run and before the assertion: a failing 7zz would otherwise return from here with the
  // directory still changed.
  const QString previous = QDir::currentPath();
  QDir::setCurrent(workDir);
  const ChildProcessResult result = runChildProcess(request);
  QDir::setCurrent(previous);
  ASSERT_EQ(result.exitCode, 0) << result.standardError.toStdString();
}

// Googletest builds a new fixture object per test, so the tests share no files. The QTemporaryDir
// removes the folder with its archives and outputs when the fixture is destroyed.
class ArchiveExtractorWith7zz : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    _src = _dir.filePath(QStringLiteral("src"));
    writeFile(_src + QStringLiteral("/hello.txt"), "hello world\n");
    writeFile(_src + QStringLiteral("/nested/deep/data.bin"), QByteArray(70000, '\x5a'));
  }
  // Builds a path under the temporary folder without creating anything there.
  QString path(const char* name) const { return _dir.filePath(QString::fromUtf8(name)); }

  QTemporaryDir _dir;
  QString _src;
};

TEST_F(ArchiveExtractorWith7zz, Extracts7zAndZipArchivesWithTheirFolders) {
  for (const char* name : {"bundle.7z", "bundle.zip"}) {
    const QString archive = path(name);
    sevenZipAdd(_src, {archive, QStringLiteral("hello.txt"), QStringLiteral("nested")});
    // A separate output folder per format keeps the files of the 7z round from satisfying the
    // checks of the zip round.
    const QString out = path("out-") + QString::fromUtf8(name);
    const ArchiveExtractResult result =
        kestrin::testing::awaitResult(ArchiveExtractor().extract(archive, out));
    EXPECT_TRUE(result.success) << result.message.toStdString();
    // A successful result carries no message, even if the tool printed something.
    EXPECT_EQ(result.message, QString());
    EXPECT_EQ(readFile(out + QStringLiteral("/hello.txt")), QByteArray("hello world\n"));
    EXPECT_EQ(readFile(out + QStringLiteral("/nested/deep/data.bin")), QByteArray(70000, '\x5a'));
  }
}

TEST_F(ArchiveExtractorWith7zz, EncryptedArchivesFailAtOnceWithoutWritingFiles) {
  // With "-mhe=on" the 7z headers are encrypted too, so not even the file names can be listed
  // without the password. The zip below encrypts the contents but leaves its names readable. Both
  // have to end in the same message, so the extractor must recognise encryption from two different
  // kinds of tool output.
  const QString headersHidden = path("secret.7z");
  sevenZipAdd(_src, {QStringLiteral("-pswordfish"), QStringLiteral("-mhe=on"), headersHidden,
                     QStringLiteral("hello.txt")});
  const QString entriesOnly = path("secret.zip");
  sevenZipAdd(_src, {QStringLiteral("-pswordfish"), entriesOnly, QStringLiteral("hello.txt")});
  for (const QString& archive : {headersHidden, entriesOnly}) {
    const QString out = archive + QStringLiteral(".out");
    const ArchiveExtractResult result =
        kestrin::testing::awaitResult(ArchiveExtractor().extract(archive, out));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.message, QString::fromUtf8(kEncryptedArchiveMessage)) << archive.toStdString();
    // This holds both when the output folder was not created and when it exists without entries.
    EXPECT_TRUE(QDir(out).isEmpty()) << "nothing may be written for an encrypted archive";
  }
}

TEST_F(ArchiveExtractorWith7zz, RefusesEntriesThatLeaveTheDestination) {
  // "-spf" stores each path as given: one climbing out with "../", one absolute.
  const QString inner = _dir.filePath(QStringLiteral("src/inner"));
  // The archive is packed from src/inner so that "../hello.txt" names a real file, src/hello.txt,
  // and 7zz has something to store under the climbing name.
  QDir().mkpath(inner);
  const QString absolute = _src + QStringLiteral("/hello.txt");
  struct Case {
    const char* archive;
    QString entry;
  } cases[] = {{"climb.zip", QStringLiteral("../hello.txt")}, {"rooted.7z", absolute}};
  for (const auto& c : cases) {
    const QString archive = path(c.archive);
    sevenZipAdd(inner, {QStringLiteral("-spf"), archive, c.entry});
    // The destination sits one level down on purpose: unpacking "../hello.txt" into box/dest would
    // land at box/hello.txt, the path checked below. Both cases can share the folder because
    // neither may leave anything in it.
    const QString out = path("box/dest");
    const ArchiveExtractResult result =
        kestrin::testing::awaitResult(ArchiveExtractor().extract(archive, out));
    EXPECT_FALSE(result.success);
    // The message ends with the entry exactly as stored, so the user can see which one was
    // refused.
    EXPECT_EQ(result.message, QString::fromUtf8(kUnsafeArchiveEntryMessage) + c.entry);
    EXPECT_FALSE(QFile::exists(path("box/hello.txt")));
    EXPECT_TRUE(QDir(out).isEmpty()) << c.archive;
  }

  // A link whose target leads out of the folder is refused as well.
  const QString links = _dir.filePath(QStringLiteral("links"));
  QDir().mkpath(links);
  ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), links + QStringLiteral("/escape")));
  const QString archive = path("links.tar");
  // "-snl" stores the link itself; without it 7zz would follow the link and pack what it points
  // to.
  sevenZipAdd(links, {QStringLiteral("-snl"), archive, QStringLiteral("escape")});
  const QString out = path("links-out");
  const ArchiveExtractResult result = kestrin::testing::awaitResult(ArchiveExtractor().extract(archive, out));
  EXPECT_FALSE(result.success);
  // For a link the message shows its name and its target, since the name "escape" alone looks
  // harmless.
  EXPECT_EQ(result.message, QString::fromUtf8(kUnsafeArchiveEntryMessage) + QStringLiteral("escape -> /etc"));
  EXPECT_TRUE(QDir(out).isEmpty());
}

TEST_F(ArchiveExtractorWith7zz, ALinkFollowedByAFileThroughItWritesNothingOutside) {
  // A zip lists its links only as attributes, so the write through the link must be stopped
  // at extraction: the link first, then a file under the link's name.
  const QString outside = path("outside");
  QDir().mkpath(outside);
  struct Case {
    const char* name;
    // The climbing target is resolved from the folder that holds the extracted link. From
    // pair-out/climbing, "../../outside" goes up past pair-out to the temporary folder and reaches
    // the same "outside" as the absolute case. Changing the depth of the output folder would break
    // this.
    QString target;
  } cases[] = {{"absolute", outside}, {"climbing", QStringLiteral("../../outside")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two source folders are needed because "evil" is a link in one and a real folder in the
    // other, and one folder cannot hold both under the same name.
    const QString linkDir = path("link-") + QString::fromUtf8(c.name);
    const QString fileDir = path("file-") + QString::fromUtf8(c.name);
    QDir().mkpath(linkDir);
    ASSERT_TRUE(QFile::link(c.target, linkDir + QStringLiteral("/evil")));
    writeFile(fileDir + QStringLiteral("/evil/pwned.txt"), "pwned");
    const QString archive = path("pair-") + QString::fromUtf8(c.name) + QStringLiteral(".zip");
    sevenZipAdd(linkDir, {QStringLiteral("-snl"), archive, QStringLiteral("evil")});
    // A second "a" on an existing archive adds to it, so this run must come after the one that
    // stored the link.
    sevenZipAdd(fileDir, {archive, QStringLiteral("evil/pwned.txt")});
    const QString out = path("pair-out/") + QString::fromUtf8(c.name);
    const ArchiveExtractResult result =
        kestrin::testing::awaitResult(ArchiveExtractor().extract(archive, out));
    EXPECT_FALSE(result.success);
    // The wording is left open here; what matters is that the failure is explained at all and that
    // "outside" stays empty.
    EXPECT_FALSE(result.message.isEmpty());
    EXPECT_TRUE(QDir(outside).isEmpty()) << "a file was written through the link";
  }
}

TEST(ArchiveExtractor, ReportsToolFailuresAndLookupErrorsAsResults) {
  QTemporaryDir dir;
  QStringList extractArguments;
  // The fake answers code 2 to whatever call it gets and records the arguments of the "x" call.
  // That the call is recorded at all shows that a listing with code 2 does not end the attempt.
  // The error text is just whitespace, so after trimming nothing is left and the message falls
  // back to the exit code.
  const ArchiveExtractor blankError([] { return QStringLiteral("/opt/fake/7zz"); },
                                    [&](const QString&, const QStringList& args) {
                                      if (args.first() == QLatin1String("x")) extractArguments = args;
                                      return ArchiveToolRun{2, QString(), QStringLiteral(" \n\t\n")};
                                    });
  const QString dest = dir.filePath(QStringLiteral("a/b/c"));
  ArchiveExtractResult result = blankError.extractBlocking(QStringLiteral("/tmp/x.7z"), dest);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, QStringLiteral("Extraction failed (code 2)"));
  // None of a, b and c existed before, and the fake runner writes nothing, so the extractor itself
  // creates the destination with its parents, even when the run then fails.
  EXPECT_TRUE(QDir(dest).exists());
  // "-o" takes its folder without a space, "-y" answers prompts so the tool does not wait for
  // input, and "--" ends the switches, so an archive name that starts with a dash is still read as
  // a name.
  EXPECT_EQ(extractArguments,
            (QStringList{QStringLiteral("x"), QStringLiteral("-o") + dest, QStringLiteral("-y"),
                         QStringLiteral("--"), QStringLiteral("/tmp/x.7z")}));

  // Here the listing succeeds and the extraction fails with real text, which is used as the
  // message once the surrounding spaces and newline are trimmed.
  const ArchiveExtractor withMessage(
      [] { return QStringLiteral("/opt/fake/7zz"); },
      [](const QString&, const QStringList& args) {
        if (args.first() == QLatin1String("l")) return ArchiveToolRun{0, {}, {}};
        return ArchiveToolRun{2, QString(), QStringLiteral("  ERROR: Data Error\n")};
      });
  EXPECT_EQ(withMessage.extractBlocking(QStringLiteral("/tmp/x.7z"), dest).message,
            QStringLiteral("ERROR: Data Error"));

  // The runner would report success, so the failure can come only from the lookup. Its exception
  // must be turned into a result that carries the exception's message.
  const ArchiveExtractor missingTool(
      []() -> QString { throw ReleaseToolNotFoundException(kArchiveToolsMissingMessage); },
      [](const QString&, const QStringList&) {
        return ArchiveToolRun{0, {}, {}};
      });
  result = missingTool.extractBlocking(QStringLiteral("/tmp/x.7z"), dest);
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, QString::fromUtf8(kArchiveToolsMissingMessage));
}

// The ending is compared without regard to case and must be the last one: "a.part1.rar" passes,
// while "a.zip.part", an unfinished download, does not.
TEST(IsExtractableArchive, MatchesTheThreeEndingsOnly) {
  EXPECT_TRUE(isExtractableArchive(QStringLiteral("FILES.ZIP")));
  EXPECT_TRUE(isExtractableArchive(QStringLiteral("a.7z")));
  EXPECT_TRUE(isExtractableArchive(QStringLiteral("a.part1.rar")));
  EXPECT_FALSE(isExtractableArchive(QStringLiteral("a.tar.gz")));
  EXPECT_FALSE(isExtractableArchive(QStringLiteral("a.zip.part")));
}

}  // namespace
}  // namespace kestrin
