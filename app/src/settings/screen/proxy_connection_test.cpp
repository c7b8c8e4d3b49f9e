#include "settings/screen/proxy_connection_test.h"

#include "download/application/proxied_client.h"
#include "settings/screen/settings_screen_choices.h"

#include <QPointer>
#include <QTimer>

#include <memory>

namespace kestrin {

void runProxyConnectionTest(const ProxyConfig& proxy, const QString& checkHost,
                            const ProxiedClientFactory& factory, QObject* context,
                            std::function<void(bool ok)> done) {
  struct Run {
    std::unique_ptr<HttpClient> client;
    QTimer guard;
    std::function<void(bool)> done;
    QPointer<QObject> context;
    bool finished = false;
  };
  auto run = std::make_shared<Run>();
  run->client = factory ? factory(proxy) : buildProxiedClient(proxy);
  run->done = std::move(done);
  run->context = context;
  // The client lives until the answer is handled; it is released from the event loop, never
  // from inside its own callback.
  const auto finish = [weak = std::weak_ptr<Run>(run)](bool ok) {
    auto r = weak.lock();
    if (!r || r->finished) return;
    r->finished = true;
    r->guard.stop();
    if (r->client) r->client->close();
    const bool contextAlive = !r->context.isNull();
    auto callback = std::move(r->done);
    QTimer::singleShot(0, [r] { r->client.reset(); });
    if (contextAlive && callback) callback(ok);
  };

  HttpRequest request;
  request.method = "HEAD";
  request.url = proxyCheckUrl(checkHost);
  request.followRedirects = false;
  request.timeout = kProxyTestTimeout;
  request.connectTimeout = kProxyTestTimeout;
  request.stopAfterHeaders = true;
  // Past the limit the test has failed, whatever the client is still waiting for.
  run->guard.setSingleShot(true);
  QObject::connect(&run->guard, &QTimer::timeout, [finish] { finish(false); });
  run->guard.start(kProxyTestTimeout);
  // A closed screen wants no answer: end the request now rather than at the time limit.
  if (context) {
    QObject::connect(context, &QObject::destroyed, [weak = std::weak_ptr<Run>(run), finish] {
      if (auto r = weak.lock()) r->done = {};
      finish(false);
    });
  }
  run->client->send(std::move(request), [run, finish](HttpResult result) {
    finish(result.ok() && proxyTestSucceeded(result.response.statusCode));
  });
}

}  // namespace kestrin
