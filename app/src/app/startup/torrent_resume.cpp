/*
 * Restarts the torrent session at launch if an earlier run left state on disk. The work is a
 * coroutine that reaches folders, engine and log through the given steps, and waits for each
 * engine call before making the next. The session must be up before the limits are sent.
 * Exceptions thrown along the way end in the log, not in the returned future.
 */
#include "app/startup/torrent_resume.h"

#include "core/async.h"
#include "forge/torrent.h"
#include "settings/app_settings.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QObject>

#include <algorithm>
#include <stdexcept>

namespace kestrin {

namespace {

// Without a downloads folder the torrents go below the application-support folder. The path is
// known at once, so the future is ready on return.
QFuture<QString> torrentSaveDirIn(const AppFolders& folders) {
  const QString base = folders.downloads.isEmpty() ? folders.applicationSupport : folders.downloads;
  const QString folder = QDir(base).filePath(QStringLiteral("Kestrin/Torrent"));
  // A folder that cannot be made shows up as the engine's own error when a torrent is added.
  QDir().mkpath(folder);
  return QtFuture::makeReadyFuture(folder);
}

// A stored limit as the engine takes it: a negative value is as good as no limit, and must not
// wrap around to an enormous one.
uint64_t storedLimit(const PreferencesStore& preferences, const char* key) {
  // A missing value reads as 0. Without the clamp, -5 would become 18446744073709551611.
  return static_cast<uint64_t>(std::max<qint64>(0, preferences.getInt(QString::fromLatin1(key)).value_or(0)));
}

// The steps are taken by value so that they live in the coroutine's frame; a reference could
// dangle after the first suspension. The context is only pointed to.
Async<void> resume(QObject* context, TorrentResumeSteps steps) {
  try {
    const QString support = steps.applicationSupportFolder();
    if (support.isEmpty()) throw std::runtime_error("no application-support folder");
    const QString sessionFolder = QDir(support).filePath(QLatin1String(kTorrentSessionFolderName));
    // This check comes before the save folder is resolved, so a user without torrents gets neither
    // a download folder nor a running session.
    if (!hasPersistedTorrents(sessionFolder)) {
      steps.log(QString::fromUtf8("[torrent] startup session init skipped (no persisted torrents — lazy)"));
      co_return;
    }
    auto saveDir = steps.resolveTorrentSaveDir();
    const QString downloadFolder = co_await awaitOn(context, saveDir);
    auto init = steps.sessionInit(downloadFolder, sessionFolder);
    co_await awaitOn(context, init);
    const uint64_t downloadLimit = storedLimit(*steps.preferences, settings_keys::torrentDownLimitBps);
    const uint64_t uploadLimit = storedLimit(*steps.preferences, settings_keys::torrentUpLimitBps);
    // With both limits at 0 the call is left out. If just one is set, the other is passed along as
    // 0.
    if (downloadLimit > 0 || uploadLimit > 0) {
      auto limits = steps.setRateLimits(downloadLimit, uploadLimit);
      co_await awaitOn(context, limits);
    }
    steps.log(QStringLiteral("[torrent] startup session init: resuming persisted torrents"));
  } catch (const std::exception& e) {
    steps.log(QStringLiteral("Torrent session init skipped/failed: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    steps.log(QStringLiteral("Torrent session init skipped/failed: unknown error"));
  }
}

}  // namespace

TorrentResumeSteps TorrentResumeSteps::engine(const AppFolders& folders, PreferencesStore& preferences) {
  // The folders are copied into the lambdas, but the preferences are kept as a pointer and must
  // outlive the resume.
  return TorrentResumeSteps{
      .applicationSupportFolder = [support = folders.applicationSupport] { return support; },
      .resolveTorrentSaveDir = [folders] { return torrentSaveDirIn(folders); },
      .sessionInit =
          [](const QString& downloadFolder, const QString& sessionFolder) {
            return torrentSessionInit(downloadFolder, sessionFolder);
          },
      .setRateLimits = [](uint64_t downloadLimit,
                          uint64_t uploadLimit) { return torrentSetRateLimits(downloadLimit, uploadLimit); },
      .preferences = &preferences,
      .log = [](const QString& line) { qDebug().noquote() << line; },
  };
}

bool hasPersistedTorrents(const QString& sessionFolder) {
  if (!QFileInfo(sessionFolder).isDir()) return false;
  // Hidden and system entries count too, so a folder holding nothing but a dot file is not taken
  // for empty. The dot entries are left out because they would make every folder look filled.
  QDirIterator entries(sessionFolder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  return entries.hasNext();
}

QFuture<void> resumePersistedTorrents(QObject* context, TorrentResumeSteps steps) {
  return resume(context, std::move(steps));
}

}  // namespace kestrin
