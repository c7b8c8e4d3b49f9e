// "pellmoor/safari_extension": "openPreferences" opens the user's browser on its extensions page.
#include "safari_extension_bridge.h"
#include "qt_wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace kestrin;
using namespace kestrin::host;
using host_testing::awaitFinished;
using host_testing::failsWith;
using host_testing::failureOf;
using host_testing::processUntil;

namespace {

// Checks how the bridge picks a browser, which page it opens there and what it replies when that
// fails. The table-driven cases replace lookup and start with lambdas, so no process runs and the
// start request is recorded instead. The process tests use the standard environment with PATH
// narrowed to a temporary folder, so the real lookup and start run against files the test wrote.
// Both go through one helper that calls the bridge over a messenger and turns the reply, value or
// error, into a plain struct.
struct Started {
  QString program;
  QStringList arguments;
};

// Answers the call and gives back what it replied.
struct Outcome {
  std::optional<channels::Value> result;
  std::string errorCode;
  std::string errorMessage;
};

// Messenger, bridge and channel live only for this one call, so lambdas in the environment may
// capture the caller's locals by reference. The messenger is declared first because the other two
// are built on its ends and must be destroyed before it.
Outcome openPreferences(SafariExtensionBridge::Environment environment) {
  channels::Messenger messenger;
  SafariExtensionBridge bridge(messenger.host(), std::move(environment));
  channels::MethodChannel app(messenger.app(), SafariExtensionBridge::kChannelName);
  QFuture<channels::Value> answer = app.invokeMethod("openPreferences");
  EXPECT_TRUE(awaitFinished(answer));
  Outcome outcome;
  // A future that ended with an exception rethrows it from result(), so a failed call leaves the
  // result empty and fills the two error fields instead.
  try {
    outcome.result = answer.result();
  } catch (const channels::ChannelError& e) {
    outcome.errorCode = e.code();
    outcome.errorMessage = e.message();
  }
  return outcome;
}

struct BrowserCase {
  const char* name;
  QString configured;
  std::vector<QString> onPath;  // names findExecutable knows
  QString expectedProgram;      // empty: nothing is started
  QString expectedPage;
  const char* errorPart;  // part of the open_failed message
};

// Several rows list the names in another order than the expected choice: ChromiumFirst has firefox
// first on the path and still expects chromium. The preference therefore has to come from the
// bridge and not from the order of the row.
const BrowserCase kBrowserCases[] = {
    {"ChromiumFirst",
     "",
     {"firefox", "google-chrome", "chromium"},
     "/usr/bin/chromium",
     "chrome://extensions",
     ""},
    {"ChromeBeforeFirefox",
     "",
     {"firefox", "google-chrome"},
     "/usr/bin/google-chrome",
     "chrome://extensions",
     ""},
    {"FirefoxLast", "", {"firefox"}, "/usr/bin/firefox", "about:addons", ""},
    {"TheUsersChoiceWins",
     "firefox-esr",
     {"chromium", "firefox-esr"},
     "/usr/bin/firefox-esr",
     "about:addons",
     ""},
    {"AChosenChromiumKin", "vivaldi", {"vivaldi", "firefox"}, "/usr/bin/vivaldi", "chrome://extensions", ""},
    {"AMissingChoiceIsNotReplaced",
     "opera",
     {"chromium"},
     "",
     "",
     "The browser \"opera\" set in extension_browser was not found."},
    {"NoBrowserAtAll",
     "",
     {},
     "",
     "",
     "No browser was found: none of chromium, google-chrome, firefox is on PATH."},
};

class OpenPreferences : public ::testing::TestWithParam<BrowserCase> {};

TEST_P(OpenPreferences, StartsTheBrowserOnItsExtensionsPageOrFailsWithOpenFailed) {
  const BrowserCase& c = GetParam();
  std::vector<Started> started;
  // The fake lookup answers "/usr/bin/" plus the name for a listed browser and a null string for
  // others. The fake start records its arguments and returns nullopt, meaning no error, which the
  // bridge must turn into a reply of true.
  const Outcome outcome = openPreferences({
      .configuredBrowser = [&] { return c.configured; },
      .findExecutable =
          [&](const QString& name) {
            return std::find(c.onPath.begin(), c.onPath.end(), name) != c.onPath.end() ? "/usr/bin/" + name
                                                                                       : QString();
          },
      .startDetached = [&](const QString& program, const QStringList& arguments) -> std::optional<QString> {
        started.push_back({program, arguments});
        return std::nullopt;
      },
  });

  // An empty expected program marks a failure row: nothing may have been started, not even a
  // fallback browser.
  if (c.expectedProgram.isEmpty()) {
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(outcome.errorCode, "open_failed");
    EXPECT_EQ(outcome.errorMessage, c.errorPart);
  } else {
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, c.expectedProgram);
    EXPECT_EQ(started[0].arguments, QStringList{c.expectedPage});
    EXPECT_EQ(outcome.result, channels::Value(true));
  }
}

INSTANTIATE_TEST_SUITE_P(SafariExtension, OpenPreferences, ::testing::ValuesIn(kBrowserCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A PATH that holds only what the test puts there, restored afterwards.
class PathOf {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be valid after the variable changes.
  explicit PathOf(const QString& folder) : _old(std::getenv("PATH") ? std::getenv("PATH") : "") {
    ::setenv("PATH", folder.toLocal8Bit().constData(), 1);
  }
  ~PathOf() { ::setenv("PATH", _old.c_str(), 1); }

 private:
  std::string _old;
};

// Keeps the real lookup and process start but reports no configured browser, so the preferences of
// whoever runs the tests cannot change the outcome.
SafariExtensionBridge::Environment standardWithoutPreferences() {
  SafariExtensionBridge::Environment environment = SafariExtensionBridge::standardEnvironment();
  environment.configuredBrowser = [] { return QString(); };
  return environment;
}

TEST(SafariExtensionProcess, StartsAFakeBrowserFoundOnPathWithTheExtensionsPage) {
  QTemporaryDir bin;
  const QString record = bin.filePath("arguments.txt");
  const QString browser = bin.filePath("firefox");
  {
    // The inner scope closes the file before the browser is started: this flushes the script, and
    // Linux refuses to execute a file that is still open for writing.
    QFile script(browser);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes one argument per line to a temporary name and then renames it, so the
    // record appears only when complete. mv needs its full path because PATH holds nothing but the
    // test's folder.
    script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.tmp' && /bin/mv '%1.tmp' '%1'\n")
                     .arg(record)
                     .toUtf8());
  }
  QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  PathOf path(bin.path());

  const Outcome outcome = openPreferences(standardWithoutPreferences());

  EXPECT_EQ(outcome.result, channels::Value(true)) << outcome.errorMessage;
  // The reply does not wait for the detached script to finish, so the record may appear only after
  // it.
  ASSERT_TRUE(processUntil([&] { return QFile::exists(record); }));
  QFile written(record);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll(), "about:addons\n");
}

TEST(SafariExtensionProcess, AnEmptyPathRepliesOpenFailed) {
  QTemporaryDir bin;
  PathOf path(bin.path());
  const Outcome outcome = openPreferences(standardWithoutPreferences());
  EXPECT_FALSE(outcome.result.has_value());
  EXPECT_EQ(outcome.errorCode, "open_failed");
}

TEST(SafariExtensionProcess, ABrowserThatCannotStartRepliesOpenFailedWithTheReason) {
  QTemporaryDir bin;
  const QString browser = bin.filePath("chromium");
  QFile file(browser);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The file is executable, so the lookup finds it, but the text has neither a #! line nor a
  // binary header and the kernel will not run it. This reaches the start failure rather than the
  // lookup failure.
  file.write("not a program\n");
  file.close();
  QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  PathOf path(bin.path());

  const Outcome outcome = openPreferences(standardWithoutPreferences());

  EXPECT_EQ(outcome.errorCode, "open_failed");
  // Only the start of the message is compared, as the reason after the colon comes from the
  // system.
  EXPECT_NE(outcome.errorMessage.find("Cannot start " + browser.toStdString() + ": "), std::string::npos)
      << outcome.errorMessage;
}

TEST(SafariExtension, OtherMethodsAreNotImplemented) {
  channels::Messenger messenger;
  SafariExtensionBridge bridge(messenger.host(), standardWithoutPreferences());
  channels::MethodChannel app(messenger.app(), SafariExtensionBridge::kChannelName);
  QFuture<channels::Value> answer = app.invokeMethod("openSettings");
  ASSERT_TRUE(awaitFinished(answer));
  EXPECT_TRUE(failsWith<channels::MissingPluginError>(answer));
}

}  // namespace
