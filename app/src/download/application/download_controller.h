#pragma once

#include "core/async.h"
#include "core/clock.h"
#include "core/header_map.h"
#include "core/state_notifier.h"
#include "debrid/application/debrid_resolver.h"
#include "download/application/download_directories.h"
#include "download/application/download_file_actions.h"
#include "download/application/download_metadata.h"
#include "download/data/archive_extractor.h"
#include "download/data/download_engine.h"
#include "download/data/serial_download_store.h"
#include "download/domain/download_item.h"
#include "settings/app_settings.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrin {

// downloadNow: pending, starts when a slot is free; queueOnly: queued until started by hand.
enum class DownloadStartMode { downloadNow, queueOnly };

// What an add does when the link or the target file is already there.
enum class DuplicateDownloadAction { ask, redownload, skip };

// An add met a download of the same link or a file at the target path.
class DuplicateDownloadConflict : public std::runtime_error {
 public:
  DuplicateDownloadConflict(DownloadMetadata metadata, QString targetPath,
                            std::optional<DownloadItem> existing, bool sameLink, bool fileExists);

  const DownloadMetadata& metadata() const { return _metadata; }
  const QString& targetPath() const { return _targetPath; }
  const std::optional<DownloadItem>& existing() const { return _existing; }
  bool sameLink() const { return _sameLink; }
  bool fileExists() const { return _fileExists; }
  QString message() const { return QString::fromUtf8(what()); }

 private:
  DownloadMetadata _metadata;
  QString _targetPath;
  std::optional<DownloadItem> _existing;
  bool _sameLink;
  bool _fileExists;
};

// The named arguments of addUrl and addMetadata. requestHeaders and knownDebridProvider are read
// by addUrl only.
struct AddDownloadOptions {
  HeaderMap requestHeaders;
  DuplicateDownloadAction duplicateAction = DuplicateDownloadAction::ask;
  std::optional<QString> destinationDirectory;  // blank: the default download folder
  std::optional<QString> tag;
  std::optional<QString> fileNameOverride;         // blank: the probed name
  std::optional<qint64> preferredConnectionCount;  // none: the setting
  std::optional<QDateTime> scheduledAt;
  DownloadStartMode startMode = DownloadStartMode::downloadNow;
  bool autoExtract = false;
  bool isTemporary = false;
  std::optional<QString> expectedChecksum;
  std::optional<QString> knownDebridProvider;
};

// One link of a batch add.
struct BatchDownloadEntry {
  QString url;
  HeaderMap headers;
};

// One link of an ordered batch add, with its own options.
struct OrderedUrlAdd {
  QString url;
  AddDownloadOptions options;
};

// How an ordered batch add went: a link skipped as a duplicate counts as added.
struct BatchAddCounts {
  qint64 added = 0;
  qint64 skipped = 0;
  friend bool operator==(const BatchAddCounts&, const BatchAddCounts&) = default;
};

// What the add dialog decided for a download that started while it was open.
struct PredownloadChoices {
  bool autoExtract = false;
  std::optional<QString> destinationDirectory;
  std::optional<QString> expectedChecksum;
  std::optional<QString> fileName;
  bool isTemporary = false;
  qint64 preferredConnectionCount = 0;
  std::optional<QDateTime> scheduledAt;
  DownloadStartMode startMode = DownloadStartMode::downloadNow;
  std::optional<QString> tag;
};

// A link as duplicates are compared: parsed and printed again, or the trimmed text when it does
// not parse.
QString normalizeDownloadUrl(const QString& text);

// The smallest scheduledAt of the list, whatever the status; the first of equal times.
std::optional<QDateTime> earliestScheduledAt(const std::vector<DownloadItem>& items);

// What loading the history had to leave out or set aside (each also went to the error sink).
struct DownloadHistoryLoad {
  int unreadableRows = 0;
  // The history file was damaged: it was kept here and a new one begun.
  std::optional<QString> setAsidePath;
};

// Owns the list of every download, newest first, for the life of the app. It is the only code
// that starts, pauses and cancels transfers and the only writer of the history store. Every
// change replaces the whole list; every operation looks its item up again after each wait.
class DownloadController : public StateNotifier<std::vector<DownloadItem>> {
 public:
  using SettingsReader = std::function<AppSettings()>;
  // Appends to the diagnostic log: source, error, context (already free of secrets).
  using ErrorSink = std::function<void(const QString& source, const std::exception& error,
                                       const std::optional<QString>& context)>;

  struct Collaborators {
    SerialDownloadStore* store = nullptr;
    std::shared_ptr<DownloadEngine> engine;
    std::shared_ptr<ArchiveExtractor> extractor;
    SettingsReader settings;
    std::shared_ptr<DebridResolver> debridResolver;  // may be absent
    std::shared_ptr<DownloadFileActions> fileActions;
    ErrorSink errorSink;
    Clock* clock = nullptr;
    std::shared_ptr<DownloadDirectoryResolver> directories;
  };

  // The bound of pause and remove on a transfer that does not stop.
  static constexpr std::chrono::milliseconds kStopWaitLimit{15000};
  // How long quitting waits for the running transfers to stop; the engine bounds its own wait
  // for the disk below this.
  static constexpr std::chrono::milliseconds kQuitStopLimit{7000};
  // A downloading item's row is rewritten at most this often, or after this much progress.
  static constexpr std::chrono::milliseconds kPersistInterval{2000};
  static constexpr qint64 kPersistBytes = 32 * 1024 * 1024;
  // The schedule timer never sleeps longer than this before looking at the clock again.
  static constexpr std::chrono::milliseconds kScheduleCheckLimit{60000};
  static constexpr int kTagMaxLength = 32;
  static constexpr qint64 kMaxConnectionPreference = 32;

  explicit DownloadController(Collaborators collaborators);
  // Cancels the schedule and retry timers; running transfers go on and their files stay.
  ~DownloadController() override;

  // Later runs use the new engine; running items restart through it (pause, wait, pending).
  void setEngine(std::shared_ptr<DownloadEngine> engine);
  void setDebridResolver(std::shared_ptr<DebridResolver> resolver);

  // --- core ---
  QFuture<void> load();
  // load, telling what the read of the history had to leave out or set aside.
  QFuture<DownloadHistoryLoad> loadHistory();
  QFuture<void> resume(const QString& id);
  QFuture<void> pause(const QString& id);
  QFuture<void> cancel(const QString& id);
  QFuture<void> remove(const QString& id, bool deleteCompletedFile = false);
  QFuture<void> scheduleDownload(const QString& id, const std::optional<QDateTime>& at);
  QFuture<void> scheduleAllDownloads(const std::optional<QDateTime>& at);
  // The app's last work before it ends: stops the running transfers (within kQuitStopLimit) so
  // the bytes they received are written and counted in their parts, writes the progress the
  // throttle held back, then completes when every write has landed. Starts nothing after it.
  QFuture<void> flush();

  // --- operations on existing items ---
  QFuture<void> verifyChecksum(const QString& id, const std::optional<QString>& expectedHash = std::nullopt);
  QFuture<void> setDownloadSpeedLimit(const QString& id, qint64 bytesPerSecond);
  QFuture<void> applySpeedLimitToDownloads(qint64 bytesPerSecond);
  QFuture<void> updateConnectionPreference(const QString& id, qint64 connectionCount);
  QFuture<void> pauseAll();
  QFuture<void> resumeAll();
  QFuture<void> cancelAll();
  QFuture<void> stopAllDownloads();
  QFuture<void> startQueuedDownloads();
  QFuture<void> startOrResumeAll();
  QFuture<void> removeAllDownloads();
  QFuture<void> removeCompletedDownloads();

  // --- adding ---
  // Fails with DownloadUrlException or DuplicateDownloadConflict.
  QFuture<void> addUrl(const QString& url, const AddDownloadOptions& options = {});
  // The number of entries handled without an error (a skipped duplicate counts).
  QFuture<int> addManyUrls(const std::vector<BatchDownloadEntry>& entries, DownloadStartMode startMode,
                           const std::optional<QString>& destinationDirectory = std::nullopt);
  // The links one after another, in order, as addUrl adds each; an add that fails counts as
  // skipped. Items reach the list and the store in groups, so tens of thousands of links cost
  // the window a turn of its loop per group rather than a copy of the whole list per link.
  // Duplicates are skipped whatever the options say.
  QFuture<BatchAddCounts> addUrlsInOrder(std::vector<OrderedUrlAdd> adds);
  QFuture<void> addMetadata(const DownloadMetadata& metadata, const AddDownloadOptions& options = {});
  QFuture<DownloadItem> startPredownloadMetadata(const DownloadMetadata& metadata, const QString& folder,
                                                 const QString& fileName);
  QFuture<void> confirmPredownload(const QString& id, const PredownloadChoices& choices);
  QFuture<void> cancelPredownload(const QString& id);
  QFuture<bool> renameFile(const QString& id, const QString& newName);
  QFuture<void> redownload(const QString& id);
  QFuture<QString> defaultCategoryDirectory(const QString& fileName);
  QFuture<void> cleanupExpiredTemporaryDownloads();

  // True while the id has an engine run that has not ended.
  bool isRunning(const QString& id) const { return _runs.count(id) != 0; }
  // True while the item's transfer or its follow-up work (merging, extracting) is under way.
  bool isActive(const DownloadItem& item) const;

 private:
  struct SpeedSample {
    qint64 receivedBytes = 0;
    std::chrono::milliseconds at{0};
    qint64 bytesPerSecond = 0;
    std::chrono::milliseconds lastAdvance{0};
  };
  struct PersistSample {
    qint64 receivedBytes = 0;
    std::chrono::milliseconds at{0};
  };
  struct Run {
    std::shared_ptr<DownloadEngine> engine;
    AsyncEvent ended;
  };
  using Change = std::function<DownloadItem(const DownloadItem&)>;

  // List access.
  std::optional<DownloadItem> find(const QString& id) const;
  // Replaces the list; the schedule timer is re-armed unless the caller knows no time changed.
  void setList(std::vector<DownloadItem> next, bool scheduleMayChange = true);
  // The link as the duplicate check compares it; remembered, as links repeat on every add.
  // Valid until the next call.
  const QString& normalizedUrl(const QString& url) const;
  // Room for this many links' normalised forms and the list's ids at once: grown link by link, a
  // hundred thousand of them stalled the turn each table doubled in. Zero when the batch that
  // asked is done.
  void reserveForLinks(std::size_t links) const;
  // Takes in the history's normalised links once they were worked out off the UI thread.
  void adoptWarmUrls() const;
  void warmDuplicateCheck();
  qsizetype indexOf(const QString& id) const;

  // Running items.
  void startPending();
  Async<void> run(DownloadItem item, std::shared_ptr<DownloadEngine> engine);
  void onEngineUpdate(const DownloadItem& reported);
  DownloadItem withSpeed(const DownloadItem& reported);
  void replaceAndPersist(DownloadItem item, bool force);
  bool shouldPersistProgress(const DownloadItem& item) const;
  void persist(const DownloadItem& item);
  Async<void> update(QString id, Change change);
  Async<void> afterCompletion(DownloadItem item);
  Async<void> maybeAutoExtract(DownloadItem item);
  void maybeAutoVerify(const DownloadItem& item);
  // Waits for the id's run to end; false when the limit passed first.
  Async<bool> waitForRunToSettle(QString id, std::optional<std::chrono::milliseconds> limit);
  std::shared_ptr<DownloadEngine> engineFor(const QString& id) const;
  Async<void> restartWith(QString id, Change apply);
  // Gives the item the limit: a running transfer restarts with it, any other only stores it.
  // True when the queue should look again (a restart, or a pending item).
  Async<bool> takeSpeedLimit(QString id, qint64 limit);
  void deleteFileTemps(const DownloadItem& item);
  void deleteMediaTemps(const DownloadItem& item);
  void deleteSiblingSegmentTemps(const QString& tempPath);
  void logError(const QString& source, const std::exception& error, const std::optional<DownloadItem>& item);

  // Retries.
  void maybeScheduleAutoRetry(const QString& id, const std::exception& error);
  void cancelAutoRetry(const QString& id);

  // The schedule timer.
  void rearmScheduleTimer();
  void onScheduleTimerFired();
  Async<void> checkScheduledDownloads();

  // Adding.
  // What addUrl adds for a link; fails with DownloadUrlException.
  Async<DownloadMetadata> metadataForUrl(QString url, AddDownloadOptions options);
  DownloadMetadata plainMetadataForUrl(const QString& url, const AddDownloadOptions& options) const;
  Async<std::optional<DownloadItem>> addMetadataItem(DownloadMetadata metadata, AddDownloadOptions options,
                                                     bool useTemporaryFile);
  // The record of a new item; nothing is stored or listed yet.
  DownloadItem newItem(const DownloadMetadata& metadata, const AddDownloadOptions& options,
                       const QString& name, const QString& targetPath, bool withTemp) const;
  std::optional<DuplicateDownloadConflict> findDuplicate(const QString& targetPath,
                                                         const DownloadMetadata& metadata) const;
  Async<void> removeDuplicate(DuplicateDownloadConflict conflict);
  Async<void> movePredownloadArtifacts(DownloadItem item, QString newTarget,
                                       std::optional<QString> newTempPath);
  Async<QString> downloadDirectory();
  Async<void> cleanupOrphanTempFiles();

  QObject* context() const { return _context.get(); }
  AppSettings settings() const { return _c.settings(); }
  std::chrono::milliseconds monotonic() const { return _c.clock->monotonic(); }
  QDateTime now() const { return _c.clock->now(); }

  Collaborators _c;
  // Resumptions of this controller's coroutines are posted here; destroyed first, so none
  // resumes into a destroyed controller.
  std::unique_ptr<QObject> _context;
  mutable QHash<QString, qsizetype> _index;
  mutable QHash<QString, QString> _normalizedUrls;
  // The same by the storage of the link text: (the text, its normalised form).
  using NormalizedByStorage = QHash<const QChar*, std::pair<QString, QString>>;
  mutable NormalizedByStorage _normalizedByStorage;
  mutable std::size_t _linksReserved = 0;
  // The normalised links of the loaded history, computed off the UI thread; adopted by the first
  // duplicate check that finds them ready, and awaited by an add that comes before.
  mutable QFuture<NormalizedByStorage> _warmUrls;
  // Counts replacements of the list, so a batch add knows when its duplicate keys went stale.
  std::uint64_t _listGeneration = 0;
  std::map<QString, Run> _runs;
  bool _quitting = false;  // set by flush(): no run starts any more
  QHash<QString, SpeedSample> _speedSamples;
  QHash<QString, PersistSample> _persistSamples;
  QHash<QString, int> _retryAttempts;
  std::map<QString, TimerHandle> _retryTimers;
  TimerHandle _scheduleTimer;
  std::optional<QDateTime> _scheduleArmedFor;
  bool _scheduleTimerArmed = false;
  QSet<QString> _autoExtractIds;
};

}  // namespace kestrin
