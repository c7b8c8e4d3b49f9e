#pragma once

#include "core/http_client.h"
#include "torrent/search/torrent_search_result.h"

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace kestrin::torrent {

// A failed search request. The kind is known when the client said why (a name that did not
// resolve, a refused connection, a time-out, a status other than 200).
class SearchError : public std::runtime_error {
 public:
  SearchError(const QString& message, std::optional<SearchErrorKind> kind)
      : std::runtime_error(message.toStdString()), _kind(kind) {}
  std::optional<SearchErrorKind> kind() const { return _kind; }

  // "HTTP " + the status, kind http.
  static SearchError status(int statusCode);
  // The client's reason, typed where the client's kind tells it.
  static SearchError transfer(const HttpError& error);
  // The search's own bound ran out.
  static SearchError timedOut(const QString& message);

 private:
  std::optional<SearchErrorKind> _kind;
};

// Typed failures by their kind; anything else by the words of its text.
SearchErrorKind classifySearchError(const std::exception_ptr& error);
SearchErrorKind classifySearchErrorText(const QString& text);

}  // namespace kestrin::torrent
