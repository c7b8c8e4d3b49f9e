/*
 * Gives a failed search a SearchErrorKind. The factories attach a kind where the cause is known,
 * and classifySearchError trusts that first; otherwise it looks for known words in the message, so
 * the wording of an untyped error decides its kind.
 */
#include "torrent/search/search_errors.h"

#include <initializer_list>

namespace kestrin::torrent {

SearchError SearchError::status(int statusCode) {
  return SearchError(QStringLiteral("HTTP %1").arg(statusCode), SearchErrorKind::http);
}

SearchError SearchError::transfer(const HttpError& error) {
  std::optional<SearchErrorKind> kind;
  switch (error.kind) {
    case HttpErrorKind::resolve:
      kind = SearchErrorKind::blockedName;
      break;
    case HttpErrorKind::connect:
    case HttpErrorKind::tls:
      kind = SearchErrorKind::blockedConnection;
      break;
    case HttpErrorKind::timeout:
      kind = SearchErrorKind::timeout;
      break;
    case HttpErrorKind::proxy:
      kind = SearchErrorKind::proxy;
      break;
    default:
      break;  // the words of the message decide
  }
  // An unmapped reason leaves the kind empty instead of unknown, so that classifySearchError goes
  // on to read the message.
  return SearchError(error.message, kind);
}

SearchError SearchError::timedOut(const QString& message) {
  return SearchError(message, SearchErrorKind::timeout);
}

SearchErrorKind classifySearchErrorText(const QString& text) {
  const QString lower = text.toLower();
  const auto any = [&lower](std::initializer_list<const char*> needles) {
    for (const char* n : needles) {
      if (lower.contains(QLatin1String(n))) return true;
    }
    return false;
  };
  // The first matching group wins: "connection closed, timed out" is a blockedConnection, not a
  // timeout.
  if (any({"failed host lookup", "could not resolve", "no address associated"}))
    return SearchErrorKind::blockedName;
  if (any({"connection reset", "connection refused", "connection closed", "handshake", "softwareio",
           "socketexception"})) {
    return SearchErrorKind::blockedConnection;
  }
  if (any({"timeout", "timed out"})) return SearchErrorKind::timeout;
  if (any({"http "})) return SearchErrorKind::http;
  return SearchErrorKind::unknown;
}

SearchErrorKind classifySearchError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SearchError& e) {
    // SearchError has to be caught before its base std::exception, or its kind would be lost.
    if (e.kind()) return *e.kind();
    return classifySearchErrorText(QString::fromUtf8(e.what()));
  } catch (const std::exception& e) {
    return classifySearchErrorText(QString::fromUtf8(e.what()));
  } catch (...) {
    return SearchErrorKind::unknown;
  }
}

}  // namespace kestrin::torrent
