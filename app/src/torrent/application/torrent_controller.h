#pragma once

// The app-side model of the torrent feature: a cache of the engine's latest snapshots, plus the
// calls that add, pause, resume, remove and limit torrents. The session starts on first use;
// the update stream is consumed only while the torrent page is visible.
#include "core/async.h"
#include "core/http_client.h"
#include "core/state_notifier.h"
#include "l10n/app_l10n_x.h"
#include "torrent/data/torrent_engine.h"
#include "torrent/domain/torrent_item.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrin {
struct AppFolders;
}

namespace kestrin::torrent {

// Why an add failed, in the user's language; the add notice shows it. The engine's own text,
// and the client's, go to the log.
class TorrentAddError : public std::runtime_error {
 public:
  explicit TorrentAddError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// .torrent files are small; a larger answer is not a torrent the app should parse.
inline constexpr qint64 kMaxTorrentFileBytes = 10'000'000;
inline constexpr std::chrono::seconds kTorrentUrlTimeout{30};

struct TorrentControllerServices {
  // The folder new torrents download into.
  std::function<QFuture<QString>()> resolveSaveDir;
  // The application-support folder; may throw when the platform gives none.
  std::function<QString()> applicationSupportFolder;
  // The stored download and upload limits (bytes per second, 0 = unlimited).
  std::function<std::pair<qint64, qint64>()> storedRateLimits;
  // A plain client for .torrent addresses.
  std::function<std::unique_ptr<HttpClient>()> httpClient;
  // One line of the debug output.
  std::function<void(const QString& line)> log;
  // The texts of the moment, for what a failed add tells the user; English when not given.
  std::function<AppL10n()> l10n;

  // The app's folders, a direct client and qDebug; the limits read through the given function.
  static TorrentControllerServices standard(const AppFolders& folders,
                                            std::function<std::pair<qint64, qint64>()> storedRateLimits);
};

class TorrentController : public StateNotifier<std::vector<TorrentItem>> {
 public:
  TorrentController(std::shared_ptr<TorrentEngine> engine, TorrentControllerServices services);
  ~TorrentController() override;

  // Added paused; a torrent not yet listed appears at once as a placeholder named after the text.
  QFuture<QString> addMagnet(const QString& magnet);
  // Added paused; no placeholder (the caller shows one if it needs it).
  QFuture<QString> addFile(const QByteArray& torrentFile);
  // http(s) only, 30 s, at most 10,000,000 bytes; then addFile of the body.
  QFuture<QString> addTorrentUrl(const QString& url);
  QFuture<void> remove(const QString& id, bool deleteFiles = false);
  QFuture<void> pause(const QString& id);
  QFuture<void> resume(const QString& id);
  // Each awaited before the next; the first failure ends the loop and fails the future.
  QFuture<void> pauseAll();
  QFuture<void> resumeAll();
  QFuture<void> setFilePriorities(const QString& id, const std::vector<int64_t>& fileIndices);
  // Start download of the setup dialog: the file choice (when the file list is known) and only
  // after it completed the resume, so the session never fetches a file the user deselected.
  QFuture<void> startWithSelection(const QString& id, const std::optional<std::vector<int64_t>>& fileIndices);
  // Straight to the engine, without starting the session.
  QFuture<void> setRateLimits(uint64_t downloadBps, uint64_t uploadBps);
  // The torrent page's visibility; repeated values are ignored.
  void setActive(bool active);
  void dispose();

  bool isActive() const { return _active; }
  bool isInitialized() const { return _initialized; }
  bool isSubscribed() const { return _eventSubscription.active(); }

 private:
  Async<void> ensureInitialized();
  // ensureInitialized for an add: a failure is the add's, told as such.
  Async<void> readyToAdd();
  Async<QString> addMagnetTask(QString magnet);
  Async<QString> addFileTask(QByteArray torrentFile);
  Async<QString> addTorrentUrlTask(QString url);
  Async<void> removeTask(QString id, bool deleteFiles);
  Async<void> pauseEach(std::vector<QString> ids, bool pause);
  Async<void> startTask(QString id, std::optional<std::vector<int64_t>> fileIndices);
  Async<void> activate(uint64_t generation);
  void onUpdate(const TorrentUpdateDto& dto);
  void log(const QString& line) const;
  AppL10n l10n() const;
  // Logs what went wrong and throws the user's text for it.
  [[noreturn]] void failAdd(const QString& userText, const QString& cause) const;
  QObject* context() const { return _context.get(); }

  std::shared_ptr<TorrentEngine> _engine;
  TorrentControllerServices _services;
  Subscription _eventSubscription;
  // Ids taken out by remove: a late engine update must not bring them back until the same
  // torrent is added again.
  std::set<QString> _removedIds;
  // Bumped on every visibility change, so an activation still waiting notices it was overtaken.
  uint64_t _activation = 0;
  bool _active = false;
  bool _initialized = false;
  bool _disposed = false;
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin::torrent
