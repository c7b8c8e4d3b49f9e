#pragma once

#include "core/header_map.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kestrin {

struct HttpRequest {
  QByteArray method = "GET";  // GET, HEAD, POST, ...
  QString url;                // http or https only
  HeaderMap headers;          // sent as given, e.g. "Range": "bytes=0-0"
  QByteArray body;            // sent when not empty
  bool followRedirects = true;
  int maxRedirects = 10;
  std::chrono::milliseconds timeout{0};         // the whole exchange; 0: no limit
  std::chrono::milliseconds connectTimeout{0};  // 0: libcurl's default
  // A body longer than this fails the request with bodyTooLarge; below 0: no cap.
  qint64 maxBodyBytes = -1;
  // Completes as soon as the final response's headers are in; the body is not read.
  bool stopAfterHeaders = false;
  // Asks for compressed bodies and decodes them (playlists, pages); off for byte-exact fetches.
  bool decodeContent = false;
  // Streams the body instead of collecting it in the response. Returning false stops the
  // transfer, and the request then fails with kind aborted. Called on the client's thread.
  std::function<bool(QByteArrayView chunk)> onBody;
};

struct HttpResponse {
  int statusCode = 0;
  QString finalUrl;  // after the redirects that were followed
  // Headers of the final response, in arrival order, names as the server wrote them.
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;  // empty when streamed through onBody or with stopAfterHeaders

  // First value of a header, name compared without regard to case.
  std::optional<QByteArray> header(QByteArrayView name) const;
  QList<QByteArray> headerValues(QByteArrayView name) const;
};

enum class HttpErrorKind {
  invalidRequest,    // bad URL, scheme other than http(s)
  timeout,           // the request's time-out ran out
  proxy,             // the proxy could not be reached or refused the request
  resolve,           // the host name did not resolve
  connect,           // no connection to the server
  tls,               // certificate or handshake failure
  tooManyRedirects,  // more redirects than maxRedirects
  bodyTooLarge,      // beyond maxBodyBytes
  aborted,           // onBody asked to stop
  network            // any other transfer failure
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::network;
  QString message;
};

// A response, or the reason why there is none. HTTP error statuses are responses, not errors.
struct HttpResult {
  HttpResponse response;
  std::optional<HttpError> error;
  bool ok() const { return !error.has_value(); }
};

// Cancels one request. Copyable; dropping a handle does not cancel.
class HttpRequestHandle {
 public:
  HttpRequestHandle() = default;
  explicit HttpRequestHandle(std::function<void()> cancel)
      : _cancel(std::make_shared<std::function<void()>>(std::move(cancel))) {}
  // After cancel() the request's callback is never called. Safe to call more than once.
  void cancel() const {
    if (_cancel && *_cancel) std::exchange(*_cancel, {})();
  }

 private:
  std::shared_ptr<std::function<void()>> _cancel;
};

// The app's HTTP client. Lives on one thread with an event loop; every callback runs there,
// queued, never from inside send(). Destroying or closing the client cancels what is in flight
// without calling back.
class HttpClient {
 public:
  using Callback = std::function<void(HttpResult)>;
  virtual ~HttpClient() = default;
  virtual HttpRequestHandle send(HttpRequest request, Callback done) = 0;
  virtual void close() = 0;
};

}  // namespace kestrin
