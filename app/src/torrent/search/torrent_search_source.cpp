/*
 * Asks three indexes over HTTP and hands their answers to the matching parser. Each search method
 * reads the current endpoints and starts a coroutine that builds the URL, awaits fetchBody and
 * parses the text. Failures travel as exceptions in the returned future: SearchError for a
 * transfer or status, SearchParseError for an unreadable body. The coroutines keep only a
 * reference to the client and a pointer to the context, so both have to outlive the search.
 */
#include "torrent/search/torrent_search_source.h"

#include "core/async.h"
#include "settings/app_settings.h"
#include "torrent/application/http_fetch.h"
#include "torrent/search/magnet_builder.h"
#include "torrent/search/search_errors.h"
#include "torrent/search/search_parsers.h"

#include <exception>

namespace kestrin::torrent {

namespace {

HttpRequest searchRequest(const QString& url) {
  HttpRequest request;
  request.url = url;
  request.headers.insert(QStringLiteral("User-Agent"), QStringLiteral("Kestrin"));
  request.maxBodyBytes = kMaxSearchBodyBytes;
  return request;
}

// The body of a 200 answer as text; a transfer failure or another status throws.
Async<QString> fetchBody(HttpClient& client, QObject* context, QString url) {
  auto sent = fetch(client, searchRequest(url));
  const HttpResult result = co_await awaitOn(context, sent);
  // The transfer is checked before the status, and error is dereferenced only when the transfer
  // failed.
  if (!result.ok()) throw SearchError::transfer(*result.error);
  // Other success codes fail as well: a 204 throws "HTTP 204" with kind http, just as a 503 does.
  if (result.response.statusCode != 200) throw SearchError::status(result.response.statusCode);
  co_return QString::fromUtf8(result.response.body);
}

Async<std::vector<TorrentSearchResult>> searchApibay(QString base, QString query, HttpClient& client,
                                                     QObject* context) {
  // Encoding keeps the query inside its own parameter: "a&b c" is sent as "a%26b+c".
  const QString url =
      base + QStringLiteral("/q.php?q=") + encodeQueryComponent(query) + QStringLiteral("&cat=0");
  auto body = fetchBody(client, context, url);
  const QString text = co_await awaitOn(context, body);
  co_return parseApibay(text);
}

Async<std::vector<TorrentSearchResult>> searchYts(QStringList mirrors, QString query, HttpClient& client,
                                                  QObject* context) {
  std::exception_ptr last;
  // Mirrors are tried one after another, and the first readable answer ends the search even if it
  // holds no hits. Parsing sits inside the try, so a mirror that answers 200 with a web page
  // instead of JSON counts as failed and the next one is asked.
  for (const QString& mirror : mirrors) {
    try {
      const QString url =
          mirror + QStringLiteral("/api/v2/list_movies.json?query_term=") + encodeQueryComponent(query);
      auto body = fetchBody(client, context, url);
      const QString text = co_await awaitOn(context, body);
      co_return parseYts(text);
    } catch (...) {
      // Only the latest failure is kept: if the first mirror times out and the second answers 503,
      // the search reports the 503.
      last = std::current_exception();
    }
  }
  // Empty only when there were no mirrors to try, which is the case the throw below covers.
  if (last) std::rethrow_exception(last);
  throw SearchError(QStringLiteral("All YTS mirrors failed"), std::nullopt);
}

Async<std::vector<TorrentSearchResult>> searchNyaa(QString base, QString query, HttpClient& client,
                                                   QObject* context) {
  const QString url = base + QStringLiteral("/?page=rss&q=") + encodeQueryComponent(query);
  auto body = fetchBody(client, context, url);
  const QString text = co_await awaitOn(context, body);
  co_return parseNyaa(text);
}

}  // namespace

TorrentSearchEndpoints TorrentSearchEndpoints::fromSettings(const AppSettings& settings) {
  return TorrentSearchEndpoints{.apibay = settings.torrentSearchApibayBaseUrl(),
                                .nyaa = settings.torrentSearchNyaaBaseUrl(),
                                .ytsMirrors = settings.torrentSearchYtsMirrorBaseUrls()};
}

QFuture<std::vector<TorrentSearchResult>> ApibaySource::search(const QString& query, HttpClient& client,
                                                               QObject* context) const {
  // The provider is called for every search, so a changed address takes effect with the next one.
  return searchApibay(_endpoints().apibay, query, client, context);
}

QFuture<std::vector<TorrentSearchResult>> YtsSource::search(const QString& query, HttpClient& client,
                                                            QObject* context) const {
  return searchYts(_endpoints().ytsMirrors, query, client, context);
}

QFuture<std::vector<TorrentSearchResult>> NyaaSource::search(const QString& query, HttpClient& client,
                                                             QObject* context) const {
  return searchNyaa(_endpoints().nyaa, query, client, context);
}

// A controller given this list starts the sources in this order; the order of their hits depends
// on which finishes first.
TorrentSearchSources torrentSearchSources(EndpointsProvider endpoints) {
  return {std::make_shared<ApibaySource>(endpoints), std::make_shared<YtsSource>(endpoints),
          std::make_shared<NyaaSource>(endpoints)};
}

QString searchSourceName(const TorrentSearchSources& sources, const QString& id) {
  for (const auto& source : sources) {
    if (source->id() == id) return source->name();
  }
  // An id that no source has is returned as it is, so the caller still has a text to show.
  return id;
}

}  // namespace kestrin::torrent
