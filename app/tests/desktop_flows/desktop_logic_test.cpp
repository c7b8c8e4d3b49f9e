/*
 * Exercises the logic behind the desktop dialogs without opening one: the end of a download queue,
 * power actions, the close summary, flags kept in preferences and the links passed to an opener.
 * Queue tests push whole download lists through a listener into a finish check, whose runner asks
 * a recorded countdown and, on a yes, runs a power action. Power actions start real shell scripts
 * from a temporary folder, so exit codes and arguments are observed, not assumed. The preferences
 * tests open the same file with a second store to play the next start of the app.
 */
#include "app/desktop/after_downloads_runner.h"
#include "app/desktop/close_app_flow.h"
#include "app/desktop/extension_connection_controller.h"
#include "app/desktop/external_link.h"
#include "app/desktop/system_power_actions.h"
#include "app/desktop/welcome_onboarding.h"
#include "app/shell/download_list_listener.h"
#include "core/preferences_store.h"
#include "settings/screen/settings_screen_services.h"
#include "shell_api/window_control_service.h"

#include "desktop_support.h"

#include "../forge/qt_await.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPromise>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

using namespace kestrin;
using namespace kestrin::desktop_testing;
using testing_support::awaitFinished;
using S = DownloadStatus;

namespace {

// The future is already finished when it is returned, so the runner has its answer without a
// dialog. The finish call must come before the promise goes out of scope, because a QPromise
// destroyed unfinished cancels its future.
QFuture<bool> answeredWith(bool value) {
  QPromise<bool> promise;
  promise.start();
  promise.addResult(value);
  promise.finish();
  return promise.future();
}

// A tool in a temporary folder that ends with the given exit code and notes that it ran.
QString fakeTool(const QTemporaryDir& dir, const QString& name, int exitCode) {
  const QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  // The script writes its arguments to a file beside itself before it exits, so a tool that
  // refuses with exit 1 still leaves proof that it was started.
  file.write(
      QStringLiteral("#!/bin/sh\necho \"$@\" > '%1.args'\nexit %2\n").arg(path).arg(exitCode).toUtf8());
  file.close();
  // A newly written file has no execute permission, and without it the script could not be started
  // at all, which would look like a missing tool instead of the wanted exit code.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

QString argsOf(const QString& tool) {
  QFile file(tool + ".args");
  // A tool that was not started has no record, so the result is empty, the same as for a tool
  // started without arguments. Trimming below drops the newline that echo adds.
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).trimmed();
}

// The queue-end trigger over a list the test replaces, with the real runner whose countdown
// records its labels and answers as told.
struct QueueEndRig {
  // With the default answer the countdown is cancelled, so a test sees which question was asked
  // while no power action is run.
  explicit QueueEndRig(AfterDownloadsAction action, bool countdownAnswer = false)
      : action(action),
        answer(countdownAnswer),
        runner({
            .countdown =
                [this](const QString& label) {
                  labels << label;
                  return answeredWith(answer);
                },
            .makePowerActions = [] { return std::make_unique<SystemPowerActions>(nullptr, PowerTools{}); },
            .notifyError = [this](const QString& message) { errors << message; },
            .l10n = [] { return AppL10n(L10nLanguage::en); },
        }),
        check([this] { return this->action; }, runner),
        listener(list, clock,
                 DownloadListFeeds{.afterDownloads = [this](const auto& previous, const auto& next) {
                   check.onDownloadsChanged(previous, next);
                 }}) {}

  // The lists are set back to back and the event loop turns only after the last one, so each case
  // is a sequence of transitions. The first transition starts from the empty list.
  void walk(const std::vector<std::vector<DownloadItem>>& lists) {
    for (const auto& next : lists) list.set(next);
    settle();
  }

  // Declaration order matters here: members are built from top to bottom, and the check takes the
  // runner while the listener takes the list and the clock. On destruction the listener goes
  // first, before the check that its callback calls. The lambdas hold the address of the rig, so
  // it must stay where it was built.
  AfterDownloadsAction action;
  bool answer;
  QStringList labels;
  QStringList errors;
  ManualClock clock;
  TestDownloadList list;
  DesktopAfterDownloadsRunner runner;
  AfterDownloadsCheck check;
  DownloadListListener listener;
};

}  // namespace

TEST(QueueEnd, AsksOnceForEachQueueThatFinishesWithACompletedDownload) {
  const auto a = [](S s) { return download("a", s); };
  const auto b = [](S s) { return download("b", s); };
  struct Case {
    const char* name;
    AfterDownloadsAction action;
    std::vector<std::vector<DownloadItem>> lists;
    QStringList labels;
  };
  // A question needs both an end to the running work and a completed download. Failed plus
  // cancelled has no completion, and a paused download is not finished even beside a completed
  // one. In the last case the first completion asks once, the queued download reopens the queue,
  // and its completion asks again, giving two labels. Adding a failed item to a list that had
  // already finished gives no second label.
  const std::vector<Case> cases = {
      {"action none", AfterDownloadsAction::none, {{a(S::downloading)}, {a(S::completed)}}, {}},
      {"the last download completes",
       AfterDownloadsAction::sleep,
       {{a(S::downloading)}, {a(S::completed)}},
       {"Sleep computer"}},
      {"quit is named",
       AfterDownloadsAction::quitApp,
       {{a(S::downloading)}, {a(S::completed)}},
       {"Quit Kestrin"}},
      {"shut down is named",
       AfterDownloadsAction::shutdown,
       {{a(S::merging)}, {a(S::completed)}},
       {"Shut down computer"}},
      {"only failed and cancelled",
       AfterDownloadsAction::sleep,
       {{a(S::downloading), b(S::downloading)}, {a(S::failed), b(S::cancelled)}},
       {}},
      {"pausing the last download",
       AfterDownloadsAction::sleep,
       {{a(S::downloading), b(S::completed)},
        {a(S::pausing), b(S::completed)},
        {a(S::paused), b(S::completed)}},
       {}},
      {"one of two still runs",
       AfterDownloadsAction::sleep,
       {{a(S::downloading), b(S::downloading)}, {a(S::completed), b(S::downloading)}},
       {}},
      {"a later change of the finished list",
       AfterDownloadsAction::sleep,
       {{a(S::downloading)}, {a(S::completed)}, {a(S::completed), b(S::failed)}},
       {"Sleep computer"}},
      {"cancelled, then new work finishes",
       AfterDownloadsAction::sleep,
       {{a(S::downloading)},
        {a(S::completed)},
        {a(S::completed), b(S::queued)},
        {a(S::completed), b(S::completed)}},
       {"Sleep computer", "Sleep computer"}},
  };
  for (const auto& c : cases) {
    QueueEndRig rig(c.action);
    rig.walk(c.lists);
    EXPECT_EQ(rig.labels, c.labels) << c.name;
    EXPECT_EQ(rig.errors, QStringList()) << c.name << ": a cancelled countdown runs nothing";
  }
}

TEST(PowerActions, CountOnlyAToolThatEndedWithExitCodeZero) {
  QTemporaryDir dir;
  const QString ok = fakeTool(dir, "ok-tool", 0);
  const QString refused = fakeTool(dir, "refusing-tool", 1);
  const QString missing = dir.filePath("no-such-tool");
  struct Case {
    const char* name;
    AfterDownloadsAction action;
    PowerTools tools;
    bool done;
    QString ranTool;
    QString args;
  };
  // Each row names the tool expected to run and the argument it should get. An empty tool name
  // means that none can have run: the path does not exist, the bare name is not found, or the
  // action is none. These must report false just like exit 1, rather than fail or hang.
  const std::vector<Case> cases = {
      {"sleep, exit 0", AfterDownloadsAction::sleep, {.sleepProgram = ok}, true, ok, "suspend"},
      {"sleep, exit 1", AfterDownloadsAction::sleep, {.sleepProgram = refused}, false, refused, "suspend"},
      {"sleep, missing tool", AfterDownloadsAction::sleep, {.sleepProgram = missing}, false, {}, {}},
      {"shut down, exit 0", AfterDownloadsAction::shutdown, {.shutdownProgram = ok}, true, ok, "poweroff"},
      {"shut down, exit 1",
       AfterDownloadsAction::shutdown,
       {.shutdownProgram = refused},
       false,
       refused,
       "poweroff"},
      {"shut down, a bare name not on PATH",
       AfterDownloadsAction::shutdown,
       {.shutdownProgram = "kestrin-no-such-power-tool"},
       false,
       {},
       {}},
      {"none", AfterDownloadsAction::none, {}, false, {}, {}},
  };
  for (const auto& c : cases) {
    // Both tools are reused by several rows, so an old record would let a row pass although its
    // tool did not run.
    QFile::remove(ok + ".args");
    QFile::remove(refused + ".args");
    SystemPowerActions actions(nullptr, c.tools);
    auto ran = actions.run(c.action);
    ASSERT_TRUE(awaitFinished(ran)) << c.name;
    EXPECT_EQ(ran.result(), c.done) << c.name;
    if (!c.ranTool.isEmpty()) EXPECT_EQ(argsOf(c.ranTool), c.args) << c.name;
  }
}

TEST(PowerActions, QuitGoesThroughTheHost) {
  channels::Messenger messenger;
  RecordingWindowHost host(messenger);
  WindowControlService window(messenger.app());
  // The first argument is the way to quit, and no power tool is involved. The call goes from the
  // action through the window service and the messenger to the recording host, whose success reply
  // makes the result true.
  SystemPowerActions actions([&window] { return window.exitApp(); });
  auto ran = actions.run(AfterDownloadsAction::quitApp);
  ASSERT_TRUE(awaitFinished(ran));
  EXPECT_TRUE(ran.result());
  EXPECT_EQ(host.methods(), QStringList{"exitApp"});
}

TEST(QueueEnd, ARefusedPowerActionShowsTheFailureNotice) {
  QTemporaryDir dir;
  struct Case {
    int exitCode;
    QStringList errors;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {"Could not run the action."}}}) {
    // Each exit code gets its own script, so the argument record read below belongs to this round.
    const QString tool = fakeTool(dir, QStringLiteral("suspend-%1").arg(c.exitCode), c.exitCode);
    QStringList errors;
    DesktopAfterDownloadsRunner runner({
        .countdown = [](const QString&) { return answeredWith(true); },
        .makePowerActions =
            [&] { return std::make_unique<SystemPowerActions>(nullptr, PowerTools{.sleepProgram = tool}); },
        .notifyError = [&errors](const QString& message) { errors << message; },
        .l10n = [] { return AppL10n(L10nLanguage::en); },
    });
    auto ran = runner.run(AfterDownloadsAction::sleep);
    ASSERT_TRUE(awaitFinished(ran)) << "exit " << c.exitCode;
    // Checked for both exit codes: the tool did run, so the notice for exit 1 comes from the
    // refusal and not from a tool that failed to start.
    EXPECT_EQ(argsOf(tool), "suspend");
    EXPECT_EQ(errors, c.errors) << "exit " << c.exitCode;
  }
}

TEST(CloseAppSummary, CountsTransfersAndSumsTheSpeedOfThoseDownloading) {
  const AppL10n en(L10nLanguage::en);
  struct Case {
    const char* name;
    std::vector<DownloadItem> list;
    CloseAppSummary summary;
    QString strip;
  };
  // The summary holds the number of transfers and then their speed. Three downloads at 512, 1000
  // and 24 bytes per second give 1536, shown as 1.5 KB/s since a KB is 1024 bytes here. Merging
  // and pausing items count as transfers, but their speeds of 700 and 90 are left out, so the last
  // row has two transfers at 2048.
  const std::vector<Case> cases = {
      {"nothing", {}, {0, 0}, "No active download sessions"},
      {"three downloading",
       {download("a", S::downloading, 512), download("b", S::downloading, 1000),
        download("c", S::downloading, 24)},
       {3, 1536},
       "3 active downloads · 1.5 KB/s"},
      {"one merging",
       {download("a", S::merging, 700), download("b", S::completed)},
       {1, 0},
       "1 active download · 0 B/s"},
      {"pausing counts, queued and paused do not",
       {download("a", S::pausing, 90), download("b", S::queued), download("c", S::paused),
        download("d", S::downloading, 2048)},
       {2, 2048},
       "2 active downloads · 2.0 KB/s"},
  };
  for (const auto& c : cases) {
    const CloseAppSummary summary = closeAppSummary(c.list);
    EXPECT_EQ(summary, c.summary) << c.name;
    EXPECT_EQ(closeAppStatusText(en, summary), c.strip) << c.name;
  }
}

TEST(WelcomeOnboarding, ShowsOnTheFirstStartOnlyAndStoresTheFlagFirst) {
  QTemporaryDir dir;
  const QString file = dir.filePath("preferences.json");
  {
    JsonFilePreferencesStore preferences(file);
    // Read inside the callback, this tells what was stored at the moment the dialog would open. It
    // stays empty if the callback does not run, which also fails the comparison with true.
    std::optional<bool> storedWhenShown;
    EXPECT_TRUE(maybeShowWelcomeOnboarding(
        preferences, [&] { storedWhenShown = preferences.getBool("has_shown_welcome_onboarding"); }));
    EXPECT_EQ(storedWhenShown, true) << "written before the dialog opens";
    int shown = 0;
    EXPECT_FALSE(maybeShowWelcomeOnboarding(preferences, [&] { ++shown; }));
    EXPECT_EQ(shown, 0);
  }
  // A second store on the same file has no memory of the first, so the flag must come from disk.
  JsonFilePreferencesStore nextStart(file);
  int shown = 0;
  EXPECT_FALSE(maybeShowWelcomeOnboarding(nextStart, [&] { ++shown; }));
  EXPECT_EQ(shown, 0) << "the next start reads the stored flag";
}

TEST(ExtensionConnection, RemembersTheFirstConnectionAcrossStarts) {
  QTemporaryDir dir;
  const QString file = dir.filePath("preferences.json");
  {
    JsonFilePreferencesStore preferences(file);
    ExtensionConnectionController controller(preferences);
    EXPECT_FALSE(controller.state());
    int changes = 0;
    auto sub = controller.listen([&](bool) { ++changes; });
    controller.markConnected();
    // Marking a second time is harmless: listeners hear about the change from false to true, and
    // the repeated call adds no notification, so the count stays at 1.
    controller.markConnected();
    EXPECT_TRUE(controller.state());
    EXPECT_EQ(changes, 1);
  }
  JsonFilePreferencesStore nextStart(file);
  EXPECT_EQ(nextStart.getBool("extension_ever_connected"), true);
  EXPECT_TRUE(ExtensionConnectionController(nextStart).state());
}

TEST(ExternalLink, HandsOnlyAbsoluteWebAddressesToTheOpener) {
  class RecordingOpener final : public ExternalUrlOpener {
   public:
    void open(const QString& url) override { opened << url; }
    QStringList opened;
  };
  struct Case {
    QString url;
    bool opened;
  };
  // An address needs an http or https scheme, in either letter case, and a host. A bare host name,
  // a scheme with nothing after it and a leading space are refused; the text is not trimmed or
  // completed first.
  const std::vector<Case> cases = {
      {"https://kestrin.app/ext/chrome", true},
      {"http://example.test/a?b=c", true},
      {"HTTPS://EXAMPLE.TEST/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/usr/bin/xterm", false},
      {"--help", false},
      {"example.test/page", false},
      {"https://", false},
      {" https://example.test/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    RecordingOpener opener;
    EXPECT_EQ(openExternalUrlDesktop(c.url, opener), c.opened) << c.url.toStdString();
    // The return value and the opener must agree: an accepted address arrives once and unchanged,
    // with capitals kept, and a refused one does not reach the opener.
    EXPECT_EQ(opener.opened, c.opened ? QStringList{c.url} : QStringList{}) << c.url.toStdString();
  }
}
