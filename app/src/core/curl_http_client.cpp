/*
 * Runs HTTP requests on libcurl's multi interface without blocking, by letting Qt's event loop
 * stand in for its polling. libcurl says which sockets and which timeout it wants watched; Qt
 * notifiers and a timer then call drive(), which lets libcurl work and collects finished
 * transfers. Each running request is a Transfer owned by a map under its id. A result is always
 * posted to the event loop, so a caller's done callback never runs inside send(). A shared live
 * flag links request, handle and posted result, and clearing it silences the callback. A second
 * client answers each request with a fixed error in the same queued way.
 */
#include "core/curl_http_client.h"

#include "core/parsed_url.h"

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <curl/curl.h>

#include <cstring>
#include <map>
#include <mutex>

namespace kestrin {

// Gives the first match in order of arrival; headerValues() is for names that may repeat, such as
// Set-Cookie.
std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const {
  for (const auto& [k, v] : headers)
    if (QByteArrayView(k).compare(name, Qt::CaseInsensitive) == 0) return v;
  return std::nullopt;
}

QList<QByteArray> HttpResponse::headerValues(QByteArrayView name) const {
  QList<QByteArray> out;
  for (const auto& [k, v] : headers)
    if (QByteArrayView(k).compare(name, Qt::CaseInsensitive) == 0) out.push_back(v);
  return out;
}

namespace {

// libcurl's global setup must come before any handle is made, and call_once holds that even when
// clients are created on several threads.
void ensureCurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isRedirectStatus(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// State of one request. libcurl keeps raw pointers to this object and to its errorBuffer, so it
// must stay at one address until release() has cleaned up the easy handle; that is why it is held
// by unique_ptr.
struct Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  HttpRequest request;
  HttpClient::Callback done;
  HttpResponse response;
  // Shared with the request handle and the posted result, both of which can outlast the Transfer.
  std::shared_ptr<bool> live = std::make_shared<bool>(true);
  // Set when a callback here stops the transfer, since libcurl itself would only report a general
  // write error.
  std::optional<HttpError> localError;
  bool stoppedAfterHeaders = false;
  bool sawLocation = false;
  // Counted apart from response.body, which stays empty when the request has its own onBody
  // receiver.
  qint64 bodyBytes = 0;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

}  // namespace

struct CurlHttpClient::Impl {
  CurlHttpClient* q;
  std::optional<HttpProxySettings> proxy;
  QByteArray caFile;
  CURLM* multi = nullptr;
  QTimer timer;
  struct Watch {
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
  };
  std::map<curl_socket_t, Watch> sockets;
  std::map<std::uint64_t, std::unique_ptr<Transfer>> transfers;
  std::uint64_t nextId = 1;

  Impl(CurlHttpClient* owner, std::optional<HttpProxySettings> p) : q(owner), proxy(std::move(p)) {
    ensureCurlGlobalInit();
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    // Single shot because libcurl asks anew through onTimer whenever it needs another timeout.
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, q, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
  }

  // Easy handles must leave the multi handle before it is cleaned up. Clearing live first means
  // that no callback is delivered for the requests dropped here.
  ~Impl() {
    for (auto& [id, t] : transfers) {
      *t->live = false;
      release(*t);
    }
    transfers.clear();
    for (auto& [fd, w] : sockets) {
      delete w.read;
      delete w.write;
    }
    sockets.clear();
    curl_multi_cleanup(multi);
  }

  void release(Transfer& t) {
    if (t.easy) {
      curl_multi_remove_handle(multi, t.easy);
      curl_easy_cleanup(t.easy);
      t.easy = nullptr;
    }
    // Freed only after the easy handle, which refers to this list without copying it.
    if (t.headerList) {
      curl_slist_free_all(t.headerList);
      t.headerList = nullptr;
    }
  }

  // libcurl calls this when its interest in a socket changes. Notifiers are made on first need and
  // later just switched: going from CURL_POLL_INOUT to CURL_POLL_IN keeps the write notifier but
  // disables it.
  static int onSocket(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* self = static_cast<Impl*>(userp);
    auto& w = self->sockets[s];
    if (what == CURL_POLL_REMOVE) {
      for (auto* n : {w.read, w.write}) {
        if (!n) continue;
        // This can run from within the notifier's own activated signal, by way of drive(), so it
        // is disabled now and deleted later.
        n->setEnabled(false);
        n->deleteLater();
      }
      self->sockets.erase(s);
      return 0;
    }
    auto ensure = [&](QSocketNotifier*& n, QSocketNotifier::Type type, bool wanted) {
      if (wanted && !n) {
        n = new QSocketNotifier(static_cast<qintptr>(s), type, self->q);
        const int flag = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
        QObject::connect(n, &QSocketNotifier::activated, self->q, [self, s, flag] { self->drive(s, flag); });
      }
      if (n) n->setEnabled(wanted);
    };
    ensure(w.read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    ensure(w.write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
    return 0;
  }

  // A negative timeout means that no timer is wanted. Zero still goes through the event loop,
  // because libcurl must not be re-entered from this callback.
  static int onTimer(CURLM*, long timeoutMs, void* userp) {
    auto* self = static_cast<Impl*>(userp);
    if (timeoutMs < 0)
      self->timer.stop();
    else
      self->timer.start(static_cast<int>(timeoutMs));
    return 0;
  }

  // The single entry through which sockets and timeouts advance all transfers. One call can finish
  // several of them, so the finished ones are collected each time.
  void drive(curl_socket_t s, int flags) {
    int running = 0;
    curl_multi_socket_action(multi, s, flags, &running);
    collectFinished();
  }

  // Gets one header line per call. Returning anything but n makes libcurl abort the transfer,
  // which is how a cancelled request and stopAfterHeaders end it.
  static size_t onHeader(char* data, size_t size, size_t count, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t n = size * count;
    if (!*t->live) return 0;
    QByteArray line(data, static_cast<qsizetype>(n));
    // A status line opens a new block, so headers from an interim reply or an earlier redirect are
    // dropped and just the last block remains.
    if (line.startsWith("HTTP/")) {
      t->response.headers.clear();
      t->sawLocation = false;
      return n;
    }
    const QByteArray trimmed = line.trimmed();
    if (trimmed.isEmpty()) {
      // End of one header block: stop here when it belongs to the final response.
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      const bool interim = code < 200;
      // A redirect status without a Location header is not followed by libcurl, so it counts as
      // final. For example, a 302 with Location is passed over when following is on, while a 302
      // without it stops here.
      const bool redirected = t->request.followRedirects && isRedirectStatus(code) && t->sawLocation;
      if (!interim && !redirected && t->request.stopAfterHeaders) {
        t->stoppedAfterHeaders = true;
        return 0;
      }
      return n;
    }
    const int colon = trimmed.indexOf(':');
    if (colon > 0) {
      QByteArray name = trimmed.left(colon).trimmed();
      if (name.compare("location", Qt::CaseInsensitive) == 0) t->sawLocation = true;
      t->response.headers.emplace_back(std::move(name), trimmed.mid(colon + 1).trimmed());
    }
    return n;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* userp) {
    auto* t = static_cast<Transfer*>(userp);
    const size_t n = size * count;
    if (!*t->live) return 0;
    t->bodyBytes += static_cast<qint64>(n);
    // A negative limit means no limit. The check comes before the chunk is stored or passed on:
    // with a limit of 10, chunks of 6 and 5 bytes make 11, so the second is refused and the
    // request fails.
    if (t->request.maxBodyBytes >= 0 && t->bodyBytes > t->request.maxBodyBytes) {
      t->localError =
          HttpError{HttpErrorKind::bodyTooLarge,
                    QStringLiteral("Response body exceeds %1 bytes").arg(t->request.maxBodyBytes)};
      return 0;
    }
    // A receiver gets the bytes as a view that is valid during the call only, and stops the
    // transfer by returning false.
    if (t->request.onBody) {
      if (!t->request.onBody(QByteArrayView(data, static_cast<qsizetype>(n)))) {
        t->localError = HttpError{HttpErrorKind::aborted, QStringLiteral("Transfer stopped by the receiver")};
        return 0;
      }
      return n;
    }
    t->response.body.append(data, static_cast<qsizetype>(n));
    return n;
  }

  // Must run before release(), as it reads the easy handle. The text in errorBuffer is preferred
  // because it is more specific than the general message for the code.
  HttpError mapError(CURLcode code, const Transfer& t) const {
    QString detail = QString::fromUtf8(t.errorBuffer);
    if (detail.isEmpty()) detail = QString::fromUtf8(curl_easy_strerror(code));
    HttpErrorKind kind = HttpErrorKind::network;
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT:
        kind = HttpErrorKind::timeout;
        break;
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_PROXY:
        kind = HttpErrorKind::proxy;
        break;
      case CURLE_COULDNT_RESOLVE_HOST:
        // With a proxy the target's name is not looked up here, so a failed lookup is put down to
        // the proxy.
        kind = proxy ? HttpErrorKind::proxy : HttpErrorKind::resolve;
        break;
      case CURLE_COULDNT_CONNECT:
        // With a proxy every connection goes to the proxy.
        kind = proxy ? HttpErrorKind::proxy : HttpErrorKind::connect;
        break;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
        kind = HttpErrorKind::tls;
        break;
      case CURLE_TOO_MANY_REDIRECTS:
        kind = HttpErrorKind::tooManyRedirects;
        break;
      case CURLE_UNSUPPORTED_PROTOCOL:
      case CURLE_URL_MALFORMAT:
        kind = HttpErrorKind::invalidRequest;
        break;
      default:
        break;
    }
    // A proxy that refuses the tunnel shows up as a general network failure. Its reply to CONNECT
    // tells the two apart: a 403 there turns the kind into proxy.
    if (proxy && kind == HttpErrorKind::network) {
      long connectCode = 0;
      curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
      if (connectCode >= 300) kind = HttpErrorKind::proxy;
    }
    return HttpError{kind, detail};
  }

  void collectFinished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
      if (!raw) continue;
      auto it = transfers.find(raw->id);
      if (it == transfers.end()) continue;
      // Taken out of the map before finishing, so a cancellation still waiting in the event loop
      // finds no entry and does nothing.
      std::unique_ptr<Transfer> t = std::move(it->second);
      transfers.erase(it);
      // The result code is copied out of msg here; msg itself is no longer valid once finish()
      // removes the handle.
      finish(*t, msg->data.result);
    }
  }

  // Turns the end of a transfer into a result. Everything needed from the easy handle, including
  // the effective URL whose memory it owns, is copied before release().
  void finish(Transfer& t, CURLcode code) {
    HttpResult result;
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    char* effective = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    t.response.statusCode = static_cast<int>(status);
    t.response.finalUrl = effective ? QString::fromUtf8(effective) : t.request.url;
    // The order matters: a stop made by onHeader or onBody also arrives with a failing code, so
    // both cases are tested before code is.
    if (t.stoppedAfterHeaders) {
      // Aborted on purpose once the headers were in.
    } else if (t.localError) {
      result.error = t.localError;
    } else if (code != CURLE_OK) {
      // For a plain http target the proxy's 407 comes back as an ordinary response with CURLE_OK,
      // so it has to be recognised by its status.
      result.error = mapError(code, t);
    } else if (proxy && status == 407) {
      result.error = HttpError{HttpErrorKind::proxy, QStringLiteral("Proxy authentication required (407)")};
    }
    if (!result.error) result.response = std::move(t.response);
    release(t);
    deliver(t.live, std::move(t.done), std::move(result));
  }

  // Posts the result to the client's thread. live is read when the event runs, not when it is
  // posted, so a cancel in between still suppresses done. If the client is destroyed first, Qt
  // discards the event.
  void deliver(std::shared_ptr<bool> live, HttpClient::Callback done, HttpResult result) {
    QMetaObject::invokeMethod(
        q,
        [live, done = std::move(done), result = std::move(result)]() mutable {
          if (!*live || !done) return;
          *live = false;
          done(std::move(result));
        },
        Qt::QueuedConnection);
  }

  // Checks the request, sets up an easy handle and adds it to the multi handle. Rejected requests
  // take the same queued path as finished ones, so the caller has its handle before done runs.
  HttpRequestHandle start(HttpRequest request, HttpClient::Callback done) {
    auto t = std::make_unique<Transfer>();
    t->id = nextId++;
    auto live = t->live;
    const QUrl url = parsedUrl(request.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
      deliver(live, std::move(done),
              HttpResult{{}, HttpError{HttpErrorKind::invalidRequest, QStringLiteral("Not an http(s) URL")}});
      return HttpRequestHandle([live] { *live = false; });
    }
    // libcurl sends header lines as given: a line break inside a name or value would add
    // headers, or a second request, that the caller never asked for.
    for (const auto& [name, value] : request.headers) {
      auto breaks = [](const QString& text) {
        return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')) ||
               text.contains(QChar(u'\0'));
      };
      // A colon in the name would move the point where name and value are split, so it is refused
      // along with blank names.
      if (name.trimmed().isEmpty() || name.contains(QLatin1Char(':')) || breaks(name) || breaks(value)) {
        deliver(live, std::move(done),
                HttpResult{{},
                           HttpError{HttpErrorKind::invalidRequest,
                                     QStringLiteral("Request header \"%1\" is not a single line")
                                         .arg(name.left(64).simplified())}});
        return HttpRequestHandle([live] { *live = false; });
      }
    }
    t->request = std::move(request);
    t->done = std::move(done);
    CURL* e = curl_easy_init();
    t->easy = e;
    const QByteArray urlBytes = t->request.url.toUtf8();
    // libcurl copies string options, so the local byte arrays here need not outlive the call. The
    // header list is the exception and stays in the Transfer.
    curl_easy_setopt(e, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects get the same limit as the first URL, so a server cannot send the client on to
    // another scheme.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which do not mix with threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Lets collectFinished() get from a finished easy handle back to its Transfer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, t->request.followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(t->request.maxRedirects));
    // Zero or less leaves libcurl's own default in place.
    if (t->request.timeout.count() > 0)
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(t->request.timeout.count()));
    if (t->request.connectTimeout.count() > 0)
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t->request.connectTimeout.count()));
    if (t->request.decodeContent) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    if (!caFile.isEmpty()) curl_easy_setopt(e, CURLOPT_CAINFO, caFile.constData());

    const QByteArray method = t->request.method.toUpper();
    if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else if (method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    // A POST with no body still sets a size of 0, or libcurl would try to read the body from its
    // read callback.
    if (!t->request.body.isEmpty() || method == "POST") {
      // The size must be set before COPYPOSTFIELDS, which copies that many bytes; without it the
      // copy would end at the first zero byte.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->request.body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, t->request.body.constData());
      // Setting post fields switches the handle to POST, so the caller's method is put back, as
      // for a PUT with a body.
      if (method != "POST" && method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
    }
    for (const auto& [name, value] : t->request.headers) {
      // "Name;" is libcurl's way to send a header with an empty value.
      const QByteArray line = value.isEmpty() ? name.toUtf8() + ';' : name.toUtf8() + ": " + value.toUtf8();
      t->headerList = curl_slist_append(t->headerList, line.constData());
    }
    if (t->headerList) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);

    // An IPv6 literal needs brackets, so its colons are not read as a port separator: "::1"
    // becomes "[::1]".
    if (proxy) {
      const QByteArray host =
          (proxy->host.contains(QLatin1Char(':')) ? QLatin1Char('[') + proxy->host + QLatin1Char(']')
                                                  : proxy->host)
              .toUtf8();
      curl_easy_setopt(e, CURLOPT_PROXY, host.constData());
      curl_easy_setopt(e, CURLOPT_PROXYPORT, static_cast<long>(proxy->port));
      // Target names go to the SOCKS server unresolved, so no lookup leaves this machine.
      curl_easy_setopt(e, CURLOPT_PROXYTYPE,
                       proxy->type == HttpProxySettings::Type::socks5
                           ? static_cast<long>(CURLPROXY_SOCKS5_HOSTNAME)
                           : static_cast<long>(CURLPROXY_HTTP));
      // An environment NO_PROXY list must not route some hosts around the user's proxy.
      curl_easy_setopt(e, CURLOPT_NOPROXY, "");
      // Keeps the proxy's reply to CONNECT away from onHeader, which would otherwise take its
      // headers for the target's.
      curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
      if (proxy->username) {
        const QByteArray user = proxy->username->toUtf8();
        const QByteArray pass = proxy->password.value_or(QString()).toUtf8();
        curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, user.constData());
        curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, pass.constData());
        if (proxy->type == HttpProxySettings::Type::http)
          curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
      }
    }

    // Copied first, because t is empty after the move into the map.
    const auto id = t->id;
    transfers.emplace(id, std::move(t));
    // Adding does no transfer work yet: libcurl asks for a timeout through onTimer, and the
    // request starts from the event loop.
    const CURLMcode added = curl_multi_add_handle(multi, e);
    if (added != CURLM_OK) {
      auto failed = std::move(transfers[id]);
      transfers.erase(id);
      release(*failed);
      deliver(
          live, std::move(failed->done),
          HttpResult{{}, HttpError{HttpErrorKind::network, QString::fromUtf8(curl_multi_strerror(added))}});
    }
    QPointer<CurlHttpClient> guard(q);
    // Cancelling clears live at once, so done is not called and onHeader and onBody refuse further
    // data. The Transfer itself goes later, and a request that has finished meanwhile is simply
    // not found.
    return HttpRequestHandle([guard, live, id] {
      *live = false;
      if (!guard) return;
      // Removal waits for the event loop: the handle may be cancelled from inside a callback.
      QMetaObject::invokeMethod(
          guard.data(),
          [guard, id] {
            if (!guard) return;
            auto& ts = guard->_impl->transfers;
            auto it = ts.find(id);
            if (it == ts.end()) return;
            auto t = std::move(it->second);
            ts.erase(it);
            guard->_impl->release(*t);
          },
          Qt::QueuedConnection);
    });
  }
};

CurlHttpClient::CurlHttpClient(std::optional<HttpProxySettings> proxy, QObject* parent)
    : QObject(parent), _impl(std::make_unique<Impl>(this, std::move(proxy))) {}

CurlHttpClient::~CurlHttpClient() = default;

HttpRequestHandle CurlHttpClient::send(HttpRequest request, Callback done) {
  return _impl->start(std::move(request), std::move(done));
}

// Ends the running transfers at once, without calling their done callbacks.
void CurlHttpClient::close() {
  for (auto& [id, t] : _impl->transfers) {
    *t->live = false;
    _impl->release(*t);
  }
  _impl->transfers.clear();
}

// A cancelled request counts until its queued removal has run; a finished one stops counting
// before its callback is called.
std::size_t CurlHttpClient::activeRequests() const { return _impl->transfers.size(); }

// Read when a request starts, so it affects later requests and not those already running.
void CurlHttpClient::setCaFile(const QString& path) { _impl->caFile = path.toUtf8(); }

FailingHttpClient::FailingHttpClient(HttpError error, QObject* parent)
    : QObject(parent), _error(std::move(error)) {}

HttpRequestHandle FailingHttpClient::send(HttpRequest, Callback done) {
  auto live = std::make_shared<bool>(true);
  // A copy of the shared pointer, not of the flag, so a close() after send() still holds back the
  // callback.
  auto closed = _closed;
  QMetaObject::invokeMethod(
      this,
      [live, closed, done = std::move(done), error = _error] {
        if (!*live || *closed || !done) return;
        done(HttpResult{{}, error});
      },
      Qt::QueuedConnection);
  return HttpRequestHandle([live] { *live = false; });
}

void FailingHttpClient::close() { *_closed = true; }

}  // namespace kestrin
