/*
 * Speaks the service's v4 JSON API for both links and magnets. The class methods, apart from
 * selectFiles, start a coroutine that sends through DebridHttp, awaits the reply, unwraps its
 * envelope with linkData or magnetData and maps the fields to domain types. A magnet goes through
 * addMagnet, then status until the phase is ready, then fileLinks, whose file ids are the
 * positions that status handed out. Nothing is kept here between calls, so the caller carries the
 * token, the remote id and those positions.
 */
#include "debrid/data/all_debrid_provider.h"

#include "core/async.h"
#include "debrid/data/debrid_json.h"
#include "debrid/domain/debrid_error.h"

#include <algorithm>

namespace kestrin {

namespace dj = debrid_json;

namespace {

QString api(const DebridBaseUrl& base, const QString& path) { return base() + QStringLiteral("/v4") + path; }

struct EnvelopeError {
  QString code;
  std::optional<QString> message;
};

// Without an error object the result has an empty code and no message. Callers then match none of
// their code prefixes and end at the unknown kind with their own fallback text.
EnvelopeError envelopeError(const Json& reply) {
  const Json* error = dj::member(reply, "error");
  if (!dj::isObject(error)) return {};
  return EnvelopeError{dj::text(*error, "code").value_or(QString()), dj::text(*error, "message")};
}

// The link clients' envelope check: the data object, or the service's own error by its code.
Json linkData(const Json& reply) {
  // A missing status reads as an absent optional, which equals no string, so such a reply takes
  // the error path below.
  if (dj::text(reply, "status") == QStringLiteral("success")) {
    const Json* data = dj::member(reply, "data");
    if (!dj::isObject(data))
      throw DebridException(DebridErrorKind::unknown, QStringLiteral("Missing data in response"));
    return *data;
  }
  const EnvelopeError e = envelopeError(reply);
  DebridErrorKind kind = DebridErrorKind::unknown;
  // The prefix covers the whole family of authentication codes, so a code starting with AUTH_ that
  // is not known here still maps to auth.
  if (e.code.startsWith(QLatin1String("AUTH_"))) {
    kind = DebridErrorKind::auth;
  } else if (e.code.startsWith(QLatin1String("LINK_HOST_NOT_SUPPORTED")) ||
             e.code == QLatin1String("LINK_DOWN") || e.code == QLatin1String("LINK_HOST_UNAVAILABLE")) {
    kind = DebridErrorKind::unsupportedOrDead;
  }
  throw DebridException(kind, e.message.value_or(QStringLiteral("Unknown error")));
}

// The magnet clients' variant: only auth or unknown, and "error" when the service gives no text.
Json magnetData(const Json& reply) {
  const Json* data = dj::member(reply, "data");
  // Success without a data object falls through to the throw here, where linkData has a separate
  // text for that case.
  if (dj::text(reply, "status") == QStringLiteral("success") && dj::isObject(data)) return *data;
  const EnvelopeError e = envelopeError(reply);
  const DebridErrorKind kind =
      e.code.startsWith(QLatin1String("AUTH_")) ? DebridErrorKind::auth : DebridErrorKind::unknown;
  throw DebridException(kind, e.message.value_or(QStringLiteral("error")));
}

// The magnet may arrive as a single object or as a list, of which the first entry is taken. An
// empty list, or a first entry that is no object, throws. The result is a copy, so it does not
// depend on the lifetime of the reply.
Json magnetOf(const Json& data) {
  const Json* magnets = dj::member(data, "magnets");
  if (dj::isObject(magnets)) return *magnets;
  if (dj::isList(magnets) && !magnets->empty() && magnets->front().is_object()) return magnets->front();
  throw DebridException(DebridErrorKind::unknown, QStringLiteral("No magnet in status"));
}

// Yields nothing when the link is absent or not an absolute http(s) URL, and leaves the verdict to
// the caller: unrestrictImpl throws, while linksImpl skips that entry. A filesize that is present
// but not a number still throws DebridTypeError.
std::optional<DebridUnlockResult> unlockFrom(const Json& data) {
  const auto url = dj::directLink(data, "link");
  if (!url) return std::nullopt;
  return DebridUnlockResult{
      .url = *url, .filename = dj::text(data, "filename"), .filesize = dj::integer(data, "filesize")};
}

std::optional<QDateTime> epochSeconds(const Json& object, const char* key) {
  const Json* v = dj::member(object, key);
  if (!v || !v->is_number()) return std::nullopt;
  const double seconds = v->get<double>();
  // Written as a negated comparison so that NaN is rejected along with zero and negative values. A
  // fraction is cut off below: 1700000000.9 becomes 1700000000.
  if (!(seconds > 0)) return std::nullopt;
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), Qt::UTC);
}

// The base and token are taken by value, here and in the other coroutines, because the coroutine
// runs on after its caller has returned and a reference could dangle across co_await.
Async<DebridAccountInfo> validateImpl(DebridHttp* http, DebridBaseUrl base, QString token) {
  const HeaderMap auth = debridBearerAuth(token);
  QFuture<Json> pending = http->getJson(api(base, QStringLiteral("/user")), auth);
  const Json reply = co_await awaitOn(http, pending);
  const Json data = linkData(reply);
  const Json* userMember = dj::member(data, "user");
  // A reply without a user object is still a successful validation; the account fields just stay
  // absent.
  const Json user = dj::isObject(userMember) ? *userMember : Json::object();
  DebridAccountInfo info;
  info.premiumUntil = epochSeconds(user, "premiumUntil");
  info.label = dj::text(user, "username");
  // textOf accepts numbers as well as strings, so 120 and "120" both give "120 points".
  if (const auto points = dj::textOf(dj::member(user, "fidelityPoints")))
    info.note = *points + QStringLiteral(" points");
  co_return info;
}

Async<QSet<QString>> hostsImpl(DebridHttp* http, DebridBaseUrl base, QString token) {
  const HeaderMap auth = debridBearerAuth(token);
  QFuture<Json> pending = http->getJson(api(base, QStringLiteral("/hosts")), auth);
  const Json reply = co_await awaitOn(http, pending);
  const Json data = linkData(reply);
  QSet<QString> out;
  const Json* hosts = dj::member(data, "hosts");
  if (!dj::isObject(hosts)) co_return out;
  // Iterating a JSON object visits its values, so the host's key in the reply plays no part.
  // Entries without a domains list are skipped rather than failing the call.
  for (const Json& host : *hosts) {
    const Json* domains = dj::member(host, "domains");
    if (!dj::isList(domains)) continue;
    // Lower-casing before the insert lets spellings that differ just in case fall together in the
    // set.
    for (const Json& d : *domains)
      if (const auto text = dj::textOf(&d)) out.insert(text->toLower());
  }
  co_return out;
}

Async<DebridUnlockResult> unrestrictImpl(DebridHttp* http, DebridBaseUrl base, QString token, QString link) {
  const HeaderMap auth = debridBearerAuth(token);
  const DebridParams form{{QStringLiteral("link"), link}};
  QFuture<Json> pending = http->postForm(api(base, QStringLiteral("/link/unlock")), form, auth);
  const Json reply = co_await awaitOn(http, pending);
  auto unlock = unlockFrom(linkData(reply));
  if (!unlock)
    throw DebridException(DebridErrorKind::unsupportedOrDead, QStringLiteral("No direct link returned"));
  co_return *unlock;
}

Async<QString> addMagnetImpl(DebridHttp* http, DebridBaseUrl base, QString token, QString magnet) {
  const HeaderMap auth = debridBearerAuth(token);
  // The field name is the array form, but a single magnet is sent, which is why only the first
  // entry of the answer is read below.
  const DebridParams form{{QStringLiteral("magnets[]"), magnet}};
  QFuture<Json> pending = http->postForm(api(base, QStringLiteral("/magnet/upload")), form, auth);
  const Json reply = co_await awaitOn(http, pending);
  const Json data = magnetData(reply);
  const Json* magnets = dj::member(data, "magnets");
  if (!dj::isList(magnets) || magnets->empty() || !magnets->front().is_object())
    throw DebridException(DebridErrorKind::unknown, QStringLiteral("No magnet id"));
  const Json& first = magnets->front();
  // The envelope can report success while the magnet itself was refused, so the entry's own error
  // is checked before its id.
  if (const Json* error = dj::member(first, "error"); dj::isObject(error))
    throw DebridException(DebridErrorKind::unsupportedOrDead,
                          dj::text(*error, "message").value_or(QStringLiteral("magnet error")));
  // Read as text because the id may be a JSON number: 123 becomes "123", which statusAddress later
  // puts in the query.
  if (const auto id = dj::textOf(dj::member(first, "id"))) co_return *id;
  throw DebridException(DebridErrorKind::unknown, QStringLiteral("No magnet id"));
}

// Used by both statusImpl and linksImpl, so that the two read the same links list. withQuery
// percent-encodes the id.
QString statusAddress(const DebridBaseUrl& base, const QString& remoteId) {
  return DebridHttp::withQuery(api(base, QStringLiteral("/magnet/status")),
                               {{QStringLiteral("id"), remoteId}});
}

Async<DebridTorrentStatus> statusImpl(DebridHttp* http, DebridBaseUrl base, QString token, QString remoteId) {
  const HeaderMap auth = debridBearerAuth(token);
  QFuture<Json> pending = http->getJson(statusAddress(base, remoteId), auth);
  const Json reply = co_await awaitOn(http, pending);
  const Json magnet = magnetOf(magnetData(reply));
  // A missing or null code reads as 0, which lands in the converting phase. A code of another JSON
  // type, such as a string, throws DebridTypeError.
  const qint64 code = dj::integer(magnet, "statusCode").value_or(0);
  const qint64 size = dj::integer(magnet, "size").value_or(0);
  const qint64 downloaded = dj::integer(magnet, "downloaded").value_or(0);
  DebridTorrentStatus s;
  // Codes from 5 upwards are errors, 4 is ready and 1 is downloading. What remains, such as 0, 2
  // and 3, counts as converting.
  if (code >= 5) {
    s.phase = DebridTorrentPhase::error;
  } else if (code == 4) {
    s.phase = DebridTorrentPhase::ready;
  } else if (code == 1) {
    s.phase = DebridTorrentPhase::downloading;
  } else {
    s.phase = DebridTorrentPhase::converting;
  }
  // The size test avoids a division by zero while the size is still unknown. 50 of 200 bytes gives
  // 0.25, and 300 of 200 is clamped to 1.0.
  s.progress =
      size >= 1 ? std::clamp(static_cast<double>(downloaded) / static_cast<double>(size), 0.0, 1.0) : 0.0;
  s.name = dj::text(magnet, "filename");
  if (s.phase == DebridTorrentPhase::error) s.errorMessage = dj::text(magnet, "status");
  const Json* links = dj::member(magnet, "links");
  // Files are listed in the ready phase alone, because their ids are positions in a links list
  // that fileLinks will unlock.
  if (s.phase == DebridTorrentPhase::ready && dj::isList(links)) {
    QList<DebridTorrentFile> files;
    for (std::size_t i = 0; i < links->size(); ++i) {
      const Json& link = (*links)[i];
      if (!link.is_object()) continue;
      // The id is the index in the full links list, not in the filtered one: if entry 1 of 3 is no
      // object, the files get ids 0 and 2. linksImpl indexes the same way, so renumbering here
      // would unlock the wrong file.
      const auto position = static_cast<qint64>(i);
      files.push_back(DebridTorrentFile{
          .id = position,
          .path = dj::text(link, "filename").value_or(QStringLiteral("file") + QString::number(position)),
          .size = dj::integer(link, "size").value_or(0)});
    }
    s.files = files;
  }
  co_return s;
}

Async<QList<DebridUnlockResult>> linksImpl(DebridHttp* http, DebridBaseUrl base, QString token,
                                           QString remoteId, QList<qint64> ids) {
  const HeaderMap auth = debridBearerAuth(token);
  // The links are fetched again, so the requested positions are applied to the list in this reply
  // and not to one kept from an earlier status call.
  QFuture<Json> pending = http->getJson(statusAddress(base, remoteId), auth);
  const Json reply = co_await awaitOn(http, pending);
  const Json magnet = magnetOf(magnetData(reply));
  const Json* linksMember = dj::member(magnet, "links");
  const Json links = dj::isList(linksMember) ? *linksMember : Json::array();
  const auto count = static_cast<qint64>(links.size());
  // An empty selection means every file: with three links, ids becomes 0, 1, 2.
  if (ids.isEmpty())
    for (qint64 i = 0; i < count; ++i) ids.push_back(i);
  QList<DebridUnlockResult> out;
  for (const qint64 position : ids) {
    // Unknown positions are dropped without an error. With three links, a request for 2 and 7
    // unlocks just 2.
    if (position < 0 || position >= count) continue;
    const Json& entry = links[static_cast<std::size_t>(position)];
    if (!entry.is_object()) continue;
    const auto link = dj::textOf(dj::member(entry, "link"));
    if (!link) continue;
    const DebridParams form{{QStringLiteral("link"), *link}};
    QFuture<Json> unlocking = http->postForm(api(base, QStringLiteral("/link/unlock")), form, auth);
    // The links are unlocked one after another, so the results keep the order of ids. An error
    // envelope for one of them makes magnetData throw, which ends the call and discards what was
    // collected so far.
    const Json unlocked = co_await awaitOn(http, unlocking);
    if (auto unlock = unlockFrom(magnetData(unlocked))) out.push_back(*unlock);
  }
  // Entries skipped one by one are tolerated, but a call that gains no link at all must fail, as
  // the interface promises a list that is never empty.
  if (out.isEmpty()) throw DebridException(DebridErrorKind::unsupportedOrDead, QStringLiteral("No links"));
  co_return out;
}

}  // namespace

QFuture<DebridAccountInfo> AllDebridProvider::validate(const QString& token) {
  // The coroutine gets a pointer to the DebridHttp and copies of the rest. A call under way
  // therefore needs the DebridHttp to stay alive, but not this provider.
  return validateImpl(&_http, _baseUrl, token);
}
QFuture<QSet<QString>> AllDebridProvider::supportedHosts(const QString& token) {
  return hostsImpl(&_http, _baseUrl, token);
}
QFuture<DebridUnlockResult> AllDebridProvider::unrestrict(const QString& token, const QString& link) {
  return unrestrictImpl(&_http, _baseUrl, token, link);
}

QFuture<QString> AllDebridTorrentProvider::addMagnet(const QString& token, const QString& magnet) {
  return addMagnetImpl(&_http, _baseUrl, token, magnet);
}
QFuture<DebridTorrentStatus> AllDebridTorrentProvider::status(const QString& token, const QString& remoteId) {
  return statusImpl(&_http, _baseUrl, token, remoteId);
}
QFuture<void> AllDebridTorrentProvider::selectFiles(const QString&, const QString&, const QList<qint64>&) {
  // The service always fetches the whole torrent.
  return readyFuture();
}
QFuture<QList<DebridUnlockResult>> AllDebridTorrentProvider::fileLinks(const QString& token,
                                                                       const QString& remoteId,
                                                                       const QList<qint64>& fileIds) {
  return linksImpl(&_http, _baseUrl, token, remoteId, fileIds);
}

}  // namespace kestrin
