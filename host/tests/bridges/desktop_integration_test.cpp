// The desktop entry and the browsers' manifests that the program writes for its user.
#include "desktop_integration.h"
#include "qt_wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <optional>
#include <string>
#include <vector>

using namespace kestrin::host;
using kestrin::host_testing::processUntil;

namespace {

// A file that can't be opened reads as empty, so a missing file and an empty one look alike here.
// Where the difference matters, the tests ask QFile::exists instead.
QByteArray contentsOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Parent folders are made first, because QFile creates a file but not the folders above it. A
// failed assertion leaves only this helper: the calling test is marked as failed but runs on.
void writeFile(const QString& path, const QByteArray& contents, bool executable = false) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(contents);
  // Closing flushes the buffered bytes, and Linux refuses to execute a file that is still open for
  // writing, so this has to come before a script is started.
  file.close();
  if (executable) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// One recorded request to run a program. The arguments stay a list, so a test can see where one
// ends and the next begins.
struct Call {
  QString program;
  QStringList arguments;
};

// The temporary folder stands in for the user's own folders, and the recording runner stands in
// for real child processes.
class DesktopIntegrationTest : public ::testing::Test {
 protected:
  // Builds a fresh value on each call, so a test can change its copy before install(). The
  // executable is a made-up path that matters here as the text of the Exec line.
  DesktopIntegration::Environment environment(const QString& executable = "/opt/kestrin/bin/kestrin") {
    DesktopIntegration::Environment e;
    e.executable = executable;
    e.applicationsFolder = home.filePath("applications");
    e.xdgMime = "/usr/bin/xdg-mime";
    // Captures the fixture, so an environment made here must not be used after the test that asked
    // for it.
    e.run = [this](const QString& program, const QStringList& arguments) {
      calls.push_back({program, arguments});
    };
    // Just the path is set. Tests that expect manifests must first write a file there.
    e.handoffHost = home.filePath("bin/kestrin-handoff-host");
    // Two folders, so a test can show that each browser gets its own manifest. Neither exists
    // beforehand: install() has to create them.
    e.chromiumManifestFolders = {home.filePath("chromium/NativeMessagingHosts"),
                                 home.filePath("google-chrome/NativeMessagingHosts")};
    e.firefoxManifestFolders = {home.filePath("mozilla/native-messaging-hosts")};
    e.chromiumExtensionIds = {"abcdefghijklmnopabcdefghijklmnop", "ponmlkjihgfedcbaponmlkjihgfedcba"};
    e.firefoxExtensionIds = {"kestrin@example.org"};
    return e;
  }
  QString entryPath() const { return home.filePath("applications/kestrin.desktop"); }

  QTemporaryDir home;
  std::vector<Call> calls;
};

// One call registers both schemes: the sub-command, the entry's file name, then the types. Magnet
// is absent although the entry's MimeType line lists it, so the program is offered for magnet
// links without becoming their default.
const QStringList kXdgMimeArguments = {"default", "kestrin.desktop", "x-scheme-handler/kestrin",
                                       "x-scheme-handler/pellmoor"};

struct EntryCase {
  const char* name;
  // No value means there is no file at all, which is not the same as a file with empty contents.
  std::optional<QByteArray> existing;
  // Covers both effects at once: a rewritten entry is also registered through xdg-mime, and a kept
  // one leads to no call.
  bool rewritten;
};

// Has a name of its own and no MimeType line, yet counts as ours because its Exec line is the one
// install() would write. It must be defined above the table, which copies it during static
// initialisation.
const QByteArray kOursEdited =
    "[Desktop Entry]\nType=Application\nName=My Kestrin\nExec=/opt/kestrin/bin/kestrin %u\n";

// The third case starts the right program but has --minimized before %u. It is still rewritten, so
// the whole Exec value has to match and not just the path.
const EntryCase kEntryCases[] = {
    {"Missing", std::nullopt, true},
    {"PointingElsewhere", "[Desktop Entry]\nType=Application\nName=Kestrin\nExec=/home/u/old/kestrin %u\n",
     true},
    {"ThisProgramUnderAnotherOption", "[Desktop Entry]\nExec=/opt/kestrin/bin/kestrin --minimized %u\n",
     true},
    {"AlreadyOurs", kOursEdited, false},
};

// Takes the parameter through WithParamInterface, since TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class DesktopEntry : public DesktopIntegrationTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(DesktopEntry, IsWrittenAndRegisteredOnlyWhenMissingOrPointingElsewhere) {
  if (GetParam().existing) writeFile(entryPath(), *GetParam().existing);

  DesktopIntegration(environment()).install();

  if (GetParam().rewritten) {
    EXPECT_EQ(contentsOf(entryPath()), DesktopIntegration::desktopEntry("/opt/kestrin/bin/kestrin").toUtf8());
    // Fatal on purpose: the next lines index calls[0], which must not be touched when nothing was
    // recorded.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].program, "/usr/bin/xdg-mime");
    EXPECT_EQ(calls[0].arguments, kXdgMimeArguments) << "the magnet default stays the user's";
  } else {
    // Compared byte for byte, so even a harmless reformatting of the user's edited entry would
    // fail.
    EXPECT_EQ(contentsOf(entryPath()), *GetParam().existing);
    EXPECT_TRUE(calls.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(DesktopIntegration, DesktopEntry, ::testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The line breaks in the searched text pin down whole lines, so an extra option or a fourth scheme
// would not slip through as a partial match.
TEST_F(DesktopIntegrationTest, TheEntryOpensTheThreeSchemesWithThisExecutable) {
  const QString entry = DesktopIntegration::desktopEntry("/opt/kestrin/bin/kestrin");
  EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
  EXPECT_TRUE(entry.contains("\nExec=/opt/kestrin/bin/kestrin %u\n"));
  EXPECT_TRUE(entry.contains(
      "\nMimeType=x-scheme-handler/kestrin;x-scheme-handler/pellmoor;x-scheme-handler/magnet;\n"));
}

// Two layers of escaping meet here. Inside quotes a dollar, quote or backslash gets a backslash,
// and the entry file's own string rule then doubles each backslash. So a$b is stored with two
// backslashes before the dollar, and one backslash in the path ends up as four. A percent sign is
// doubled because single ones start field codes such as %u, and that alone needs no quotes.
TEST(DesktopExecArgument, IsQuotedAndEscapedWhereTheEntryRulesAsk) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"/usr/bin/kestrin", "/usr/bin/kestrin"},
      {"/opt/My Apps/kestrin", "\"/opt/My Apps/kestrin\""},
      {"/opt/100%/kestrin", "/opt/100%%/kestrin"},
      {"/opt/a$b/kestrin", "\"/opt/a\\\\$b/kestrin\""},
      {"/opt/say \"hi\"/kestrin", "\"/opt/say \\\\\"hi\\\\\"/kestrin\""},
      {"/opt/back\\slash/kestrin", "\"/opt/back\\\\\\\\slash/kestrin\""},
  };
  for (const auto& [path, expected] : cases)
    EXPECT_EQ(DesktopIntegration::execArgument(path), expected) << path.toStdString();
}

// The second install() has to recognise the quoted form that the first one wrote. The recorded
// calls add up over both runs, so a count of one means the second registered nothing.
TEST_F(DesktopIntegrationTest, AnExecutableInAFolderWithSpacesIsRecognisedAsOursNextTime) {
  DesktopIntegration(environment("/opt/My Apps/kestrin")).install();
  EXPECT_TRUE(contentsOf(entryPath()).contains("\nExec=\"/opt/My Apps/kestrin\" %u\n"));
  DesktopIntegration(environment("/opt/My Apps/kestrin")).install();
  EXPECT_EQ(calls.size(), 1u);
}

TEST_F(DesktopIntegrationTest, WithoutXdgMimeTheEntryIsStillWritten) {
  DesktopIntegration::Environment e = environment();
  // An empty path means the tool is not installed. The entry must still be written, and the runner
  // must not be called with an empty program name.
  e.xdgMime.clear();
  DesktopIntegration(e).install();
  EXPECT_TRUE(QFile::exists(entryPath()));
  EXPECT_TRUE(calls.empty());
}

// The standard runner starts a fake xdg-mime that writes down its arguments.
TEST_F(DesktopIntegrationTest, RunsXdgMimeAsAChildProcessWithAnArgumentVector) {
  // The script writes one argument per line to a temporary name and then moves it into place. The
  // rename makes the record appear complete, so the wait below can't catch a half-written file.
  const QString record = home.filePath("xdg-mime-arguments.txt");
  const QString tool = home.filePath("tools/xdg-mime");
  writeFile(tool,
            QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && /bin/mv '%1.tmp' '%1'\n")
                .arg(record)
                .toUtf8(),
            true);
  DesktopIntegration::Environment e = environment();
  e.xdgMime = tool;
  // Swaps in the real runner alone. The folders still point into the temporary home, so the user's
  // own entry and defaults stay untouched.
  e.run = DesktopIntegration::standardEnvironment().run;

  DesktopIntegration(e).install();

  ASSERT_TRUE(processUntil([&] { return QFile::exists(record); }));
  // The script's printf ends each argument with a line break, hence the extra one after the join.
  EXPECT_EQ(QString::fromUtf8(contentsOf(record)), kXdgMimeArguments.join('\n') + '\n');
}

// A missing or broken manifest gives an empty object, whose values read as empty strings and
// arrays. Comparisons then fail with a readable message and nothing crashes.
QJsonObject manifestAt(const QString& path) { return QJsonDocument::fromJson(contentsOf(path)).object(); }

TEST_F(DesktopIntegrationTest, ManifestsNameTheHandoffHostAndTheAllowedExtensions) {
  // The host must be there before install(), or no manifest is written. The script is never
  // started; its path is what counts.
  writeFile(home.filePath("bin/kestrin-handoff-host"), "#!/bin/sh\n", true);
  DesktopIntegration(environment()).install();

  for (const char* folder : {"chromium/NativeMessagingHosts", "google-chrome/NativeMessagingHosts"}) {
    const QJsonObject manifest = manifestAt(home.filePath(QString(folder) + "/com.kestrin.app.handoff.json"));
    EXPECT_EQ(manifest.value("name").toString(), "com.kestrin.app.handoff") << folder;
    EXPECT_EQ(manifest.value("path").toString(), home.filePath("bin/kestrin-handoff-host"));
    EXPECT_EQ(manifest.value("type").toString(), "stdio");
    // Chromium wants full origins, with scheme and closing slash, where Firefox wants bare
    // extension ids under another key. Each manifest is also checked for not having the other
    // browser's key.
    EXPECT_EQ(manifest.value("allowed_origins").toArray(),
              QJsonArray({"chrome-extension://abcdefghijklmnopabcdefghijklmnop/",
                          "chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/"}));
    EXPECT_FALSE(manifest.contains("allowed_extensions"));
  }
  const QJsonObject firefox =
      manifestAt(home.filePath("mozilla/native-messaging-hosts/com.kestrin.app.handoff.json"));
  EXPECT_EQ(firefox.value("path").toString(), home.filePath("bin/kestrin-handoff-host"));
  EXPECT_EQ(firefox.value("allowed_extensions").toArray(), QJsonArray({"kestrin@example.org"}));
  EXPECT_FALSE(firefox.contains("allowed_origins"));
}

TEST_F(DesktopIntegrationTest, AManifestOfAnEarlierPlaceIsRewrittenAndNoneIsWrittenWithoutTheHost) {
  const QString firefox = home.filePath("mozilla/native-messaging-hosts/com.kestrin.app.handoff.json");
  DesktopIntegration(environment()).install();
  EXPECT_FALSE(QFile::exists(firefox)) << "no manifest may point at a host that is not there";

  // Has the right name but an old path, and no type or extension list: enough for install() to see
  // that it points to another place.
  writeFile(firefox, R"({"name": "com.kestrin.app.handoff", "path": "/old/kestrin-handoff-host"})");
  writeFile(home.filePath("bin/kestrin-handoff-host"), "#!/bin/sh\n", true);
  DesktopIntegration(environment()).install();
  EXPECT_EQ(manifestAt(firefox).value("path").toString(), home.filePath("bin/kestrin-handoff-host"));
}

TEST_F(DesktopIntegrationTest, AManifestKeepsTheExtensionsItListsAndIsLeftAloneWhileItsOwnFieldsHold) {
  writeFile(home.filePath("bin/kestrin-handoff-host"), "#!/bin/sh\n", true);
  const QString chromium = home.filePath("chromium/NativeMessagingHosts/com.kestrin.app.handoff.json");
  // Lists a single origin that is not among the configured ones, and has an odd line break. A byte
  // comparison therefore shows both an added origin and a mere reformatting.
  const QByteArray edited = R"({"name": "com.kestrin.app.handoff", "description": "Kestrin browser hand-off",
    "path": ")" + home.filePath("bin/kestrin-handoff-host").toUtf8() +
                            R"(", "type": "stdio", "allowed_origins": ["chrome-extension://mine/"]})";
  writeFile(chromium, edited);
  const QString firefox = home.filePath("mozilla/native-messaging-hosts/com.kestrin.app.handoff.json");
  writeFile(firefox, R"({"name": "com.kestrin.app.handoff", "path": "/old/kestrin-handoff-host",
    "type": "stdio", "allowed_extensions": ["mine@example.net", "kestrin@example.org"]})");

  DesktopIntegration(environment()).install();
  DesktopIntegration(environment()).install();

  EXPECT_EQ(contentsOf(chromium), edited) << "its own fields hold: not rewritten";
  const QJsonObject mended = manifestAt(firefox);
  EXPECT_EQ(mended.value("path").toString(), home.filePath("bin/kestrin-handoff-host"));
  EXPECT_EQ(mended.value("description").toString(), "Kestrin browser hand-off");
  EXPECT_EQ(mended.value("allowed_extensions").toArray(),
            QJsonArray({"mine@example.net", "kestrin@example.org"}));
  // An unreadable one is replaced as if missing.
  writeFile(chromium, "{not json");
  DesktopIntegration(environment()).install();
  // Broken text offers no list to keep, so the two configured extensions are all that remain and
  // the user's own origin is gone.
  EXPECT_EQ(manifestAt(chromium).value("allowed_origins").toArray().size(), 2);
}

}  // namespace
