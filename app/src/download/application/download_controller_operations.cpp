// The operations that the downloads screen, the menu bar and the after-downloads logic run on
// existing items: checksums, speed limits, connection counts and the bulk actions.
#include "download/application/download_controller.h"

#include "download/data/checksum.h"

#include <algorithm>

namespace kestrin {

namespace {

// Zero is let through before the clamp, which would otherwise raise it to 1 and lose it as a value
// of its own. So 0 stays 0, -3 becomes 1, and a count above kMaxConnectionPreference becomes that
// maximum.
qint64 clampConnectionPreference(qint64 count) {
  if (count == 0) return 0;
  return std::clamp<qint64>(count, 1, DownloadController::kMaxConnectionPreference);
}

// A hex digest has one character for each 4 bits, so its length tells the algorithm: 32 characters
// are 128 bits (MD5), 40 are 160 (SHA-1) and 64 are 256 (SHA-256). Another length gives nullopt,
// which verifyChecksum turns into an error status.
std::optional<ChecksumAlgorithm> algorithmForLength(qsizetype length) {
  switch (length) {
    case 32:
      return ChecksumAlgorithm::md5;
    case 40:
      return ChecksumAlgorithm::sha1;
    case 64:
      return ChecksumAlgorithm::sha256;
    default:
      return std::nullopt;
  }
}

// Returns copied ids in list order, not references to items, so the bulk actions can wait between
// two ids while the list itself changes.
std::vector<QString> idsWithStatus(const std::vector<DownloadItem>& items,
                                   std::initializer_list<DownloadStatus> statuses) {
  std::vector<QString> ids;
  for (const auto& item : items)
    if (std::find(statuses.begin(), statuses.end(), item.status()) != statuses.end())
      ids.push_back(item.id());
  return ids;
}

}  // namespace

QFuture<void> DownloadController::verifyChecksum(const QString& id,
                                                 const std::optional<QString>& expectedHash) {
  // The lambda captures nothing and takes its values as by-value parameters, because these are
  // kept in the coroutine frame. Captures, or the caller's references, could be gone once the
  // first wait suspends the coroutine.
  return [](DownloadController* self, QString id, std::optional<QString> expectedHash) -> Async<void> {
    const auto setStatus = [self, id](ChecksumStatus status) {
      return self->update(id, [self, status](const DownloadItem& i) {
        return i.copyWith({.checksumStatus = status}, self->now());
      });
    };
    const auto item = self->find(id);
    if (!item) co_return;
    std::optional<QString> hash = item->expectedChecksum();
    if (expectedHash) {
      const auto normalized = normalizeHash(*expectedHash);
      // A hash that cannot be normalized only sets the error status. The checksum stored on the
      // item before stays as it was.
      if (!normalized) {
        {
          auto step = setStatus(ChecksumStatus::error);
          co_await awaitOn(self->context(), step);
        }
        co_return;
      }
      // The normalized form is both stored on the item and used for this run, so a later call
      // without a hash checks against the same text.
      hash = normalized;
      {
        auto step = self->update(id, [self, normalized](const DownloadItem& i) {
          return i.copyWith({.expectedChecksum = *normalized}, self->now());
        });
        co_await awaitOn(self->context(), step);
      }
    }
    // With neither a given nor a stored hash there is nothing to compare, and the checksum status
    // is left untouched.
    if (!hash || hash->isEmpty()) co_return;
    const auto algorithm = algorithmForLength(hash->size());
    // Looked up again because storing the hash may have suspended the coroutine, and the item can
    // have been removed or changed status meanwhile.
    const auto current = self->find(id);
    if (!current) co_return;
    if (!algorithm || current->status() != DownloadStatus::completed) {
      {
        auto step = setStatus(ChecksumStatus::error);
        co_await awaitOn(self->context(), step);
      }
      co_return;
    }
    {
      auto step = setStatus(ChecksumStatus::verifying);
      co_await awaitOn(self->context(), step);
    }
    // Stays error unless hashing ends normally, so a file that cannot be hashed does not leave the
    // item at verifying.
    ChecksumStatus outcome = ChecksumStatus::error;
    try {
      auto hashing = hashFileInIsolate(current->destinationPath(), *algorithm);
      const QString actual = co_await awaitOn(self->context(), hashing);
      outcome = checksumsMatch(actual, *hash) ? ChecksumStatus::verified : ChecksumStatus::mismatch;
    } catch (...) {
      outcome = ChecksumStatus::error;
    }
    // Written after the try block because C++ does not allow co_await inside a catch handler. The
    // success and failure paths therefore meet here.
    auto pending1 = setStatus(outcome);
    co_await awaitOn(self->context(), pending1);
  }(this, id, expectedHash);
}

// Applies a change to a running download by stopping it and making it pending again. The change
// runs twice, once when the item is marked as pausing and once after the run has settled, so it
// must give the same result when repeated: setting a value is fine, adding to one is not.
Async<void> DownloadController::restartWith(QString id, Change apply) {
  // A running transfer reads its limit and connection count only when it starts.
  _speedSamples.remove(id);
  {
    auto step = update(id, [apply](const DownloadItem& i) { return apply(i).pausing(); });
    co_await awaitOn(context(), step);
  }
  // A failed pause request is ignored on purpose: the next step waits for the run to settle either
  // way.
  try {
    {
      auto step = engineFor(id)->pause(id);
      co_await awaitOn(context(), step);
    }
  } catch (...) {
  }
  {
    auto step = waitForRunToSettle(id, std::nullopt);
    co_await awaitOn(context(), step);
  }
  {
    // The change is applied to the item as it is now, not to the one from before the stop, so what
    // the run wrote while it was ending is kept.
    auto step = update(id, [apply](const DownloadItem& i) {
      DownloadItem next = apply(i);
      // The run may have finished, or the user cancelled it, while it was being stopped: that
      // end stands, or the file would be fetched again.
      if (i.status() == DownloadStatus::completed || i.status() == DownloadStatus::cancelled) return next;
      return next.copyWith({.status = DownloadStatus::pending, .bytesPerSecond = 0, .clearError = true});
    });
    co_await awaitOn(context(), step);
  }
  // Runs only after the pending status has been written, since the item has to be pending to be
  // picked up.
  startPending();
}

// Stores the limit and tells the caller whether to call startPending afterwards. A downloading
// item is restarted and gives true, a pending one gives true, and a paused, queued or failed one
// only keeps the new limit and gives false. Completed, cancelled and unknown items are not
// changed.
Async<bool> DownloadController::takeSpeedLimit(QString id, qint64 limit) {
  const auto item = find(id);
  if (!item || item->status() == DownloadStatus::completed || item->status() == DownloadStatus::cancelled)
    co_return false;
  if (item->status() == DownloadStatus::downloading) {
    auto restarting = restartWith(id, [this, limit](const DownloadItem& i) {
      return i.copyWith({.speedLimitBytesPerSecond = limit}, now());
    });
    co_await awaitOn(context(), restarting);
    co_return true;
  }
  const bool wasPending = item->status() == DownloadStatus::pending;
  auto storing = update(id, [this, limit](const DownloadItem& i) {
    // The error is cleared only on a failed item, judged by its status when the update runs.
    return i.copyWith({.speedLimitBytesPerSecond = limit, .clearError = i.status() == DownloadStatus::failed},
                      now());
  });
  co_await awaitOn(context(), storing);
  co_return wasPending;
}

QFuture<void> DownloadController::setDownloadSpeedLimit(const QString& id, qint64 bytesPerSecond) {
  return [](DownloadController* self, QString id, qint64 limit) -> Async<void> {
    // A negative rate is stored as 0.
    auto taking = self->takeSpeedLimit(id, std::max<qint64>(limit, 0));
    const bool startAfter = co_await awaitOn(self->context(), taking);
    if (startAfter) self->startPending();
  }(this, id, bytesPerSecond);
}

QFuture<void> DownloadController::applySpeedLimitToDownloads(qint64 bytesPerSecond) {
  return [](DownloadController* self, qint64 limit) -> Async<void> {
    limit = std::max<qint64>(limit, 0);
    // Ids from the list as it is now; each item is looked up again when its turn comes.
    std::vector<QString> ids;
    for (const auto& item : self->state()) ids.push_back(item.id());
    bool startAfter = false;
    for (const auto& id : ids) {
      auto taking = self->takeSpeedLimit(id, limit);
      // The wait comes before the flag is combined, so the short-circuit below cannot skip an
      // item: after a first true, the remaining items still get their limit.
      const bool moved = co_await awaitOn(self->context(), taking);
      startAfter = startAfter || moved;
    }
    // Called once after the loop, when the listed items have the new limit, so a pending item is
    // not started by this call with the old one.
    if (startAfter) self->startPending();
  }(this, bytesPerSecond);
}

QFuture<void> DownloadController::updateConnectionPreference(const QString& id, qint64 connectionCount) {
  return [](DownloadController* self, QString id, qint64 count) -> Async<void> {
    count = clampConnectionPreference(count);
    const auto item = self->find(id);
    if (!item) co_return;
    const bool wasDownloading = item->status() == DownloadStatus::downloading;
    const bool wasPending = item->status() == DownloadStatus::pending;
    // restartWith calls startPending itself, so this branch returns without doing so. The other
    // statuses only store the count, and a pending item is then offered for starting again.
    if (wasDownloading) {
      {
        auto step = self->restartWith(id, [self, count](const DownloadItem& i) {
          return i.copyWith({.preferredConnectionCount = count}, self->now());
        });
        co_await awaitOn(self->context(), step);
      }
      co_return;
    }
    {
      auto step = self->update(id, [self, count](const DownloadItem& i) {
        return i.copyWith(
            {.preferredConnectionCount = count, .clearError = i.status() == DownloadStatus::failed},
            self->now());
      });
      co_await awaitOn(self->context(), step);
    }
    if (wasPending) self->startPending();
  }(this, id, connectionCount);
}

QFuture<void> DownloadController::pauseAll() {
  return [](DownloadController* self) -> Async<void> {
    // An extracting item is picked too, but pause leaves it extracting: 7-Zip is running on it.
    const auto ids = idsWithStatus(
        self->state(), {DownloadStatus::downloading, DownloadStatus::queued, DownloadStatus::pending,
                        DownloadStatus::merging, DownloadStatus::extracting});
    for (const auto& id : ids) {
      auto step = self->pause(id);
      co_await awaitOn(self->context(), step);
    }
  }(this);
}

// The ids are picked once at the start. An item that becomes paused or failed while earlier ones
// are being resumed is not included.
QFuture<void> DownloadController::resumeAll() {
  return [](DownloadController* self) -> Async<void> {
    const auto ids = idsWithStatus(self->state(), {DownloadStatus::paused, DownloadStatus::failed});
    for (const auto& id : ids) {
      auto step = self->resume(id);
      co_await awaitOn(self->context(), step);
    }
  }(this);
}

QFuture<void> DownloadController::cancelAll() {
  return [](DownloadController* self) -> Async<void> {
    const auto ids = idsWithStatus(
        self->state(), {DownloadStatus::downloading, DownloadStatus::queued, DownloadStatus::pending,
                        DownloadStatus::paused, DownloadStatus::merging, DownloadStatus::extracting});
    // Every stop is asked for before any is waited for: each may take the whole stop limit, and
    // one after another they would keep the list busy for minutes.
    std::vector<QFuture<void>> stops;
    stops.reserve(ids.size());
    for (const auto& id : ids) stops.push_back(self->cancel(id));
    for (auto& stop : stops) co_await awaitOn(self->context(), stop);
  }(this);
}

// Works from one snapshot in two passes: waiting items are paused first, so they are no longer up
// for starting when the running ones stop. Merging and extracting items are left alone.
QFuture<void> DownloadController::stopAllDownloads() {
  return [](DownloadController* self) -> Async<void> {
    const auto snapshot = self->state();
    for (const auto& id : idsWithStatus(snapshot, {DownloadStatus::pending, DownloadStatus::queued})) {
      {
        auto step = self->update(id, [](const DownloadItem& i) {
          // The status is checked again because the snapshot may be old by now. An item that has
          // left the waiting states is returned unchanged, and if it was pending or queued in the
          // snapshot the second pass does not touch it either.
          if (i.status() != DownloadStatus::pending && i.status() != DownloadStatus::queued) return i;
          return i.paused();
        });
        co_await awaitOn(self->context(), step);
      }
    }
    for (const auto& item : snapshot) {
      const QString id = item.id();
      if (item.status() == DownloadStatus::downloading) {
        auto pending3 = self->pause(id);
        co_await awaitOn(self->context(), pending3);
      } else if (item.status() == DownloadStatus::pausing) {
        {
          // This item is already being stopped, so no second pause is sent. Its run is waited for,
          // and then the item is marked paused unless it has ended by itself.
          auto step = self->waitForRunToSettle(id, std::nullopt);
          co_await awaitOn(self->context(), step);
        }
        {
          auto step = self->update(id, [](const DownloadItem& i) {
            const auto s = i.status();
            if (s == DownloadStatus::completed || s == DownloadStatus::cancelled ||
                s == DownloadStatus::failed)
              return i;
            return i.paused();
          });
          co_await awaitOn(self->context(), step);
        }
      }
    }
  }(this);
}

QFuture<void> DownloadController::startQueuedDownloads() {
  return [](DownloadController* self) -> Async<void> {
    // The copy is edited and handed back by setList with no wait in between, so no other coroutine
    // on this context can change the list meanwhile and have its change overwritten.
    std::vector<DownloadItem> next = self->state();
    std::vector<DownloadItem> changed;
    for (auto& item : next) {
      if (item.status() != DownloadStatus::queued) continue;
      item = item.copyWith({.status = DownloadStatus::pending, .clearError = true}, self->now());
      changed.push_back(item);
    }
    // With nothing queued, the list and the store are not written, but startPending still runs for
    // items that were pending before.
    if (!changed.empty()) {
      self->setList(std::move(next));
      for (const auto& item : changed) {
        // Records the byte count and time that belong to the row written just below.
        self->_persistSamples.insert(item.id(), PersistSample{item.receivedBytes(), self->monotonic()});
        auto pending4 = self->_c.store->upsert(item);
        co_await awaitOn(self->context(), pending4);
      }
    }
    self->startPending();
  }(this);
}

QFuture<void> DownloadController::startOrResumeAll() {
  return [](DownloadController* self) -> Async<void> {
    // Queued items are made pending and offered for starting before the paused and failed ones are
    // resumed.
    auto pending5 = self->startQueuedDownloads();
    co_await awaitOn(self->context(), pending5);
    auto pending6 = self->resumeAll();
    co_await awaitOn(self->context(), pending6);
  }(this);
}

QFuture<void> DownloadController::removeAllDownloads() {
  return [](DownloadController* self) -> Async<void> {
    // The ids are copied first because removing items changes the list that the loop would
    // otherwise walk.
    std::vector<QString> ids;
    for (const auto& item : self->state()) ids.push_back(item.id());
    for (const auto& id : ids) {
      auto step = self->remove(id, false);
      co_await awaitOn(self->context(), step);
    }
  }(this);
}

QFuture<void> DownloadController::removeCompletedDownloads() {
  return [](DownloadController* self) -> Async<void> {
    const auto ids = idsWithStatus(self->state(), {DownloadStatus::completed});
    for (const auto& id : ids) {
      auto step = self->remove(id, false);
      co_await awaitOn(self->context(), step);
    }
  }(this);
}

}  // namespace kestrin
