/*
 * Owns the list of downloads, starts waiting ones while there are free slots, and turns engine
 * reports into list changes and stored rows. startPending marks an item as downloading and
 * launches run, which waits for the engine, records a failure, gives up its entry in _runs and
 * calls startPending again for the freed slot. Engine reports enter through replaceAndPersist,
 * most user actions through update. Operations are coroutines that resume on _context; the list
 * can change at each wait, so they look items up again by id afterwards. Loading replaces the
 * whole list.
 */
#include "download/application/download_controller.h"

#include "core/freed_elsewhere.h"
#include "core/log_redaction.h"
#include "core/process/background.h"
#include "download/application/download_failure.h"
#include "download/application/download_queue.h"
#include "download/data/http_download_engine.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace kestrin {

namespace {

// The combined case is tested first. With neither flag set the result is the file text, so the
// message fits only when at least one flag is true.
QString conflictText(bool sameLink, bool fileExists) {
  if (sameLink && fileExists) return QStringLiteral("Liên kết và tệp đã tồn tại");
  if (sameLink) return QStringLiteral("Liên kết đã có trong danh sách tải");
  return QStringLiteral("Tệp đã tồn tại");
}

// Halves away from zero, as the smoothing rules are written.
qint64 roundHalfAway(double value) { return static_cast<qint64>(std::llround(value)); }

// Moves the shown speed about a third of the way to the new figure: 1000 followed by 2000 gives
// 650 + 700 = 1350. With no earlier speed the new one is taken whole, so a start does not creep up
// from zero.
qint64 smooth(qint64 previous, qint64 next) {
  return previous > 0 ? roundHalfAway(0.65 * static_cast<double>(previous) + 0.35 * static_cast<double>(next))
                      : next;
}

// Decides whether an engine report may overwrite an item. Once the item has left downloading or
// merging, late progress would undo a pause or cancel, so only final statuses get through: a
// pausing item ignores "downloading" but accepts "paused".
bool engineProgressApplies(DownloadStatus current, DownloadStatus reported) {
  if (current == DownloadStatus::downloading || current == DownloadStatus::merging) return true;
  return reported == DownloadStatus::completed || reported == DownloadStatus::failed ||
         reported == DownloadStatus::paused || reported == DownloadStatus::cancelled;
}

// The step from extracting back to completed is the end of an extraction and not a new completion;
// counting it would run the completion steps a second time.
bool isJustCompleted(DownloadStatus current, DownloadStatus next) {
  return next == DownloadStatus::completed && current != DownloadStatus::completed &&
         current != DownloadStatus::extracting;
}

// Statuses that pause must not turn into paused: a finished file would download again on the
// next resume, and an archive would be left half extracted.
bool pauseKeeps(DownloadStatus status) {
  return status == DownloadStatus::completed || status == DownloadStatus::cancelled ||
         status == DownloadStatus::extracting;
}

// Engine part files are the temporary path followed by ".part_" and the part's position.
bool isEnginePartFileName(const QString& name, const QString& tempName) {
  // For the temporary name "a.part", "a.part.part_12" matches, while "a.part.part_" and
  // "a.part.part_1x" do not. Being strict protects unrelated files, since matches are deleted.
  const QString prefix = tempName + QStringLiteral(".part_");
  if (!name.startsWith(prefix) || name.size() == prefix.size()) return false;
  for (qsizetype i = prefix.size(); i < name.size(); ++i)
    if (!name.at(i).isDigit()) return false;
  return true;
}

}  // namespace

DuplicateDownloadConflict::DuplicateDownloadConflict(DownloadMetadata metadata, QString targetPath,
                                                     std::optional<DownloadItem> existing, bool sameLink,
                                                     bool fileExists)
    : std::runtime_error(conflictText(sameLink, fileExists).toStdString()),
      _metadata(std::move(metadata)),
      _targetPath(std::move(targetPath)),
      _existing(std::move(existing)),
      _sameLink(sameLink),
      _fileExists(fileExists) {}

// Looks at the time alone, whatever the item's status, so an item that should no longer start must
// have its time cleared. Empty when nothing is scheduled.
std::optional<QDateTime> earliestScheduledAt(const std::vector<DownloadItem>& items) {
  std::optional<QDateTime> earliest;
  for (const auto& item : items) {
    const auto& at = item.scheduledAt();
    if (at && (!earliest || *at < *earliest)) earliest = at;
  }
  return earliest;
}

DownloadController::DownloadController(Collaborators collaborators)
    : StateNotifier<std::vector<DownloadItem>>({}),
      _c(std::move(collaborators)),
      _context(std::make_unique<QObject>()) {
  // Defaults fill these two in, so later code can use them without a null check.
  if (!_c.fileActions) _c.fileActions = std::make_shared<DownloadFileActions>();
  if (!_c.extractor) _c.extractor = std::make_shared<ArchiveExtractor>();
}

DownloadController::~DownloadController() {
  // First the context, so no suspended operation resumes into a half-destroyed controller.
  _context.reset();
  _scheduleTimer.cancel();
  _retryTimers.clear();
}

void DownloadController::setEngine(std::shared_ptr<DownloadEngine> engine) {
  _c.engine = std::move(engine);
  // A running transfer keeps the route it started with; restarting it moves it to the new one
  // without a second run on the same temporary file.
  std::vector<QString> running;
  // The ids are copied first, so a restart that changes _runs cannot disturb the loop.
  for (const auto& [id, run] : _runs) running.push_back(id);
  for (const auto& id : running) {
    const auto item = find(id);
    if (item && item->status() == DownloadStatus::downloading) {
      restartWith(id, [](const DownloadItem& i) { return i; });
    }
  }
}

void DownloadController::setDebridResolver(std::shared_ptr<DebridResolver> resolver) {
  _c.debridResolver = std::move(resolver);
}

bool DownloadController::isActive(const DownloadItem& item) const {
  switch (item.status()) {
    case DownloadStatus::downloading:
    case DownloadStatus::pausing:
    case DownloadStatus::merging:
    case DownloadStatus::extracting:
      return true;
    default:
      // An item whose status already says otherwise still counts as active while its run has not
      // ended.
      return isRunning(item.id());
  }
}

// --- list access ---------------------------------------------------------------------------

qsizetype DownloadController::indexOf(const QString& id) const {
  // Positions are kept counted from the end of the list: a new download goes to its front, and
  // the positions of a long history then stay as they were.
  const auto& list = state();
  // In the list c, b, a the item a is kept as 0 and c as 2. With d added in front, a is still 0
  // and is found at 4 - 1 - 0 = 3.
  const auto size = static_cast<qsizetype>(list.size());
  auto it = _index.constFind(id);
  // A remembered position is only a hint and is used when the item there really has this id; a
  // removal shifts positions and makes it fail.
  if (it != _index.constEnd() && *it < size && list[size - 1 - *it].id() == id) return size - 1 - *it;
  if (it == _index.constEnd()) {
    // New downloads at the front are added to what is known, up to the first known one.
    for (qsizetype i = 0; i < size; ++i) {
      const QString& at = list[i].id();
      if (_index.contains(at)) break;
      _index.insert(at, size - 1 - i);
      if (at == id) return i;
    }
  }
  // Reached when a hint was stale or the id was not among the new front items. The complete pass
  // is also what proves an id absent.
  _index.clear();
  for (qsizetype i = 0; i < size; ++i) _index.insert(list[i].id(), size - 1 - i);
  it = _index.constFind(id);
  return it == _index.constEnd() ? -1 : size - 1 - *it;
}

// Returns a copy, which stays valid across a wait but does not follow later changes. Look the item
// up again after each co_await.
std::optional<DownloadItem> DownloadController::find(const QString& id) const {
  const qsizetype i = indexOf(id);
  if (i < 0) return std::nullopt;
  return state()[i];
}

// Every replacement of the list should go through here. Passing false for scheduleMayChange skips
// the search for the earliest time; doing so when a time did change would leave the timer set for
// the old one.
void DownloadController::setList(std::vector<DownloadItem> next, bool scheduleMayChange) {
  ++_listGeneration;
  // The list it replaces goes with the last view or feed that holds it, at a change of the list;
  // a long one is freed off the window's thread then.
  if (next.size() >= kFreedElsewhereFromItems)
    setSharedState(sharedFreedElsewhere(std::move(next)));
  else
    setState(std::move(next));
  if (scheduleMayChange) rearmScheduleTimer();
}

QFuture<void> DownloadController::flush() {
  // The lambda captures nothing and takes self as a parameter, because a coroutine keeps its
  // parameters in its own frame while captures would vanish with the temporary lambda. The other
  // operations here follow the same pattern.
  return [](DownloadController* self) -> Async<void> {
    // Set before any run is stopped; otherwise each ending run would call startPending and fill
    // its slot with a new download.
    self->_quitting = true;
    // The engine still holds received bytes in memory; stopping its runs puts them on disk and
    // into the parts of their last reports, which are stored like any other final status.
    std::vector<QString> stopping;
    // Collected first, because runs end and leave _runs while the loops below are waiting.
    for (const auto& [id, run] : self->_runs) {
      const auto item = self->find(id);
      if (item && item->status() == DownloadStatus::downloading) stopping.push_back(id);
    }
    // Every run is asked to stop before any is waited for, so they wind down side by side. One
    // that refuses must not keep the others from being stopped.
    for (const QString& id : stopping) {
      try {
        auto step = self->engineFor(id)->pause(id);
        co_await awaitOn(self->context(), step);
      } catch (...) {
      }
    }
    // One deadline covers all runs together: what the first uses up is missing for the next. The
    // remainder is held at zero or above once the deadline has passed.
    const auto deadline = self->_c.clock->monotonic() + kQuitStopLimit;
    for (const QString& id : stopping) {
      const auto left = std::max(deadline - self->_c.clock->monotonic(), std::chrono::milliseconds(0));
      auto step = self->waitForRunToSettle(id, left);
      co_await awaitOn(self->context(), step);
    }
    // Progress held back by the write throttle is written now.
    for (const auto& item : self->state()) {
      if (item.status() != DownloadStatus::downloading) continue;
      // Writes only items whose received bytes differ from the last stored sample.
      auto it = self->_persistSamples.constFind(item.id());
      if (it == self->_persistSamples.constEnd() || it->receivedBytes != item.receivedBytes())
        self->persist(item);
    }
    // Comes last, because persist queues its writes without waiting; this waits for the store to
    // finish them.
    auto writing = self->_c.store->flush();
    co_await awaitOn(self->context(), writing);
  }(this);
}

// --- loading -------------------------------------------------------------------------------

QFuture<void> DownloadController::load() { return QFuture<void>(loadHistory()); }

QFuture<DownloadHistoryLoad> DownloadController::loadHistory() {
  return [](DownloadController* self) -> Async<DownloadHistoryLoad> {
    auto reading = self->_c.store->read();
    DownloadHistory history = co_await awaitOn(self->context(), reading);
    const QString source = QStringLiteral("Download history");
    for (const auto& row : history.unreadableRows) {
      const QString id = row.id.isEmpty() ? QStringLiteral("(none)") : row.id;
      self->logError(
          source,
          std::runtime_error(
              QStringLiteral("Left out an unreadable row (id %1): %2").arg(id, row.reason).toStdString()),
          std::nullopt);
    }
    if (history.setAsidePath) {
      self->logError(source,
                     std::runtime_error(QStringLiteral("The history file was damaged; kept it as %1 and "
                                                       "began a new one")
                                            .arg(*history.setAsidePath)
                                            .toStdString()),
                     std::nullopt);
    }
    auto items = std::move(history.items);
    // No transfer is running for a freshly read list, so statuses that need one become paused. An
    // extracting item had already been downloaded in full, hence completed and not paused.
    for (auto& item : items) {
      switch (item.status()) {
        case DownloadStatus::downloading:
        case DownloadStatus::pausing:
        case DownloadStatus::merging:
          item = item.paused();
          break;
        case DownloadStatus::extracting:
          item = item.copyWith({.status = DownloadStatus::completed}, self->now());
          break;
        default:
          break;
      }
      // A check that was under way did not survive either; left as verifying, the item would wait
      // for a result that never arrives.
      if (item.checksumStatus() == ChecksumStatus::verifying)
        item = item.copyWith({.checksumStatus = ChecksumStatus::none}, self->now());
    }
    // Remembered positions belong to the previous list.
    self->_index.clear();
    self->setList(std::move(items));
    self->cleanupExpiredTemporaryDownloads();
    // Must follow setList, as it picks its candidates from the current list.
    self->startPending();
    self->warmDuplicateCheck();
    co_return DownloadHistoryLoad{static_cast<int>(history.unreadableRows.size()), history.setAsidePath};
  }(this);
}

void DownloadController::warmDuplicateCheck() {
  // Parsing every link of a long history would stall the first add by a noticeable moment.
  _warmUrls = runInBackground([items = state()] {
    // Keyed by the address of the string's storage, so two links that share storage are parsed
    // once. Each entry also keeps a copy of the link, which holds that storage alive; without it
    // the address could be reused by a different string.
    NormalizedByStorage normalized;
    for (const auto& item : items) {
      for (const QString* link : {&item.finalUrl(), &item.url()})
        if (!normalized.contains(link->constData()))
          normalized.insert(link->constData(), {*link, normalizeDownloadUrl(*link)});
    }
    return normalized;
  });
}

// --- the queue and one run -----------------------------------------------------------------

void DownloadController::startPending() {
  if (_quitting) return;
  // The setting is brought into the allowed range before it sets the number of slots.
  const DownloadQueue queue(clampConcurrencyLimit(settings().maxConcurrentDownloads()));
  for (const auto& candidate : queue.nextItems(state())) {
    const QString id = candidate.id();
    if (_runs.count(id) != 0) continue;  // never two runs of one id
    // The candidates come from one look at the list, and each start changes it, so the status is
    // checked again.
    const auto current = find(id);
    if (!current || current->status() != DownloadStatus::pending) continue;
    const DownloadItem started = current->copyWith({.status = DownloadStatus::downloading}, now());
    // Starts the measurement at the bytes already on hand; otherwise a resumed download would
    // count its earlier bytes as just received and show a huge speed.
    _speedSamples.insert(
        id, SpeedSample{started.receivedBytes(), monotonic(), started.bytesPerSecond(), monotonic()});
    replaceAndPersist(started, true);
    auto engine = _c.engine;
    // The entry goes in before run begins, because run removes it at its end and may get there
    // without ever waiting. It holds the engine used, so a pause or cancel reaches that one even
    // after setEngine.
    _runs.emplace(id, Run{engine, AsyncEvent()});
    run(started, engine);
  }
}

// Takes the item and engine by value, since the coroutine outlives the loop that launches it. It
// covers one run from the engine's start until its slot is released, whether it completed, failed
// or was cancelled.
Async<void> DownloadController::run(DownloadItem item, std::shared_ptr<DownloadEngine> engine) {
  const QString id = item.id();
  QPointer<QObject> alive(context());
  std::exception_ptr failure;
  try {
    {
      // The engine may report after the controller has gone; the guarded pointer on the context
      // makes such a report do nothing.
      auto step = engine->start(item, [this, alive](const DownloadItem& reported) {
        if (alive) onEngineUpdate(reported);
      });
      co_await awaitOn(context(), step);
    }
  } catch (const DownloadCancelled&) {
  } catch (...) {
    // The exception is kept and handled below, because C++ does not allow co_await inside a catch
    // block. A cancellation is an ordinary end and is not kept.
    failure = std::current_exception();
  }
  if (failure) {
    std::optional<std::runtime_error> asError;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      logError(QStringLiteral("Download engine"), e, find(id));
      asError.emplace(e.what());
    } catch (...) {
      asError.emplace("Unknown download failure");
    }
    // The failure is written only while the item still counts as transferring; a pause, a cancel
    // or the engine's own final status stands.
    const auto current = find(id);
    if (current &&
        (current->status() == DownloadStatus::downloading || current->status() == DownloadStatus::merging)) {
      const QString message = QString::fromUtf8(asError->what());
      try {
        {
          auto step = update(id, [message](const DownloadItem& i) { return i.failed(message); });
          co_await awaitOn(context(), step);
        }
      } catch (...) {
      }
    }
    // The engine reports its own final "failed" before the run ends, so a failed item here is
    // this run's failure whichever of the two wrote it.
    const auto after = find(id);
    if (after && after->status() == DownloadStatus::failed) maybeScheduleAutoRetry(id, *asError);
  }
  auto it = _runs.find(id);
  if (it != _runs.end()) {
    // Erasing destroys the Run, so its event is copied out first. It is set only after the entry
    // is gone, so whoever waits for the end finds the id free for a new run.
    AsyncEvent ended = it->second.ended;
    _runs.erase(it);
    _speedSamples.remove(id);
    ended.set();
  }
  // The slot is free now, so the next waiting download can start.
  startPending();
}

void DownloadController::onEngineUpdate(const DownloadItem& reported) {
  const auto current = find(reported.id());
  // A removed download may still have reports on the way; they must not bring it back.
  if (!current) return;
  if (!engineProgressApplies(current->status(), reported.status())) return;
  // Progress is stored at the throttled pace, any other status at once.
  replaceAndPersist(withSpeed(reported), reported.status() != DownloadStatus::downloading);
}

// Works out the speed to show. A speed given by the engine is smoothed against the last one;
// without it the speed comes from the bytes gained since the last report, and a stall fades out in
// steps instead of dropping to zero at the first quiet report. Items that are not downloading show
// 0.
DownloadItem DownloadController::withSpeed(const DownloadItem& reported) {
  if (reported.status() != DownloadStatus::downloading)
    return reported.copyWith({.bytesPerSecond = 0}, now());
  const QString id = reported.id();
  const auto t = monotonic();
  const qint64 reportedSpeed = reported.bytesPerSecond();
  qint64 speed = reportedSpeed;
  std::chrono::milliseconds lastAdvance = t;
  auto it = _speedSamples.constFind(id);
  if (it != _speedSamples.constEnd()) {
    const SpeedSample& s = *it;
    if (reportedSpeed > 0) {
      speed = smooth(s.bytesPerSecond, reportedSpeed);
    } else {
      const qint64 elapsed = (t - s.at).count();
      const qint64 delta = reported.receivedBytes() - s.receivedBytes;
      if (elapsed > 0 && delta > 0) {
        // Times are in milliseconds: 500000 bytes in 250 ms give 2000000 bytes per second.
        const qint64 instant =
            roundHalfAway(static_cast<double>(delta) * 1000.0 / static_cast<double>(elapsed));
        speed = smooth(s.bytesPerSecond, instant);
      } else if (delta == 0 && s.bytesPerSecond > 0) {
        // Counted from the last time bytes arrived. Up to 3 seconds the speed is held, up to 6
        // seconds each report halves the stored value again, as in 800, 400, 200, and after that
        // it is 0.
        const qint64 idle = (t - s.lastAdvance).count();
        if (idle <= 3000) {
          speed = s.bytesPerSecond;
        } else if (idle <= 6000) {
          speed = roundHalfAway(0.5 * static_cast<double>(s.bytesPerSecond));
        } else {
          speed = 0;
        }
        // The old time is kept so that the idle period goes on growing; taking the present one
        // would start it anew with each report and the speed would never reach 0.
        lastAdvance = s.lastAdvance;
      } else if (delta < 0) {
        // Fewer bytes than before means the count started over, so the old speed says nothing
        // about the new transfer.
        speed = reportedSpeed;
      } else {
        // Nothing can be measured: either no time has passed, or no bytes came and there was no
        // speed to fade out.
        speed = reportedSpeed;
        lastAdvance = s.lastAdvance;
      }
    }
  }
  _speedSamples.insert(id, SpeedSample{reported.receivedBytes(), t, speed, lastAdvance});
  return reported.copyWith({.bytesPerSecond = speed}, now());
}

// Limits how often plain progress is written: either enough time or enough bytes since the last
// write will do. An item without a sample is written at once, as is any status other than
// downloading.
bool DownloadController::shouldPersistProgress(const DownloadItem& item) const {
  if (item.status() != DownloadStatus::downloading) return true;
  auto it = _persistSamples.constFind(item.id());
  if (it == _persistSamples.constEnd()) return true;
  return monotonic() - it->at >= kPersistInterval ||
         item.receivedBytes() - it->receivedBytes >= kPersistBytes;
}

void DownloadController::persist(const DownloadItem& item) {
  // Both throttle limits count from this sample, so each write has to renew it.
  _persistSamples.insert(item.id(), PersistSample{item.receivedBytes(), monotonic()});
  // Not awaited: the store runs writes in submission order, so a later status still wins.
  _c.store->upsert(item);
}

// Puts an item reported by the engine into the list and sets off the steps after a completion. It
// does nothing when the id has left the list, and force skips the write throttle.
void DownloadController::replaceAndPersist(DownloadItem item, bool force) {
  const qsizetype i = indexOf(item.id());
  if (i < 0) return;
  const DownloadStatus currentStatus = state()[i].status();
  const bool justCompleted = isJustCompleted(currentStatus, item.status());
  // A finished item has nothing left to schedule; a kept time would download it again.
  if (justCompleted && item.scheduledAt()) item = item.copyWith({.clearScheduledAt = true}, now());
  // Compared before setList, since afterwards the old time is no longer there to compare with.
  const bool scheduleChanged = state()[i].scheduledAt() != item.scheduledAt();
  std::vector<DownloadItem> next = state();
  next[i] = item;
  setList(std::move(next), scheduleChanged);
  if (force || shouldPersistProgress(item)) persist(item);
  if (justCompleted) {
    // Also forgets the count of attempts, not just a waiting timer.
    cancelAutoRetry(item.id());
    afterCompletion(item);
  }
}

// Applies a change to the item as it is now. There is no wait between reading the item and setting
// the list, so no other change can slip in between, and the index is not used after the wait.
// Unlike replaceAndPersist it always writes and waits for the store, and a completion made here
// starts only the checksum check. An unknown id is ignored.
Async<void> DownloadController::update(QString id, Change change) {
  const qsizetype i = indexOf(id);
  if (i < 0) co_return;
  const DownloadItem current = state()[i];
  DownloadItem changed = change(current);
  const bool justCompleted = isJustCompleted(current.status(), changed.status());
  if (justCompleted && changed.scheduledAt()) changed = changed.copyWith({.clearScheduledAt = true}, now());
  std::vector<DownloadItem> next = state();
  next[i] = changed;
  setList(std::move(next));
  _persistSamples.insert(id, PersistSample{changed.receivedBytes(), monotonic()});
  auto pending2 = _c.store->upsert(changed);
  co_await awaitOn(context(), pending2);
  if (justCompleted) maybeAutoVerify(changed);
}

// --- completion hooks ----------------------------------------------------------------------

Async<void> DownloadController::afterCompletion(DownloadItem item) {
  // With both a checksum and auto-extract, the archive is checked first and extracted only when
  // it matched: extracting a corrupt download would spread its damage into the folder.
  const bool hasChecksum = item.expectedChecksum() && !item.expectedChecksum()->isEmpty();
  if (hasChecksum) {
    try {
      {
        auto step = verifyChecksum(item.id());
        co_await awaitOn(context(), step);
      }
    } catch (...) {
    }
    // The outcome is read from the list and not from the call. An item removed meanwhile, or any
    // result but verified, ends here without extraction.
    const auto verified = find(item.id());
    if (!verified || verified->checksumStatus() != ChecksumStatus::verified) co_return;
  }
  auto pending3 = maybeAutoExtract(item);
  co_await awaitOn(context(), pending3);
}

void DownloadController::maybeAutoVerify(const DownloadItem& item) {
  if (item.expectedChecksum() && !item.expectedChecksum()->isEmpty()) verifyChecksum(item.id());
}

Async<void> DownloadController::maybeAutoExtract(DownloadItem item) {
  // An id already noted is not extracted again, and a content address is no folder path into which
  // an archive could be unpacked.
  if (!item.autoExtract() || item.kind() != DownloadKind::file || !isExtractableArchive(item.fileName()) ||
      isContentAddress(item.destinationPath()) || _autoExtractIds.contains(item.id()))
    co_return;
  _autoExtractIds.insert(item.id());
  const QString id = item.id();
  {
    auto step = update(id, [this](const DownloadItem& i) {
      return i.copyWith({.status = DownloadStatus::extracting}, now());
    });
    co_await awaitOn(context(), step);
  }
  const QFileInfo archive(item.destinationPath());
  QString stem = item.fileName();
  // The folder is named after the archive and placed beside it: "photos.zip" gives "photos",
  // "a.tar.gz" gives "a.tar". A dot at the very start is part of the name and is kept.
  const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
  if (dot > 0) stem.truncate(dot);
  const QString folder = archive.absolutePath() + QLatin1Char('/') + stem;
  std::optional<ArchiveExtractResult> result;
  std::optional<std::runtime_error> thrown;
  try {
    auto pending4 = _c.extractor->extract(item.destinationPath(), folder);
    result = co_await awaitOn(context(), pending4);
  } catch (const std::exception& e) {
    thrown.emplace(e.what());
  }
  // A failed extraction is only logged. The item goes back to completed below in both cases,
  // because the download itself is whole.
  if (thrown) {
    logError(QStringLiteral("Auto extract"), *thrown, item);
  } else if (result && !result->success) {
    logError(QStringLiteral("Auto extract"), std::runtime_error(result->message.toStdString()), item);
  }
  {
    auto step = update(id, [this](const DownloadItem& i) {
      return i.copyWith({.status = DownloadStatus::completed}, now());
    });
    co_await awaitOn(context(), step);
  }
}

void DownloadController::logError(const QString& source, const std::exception& error,
                                  const std::optional<DownloadItem>& item) {
  // Without a sink the error is dropped; callers need not check for one.
  if (!_c.errorSink) return;
  std::optional<QString> context;
  if (item) {
    // Links carry tokens in their queries; the log keeps only what identifies the download.
    context = QStringLiteral("id: %1\nfile: %2\nurl: %3")
                  .arg(item->id(), item->fileName(), redactForLog(item->finalUrl()));
  }
  _c.errorSink(source, error, context);
}

// --- resume, pause, cancel, remove ---------------------------------------------------------

QFuture<void> DownloadController::resume(const QString& id) {
  return [](DownloadController* self, QString id) -> Async<void> {
    {
      auto step = self->update(id, [](const DownloadItem& i) { return i.resumed(); });
      co_await awaitOn(self->context(), step);
    }
    // A resumed download is not started directly; going through startPending makes it obey the
    // limit on parallel downloads.
    self->startPending();
  }(this, id);
}

// A run keeps the engine it started with, so stopping it must go to that one; the current engine
// is used only when the id has no run.
std::shared_ptr<DownloadEngine> DownloadController::engineFor(const QString& id) const {
  auto it = _runs.find(id);
  return it != _runs.end() ? it->second.engine : _c.engine;
}

Async<bool> DownloadController::waitForRunToSettle(QString id,
                                                   std::optional<std::chrono::milliseconds> limit) {
  auto it = _runs.find(id);
  if (it == _runs.end()) co_return true;
  // Waits on a copy of the event, because run erases the entry before it sets the event. The
  // result is true when the run ended or there was none, false when the limit passed first.
  AsyncEvent ended = it->second.ended;
  bool set = false;
  if (limit) {
    set = co_await waitFor(context(), ended, *_c.clock, *limit);
  } else {
    set = co_await waitFor(context(), ended);
  }
  co_return set;
}

QFuture<void> DownloadController::pause(const QString& id) {
  return [](DownloadController* self, QString id) -> Async<void> {
    // Done first, so that a waiting retry cannot resume the download while it is being paused.
    self->cancelAutoRetry(id);
    self->_speedSamples.remove(id);
    {
      // A running item first becomes pausing, which makes onEngineUpdate turn away late progress
      // while the engine stops. An item that is not downloading is paused right away.
      auto step = self->update(id, [](const DownloadItem& i) {
        if (pauseKeeps(i.status())) return i;
        return i.status() == DownloadStatus::downloading ? i.pausing() : i.paused();
      });
      co_await awaitOn(self->context(), step);
    }
    try {
      {
        auto step = self->engineFor(id)->pause(id);
        co_await awaitOn(self->context(), step);
      }
    } catch (...) {
    }
    // The wait is bounded and its result is not used: the item becomes paused even if the engine
    // is slow. Until that run ends its entry in _runs keeps startPending from beginning a second
    // one.
    auto pending5 = self->waitForRunToSettle(id, kStopWaitLimit);
    co_await awaitOn(self->context(), pending5);
    {
      // The download may have finished or failed during the wait, and those outcomes are kept.
      auto step = self->update(id, [](const DownloadItem& i) {
        if (pauseKeeps(i.status()) || i.status() == DownloadStatus::failed) return i;
        return i.paused();
      });
      co_await awaitOn(self->context(), step);
    }
  }(this, id);
}

QFuture<void> DownloadController::cancel(const QString& id) {
  return [](DownloadController* self, QString id) -> Async<void> {
    self->cancelAutoRetry(id);
    self->engineFor(id)->cancel(id);
    self->_speedSamples.remove(id);
    if (const auto item = self->find(id)) {
      try {
        self->deleteMediaTemps(*item);
      } catch (...) {
      }
    }
    {
      auto step = self->update(id, [self](const DownloadItem& i) {
        return i.copyWith({.status = DownloadStatus::cancelled, .bytesPerSecond = 0}, self->now());
      });
      co_await awaitOn(self->context(), step);
    }
    // The engine's part files are only safe to delete once its writers have stopped.
    auto pending6 = self->waitForRunToSettle(id, kStopWaitLimit);
    const bool settled = co_await awaitOn(self->context(), pending6);
    const auto after = self->find(id);
    // The status is checked again after the wait: if the download was resumed meanwhile, its part
    // files are needed. They also stay when the run did not end within the limit.
    if (settled && after && after->status() == DownloadStatus::cancelled) {
      try {
        self->deleteFileTemps(*after);
      } catch (...) {
      }
    }
  }(this, id);
}

QFuture<void> DownloadController::remove(const QString& id, bool deleteCompletedFile) {
  return [](DownloadController* self, QString id, bool deleteCompletedFile) -> Async<void> {
    self->cancelAutoRetry(id);
    self->_speedSamples.remove(id);
    // A copy is kept because the item leaves the list now, while its paths are needed for the
    // clean-up at the end.
    const auto remembered = self->find(id);
    if (remembered) {
      std::vector<DownloadItem> next;
      next.reserve(self->state().size());
      for (const auto& item : self->state())
        if (item.id() != id) next.push_back(item);
      // Leaves the list before the engine is told to stop, so late reports find no item and are
      // ignored.
      self->setList(std::move(next));
    }
    self->_persistSamples.remove(id);
    auto pending7 = self->_c.store->remove(id);
    co_await awaitOn(self->context(), pending7);
    self->engineFor(id)->cancel(id);
    auto pending8 = self->waitForRunToSettle(id, kStopWaitLimit);
    co_await awaitOn(self->context(), pending8);
    if (!remembered) co_return;
    try {
      // The file of a completed download goes only when the caller asks for it; whatever lies at
      // the target of an unfinished one is always deleted.
      if (remembered->status() != DownloadStatus::completed || deleteCompletedFile) {
        if (!isContentAddress(remembered->destinationPath()))
          self->_c.fileActions->deleteFile(remembered->destinationPath());
      }
      self->deleteFileTemps(*remembered);
      self->deleteMediaTemps(*remembered);
    } catch (...) {
    }
  }(this, id, deleteCompletedFile);
}

// Removes the temporary files of a plain download. Both the stored temporary path and the name
// derived from the destination are tried, each once, and blank paths and content addresses are
// left out.
void DownloadController::deleteFileTemps(const DownloadItem& item) {
  std::vector<QString> candidates;
  const auto addCandidate = [&candidates](const QString& path) {
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty() || isContentAddress(trimmed)) return;
    if (std::find(candidates.begin(), candidates.end(), trimmed) == candidates.end())
      candidates.push_back(trimmed);
  };
  if (item.tempPath()) addCandidate(*item.tempPath());
  if (!item.destinationPath().isEmpty())
    addCandidate(item.destinationPath() + QStringLiteral(".kestrin.part"));
  for (const QString& temp : candidates) {
    _c.fileActions->deleteFile(temp);
    // Covers both naming schemes: for the temporary file "a.kestrin.part" and index 2 these are
    // "a.kestrin.part.2.part" and "a.kestrin.part.part_2".
    for (const auto& part : item.connectionParts()) {
      _c.fileActions->deleteFile(temp + QLatin1Char('.') + QString::number(part.index) +
                                 QStringLiteral(".part"));
      _c.fileActions->deleteFile(temp + QStringLiteral(".part_") + QString::number(part.index));
    }
    // Finds parts on disk that the item's own list of parts does not mention.
    deleteSiblingSegmentTemps(temp);
  }
}

void DownloadController::deleteSiblingSegmentTemps(const QString& tempPath) {
  const QFileInfo temp(tempPath);
  const QDir folder = temp.absoluteDir();
  if (!folder.exists()) return;
  const QString tempName = temp.fileName();
  const QString segmentPrefix = tempName + QLatin1Char('.');
  const auto entries = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    // Here anything may stand between the temporary name and the ending, while the engine's own
    // part names must end in digits.
    const bool segment = name.startsWith(segmentPrefix) && name.endsWith(QLatin1String(".part"));
    if (segment || isEnginePartFileName(name, tempName)) _c.fileActions->deleteFile(entry.absoluteFilePath());
  }
}

// Removes the working files of merged media and stream downloads; other kinds have none under
// these names. Content addresses are skipped, since a suffix added to one names no file.
void DownloadController::deleteMediaTemps(const DownloadItem& item) {
  const QString dest = item.destinationPath();
  if (dest.isEmpty() || isContentAddress(dest)) return;
  if (item.kind() == DownloadKind::mediaMerge) {
    _c.fileActions->deleteFile(dest + QStringLiteral(".kestrin-video.part"));
    _c.fileActions->deleteFile(dest + QStringLiteral(".kestrin-audio.part"));
  } else if (item.kind() == DownloadKind::hls) {
    _c.fileActions->deleteFile(dest + QStringLiteral(".kestrin-hls.ts.part"));
    QString ts = dest;
    const qsizetype dot = ts.lastIndexOf(QLatin1Char('.'));
    const qsizetype slash = ts.lastIndexOf(QLatin1Char('/'));
    // Cuts the extension only when the dot lies inside the file name and is not its first
    // character. "/v/clip.mp4" leads to "/v/clip.ts.kestrin-hls.ts.part", while "/v.1/clip" keeps
    // its whole path.
    if (dot > slash + 1) ts.truncate(dot);
    _c.fileActions->deleteFile(ts + QStringLiteral(".ts.kestrin-hls.ts.part"));
  }
}

// --- retries -------------------------------------------------------------------------------

void DownloadController::maybeScheduleAutoRetry(const QString& id, const std::exception& error) {
  const AppSettings s = settings();
  if (!s.autoRetryEnabled() || !isTransientFailure(error)) return;
  const int attempts = _retryAttempts.value(id, 0);
  // The count starts at 0, so a maximum of 3 schedules retries at 0, 1 and 2 and gives up at 3.
  if (attempts >= s.autoRetryMaxAttempts()) return;
  _retryAttempts.insert(id, attempts + 1);
  // Without this an older entry would make the emplace below do nothing, and its timer would stay
  // in place of the new one.
  _retryTimers.erase(id);
  QPointer<QObject> alive(context());
  _retryTimers.emplace(id, _c.clock->callAfter(defaultRetryBackoff(attempts), [this, alive, id] {
    if (!alive) return;
    // Posted: the handle being erased is the one that is calling us.
    QMetaObject::invokeMethod(
        alive,
        [this, id] {
          _retryTimers.erase(id);
          const auto item = find(id);
          // The user may have resumed, cancelled or removed the download during the delay, so only
          // one that is still failed is retried. The resume leaves the count alone, so repeated
          // failures do reach the maximum.
          if (item && item->status() == DownloadStatus::failed) resume(id);
        },
        Qt::QueuedConnection);
  }));
}

// Drops the waiting timer and the count together, so a later failure starts again with the full
// number of attempts.
void DownloadController::cancelAutoRetry(const QString& id) {
  _retryTimers.erase(id);
  _retryAttempts.remove(id);
}

// --- scheduling ----------------------------------------------------------------------------

void DownloadController::rearmScheduleTimer() {
  const auto earliest = earliestScheduledAt(state());
  // List changes come often; the timer is left alone while it already waits for the same time.
  if (_scheduleTimerArmed && earliest == _scheduleArmedFor) return;
  _scheduleTimer.cancel();
  _scheduleTimerArmed = false;
  _scheduleArmedFor.reset();
  if (!earliest) return;
  // A time already past gives a delay of 0, so an overdue download is handled at the next turn of
  // the event loop.
  const qint64 untilDue = std::max<qint64>(0, now().msecsTo(*earliest));
  // Never asleep for long: the wall clock may jump (a change of time, a suspend), and a single
  // QTimer cannot wait more than about 24.8 days.
  const auto delay = std::min(std::chrono::milliseconds(untilDue), kScheduleCheckLimit);
  QPointer<QObject> alive(context());
  _scheduleTimer = _c.clock->callAfter(delay, [this, alive] {
    if (!alive) return;
    // Posted for the same reason as the retries: the handler replaces _scheduleTimer, whose
    // callback is running at this moment.
    QMetaObject::invokeMethod(
        alive, [this] { onScheduleTimerFired(); }, Qt::QueuedConnection);
  });
  _scheduleTimerArmed = true;
  // Holds the scheduled time itself and not the shortened delay, so the comparison at the top also
  // works for a timer that wakes early.
  _scheduleArmedFor = earliest;
}

void DownloadController::onScheduleTimerFired() {
  // Cleared before anything else, or rearmScheduleTimer would take the fired timer for a live one
  // and return without setting another.
  _scheduleTimerArmed = false;
  _scheduleArmedFor.reset();
  _scheduleTimer = TimerHandle();
  const auto earliest = earliestScheduledAt(state());
  // The timer woke early because of the limit on its delay, so it is set again for what remains.
  if (earliest && *earliest > now()) {
    rearmScheduleTimer();
    return;
  }
  checkScheduledDownloads();
}

Async<void> DownloadController::checkScheduledDownloads() {
  // Due means at or before now: a timer that fires exactly on time must not find nothing due
  // and re-arm itself for the same instant over and over.
  const QDateTime t = now();
  // Only ids are collected, since the waits in the loop below let the list change.
  std::vector<QString> due;
  for (const auto& item : state())
    if (item.scheduledAt() && *item.scheduledAt() <= t) due.push_back(item.id());
  for (const QString& id : due) {
    const auto item = find(id);
    if (!item) continue;
    const bool finished = item->status() == DownloadStatus::completed;
    {
      // The time is cleared before the resume; an item that kept it would still be due at the next
      // check and be resumed again.
      auto step =
          update(id, [this](const DownloadItem& i) { return i.copyWith({.clearScheduledAt = true}, now()); });
      co_await awaitOn(context(), step);
    }
    // A finished download only loses its time; resuming it would fetch it all over again.
    if (!finished) {
      auto resuming = resume(id);
      co_await awaitOn(context(), resuming);
    }
  }
  // Sets the timer for the next time on the list, also when nothing was due.
  rearmScheduleTimer();
}

QFuture<void> DownloadController::scheduleDownload(const QString& id, const std::optional<QDateTime>& at) {
  return [](DownloadController* self, QString id, std::optional<QDateTime> at) -> Async<void> {
    const auto item = self->find(id);
    if (!item) co_return;
    if (!at && self->isActive(*item)) {
      // Only the time goes: a paused mark on a transfer that keeps running would free its slot
      // for another download while this one still holds the connections.
      auto step = self->update(
          id, [self](const DownloadItem& i) { return i.copyWith({.clearScheduledAt = true}, self->now()); });
      co_await awaitOn(self->context(), step);
      co_return;
    }
    // A running transfer is stopped through pause first; marking it paused alone would leave its
    // engine working.
    if (at && item->status() == DownloadStatus::downloading) {
      auto pausing = self->pause(id);
      co_await awaitOn(self->context(), pausing);
    }
    {
      // Ends in paused with or without a time. With one, the schedule timer resumes it later;
      // without one, it waits for an explicit resume.
      auto step = self->update(id, [self, at](const DownloadItem& i) {
        DownloadItem::Changes ch{.status = DownloadStatus::paused, .bytesPerSecond = 0};
        if (at) {
          ch.scheduledAt = *at;
        } else {
          ch.clearScheduledAt = true;
        }
        return i.copyWith(ch, self->now());
      });
      co_await awaitOn(self->context(), step);
    }
  }(this, id, at);
}

QFuture<void> DownloadController::scheduleAllDownloads(const std::optional<QDateTime>& at) {
  return [](DownloadController* self, std::optional<QDateTime> at) -> Async<void> {
    // Works on a copy, because each step changes the list. An item removed in the meantime is
    // passed over by scheduleDownload.
    const auto items = self->state();
    for (const auto& item : items) {
      // Scheduling a completed item would mark it paused and have it downloaded again.
      if (item.status() == DownloadStatus::completed) continue;
      {
        auto step = self->scheduleDownload(item.id(), at);
        co_await awaitOn(self->context(), step);
      }
    }
  }(this, at);
}

}  // namespace kestrin
