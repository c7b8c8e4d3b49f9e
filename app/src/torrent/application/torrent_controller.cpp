/*
 * Keeps the list of torrents the app shows, fed by placeholders from magnet adds, the engine's
 * snapshot on activation and its update stream while active. Public calls either go straight to
 * the engine or start a coroutine that awaits it; changes to the list replace it whole through
 * setState. Adds and activation first pass through ensureInitialized, while calls on torrents
 * already added do not. Snapshot and updates are both checked against _removedIds, and _activation
 * tells a waiting activation that it is outdated.
 */
#include "torrent/application/torrent_controller.h"

#include "core/app_folders.h"
#include "core/curl_http_client.h"
#include "core/error_text.h"
#include "core/log_redaction.h"
#include "kit/byte_labels.h"
#include "torrent/application/http_fetch.h"
#include "torrent/application/torrent_save_dir.h"

#include <QDebug>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace kestrin::torrent {

namespace {

// Negative stored limits become 0, which means unlimited; a bare cast would turn -1 into
// 18446744073709551615.
uint64_t asLimit(qint64 value) { return static_cast<uint64_t>(std::max<qint64>(0, value)); }

// The one engine refusal of a magnet that names its own cause; any other is a bad link.
constexpr const char* kEngineMagnetWithoutV1 = "Magnet thiếu infohash BTv1";

}  // namespace

// The lambdas copy what they need from folders, so the services may outlive the reference. No l10n
// is set here, which leaves failed adds with English texts.
TorrentControllerServices TorrentControllerServices::standard(
    const AppFolders& folders, std::function<std::pair<qint64, qint64>()> storedRateLimits) {
  return TorrentControllerServices{
      .resolveSaveDir = [folders] { return QtFuture::makeReadyFuture(resolveTorrentSaveDir(folders)); },
      .applicationSupportFolder = [support = folders.applicationSupport] { return support; },
      .storedRateLimits = std::move(storedRateLimits),
      .httpClient = [] { return std::make_unique<CurlHttpClient>(); },
      .log = [](const QString& line) { qDebug().noquote() << line; },
  };
}

TorrentController::TorrentController(std::shared_ptr<TorrentEngine> engine,
                                     TorrentControllerServices services)
    : StateNotifier<std::vector<TorrentItem>>({}),
      _engine(std::move(engine)),
      _services(std::move(services)),
      _context(std::make_unique<QObject>()) {}

// Ends the stream before any member goes away, since its callbacks hold a bare this.
TorrentController::~TorrentController() { _eventSubscription.reset(); }

void TorrentController::log(const QString& line) const {
  if (_services.log) _services.log(line);
}

AppL10n TorrentController::l10n() const {
  return _services.l10n ? _services.l10n() : AppL10n(L10nLanguage::en);
}

// Thrown inside a coroutine, the error reaches the caller through the returned future, carrying
// only the user's text; the cause goes to the log alone.
void TorrentController::failAdd(const QString& userText, const QString& cause) const {
  log(QStringLiteral("[torrent] add failed: ") + cause);
  throw TorrentAddError(userText);
}

// _initialized is set only after the engine's init succeeded, so a failed start is tried again by
// the next add or activation. Callers that overlap may each reach init, but only the first to
// return goes on to the stored limits.
Async<void> TorrentController::ensureInitialized() {
  if (_initialized) co_return;
  const QString support = _services.applicationSupportFolder();
  if (support.isEmpty()) throw std::runtime_error("no application-support folder");
  auto saveDirFuture = _services.resolveSaveDir();
  const QString saveDir = co_await awaitOn(context(), saveDirFuture);
  const QString sessionDir = support + QStringLiteral("/torrent_session");
  auto init = _engine->init(saveDir, sessionDir);
  co_await awaitOn(context(), init);
  if (_initialized) co_return;  // a concurrent first caller got here first
  _initialized = true;
  // Limits the user set before any session existed reach the engine only here.
  if (!_services.storedRateLimits) co_return;
  const auto [down, up] = _services.storedRateLimits();
  // Two unlimited values need no call. With one set, both are sent: 500000 and -1 reach the engine
  // as 500000 and 0.
  if (down <= 0 && up <= 0) co_return;
  try {
    auto limits = _engine->setRateLimits(asLimit(down), asLimit(up));
    co_await awaitOn(context(), limits);
  } catch (const std::exception& e) {
    // The session runs all the same; only the limits are missing.
    log(QStringLiteral("[torrent] stored rate limits not applied: ") + QString::fromUtf8(e.what()));
  }
}

Async<void> TorrentController::readyToAdd() {
  std::exception_ptr failure;
  try {
    auto ready = ensureInitialized();
    co_await awaitOn(context(), ready);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) failAdd(l10n().torrentAddSessionFailed(), errorText(failure));
}

QFuture<QString> TorrentController::addMagnet(const QString& magnet) { return addMagnetTask(magnet); }

// Takes the text by value: the coroutine's own copy must last across the awaits, when the caller's
// string may be gone.
Async<QString> TorrentController::addMagnetTask(QString magnet) {
  // Awaited outside the try below, so that a session that fails to start is not reported as a bad
  // link.
  auto ready = readyToAdd();
  co_await awaitOn(context(), ready);
  std::exception_ptr failure;
  QString id;
  try {
    auto added = _engine->addMagnet(magnet, {}, true);
    id = co_await awaitOn(context(), added);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    const QString cause = errorText(failure);
    // Only the start of the text is compared, so the engine may append details to this refusal and
    // still get the specific message.
    failAdd(cause.startsWith(QString::fromUtf8(kEngineMagnetWithoutV1)) ? l10n().torrentAddMagnetWithoutV1()
                                                                        : l10n().torrentAddInvalidMagnet(),
            cause);
  }
  // A torrent removed earlier and now added again must lose its mark, or onUpdate would go on
  // dropping its reports.
  _removedIds.erase(id);
  const auto& items = state();
  // The engine's first report can arrive before this coroutine resumes, and a magnet may already
  // be in the list; a placeholder would then be a second row with the same id.
  const bool listed =
      std::any_of(items.begin(), items.end(), [&id](const TorrentItem& i) { return i.id == id; });
  if (!listed) {
    auto next = items;
    next.push_back(TorrentItem::placeholder(id, magnet));
    setState(std::move(next));
  }
  co_return id;
}

QFuture<QString> TorrentController::addFile(const QByteArray& torrentFile) {
  return addFileTask(torrentFile);
}

Async<QString> TorrentController::addFileTask(QByteArray torrentFile) {
  // Refused before readyToAdd, so an empty file does not start the session.
  if (torrentFile.isEmpty()) failAdd(l10n().torrentAddEmptyFile(), QStringLiteral("empty .torrent file"));
  auto ready = readyToAdd();
  co_await awaitOn(context(), ready);
  std::exception_ptr failure;
  QString id;
  try {
    auto added = _engine->addFile(torrentFile, {}, true);
    id = co_await awaitOn(context(), added);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) failAdd(l10n().torrentAddInvalidFile(), errorText(failure));
  _removedIds.erase(id);
  co_return id;
}

QFuture<QString> TorrentController::addTorrentUrl(const QString& url) { return addTorrentUrlTask(url); }

Async<QString> TorrentController::addTorrentUrlTask(QString url) {
  const QUrl parsed(url, QUrl::StrictMode);
  const QString scheme = parsed.scheme().toLower();
  if (!parsed.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      parsed.host().isEmpty()) {
    failAdd(l10n().torrentAddNotHttp(), QStringLiteral("not an http(s) address: ") + redactForLog(url));
  }
  // Owned by the coroutine, so the client stays alive while the request it was handed is awaited.
  std::unique_ptr<HttpClient> client = _services.httpClient();
  HttpRequest request;
  request.url = url;
  request.timeout = kTorrentUrlTimeout;
  request.maxBodyBytes = kMaxTorrentFileBytes;
  auto sent = fetch(*client, std::move(request));
  const HttpResult result = co_await awaitOn(context(), sent);
  client->close();
  // Transport errors come first; the status code is looked at only when the request itself
  // succeeded.
  if (!result.ok()) {
    if (result.error->kind == HttpErrorKind::bodyTooLarge) {
      failAdd(l10n().torrentAddTooLarge(formatBytes(kMaxTorrentFileBytes)),
              QStringLiteral("larger than %1 bytes: %2").arg(kMaxTorrentFileBytes).arg(redactForLog(url)));
    }
    // A proxy that is on but unusable says so in its own words, as on every other path.
    if (result.error->kind == HttpErrorKind::proxy) failAdd(result.error->message, result.error->message);
    failAdd(l10n().torrentAddUnreachable(), result.error->message);
  }
  // Nothing but 200 passes: a 204 or 206 is also refused, with its number shown to the user.
  if (result.response.statusCode != 200) {
    failAdd(l10n().torrentAddServerStatus(result.response.statusCode),
            QStringLiteral("HTTP %1 for %2").arg(result.response.statusCode).arg(redactForLog(url)));
  }
  // From here the body is treated like a file the user picked: an empty one gets the empty-file
  // message, and content the engine rejects gets the invalid-file message.
  auto added = addFileTask(result.response.body);
  const QString id = co_await awaitOn(context(), added);
  co_return id;
}

QFuture<void> TorrentController::remove(const QString& id, bool deleteFiles) {
  return removeTask(id, deleteFiles);
}

// The id is marked and its row dropped only after the engine has removed the torrent; if that
// fails, the row stays and updates still count.
Async<void> TorrentController::removeTask(QString id, bool deleteFiles) {
  auto removed = _engine->remove(id, deleteFiles);
  co_await awaitOn(context(), removed);
  _removedIds.insert(id);
  std::vector<TorrentItem> next;
  for (const auto& item : state()) {
    if (item.id != id) next.push_back(item);
  }
  setState(std::move(next));
}

// The list is not touched here: the new state shows once the engine reports it.
QFuture<void> TorrentController::pause(const QString& id) { return _engine->pause(id); }

QFuture<void> TorrentController::resume(const QString& id) { return _engine->resume(id); }

// Collects the ids up front, because the list can be replaced while the calls are awaited.
// Torrents in the paused, error or completed state are left out.
QFuture<void> TorrentController::pauseAll() {
  std::vector<QString> ids;
  for (const auto& item : state()) {
    if (isActiveState(item.state)) ids.push_back(item.id);
  }
  return pauseEach(std::move(ids), true);
}

QFuture<void> TorrentController::resumeAll() {
  std::vector<QString> ids;
  for (const auto& item : state()) {
    if (item.state == TorrentState::paused) ids.push_back(item.id);
  }
  return pauseEach(std::move(ids), false);
}

// Runs one call at a time over its own copy of the ids. If the second of three fails, the first
// keeps its new state and the third is never asked.
Async<void> TorrentController::pauseEach(std::vector<QString> ids, bool pause) {
  for (const QString& id : ids) {
    auto call = pause ? _engine->pause(id) : _engine->resume(id);
    co_await awaitOn(context(), call);
  }
}

QFuture<void> TorrentController::setFilePriorities(const QString& id,
                                                   const std::vector<int64_t>& fileIndices) {
  return _engine->setFilePriorities(id, fileIndices);
}

QFuture<void> TorrentController::startWithSelection(const QString& id,
                                                    const std::optional<std::vector<int64_t>>& fileIndices) {
  return startTask(id, fileIndices);
}

Async<void> TorrentController::startTask(QString id, std::optional<std::vector<int64_t>> fileIndices) {
  // No value means the choice is left alone; an empty vector is still a choice and is sent to the
  // engine.
  if (fileIndices) {
    auto chosen = _engine->setFilePriorities(id, *fileIndices);
    co_await awaitOn(context(), chosen);
  }
  auto resumed = _engine->resume(id);
  co_await awaitOn(context(), resumed);
}

QFuture<void> TorrentController::setRateLimits(uint64_t downloadBps, uint64_t uploadBps) {
  return _engine->setRateLimits(downloadBps, uploadBps);
}

void TorrentController::setActive(bool active) {
  if (_disposed || active == _active) return;
  _active = active;
  // Each change takes a new number. Shown, hidden and shown again gives 1, 2 and 3, so the
  // activation still waiting with 1 finds 3 and stops, even though the page is visible.
  const uint64_t generation = ++_activation;
  if (active) {
    activate(generation);
    return;
  }
  _eventSubscription.reset();
  log(QStringLiteral("[torrent] events unsubscribed (tab inactive)"));
}

// Runs detached from setActive, so failures are logged here. Staleness is checked again after each
// await, because the page may be hidden or the controller disposed in the meantime.
Async<void> TorrentController::activate(uint64_t generation) {
  // Overtaken by a later visibility change, or disposed: leave everything as it is.
  const auto stale = [this, generation] { return _disposed || generation != _activation; };
  try {
    auto ready = ensureInitialized();
    co_await awaitOn(context(), ready);
    if (stale()) co_return;
    auto snapshotFuture = _engine->listSnapshot();
    std::vector<TorrentItem> snapshot = co_await awaitOn(context(), snapshotFuture);
    if (stale()) co_return;
    // A snapshot can still name a torrent that was removed meanwhile; without this its row would
    // come back.
    std::erase_if(snapshot, [this](const TorrentItem& item) { return _removedIds.count(item.id) > 0; });
    // An empty snapshot keeps the placeholders of torrents the engine has not reported yet.
    if (!snapshot.empty()) setState(std::move(snapshot));
    // A subscription still in place is kept, so updates are not delivered twice.
    if (!_eventSubscription.active()) {
      _eventSubscription =
          _engine->events([this](const TorrentUpdateDto& dto) { onUpdate(dto); },
                          [this](std::exception_ptr error) {
                            log(QStringLiteral("[torrent] events ended: ") + errorText(error));
                          });
    }
    log(QStringLiteral("[torrent] events subscribed (tab active)"));
  } catch (const std::exception& e) {
    // Stays active without a subscription until the page is hidden and shown again.
    log(QStringLiteral("[torrent] activation failed: ") + QString::fromUtf8(e.what()));
  }
}

// Works on a copy of the list and publishes it whole: a known id is replaced in its place, an
// unknown one goes to the end.
void TorrentController::onUpdate(const TorrentUpdateDto& dto) {
  const TorrentItem& item = dto.item;
  if (_disposed || item.id.isEmpty() || _removedIds.count(item.id) > 0) return;
  auto next = state();
  auto it = std::find_if(next.begin(), next.end(), [&item](const TorrentItem& i) { return i.id == item.id; });
  if (it == next.end()) {
    next.push_back(item);
  } else {
    // Taken out before the assignment below overwrites it. The comparison is by content, including
    // each file's downloadedBytes, so progress within a file does bring in the new list.
    TorrentFileList listed = std::move(it->files);
    *it = item;
    // Most updates move only the torrent's figures: the files already listed stay the same list,
    // so the views that show them see at once that nothing changed there.
    if (listed == it->files) it->files = std::move(listed);
  }
  setState(std::move(next));
}

void TorrentController::dispose() {
  if (_disposed) return;
  // Also makes a pending activation stale and turns later setActive calls into no-ops.
  _disposed = true;
  _eventSubscription.reset();
}

}  // namespace kestrin::torrent
