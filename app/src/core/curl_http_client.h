#pragma once

#include "core/http_client.h"

#include <QObject>

#include <memory>
#include <optional>

namespace kestrin {

// How every request of one client leaves the machine.
struct HttpProxySettings {
  enum class Type { http, socks5 };
  Type type = Type::http;
  QString host;  // an IPv6 literal without brackets
  int port = 0;
  std::optional<QString> username;
  std::optional<QString> password;
};

// HttpClient on libcurl's multi interface, driven by the Qt event loop of the thread that made it.
class CurlHttpClient final : public QObject, public HttpClient {
  Q_OBJECT
 public:
  explicit CurlHttpClient(std::optional<HttpProxySettings> proxy = std::nullopt, QObject* parent = nullptr);
  ~CurlHttpClient() override;

  HttpRequestHandle send(HttpRequest request, Callback done) override;
  void close() override;

  std::size_t activeRequests() const;
  // Trust only the certificates in this PEM file (a test CA) instead of the system's store.
  void setCaFile(const QString& path);

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

// A client that fails every request with one error: what a proxied client becomes when its
// proxy cannot be set up, so nothing is ever sent around the proxy.
class FailingHttpClient final : public QObject, public HttpClient {
  Q_OBJECT
 public:
  explicit FailingHttpClient(HttpError error, QObject* parent = nullptr);
  HttpRequestHandle send(HttpRequest request, Callback done) override;
  void close() override;

 private:
  HttpError _error;
  std::shared_ptr<bool> _closed = std::make_shared<bool>(false);
};

}  // namespace kestrin
