/*
 * Talks to the Real-Debrid REST API for hoster links and for torrents. With no envelope to check,
 * the coroutines that need a certain field test for it themselves: download for an unlocked link,
 * id for a new torrent. A torrent goes through addMagnet, then selectFiles, then fileLinks once
 * status reports it ready, tied together by the id the service returned. fileLinks does not return
 * the torrent's links as listed but unlocks each through the same endpoint that unrestrict uses.
 */
#include "debrid/data/real_debrid_provider.h"

#include "core/async.h"
#include "debrid/data/debrid_json.h"
#include "debrid/domain/debrid_error.h"

namespace kestrin {

namespace dj = debrid_json;

namespace {

QString api(const DebridBaseUrl& base, const QString& path) {
  return base() + QStringLiteral("/rest/1.0") + path;
}

// Reads an ISO 8601 text, with or without milliseconds, and converts it to UTC:
// "2030-01-01T02:00:00+02:00" becomes midnight UTC. A missing member, a non-string or an
// unreadable date gives none.
std::optional<QDateTime> isoDateTime(const Json& object, const char* key) {
  const Json* v = dj::member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  QDateTime t = QDateTime::fromString(fromUtf8(v->get<std::string>()), Qt::ISODateWithMs);
  if (!t.isValid()) return std::nullopt;
  return t.toUTC();
}

// The direct link of one unrestrict reply, or none.
std::optional<DebridUnlockResult> unlockFrom(const Json& reply) {
  // None rather than an exception, because the callers differ: unrestrictImpl fails on it, while
  // linksImpl leaves that link out.
  const auto url = dj::directLink(reply, "download");
  if (!url) return std::nullopt;
  return DebridUnlockResult{
      .url = *url, .filename = dj::text(reply, "filename"), .filesize = dj::integer(reply, "filesize")};
}

Async<DebridAccountInfo> validateImpl(DebridHttp* http, DebridBaseUrl base, QString token) {
  const HeaderMap auth = debridBearerAuth(token);
  QFuture<Json> pending = http->getJson(api(base, QStringLiteral("/user")), auth);
  const Json user = co_await awaitOn(http, pending);
  // A field absent from the reply leaves its part of info unset and does not fail the call.
  DebridAccountInfo info;
  info.premiumUntil = isoDateTime(user, "expiration");
  info.label = dj::text(user, "username");
  if (const auto points = dj::textOf(dj::member(user, "points")))
    info.note = *points + QStringLiteral(" points");
  co_return info;
}

Async<QSet<QString>> hostsImpl(DebridHttp* http, DebridBaseUrl base, QString token) {
  const HeaderMap auth = debridBearerAuth(token);
  QFuture<Json> pending = http->getJson(api(base, QStringLiteral("/hosts")), auth);
  const Json hosts = co_await awaitOn(http, pending);
  QSet<QString> out;
  // The reply is an object keyed by host name, so the keys are the hosts and the values are
  // ignored. key() works only on an object, not on a list.
  for (auto it = hosts.begin(); it != hosts.end(); ++it) out.insert(fromUtf8(it.key()).toLower());
  co_return out;
}

Async<DebridUnlockResult> unrestrictImpl(DebridHttp* http, DebridBaseUrl base, QString token, QString link) {
  const HeaderMap auth = debridBearerAuth(token);
  const DebridParams form{{QStringLiteral("link"), link}};
  QFuture<Json> pending = http->postForm(api(base, QStringLiteral("/unrestrict/link")), form, auth);
  const Json reply = co_await awaitOn(http, pending);
  auto unlock = unlockFrom(reply);
  if (!unlock)
    throw DebridException(DebridErrorKind::unsupportedOrDead, QStringLiteral("No direct link returned"));
  co_return *unlock;
}

Async<QString> addMagnetImpl(DebridHttp* http, DebridBaseUrl base, QString token, QString magnet) {
  const HeaderMap auth = debridBearerAuth(token);
  const DebridParams form{{QStringLiteral("magnet"), magnet}};
  QFuture<Json> pending = http->postForm(api(base, QStringLiteral("/torrents/addMagnet")), form, auth);
  const Json reply = co_await awaitOn(http, pending);
  const auto id = dj::nonEmptyString(reply, "id");
  if (!id) throw DebridException(DebridErrorKind::unknown, QStringLiteral("No torrent id"));
  co_return *id;
}

// Maps the service's status word to a phase. Whatever is not listed, an empty word included,
// becomes error, so a further working state has to be added here or it shows as a failed torrent.
DebridTorrentPhase phaseOf(const QString& status) {
  if (status == QLatin1String("magnet_conversion")) return DebridTorrentPhase::converting;
  if (status == QLatin1String("waiting_files_selection")) return DebridTorrentPhase::awaitingSelection;
  if (status == QLatin1String("queued") || status == QLatin1String("downloading") ||
      status == QLatin1String("compressing") || status == QLatin1String("uploading"))
    return DebridTorrentPhase::downloading;
  if (status == QLatin1String("downloaded")) return DebridTorrentPhase::ready;
  return DebridTorrentPhase::error;
}

Async<DebridTorrentStatus> statusImpl(DebridHttp* http, DebridBaseUrl base, QString token, QString remoteId) {
  const HeaderMap auth = debridBearerAuth(token);
  QFuture<Json> pending =
      http->getJson(api(base, QStringLiteral("/torrents/info/") + DebridHttp::pathSegment(remoteId)), auth);
  const Json info = co_await awaitOn(http, pending);
  const QString statusText = dj::text(info, "status").value_or(QString());
  DebridTorrentStatus s;
  s.phase = phaseOf(statusText);
  // The service's own word serves as the message, so a word that phaseOf does not know stays
  // visible.
  if (s.phase == DebridTorrentPhase::error) s.errorMessage = statusText;
  // The service counts to 100, the status holds a fraction: 45 becomes 0.45.
  s.progress = dj::real(info, "progress").value_or(0.0) / 100.0;
  const Json* files = dj::member(info, "files");
  // Without files in the reply, s.files keeps its initial value instead of being set to an empty
  // list.
  if (dj::isList(files) && !files->empty()) {
    QList<DebridTorrentFile> list;
    for (const Json& f : *files) {
      if (!f.is_object()) continue;
      const auto id = dj::integer(f, "id");
      // The id is what selectFiles sends back, so a file without one could not be chosen; the
      // whole reading fails rather than listing it.
      if (!id) throw DebridTypeError("Torrent file without an id");
      list.push_back(DebridTorrentFile{.id = *id,
                                       .path = dj::text(f, "path").value_or(QString()),
                                       .size = dj::integer(f, "bytes").value_or(0)});
    }
    s.files = list;
  }
  s.name = dj::text(info, "filename");
  co_return s;
}

Async<void> selectImpl(DebridHttp* http, DebridBaseUrl base, QString token, QString remoteId,
                       QList<qint64> ids) {
  const HeaderMap auth = debridBearerAuth(token);
  // The field takes comma-separated ids: {1, 3} is sent as "1,3", and an empty list becomes "all".
  QStringList parts;
  for (const qint64 id : ids) parts.push_back(QString::number(id));
  const DebridParams form{
      {QStringLiteral("files"), ids.isEmpty() ? QStringLiteral("all") : parts.join(QLatin1Char(','))}};
  const QString address =
      api(base, QStringLiteral("/torrents/selectFiles/") + DebridHttp::pathSegment(remoteId));
  QFuture<Json> pending = http->postForm(address, form, auth);
  // Just the kind unknown is taken as success here; other kinds, such as auth, go on to the
  // caller.
  try {
    co_await awaitOn(http, pending);
  } catch (const DebridException& e) {
    // The service answers a successful selection with an empty body; a real failure shows at
    // the next status reading.
    if (e.kind() != DebridErrorKind::unknown) throw;
  }
}

// Reads the torrent again for its links, then unlocks them one after another in the service's
// order. A link whose reply has no direct address is left out, but an exception from a request
// ends the whole call.
Async<QList<DebridUnlockResult>> linksImpl(DebridHttp* http, DebridBaseUrl base, QString token,
                                           QString remoteId) {
  const HeaderMap auth = debridBearerAuth(token);
  QFuture<Json> pending =
      http->getJson(api(base, QStringLiteral("/torrents/info/") + DebridHttp::pathSegment(remoteId)), auth);
  const Json info = co_await awaitOn(http, pending);
  QList<DebridUnlockResult> out;
  // Points into info, which stays in the coroutine's frame across the waits in the loop.
  const Json* links = dj::member(info, "links");
  if (dj::isList(links)) {
    for (const Json& link : *links) {
      const DebridParams form{{QStringLiteral("link"), dj::textOf(&link).value_or(QString())}};
      QFuture<Json> unlocking = http->postForm(api(base, QStringLiteral("/unrestrict/link")), form, auth);
      const Json reply = co_await awaitOn(http, unlocking);
      if (auto unlock = unlockFrom(reply)) out.push_back(*unlock);
    }
  }
  // Covers both a torrent that lists no links and one where none of them gave a direct address.
  if (out.isEmpty())
    throw DebridException(DebridErrorKind::unsupportedOrDead, QStringLiteral("No direct links returned"));
  co_return out;
}

}  // namespace

QFuture<DebridAccountInfo> RealDebridProvider::validate(const QString& token) {
  return validateImpl(&_http, _baseUrl, token);
}
QFuture<QSet<QString>> RealDebridProvider::supportedHosts(const QString& token) {
  return hostsImpl(&_http, _baseUrl, token);
}
QFuture<DebridUnlockResult> RealDebridProvider::unrestrict(const QString& token, const QString& link) {
  return unrestrictImpl(&_http, _baseUrl, token, link);
}

QFuture<QString> RealDebridTorrentProvider::addMagnet(const QString& token, const QString& magnet) {
  return addMagnetImpl(&_http, _baseUrl, token, magnet);
}
QFuture<DebridTorrentStatus> RealDebridTorrentProvider::status(const QString& token,
                                                               const QString& remoteId) {
  return statusImpl(&_http, _baseUrl, token, remoteId);
}
// fileIds are the ids that status gave in files; an empty list selects all of them.
QFuture<void> RealDebridTorrentProvider::selectFiles(const QString& token, const QString& remoteId,
                                                     const QList<qint64>& fileIds) {
  return selectImpl(&_http, _baseUrl, token, remoteId, fileIds);
}
QFuture<QList<DebridUnlockResult>> RealDebridTorrentProvider::fileLinks(const QString& token,
                                                                        const QString& remoteId,
                                                                        const QList<qint64>& fileIds) {
  (void)fileIds;  // the service lists links only for the files selected before
  return linksImpl(&_http, _baseUrl, token, remoteId);
}

}  // namespace kestrin
