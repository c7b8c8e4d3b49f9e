/*
 * Turns the Premiumize HTTP API into the link client and the magnet client. The public methods,
 * selectFiles aside, hand their arguments to a coroutine above, which builds the address, waits
 * for the JSON reply, checks its status field and maps the rest to a domain value or a
 * DebridException. The magnet calls depend on each other: addMagnet stores the magnet under the
 * new transfer id, status looks that id up in the transfer list, and fileLinks needs the stored
 * magnet to ask for the content.
 */
#include "debrid/data/premiumize_provider.h"

#include "core/async.h"
#include "debrid/data/debrid_json.h"
#include "debrid/domain/debrid_error.h"

#include <cmath>

namespace kestrin {

namespace dj = debrid_json;

namespace {

// path starts with a slash: "/account/info" becomes base + "/api/account/info" with apikey added,
// so the finished address contains the credential.
QString uri(const DebridBaseUrl& base, const QString& path, const QString& token) {
  return DebridHttp::withQuery(base() + QStringLiteral("/api") + path, {{QStringLiteral("apikey"), token}});
}

// The link clients' envelope check.
const Json& linkCheck(const Json& reply) {
  // Returns the argument itself, not a copy, so the caller has to keep the reply alive while it
  // uses the result. The coroutines hold it in a local.
  if (dj::text(reply, "status") == QStringLiteral("success")) return reply;
  const QString message = dj::text(reply, "message").value_or(QStringLiteral("Unknown error"));
  const QString lower = message.toLower();
  const bool auth =
      lower.contains(QLatin1String("api key")) || lower.contains(QLatin1String("not logged in"));
  throw DebridException(auth ? DebridErrorKind::auth : DebridErrorKind::unsupportedOrDead, message);
}

// The magnet clients' variant: "error" when the service gives no text, no "not logged in" test.
const Json& magnetCheck(const Json& reply) {
  if (dj::text(reply, "status") == QStringLiteral("success")) return reply;
  const QString message = dj::text(reply, "message").value_or(QStringLiteral("error"));
  const bool auth = message.toLower().contains(QLatin1String("api key"));
  throw DebridException(auth ? DebridErrorKind::auth : DebridErrorKind::unsupportedOrDead, message);
}

// Reads a time given as seconds since 1970. A missing member, a non-number, zero or a negative
// value gives none, and a fraction is cut off: 86400.9 becomes 1970-01-02 00:00 UTC.
std::optional<QDateTime> epochSeconds(const Json& object, const char* key) {
  const Json* v = dj::member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double seconds = v->get<double>();
  if (!(seconds > 0)) return std::nullopt;
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::UTC);
}

// The strings are taken by value because the coroutine can outlive the caller's references once it
// waits; http is a plain pointer that it does not own.
Async<DebridAccountInfo> validateImpl(DebridHttp* http, DebridBaseUrl base, QString token) {
  QFuture<Json> pending = http->getJson(uri(base, QStringLiteral("/account/info"), token));
  const Json reply = co_await awaitOn(http, pending);
  const Json& account = linkCheck(reply);
  DebridAccountInfo info;
  info.premiumUntil = epochSeconds(account, "premium_until");
  info.label = dj::text(account, "customer_id");
  const Json* used = dj::member(account, "limit_used");
  if (used && used->is_number()) {
    // limit_used is a fraction: 0.256 gives 25.6, rounds to 26 and reads "Fair-use 26% used".
    const auto percent = static_cast<qint64>(std::round(used->get<double>() * 100.0));
    info.note = QStringLiteral("Fair-use ") + QString::number(percent) + QStringLiteral("% used");
  }
  co_return info;
}

Async<QSet<QString>> hostsImpl(DebridHttp* http, DebridBaseUrl base, QString token) {
  QFuture<Json> pending = http->getJson(uri(base, QStringLiteral("/services/list"), token));
  const Json reply = co_await awaitOn(http, pending);
  const Json& services = linkCheck(reply);
  QSet<QString> out;
  const Json* direct = dj::member(services, "directdl");
  // A reply without this list gives an empty set, not an error. Lower-casing merges names that
  // differ only in case.
  if (dj::isList(direct))
    for (const Json& host : *direct)
      if (const auto text = dj::textOf(&host)) out.insert(text->toLower());
  co_return out;
}

Async<DebridUnlockResult> unrestrictImpl(DebridHttp* http, DebridBaseUrl base, QString token, QString link) {
  const DebridParams form{{QStringLiteral("src"), link}};
  QFuture<Json> pending = http->postForm(uri(base, QStringLiteral("/transfer/directdl"), token), form);
  const Json reply = co_await awaitOn(http, pending);
  const Json& result = linkCheck(reply);
  // Two reply shapes are accepted: a location on the reply itself, or a content list whose first
  // entry stands for the link. Later entries are ignored.
  if (dj::nonEmptyString(result, "location")) {
    // A location that is no http(s) link counts as none; the content list is not consulted then.
    if (const auto url = dj::directLink(result, "location"))
      co_return DebridUnlockResult{
          .url = *url, .filename = dj::text(result, "filename"), .filesize = dj::integer(result, "filesize")};
  } else if (const Json* content = dj::member(result, "content");
             dj::isList(content) && !content->empty() && content->front().is_object()) {
    const Json& first = content->front();
    if (const auto url = dj::directLink(first, "link"))
      co_return DebridUnlockResult{
          .url = *url, .filename = dj::text(first, "path"), .filesize = dj::integer(first, "size")};
  }
  throw DebridException(DebridErrorKind::unsupportedOrDead, QStringLiteral("No direct link returned"));
}

// Creates a transfer and remembers its magnet. The shared pointer keeps the hash alive even if the
// provider is gone before the reply arrives.
Async<QString> addMagnetImpl(DebridHttp* http, DebridBaseUrl base,
                             std::shared_ptr<QHash<QString, QString>> magnets, QString token,
                             QString magnet) {
  const DebridParams form{{QStringLiteral("src"), magnet}};
  QFuture<Json> pending = http->postForm(uri(base, QStringLiteral("/transfer/create"), token), form);
  const Json reply = co_await awaitOn(http, pending);
  const auto id = dj::nonEmptyString(magnetCheck(reply), "id");
  if (!id) throw DebridException(DebridErrorKind::unknown, QStringLiteral("No transfer id"));
  magnets->insert(*id, magnet);
  co_return *id;
}

// Reads the whole transfer list and searches it for remoteId. A transfer that is not listed is an
// exception of kind unknown, not a phase.
Async<DebridTorrentStatus> statusImpl(DebridHttp* http, DebridBaseUrl base, QString token, QString remoteId) {
  QFuture<Json> pending = http->getJson(uri(base, QStringLiteral("/transfer/list"), token));
  const Json reply = co_await awaitOn(http, pending);
  const Json* transfers = dj::member(magnetCheck(reply), "transfers");
  const Json* found = nullptr;
  if (dj::isList(transfers)) {
    for (const Json& t : *transfers) {
      if (t.is_object() && dj::text(t, "id") == remoteId) {
        found = &t;
        break;
      }
    }
  }
  if (!found) throw DebridException(DebridErrorKind::unknown, QStringLiteral("Transfer not found"));
  const QString state = dj::text(*found, "status").value_or(QString());
  DebridTorrentStatus s;
  if (state == QLatin1String("finished") || state == QLatin1String("seeding")) {
    s.phase = DebridTorrentPhase::ready;
  } else if (state == QLatin1String("error")) {
    s.phase = DebridTorrentPhase::error;
    s.errorMessage = dj::text(*found, "message");
  } else {
    // Any other state, a missing one included, counts as still downloading, so an unfamiliar word
    // is not reported as a failure.
    s.phase = DebridTorrentPhase::downloading;
  }
  s.progress = dj::real(*found, "progress").value_or(0.0);
  s.name = dj::text(*found, "name");
  co_return s;
}

// Accepts the size as a number or as decimal text: "1048576" gives 1048576, while "1 MB" does not
// parse as a whole and gives none.
std::optional<qint64> sizeOf(const Json& entry) {
  const Json* v = dj::member(entry, "size");
  if (v && v->is_number()) return dj::integer(entry, "size");
  const auto text = dj::textOf(v);
  if (!text) return std::nullopt;
  bool ok = false;
  const qint64 n = text->toLongLong(&ok, 10);
  if (!ok) return std::nullopt;
  return n;
}

Async<QList<DebridUnlockResult>> linksImpl(DebridHttp* http, DebridBaseUrl base,
                                           std::shared_ptr<QHash<QString, QString>> magnets, QString token,
                                           QString remoteId, QList<qint64> ids) {
  // The hash lives in memory with this provider, so a transfer created by another instance or in
  // an earlier run is refused here, before a request is sent.
  const auto magnet = magnets->constFind(remoteId);
  if (magnet == magnets->constEnd())
    throw DebridException(DebridErrorKind::unknown, QStringLiteral("Unknown magnet for transfer"));
  // The iterator is used for the last time here. During the wait below, another addMagnet may
  // insert into the shared hash and make it invalid.
  const DebridParams form{{QStringLiteral("src"), *magnet}};
  QFuture<Json> pending = http->postForm(uri(base, QStringLiteral("/transfer/directdl"), token), form);
  const Json reply = co_await awaitOn(http, pending);
  const Json* content = dj::member(magnetCheck(reply), "content");
  QList<DebridUnlockResult> all;
  if (dj::isList(content)) {
    for (const Json& entry : *content) {
      if (!entry.is_object()) continue;
      const Json* link = dj::member(entry, "link");
      if (!link || !link->is_string()) continue;
      const QString url = fromUtf8(link->get<std::string>());
      // Kept in place, so positions still match the service's content list; dropped below.
      const QString path = dj::text(entry, "path").value_or(QString());
      // lastIndexOf gives -1 without a slash, and the path is then the name: "a/b.mkv" gives
      // "b.mkv", and "b.mkv" stays as it is.
      const auto slash = path.lastIndexOf(QLatin1Char('/'));
      all.push_back(DebridUnlockResult{
          .url = url, .filename = slash >= 0 ? path.mid(slash + 1) : path, .filesize = sizeOf(entry)});
    }
  }
  if (all.isEmpty()) throw DebridException(DebridErrorKind::unsupportedOrDead, QStringLiteral("No content"));
  QList<DebridUnlockResult> chosen;
  if (ids.isEmpty()) {
    chosen = all;
  } else {
    // ids are zero-based positions in all, and their order is kept: with three entries, {2, 0, 5}
    // gives the third and the first and ignores 5.
    for (const qint64 position : ids)
      if (position >= 0 && position < all.size()) chosen.push_back(all.at(static_cast<qsizetype>(position)));
  }
  QList<DebridUnlockResult> out;
  // Filtered after the choice, because removing entries earlier would shift the positions that ids
  // refer to.
  for (const auto& r : chosen)
    if (dj::isDirectLink(r.url)) out.push_back(r);
  if (out.isEmpty()) throw DebridException(DebridErrorKind::unsupportedOrDead, QStringLiteral("No content"));
  co_return out;
}

}  // namespace

QFuture<DebridAccountInfo> PremiumizeProvider::validate(const QString& token) {
  return validateImpl(&_http, _baseUrl, token);
}
QFuture<QSet<QString>> PremiumizeProvider::supportedHosts(const QString& token) {
  return hostsImpl(&_http, _baseUrl, token);
}
QFuture<DebridUnlockResult> PremiumizeProvider::unrestrict(const QString& token, const QString& link) {
  return unrestrictImpl(&_http, _baseUrl, token, link);
}

QFuture<QString> PremiumizeTorrentProvider::addMagnet(const QString& token, const QString& magnet) {
  return addMagnetImpl(&_http, _baseUrl, _magnets, token, magnet);
}
QFuture<DebridTorrentStatus> PremiumizeTorrentProvider::status(const QString& token,
                                                               const QString& remoteId) {
  return statusImpl(&_http, _baseUrl, token, remoteId);
}
// No request is made; the choice of files takes effect in fileLinks.
QFuture<void> PremiumizeTorrentProvider::selectFiles(const QString&, const QString&, const QList<qint64>&) {
  // The service fetches the whole transfer.
  return readyFuture();
}
QFuture<QList<DebridUnlockResult>> PremiumizeTorrentProvider::fileLinks(const QString& token,
                                                                        const QString& remoteId,
                                                                        const QList<qint64>& fileIds) {
  return linksImpl(&_http, _baseUrl, _magnets, token, remoteId, fileIds);
}

}  // namespace kestrin
