/*
 * Implements the link and torrent clients over the TorBox API, whose replies are wrapped in
 * success, data, error and detail. unrestrict is the long path: it creates a web download, polls
 * the list until the file is there, then asks for a link to the first file. For torrents,
 * addMagnet yields the id, status reads flags and files, and fileLinks requests one link per file
 * id. The token goes in a Bearer header, except for the two requestdl calls, which put it in the
 * query.
 */
#include "debrid/data/torbox_provider.h"

#include "core/async.h"
#include "debrid/data/debrid_json.h"
#include "debrid/domain/debrid_error.h"

namespace kestrin {

namespace dj = debrid_json;

namespace {

QString api(const DebridBaseUrl& base, const QString& path) {
  return base() + QStringLiteral("/v1/api") + path;
}

// The search is case-sensitive: "BAD_TOKEN" and "AUTH_ERROR" count, "bad_token" does not.
bool authCode(const QString& code) {
  return code.contains(QLatin1String("TOKEN")) || code.contains(QLatin1String("AUTH"));
}

// The error code decides the kind and detail gives the text; fallback is used when there is no
// detail.
[[noreturn]] void throwForError(const Json& reply, const char* fallback) {
  const QString code = dj::text(reply, "error").value_or(QString());
  const QString message = dj::text(reply, "detail").value_or(QString::fromLatin1(fallback));
  throw DebridException(authCode(code) ? DebridErrorKind::auth : DebridErrorKind::unsupportedOrDead, message);
}

// The link clients' envelope check.
Json checkObj(const Json& reply) {
  if (!dj::isTrue(reply, "success")) throwForError(reply, "Unknown error");
  const Json* data = dj::member(reply, "data");
  // Kept apart from the error above: the service reported success but sent no object to read, so
  // the kind is unknown.
  if (!dj::isObject(data))
    throw DebridException(DebridErrorKind::unknown, QStringLiteral("Missing data in response"));
  // A copy, so the result stays usable without the reply.
  return *data;
}

// The magnet clients' variant: a success without an object "data" is an error envelope too.
Json obj(const Json& reply) {
  const Json* data = dj::member(reply, "data");
  if (dj::isTrue(reply, "success") && dj::isObject(data)) return *data;
  throwForError(reply, "error");
}

Async<DebridAccountInfo> validateImpl(DebridHttp* http, DebridBaseUrl base, QString token) {
  const HeaderMap auth = debridBearerAuth(token);
  QFuture<Json> pending = http->getJson(api(base, QStringLiteral("/user/me")), auth);
  const Json reply = co_await awaitOn(http, pending);
  const Json user = checkObj(reply);
  DebridAccountInfo info;
  if (const Json* expires = dj::member(user, "premium_expires_at"); expires && expires->is_string()) {
    const QDateTime t = QDateTime::fromString(fromUtf8(expires->get<std::string>()), Qt::ISODateWithMs);
    if (t.isValid()) info.premiumUntil = t.toUTC();
  }
  info.label = dj::text(user, "email");
  const Json* total = dj::member(user, "total_downloaded");
  // Bytes to decimal gigabytes with one digit: 12345678900 / 1e9 gives "12.3 GB used".
  if (total && total->is_number())
    info.note = QString::number(total->get<double>() / 1e9, 'f', 1) + QStringLiteral(" GB used");
  co_return info;
}

Async<QSet<QString>> hostsImpl(DebridHttp* http, DebridBaseUrl base, QString token) {
  const HeaderMap auth = debridBearerAuth(token);
  QFuture<Json> pending = http->getJson(api(base, QStringLiteral("/webdl/hosters")), auth);
  const Json reply = co_await awaitOn(http, pending);
  // checkObj does not fit here, because data is a list and checkObj accepts nothing but an object.
  if (!dj::isTrue(reply, "success")) throwForError(reply, "Unknown error");
  QSet<QString> out;
  const Json* data = dj::member(reply, "data");
  if (!dj::isList(data)) co_return out;
  for (const Json& hoster : *data) {
    if (!hoster.is_object()) continue;
    // The service has spelt this key three ways; all of them count.
    for (const char* key : {"domains", "domais", "domaisn"}) {
      const Json* domains = dj::member(hoster, key);
      if (!dj::isList(domains)) continue;
      for (const Json& d : *domains)
        if (const auto text = dj::textOf(&d)) out.insert(text->toLower());
    }
  }
  co_return out;
}

// One of the two flags is enough for a web download, whereas statusImpl wants both for a torrent.
bool readyIn(const Json& reply) {
  const Json* data = dj::member(reply, "data");
  return dj::isTrue(reply, "success") && dj::isObject(data) &&
         (dj::isTrue(*data, "download_finished") || dj::isTrue(*data, "download_present"));
}

Async<DebridUnlockResult> unrestrictImpl(DebridHttp* http, DebridBaseUrl base, Clock* clock,
                                         std::chrono::milliseconds interval, int attempts, QString token,
                                         QString link) {
  const HeaderMap auth = debridBearerAuth(token);
  const DebridParams form{{QStringLiteral("link"), link}};
  QFuture<Json> creating = http->postForm(api(base, QStringLiteral("/webdl/createwebdownload")), form, auth);
  const Json created = co_await awaitOn(http, creating);
  const QString webId = dj::text(checkObj(created), "webdownload_id").value_or(QString());
  if (webId.isEmpty())
    throw DebridException(DebridErrorKind::unknown, QStringLiteral("TorBox did not return a download id"));

  std::optional<Json> ready;
  const QString listAddress =
      DebridHttp::withQuery(api(base, QStringLiteral("/webdl/mylist")), {{QStringLiteral("id"), webId}});
  // attempts counts the listings, with a pause between them but not after the last: 3 attempts
  // mean up to 3 requests and 2 pauses. Zero attempts go straight to the temporary error.
  for (int round = 1; round <= attempts; ++round) {
    QFuture<Json> listing = http->getJson(listAddress, auth);
    Json reply = co_await awaitOn(http, listing);
    if (readyIn(reply)) {
      // Moved out of the loop's scope, because data below refers into it.
      ready = std::move(reply);
      break;
    }
    if (round < attempts) {
      // Nothing sets this event, so the wait runs for the full interval.
      const AsyncEvent never;
      auto pause = waitFor(http, never, *clock, interval);
      co_await pause;
    }
  }
  // The kind temporary sets this apart from a refusal: the download was created and may still
  // finish at the service.
  if (!ready)
    throw DebridException(DebridErrorKind::temporary,
                          QStringLiteral("TorBox is still fetching the file \u2014 try again shortly"));

  // Needs no null test, since readyIn has confirmed that data is an object.
  const Json& data = *dj::member(*ready, "data");
  // File "0" is asked for when the listing names no files or the first one has no id. Just the
  // first file is delivered, even if the download holds several.
  QString fileId = QStringLiteral("0");
  std::optional<QString> name;
  std::optional<qint64> size;
  const Json* files = dj::member(data, "files");
  if (dj::isList(files) && !files->empty() && files->front().is_object()) {
    const Json& first = files->front();
    fileId = dj::text(first, "id").value_or(QStringLiteral("0"));
    name = dj::text(first, "name");
    size = dj::integer(first, "size");
  }

  // This request goes out without the auth header, so the token has to be in the address.
  const QString requestAddress = DebridHttp::withQuery(api(base, QStringLiteral("/webdl/requestdl")),
                                                       {{QStringLiteral("token"), token},
                                                        {QStringLiteral("web_id"), webId},
                                                        {QStringLiteral("file_id"), fileId}});
  QFuture<Json> requesting = http->getJsonDynamic(requestAddress);
  const Json answer = co_await awaitOn(http, requesting);
  std::optional<QString> url;
  // Here data is the link itself, not an object. The reply as a whole may be something other than
  // an object, hence the is_object test before its members are read.
  if (answer.is_object() && dj::isTrue(answer, "success")) url = dj::directLink(answer, "data");
  if (!url)
    throw DebridException(DebridErrorKind::unknown, QStringLiteral("TorBox did not return a download link"));
  co_return DebridUnlockResult{.url = *url, .filename = name, .filesize = size};
}

Async<QString> addMagnetImpl(DebridHttp* http, DebridBaseUrl base, QString token, QString magnet) {
  const HeaderMap auth = debridBearerAuth(token);
  const DebridParams form{{QStringLiteral("magnet"), magnet}};
  QFuture<Json> pending = http->postForm(api(base, QStringLiteral("/torrents/createtorrent")), form, auth);
  const Json reply = co_await awaitOn(http, pending);
  if (const auto id = dj::textOf(dj::member(obj(reply), "torrent_id"))) co_return *id;
  // Reached when the envelope was good but held no id.
  throw DebridException(DebridErrorKind::unknown, QStringLiteral("No torrent_id"));
}

Async<DebridTorrentStatus> statusImpl(DebridHttp* http, DebridBaseUrl base, QString token, QString remoteId) {
  const HeaderMap auth = debridBearerAuth(token);
  const QString address = DebridHttp::withQuery(api(base, QStringLiteral("/torrents/mylist")),
                                                {{QStringLiteral("id"), remoteId}});
  QFuture<Json> pending = http->getJson(address, auth);
  const Json reply = co_await awaitOn(http, pending);
  const Json data = obj(reply);
  DebridTorrentStatus s;
  // A download that is finished but not present falls through to download_state and is not ready
  // yet.
  if (dj::isTrue(data, "download_finished") && dj::isTrue(data, "download_present")) {
    s.phase = DebridTorrentPhase::ready;
  } else {
    const QString state = dj::text(data, "download_state").value_or(QString());
    if (state == QLatin1String("downloading")) {
      s.phase = DebridTorrentPhase::downloading;
    } else if (state == QLatin1String("error") || state == QLatin1String("failed")) {
      s.phase = DebridTorrentPhase::error;
      s.errorMessage = state;
    } else {
      // Any other state, a missing one included, counts as preparation, not as failure.
      s.phase = DebridTorrentPhase::converting;
    }
  }
  const Json* files = dj::member(data, "files");
  if (dj::isList(files) && !files->empty()) {
    QList<DebridTorrentFile> list;
    for (const Json& f : *files) {
      if (!f.is_object()) continue;
      // name serves as the path, and the id is what fileLinks expects back.
      list.push_back(DebridTorrentFile{.id = dj::integer(f, "id").value_or(0),
                                       .path = dj::text(f, "name").value_or(QString()),
                                       .size = dj::integer(f, "size").value_or(0)});
    }
    s.files = list;
  }
  s.progress = dj::real(data, "progress").value_or(0.0);
  s.name = dj::text(data, "name");
  co_return s;
}

// Sends one request per id, one after another. A refused file is skipped, so the result may be
// shorter than ids, and it carries no file name to match them by: of three ids with one refused,
// two links come back.
Async<QList<DebridUnlockResult>> linksImpl(DebridHttp* http, DebridBaseUrl base, QString token,
                                           QString remoteId, QList<qint64> ids) {
  QList<DebridUnlockResult> out;
  for (const qint64 id : ids) {
    const QString address = DebridHttp::withQuery(api(base, QStringLiteral("/torrents/requestdl")),
                                                  {{QStringLiteral("token"), token},
                                                   {QStringLiteral("torrent_id"), remoteId},
                                                   {QStringLiteral("file_id"), QString::number(id)}});
    QFuture<Json> pending = http->getJsonDynamic(address);
    const Json answer = co_await awaitOn(http, pending);
    if (!answer.is_object() || !dj::isTrue(answer, "success")) continue;
    if (const auto url = dj::directLink(answer, "data")) out.push_back(DebridUnlockResult{.url = *url});
  }
  // Also the outcome for an empty ids, which sends no request; unlike with Premiumize, empty does
  // not mean all files.
  if (out.isEmpty()) throw DebridException(DebridErrorKind::unknown, QStringLiteral("No download links"));
  co_return out;
}

}  // namespace

QFuture<DebridAccountInfo> TorBoxProvider::validate(const QString& token) {
  return validateImpl(&_http, _baseUrl, token);
}
QFuture<QSet<QString>> TorBoxProvider::supportedHosts(const QString& token) {
  return hostsImpl(&_http, _baseUrl, token);
}
// The clock goes in as a pointer and has to outlive the polling.
QFuture<DebridUnlockResult> TorBoxProvider::unrestrict(const QString& token, const QString& link) {
  return unrestrictImpl(&_http, _baseUrl, &_clock, _pollInterval, _pollAttempts, token, link);
}

QFuture<QString> TorBoxTorrentProvider::addMagnet(const QString& token, const QString& magnet) {
  return addMagnetImpl(&_http, _baseUrl, token, magnet);
}
QFuture<DebridTorrentStatus> TorBoxTorrentProvider::status(const QString& token, const QString& remoteId) {
  return statusImpl(&_http, _baseUrl, token, remoteId);
}
// No request is made; the choice takes effect through the ids given to fileLinks.
QFuture<void> TorBoxTorrentProvider::selectFiles(const QString&, const QString&, const QList<qint64>&) {
  // The service fetches the whole torrent.
  return readyFuture();
}
QFuture<QList<DebridUnlockResult>> TorBoxTorrentProvider::fileLinks(const QString& token,
                                                                    const QString& remoteId,
                                                                    const QList<qint64>& fileIds) {
  return linksImpl(&_http, _baseUrl, token, remoteId, fileIds);
}

}  // namespace kestrin
