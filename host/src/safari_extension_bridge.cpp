/*
 * Answers one channel method by starting a browser on its extensions page. openPreferences takes
 * the configured program or else the first one found from a fixed list, derives the page from the
 * program's file name and starts it; a failure on the way goes back as an open_failed error.
 * Preferences, program lookup and process start are reached through the Environment functions,
 * which can be replaced at construction.
 */
#include "safari_extension_bridge.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <utility>

namespace kestrin::host {

namespace {

const QStringList kBrowsersInOrder = {QStringLiteral("chromium"), QStringLiteral("google-chrome"),
                                      QStringLiteral("firefox")};

const QStringList kFirefoxFamily = {QStringLiteral("firefox"), QStringLiteral("firefox-esr"),
                                    QStringLiteral("librewolf"), QStringLiteral("iceweasel"),
                                    QStringLiteral("waterfox")};

QString browserFromPreferences() {
  const QString file =
      QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath("preferences.json");
  QFile preferences(file);
  if (!preferences.open(QIODevice::ReadOnly)) return {};
  // A file that is not valid JSON gives an empty object here, so it ends like a missing key: an
  // empty string, meaning no choice.
  const QJsonValue value = QJsonDocument::fromJson(preferences.readAll())
                               .object()
                               .value(QLatin1String(SafariExtensionBridge::kBrowserPreferenceKey));
  return value.isString() ? value.toString().trimmed() : QString();
}

QString findOnPath(const QString& program) {
  // An absolute path is checked where it stands and never searched for; it must be an executable
  // file, so a directory gives an empty result.
  if (QFileInfo(program).isAbsolute()) {
    const QFileInfo file(program);
    return file.isFile() && file.isExecutable() ? program : QString();
  }
  return QStandardPaths::findExecutable(program);
}

std::optional<QString> startDetachedProcess(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  // The browser outlives this call and should neither read the host's input nor write into its
  // output.
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  if (process.startDetached()) return std::nullopt;
  return process.errorString();
}

}  // namespace

SafariExtensionBridge::Environment SafariExtensionBridge::standardEnvironment() {
  return {.configuredBrowser = &browserFromPreferences,
          .findExecutable = &findOnPath,
          .startDetached = &startDetachedProcess};
}

SafariExtensionBridge::SafariExtensionBridge(channels::Endpoint& host, Environment environment)
    : _channel(host, kChannelName), _environment(std::move(environment)) {
  _channel.setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodReply reply) {
    if (call.method == "openPreferences") {
      openPreferences(std::move(reply));
    } else {
      reply.notImplemented();
    }
  });
}

QString SafariExtensionBridge::extensionsPageFor(const QString& browserPath) {
  const QString name = QFileInfo(browserPath).fileName();
  // Only the file name counts, and it must match whole: "/usr/bin/firefox-esr" gives about:addons,
  // "/usr/bin/chromium" the other page, as does a name not in the list.
  return kFirefoxFamily.contains(name) ? QStringLiteral("about:addons")
                                       : QStringLiteral("chrome://extensions");
}

void SafariExtensionBridge::openPreferences(channels::MethodReply reply) {
  QString browser;
  // Asked on each call, so with the standard environment an edited preferences file counts without
  // a restart.
  const QString configured = _environment.configuredBrowser();
  if (!configured.isEmpty()) {
    // The user's choice is not swapped for another browser behind their back.
    browser = _environment.findExecutable(configured);
    if (browser.isEmpty()) {
      // Both values go into a single arg call, so a "%2" inside the configured name is not
      // replaced in turn.
      reply.error("open_failed", QStringLiteral("The browser \"%1\" set in %2 was not found.")
                                     .arg(configured, QLatin1String(kBrowserPreferenceKey))
                                     .toStdString());
      return;
    }
  } else {
    for (const QString& candidate : kBrowsersInOrder) {
      browser = _environment.findExecutable(candidate);
      if (!browser.isEmpty()) break;
    }
    if (browser.isEmpty()) {
      reply.error("open_failed", QStringLiteral("No browser was found: none of %1 is on PATH.")
                                     .arg(kBrowsersInOrder.join(", "))
                                     .toStdString());
      return;
    }
  }
  // The optional holds a reason only on failure, so entering this branch means the browser did not
  // start.
  if (const auto failure = _environment.startDetached(browser, {extensionsPageFor(browser)})) {
    reply.error("open_failed", QStringLiteral("Cannot start %1: %2").arg(browser, *failure).toStdString());
    return;
  }
  // True says that the process was started, not that the page was shown.
  reply.success(true);
}

}  // namespace kestrin::host
