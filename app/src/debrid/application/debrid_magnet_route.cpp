/*
 * Routes magnets into a debrid service and finished files back into the ordinary download queue.
 * maybeAddMagnetViaDebrid checks the link, the setting and the accounts before it hands the magnet
 * to the controller, which asks cb.pick for a service. Once the service has the files, the
 * controller calls cb.onReady for each link, and queueReady adds it as a download. The same
 * picking function gives the service's name for display, so name and route follow one rule.
 */
#include "debrid/application/debrid_magnet_route.h"

#include "core/async.h"
#include "debrid/application/debrid_services.h"
#include "debrid/domain/debrid_error.h"
#include "download/application/download_controller.h"
#include "settings/diagnostic_log_controller.h"
#include "settings/settings_controller.h"

#include <QPromise>
#include <QUrl>

#include <algorithm>

#include <vector>

namespace kestrin {

namespace {

constexpr const char* kLogSource = "Debrid torrent";

// Duplicates keep their first place, and the fixed list fills in whatever the user left out. With
// a fixed order of A, B, C and the priorities "C", "unknown", "C", the result is C, A, B.
std::vector<DebridProviderId> candidates(const QStringList& priorityIds) {
  std::vector<DebridProviderId> ids;
  const auto add = [&ids](DebridProviderId id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (const QString& text : priorityIds)
    if (const auto id = debridProviderFromId(text)) add(*id);
  for (const auto id : kDebridProviderIds) add(id);
  return ids;
}

// Looks at the connection alone, not at paused services. With only paused accounts this is true,
// yet pickDebridProvider finds none, so the magnet still ends as not taken.
bool anyConnected(const DebridAccounts& accounts) {
  for (const auto& [id, account] : accounts.entries())
    if (account.connected()) return true;
  return false;
}

bool isWebLink(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  // The host is checked apart from validity because "https:/file" parses as a valid URL without a
  // host.
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

QString lastPathSegment(const QUrl& url) {
  // Skipping empty parts makes a trailing slash harmless: "/d/movie.mkv/" gives "movie.mkv", while
  // "/" gives an empty string and leaves the choice to the caller.
  const QStringList parts = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return parts.isEmpty() ? QString() : parts.last();
}

// ready is taken by value because the coroutine still reads it after its first wait, when the
// caller's object may be gone. A throw here ends up in the returned future, where the controller
// counts that file as not queued.
Async<void> queueReady(QObject* context, DownloadController* downloads, DebridReadyDownload ready) {
  const QUrl url(ready.url);
  if (!isWebLink(url))
    throw DebridException(DebridErrorKind::unknown, QStringLiteral("No direct link returned"));
  // The name falls back from the service's own to the link's last path segment to "download". It
  // must be settled before the folder is asked for, since the folder depends on it.
  QString fileName = ready.fileName.value_or(QString());
  if (fileName.isEmpty()) fileName = lastPathSegment(url);
  if (fileName.isEmpty()) fileName = QStringLiteral("download");
  QFuture<QString> asking = downloads->defaultCategoryDirectory(fileName);
  const QString folder = co_await awaitOn(context, asking);
  DownloadMetadata metadata;
  metadata.url = ready.url;
  metadata.finalUrl = ready.url;
  metadata.fileName = fileName;
  // Nothing here asks the server about the file, so the type and resume support are fixed values,
  // and a size the service did not give becomes 0.
  metadata.mimeType = QStringLiteral("application/octet-stream");
  metadata.totalBytes = ready.size.value_or(0);
  metadata.supportsResume = true;
  metadata.kind = DownloadKind::file;
  metadata.debridProvider = ready.providerName;
  AddDownloadOptions options;
  options.destinationDirectory = folder;
  options.duplicateAction = DuplicateDownloadAction::skip;
  QFuture<void> adding = downloads->addMetadata(metadata, options);
  co_await awaitOn(context, adding);
}

}  // namespace

bool isMagnetUri(const QString& text) {
  return text.trimmed().toLower().startsWith(QLatin1String("magnet:"));
}

std::optional<DebridProviderId> pickDebridProvider(const DebridAccounts& accounts,
                                                   const QStringList& disabledIds,
                                                   const QStringList& priorityIds) {
  for (const auto id : candidates(priorityIds)) {
    // The paused list holds stored ids, so the id is converted before the lookup; text that
    // matches no stored id pauses nothing.
    if (accounts.isConnected(id) && !disabledIds.contains(debridProviderStoredId(id))) return id;
  }
  return std::nullopt;
}

std::optional<QString> pickConnectedDebridName(const DebridAccounts& accounts, const QStringList& disabledIds,
                                               const QStringList& priorityIds) {
  const auto id = pickDebridProvider(accounts, disabledIds, priorityIds);
  if (!id) return std::nullopt;
  return debridProviderDisplayName(*id);
}

std::optional<QString> firstConnectedDebridName(const AppSettings& settings, const DebridAccounts& accounts) {
  return pickConnectedDebridName(accounts, settings.debridDisabledProviders(),
                                 settings.debridProviderPriority());
}

QFuture<bool> maybeAddMagnetViaDebrid(DebridTorrentController& controller, const AppSettings& settings,
                                      const DebridAccounts& accounts, const QString& link) {
  if (!isMagnetUri(link) || !settings.torrentViaDebrid() || !anyConnected(accounts)) {
    // An already finished future lets callers treat "not taken" like any other answer. Without
    // finish() it would never complete normally.
    QPromise<bool> no;
    no.start();
    no.addResult(false);
    no.finish();
    return no.future();
  }
  // A magnet the service refused still has an id, because its item stays in the list with the
  // error. That counts as taken and gives true; only a missing service, client or token gives
  // false.
  return controller.addMagnet(link).then([](const std::optional<QString>& id) { return id.has_value(); });
}

std::function<QFuture<void>(const DebridReadyDownload&)> debridReadyQueue(DownloadController& downloads) {
  DownloadController* target = &downloads;
  // The queue lives in the magnet controller's callbacks; its waits end with it.
  auto context = std::make_shared<QObject>();
  // std::function needs a copyable callable, so the context is shared: copies of this queue use
  // the same one, and it lives until the last copy is gone.
  return [target, context](const DebridReadyDownload& ready) -> QFuture<void> {
    return queueReady(context.get(), target, ready);
  };
}

// The callbacks keep plain pointers to debrid, settings, downloads and log, so all four must
// outlive the returned controller.
std::unique_ptr<DebridTorrentController> makeDebridTorrentController(DebridServices& debrid,
                                                                     SettingsController& settings,
                                                                     DownloadController& downloads,
                                                                     DiagnosticLogController* log,
                                                                     Clock& clock) {
  DebridTorrentController::Callbacks cb;
  DebridServices* services = &debrid;
  SettingsController* s = &settings;
  cb.pick = [services, s] {
    // Settings and accounts are read at each pick, so a changed priority or a newly paused service
    // counts from the next magnet on.
    const AppSettings& now = s->state();
    return pickDebridProvider(services->accounts().state(), now.debridDisabledProviders(),
                              now.debridProviderPriority());
  };
  cb.providerFor = [services](DebridProviderId id) { return services->torrents().providerFor(id); };
  cb.tokenFor = [services](DebridProviderId id) { return services->accounts().tokenFor(id); };
  cb.displayName = [](DebridProviderId id) { return debridProviderDisplayName(id); };
  // Without a log the callback stays empty, which the controller tests before each call.
  if (log) {
    cb.log = [log](const QString& message) {
      // A log that cannot be saved must not stop a magnet on its way.
      try {
        log->info(QString::fromLatin1(kLogSource), message);
      } catch (const std::exception&) {
      }
    };
  }
  cb.onReady = debridReadyQueue(downloads);
  return std::make_unique<DebridTorrentController>(std::move(cb), clock);
}

}  // namespace kestrin
