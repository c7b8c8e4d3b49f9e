/*
 * Carries each magnet from adding to queued downloads in coroutines that share one item list.
 * addMagnet creates the item and starts pollUntilSelectable without waiting for it; selectAndStart
 * later sends the chosen files, waits in pollUntilReady, fetches the links and passes them to
 * onReady; retry begins again under the same local id. A removal is noticed through _cancelled at
 * the next check, and update ignores ids no longer listed, so a late answer cannot bring an item
 * back.
 */
#include "debrid/application/debrid_torrent_controller.h"

#include "debrid/domain/debrid_error.h"

#include <QPromise>

namespace kestrin {

namespace {

QString textOf(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A service's own message, else the error's text.
QString failureText(const std::exception& e) {
  if (const auto* debrid = dynamic_cast<const DebridException*>(&e)) return debrid->message();
  return textOf(e);
}

}  // namespace

DebridTorrentController::DebridTorrentController(Callbacks callbacks, Clock& clock,
                                                 std::chrono::milliseconds pollInterval, int pollLimit)
    : StateNotifier<DebridTorrentItems>(DebridTorrentItems{}),
      _callbacks(std::move(callbacks)),
      _clock(clock),
      _pollInterval(pollInterval),
      _pollLimit(pollLimit),
      _context(std::make_unique<QObject>()) {}

DebridTorrentController::~DebridTorrentController() = default;

std::optional<DebridTorrentItem> DebridTorrentController::find(const QString& id) const {
  for (const auto& item : state())
    if (item.id == id) return item;
  return std::nullopt;
}

std::optional<QString> DebridTorrentController::fileBaseName(const QString& path) {
  QString unified = path;
  unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QStringList parts = unified.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (parts.isEmpty()) return std::nullopt;
  return parts.last();
}

void DebridTorrentController::log(const QString& line) const {
  if (_callbacks.log) _callbacks.log(line);
}

// Appends without looking for the same id; callers pass one freshly made from _counter.
void DebridTorrentController::set(DebridTorrentItem item) {
  DebridTorrentItems next = state();
  next.push_back(std::move(item));
  setState(std::move(next));
}

// Works on a copy of the list and publishes it once. An unknown id changes nothing and publishes
// nothing. The return right after setState is needed, since next has been moved from and must not
// be iterated further.
void DebridTorrentController::update(
    const QString& id, const std::function<DebridTorrentItem(const DebridTorrentItem&)>& change) {
  DebridTorrentItems next = state();
  for (auto& item : next) {
    if (item.id != id) continue;
    item = change(item);
    setState(std::move(next));
    return;
  }
}

// Keeps the name, files and progress, so a failed item still shows what was known about it.
void DebridTorrentController::fail(const QString& id, const QString& message) {
  update(id, [&message](const DebridTorrentItem& old) {
    return old.copyWith(DebridTorrentPhase::error, {.errorMessage = message});
  });
}

// Assigns the fields directly because copyWith reads an absent value as "keep the old one" and so
// cannot clear the files, the selection or the error. The name from the earlier try stays.
void DebridTorrentController::resetForRetry(const QString& id, const QString& remoteId) {
  update(id, [&remoteId](const DebridTorrentItem& old) {
    DebridTorrentItem item = old;
    item.remoteId = remoteId;
    item.phase = DebridTorrentPhase::converting;
    item.progress = 0.0;
    item.files.reset();
    item.selectedFileIds.reset();
    item.errorMessage.reset();
    return item;
  });
}

void DebridTorrentController::removeItem(const QString& id) {
  // The mark is set before the new list is published and is never taken back, which works because
  // ids are not reused.
  _cancelled.insert(id);
  DebridTorrentItems next;
  for (const auto& item : state())
    if (item.id != id) next.push_back(item);
  setState(std::move(next));
}

// The callback itself owns the handle, which keeps the handle alive until the timer fires although
// nobody else holds it.
QFuture<void> DebridTorrentController::delay() {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  auto handle = std::make_shared<TimerHandle>();
  *handle = _clock.callAfter(_pollInterval, [promise, handle]() mutable {
    promise->finish();
    // The handle cancels nothing once fired; dropping it here breaks the self-reference.
    handle.reset();
  });
  return promise->future();
}

// Gives none when the service has no client, or when its token is absent or empty, so callers need
// a single check. An error while reading the token passes through to them.
Async<std::optional<DebridTorrentController::Token>> DebridTorrentController::clientAndToken(
    DebridProviderId id) {
  DebridTorrentProvider* client = _callbacks.providerFor ? _callbacks.providerFor(id) : nullptr;
  if (client == nullptr) co_return std::nullopt;
  QFuture<std::optional<QString>> reading = _callbacks.tokenFor(id);
  const std::optional<QString> token = co_await awaitOn(_context.get(), reading);
  if (!token || token->isEmpty()) co_return std::nullopt;
  co_return Token{client, *token};
}

QFuture<std::optional<QString>> DebridTorrentController::addMagnet(const QString& magnet) {
  return addMagnetImpl(magnet);
}

Async<std::optional<QString>> DebridTorrentController::addMagnetImpl(QString magnet) {
  const std::optional<DebridProviderId> service = _callbacks.pick ? _callbacks.pick() : std::nullopt;
  if (!service) co_return std::nullopt;
  QFuture<std::optional<Token>> looking = clientAndToken(*service);
  const std::optional<Token> access = co_await awaitOn(_context.get(), looking);
  if (!access) co_return std::nullopt;
  const QString name = _callbacks.displayName(*service);
  // The number is taken before the wait below, so two magnets being added at once get different
  // ids.
  const QString id = QStringLiteral("dt") + QString::number(_counter++);
  DebridTorrentItem item{.id = id, .providerId = *service, .providerName = name, .magnet = magnet};
  QString remoteId;
  try {
    QFuture<QString> adding = access->client->addMagnet(access->token, magnet);
    remoteId = co_await awaitOn(_context.get(), adding);
  } catch (const DebridException& e) {
    // The refused item is listed with its magnet and an empty remote id, which is all that retry
    // needs to add it again.
    item.phase = DebridTorrentPhase::error;
    item.errorMessage = e.message();
    set(item);
    co_return id;
  }
  item.remoteId = remoteId;
  set(item);
  log(name + QStringLiteral(": magnet added (") + remoteId + QStringLiteral(")"));
  // Not awaited, so the caller gets the id at once while polling goes on. The item has to be in
  // the list by now, or the updates would find nothing to change.
  pollUntilSelectable(id, access->client, access->token, remoteId);
  co_return id;
}

Async<void> DebridTorrentController::pollUntilSelectable(QString id, DebridTorrentProvider* client,
                                                         QString token, QString remoteId) {
  for (int round = 1; round <= _pollLimit; ++round) {
    if (cancelled(id)) co_return;
    try {
      QFuture<DebridTorrentStatus> reading = client->status(token, remoteId);
      const DebridTorrentStatus status = co_await awaitOn(_context.get(), reading);
      // Choosing needs a non-empty file list. A torrent that is ready and has files is therefore
      // shown as awaitingSelection, so the user can still choose; one that is ready without files
      // keeps its phase and ends the polling.
      const bool selectable = status.files && !status.files->isEmpty() &&
                              (status.phase == DebridTorrentPhase::awaitingSelection ||
                               status.phase == DebridTorrentPhase::ready);
      const DebridTorrentPhase shown = selectable ? DebridTorrentPhase::awaitingSelection : status.phase;
      update(id, [&](const DebridTorrentItem& old) {
        return old.copyWith(shown, {.name = status.name,
                                    .progress = status.progress,
                                    .files = status.files,
                                    .errorMessage = status.errorMessage});
      });
      if (status.phase == DebridTorrentPhase::error || selectable ||
          status.phase == DebridTorrentPhase::ready)
        co_return;
    } catch (const std::exception& e) {
      // Nobody awaits this coroutine, so an error has to be put on the item here to be seen. One
      // failed reading is enough to stop.
      fail(id, failureText(e));
      co_return;
    }
    // There is no wait after the last reading: the default 600 readings have 599 pauses of 3
    // seconds between them, 1797 seconds plus the time the readings take.
    if (round == _pollLimit) break;
    QFuture<void> waiting = delay();
    co_await awaitOn(_context.get(), waiting);
  }
}

// Reports failure by throwing, which selectAndStartImpl turns into the item's error. A removed
// item makes it return normally, so a return alone does not prove that the torrent is ready.
Async<void> DebridTorrentController::pollUntilReady(QString id, DebridTorrentProvider* client, QString token,
                                                    QString remoteId) {
  for (int round = 1; round <= _pollLimit; ++round) {
    if (cancelled(id)) co_return;
    QFuture<DebridTorrentStatus> reading = client->status(token, remoteId);
    const DebridTorrentStatus status = co_await awaitOn(_context.get(), reading);
    update(id, [&](const DebridTorrentItem& old) {
      return old.copyWith(status.phase, {.progress = status.progress});
    });
    if (status.phase == DebridTorrentPhase::ready) co_return;
    // The update above has set the error phase but no message; the throw brings the message to the
    // caller's handler.
    if (status.phase == DebridTorrentPhase::error)
      throw DebridException(DebridErrorKind::temporary,
                            status.errorMessage.value_or(QStringLiteral("error")));
    if (round == _pollLimit) break;
    QFuture<void> waiting = delay();
    co_await awaitOn(_context.get(), waiting);
  }
  throw DebridException(DebridErrorKind::temporary, QStringLiteral("Timed out preparing torrent"));
}

QFuture<void> DebridTorrentController::selectAndStart(const QString& id, const QList<qint64>& fileIds) {
  return selectAndStartImpl(id, fileIds);
}

Async<void> DebridTorrentController::selectAndStartImpl(QString id, QList<qint64> fileIds) {
  const std::optional<DebridTorrentItem> found = find(id);
  if (!found) co_return;
  QFuture<std::optional<Token>> looking = clientAndToken(found->providerId);
  const std::optional<Token> access = co_await awaitOn(_context.get(), looking);
  if (!access || cancelled(id)) co_return;
  update(id, [&fileIds](const DebridTorrentItem& old) {
    return old.copyWith(DebridTorrentPhase::downloading, {.selectedFileIds = fileIds});
  });
  const QList<DebridTorrentFile> files = found->files.value_or(QList<DebridTorrentFile>{});
  const QString provider = found->providerName;
  QList<DebridUnlockResult> links;
  try {
    // found is a copy from before the switch to downloading, so this tests the phase the user saw.
    // Only an item shown as ready skips the selection and the wait.
    if (found->phase != DebridTorrentPhase::ready) {
      QFuture<void> selecting = access->client->selectFiles(access->token, found->remoteId, fileIds);
      co_await awaitOn(_context.get(), selecting);
      QFuture<void> preparing = pollUntilReady(id, access->client, access->token, found->remoteId);
      co_await awaitOn(_context.get(), preparing);
    }
    // Catches a removal during the wait before the service is asked for links.
    if (cancelled(id)) co_return;
    QFuture<QList<DebridUnlockResult>> linking =
        access->client->fileLinks(access->token, found->remoteId, fileIds);
    links = co_await awaitOn(_context.get(), linking);
  } catch (const std::exception& e) {
    fail(id, failureText(e));
    co_return;
  }

  int queued = 0;
  for (qsizetype i = 0; i < links.size(); ++i) {
    const DebridUnlockResult& link = links.at(i);
    const DebridTorrentFile* match = nullptr;
    // Link i is paired with fileIds[i]. With the ids 4 and 7, the first link takes file 4 and the
    // second file 7; a third link would have no match and keep only its own facts.
    if (i < fileIds.size()) {
      for (const auto& f : files) {
        if (f.id == fileIds.at(i)) {
          match = &f;
          break;
        }
      }
    }
    // The service's own name and size win; the matched file only fills in what is absent.
    std::optional<QString> fileName = link.filename;
    if (!fileName && match) fileName = fileBaseName(match->path);
    std::optional<qint64> size = link.filesize;
    if (!size && match) size = match->size;
    const DebridReadyDownload ready{
        .url = link.url, .providerName = provider, .fileName = fileName, .size = size};
    // Files are queued one after another, and one that fails is logged without stopping the rest.
    try {
      QFuture<void> queueing = _callbacks.onReady(ready);
      co_await awaitOn(_context.get(), queueing);
      ++queued;
    } catch (const std::exception& e) {
      log(provider + QStringLiteral(": failed to queue a file: ") + textOf(e));
    }
  }
  // Also covers an empty list of links. The item stays in the error phase, where retry accepts it.
  if (queued == 0) {
    fail(id, QStringLiteral("Could not queue any files"));
    co_return;
  }
  // One queued file is enough to finish the item: 2 of 3 logs "2/3" and the item leaves the list.
  log(provider + QStringLiteral(": ") + QString::number(queued) + QStringLiteral("/") +
      QString::number(links.size()) + QStringLiteral(" file(s) → downloads"));
  removeItem(id);
}

QFuture<void> DebridTorrentController::retry(const QString& id) { return retryImpl(id); }

Async<void> DebridTorrentController::retryImpl(QString id) {
  const std::optional<DebridTorrentItem> found = find(id);
  // Items in other phases are left alone, so a retry that has already moved on to converting is
  // not started twice.
  if (!found || found->phase != DebridTorrentPhase::error) co_return;
  QFuture<std::optional<Token>> looking = clientAndToken(found->providerId);
  const std::optional<Token> access = co_await awaitOn(_context.get(), looking);
  if (!access || cancelled(id)) co_return;
  // Shows the item as converting while the magnet is added again, with the remote id empty because
  // the old one no longer applies.
  resetForRetry(id, QString());
  QString remoteId;
  try {
    QFuture<QString> adding = access->client->addMagnet(access->token, found->magnet);
    remoteId = co_await awaitOn(_context.get(), adding);
  } catch (const std::exception& e) {
    fail(id, failureText(e));
    co_return;
  }
  // A removal while the service was answering ends here, before a new poll starts.
  if (cancelled(id)) co_return;
  resetForRetry(id, remoteId);
  log(found->providerName + QStringLiteral(": retrying (") + remoteId + QStringLiteral(")"));
  pollUntilSelectable(id, access->client, access->token, remoteId);
}

}  // namespace kestrin
