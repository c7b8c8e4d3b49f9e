// The debrid clients against the fake debrid server on loopback, with the real libcurl client.
#pragma once

#include "core/clock.h"
#include "core/curl_http_client.h"
#include "debrid/data/debrid_provider_maps.h"
#include "debrid/domain/debrid_error.h"
#include "fake_debrid_server.h"
#include "kestrin/testing/qt_await.h"

#include <gtest/gtest.h>

#include <QFuture>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::debrid_test {

namespace kt = kestrin::testing;
using testing_support::awaitFinished;
using testing_support::failureOf;
using testing_support::messageOf;
using testing_support::processUntil;

// Forwards to a real client and keeps what was asked of it, so tests see the request as built.
class RecordingHttpClient final : public HttpClient {
 public:
  RecordingHttpClient() : _inner(std::make_unique<CurlHttpClient>()) {}
  HttpRequestHandle send(HttpRequest request, Callback done) override {
    // Recorded before the call below moves the request away; in the other order the list would
    // keep a moved-from request.
    sent->push_back(request);
    return _inner->send(std::move(request), std::move(done));
  }
  void close() override { _inner->close(); }
  // Shared, so a test that copies the pointer can still read the list after the client has been
  // moved into a provider map.
  std::shared_ptr<std::vector<HttpRequest>> sent = std::make_shared<std::vector<HttpRequest>>();

 private:
  std::unique_ptr<CurlHttpClient> _inner;
};

// How one call ended: a value, a DebridException, or another error.
template <class T>
struct Outcome {
  std::optional<T> value;
  // Set only for a DebridException. It stays empty after a success or another kind of error, so
  // comparing it with a kind also checks the type of the failure.
  std::optional<DebridErrorKind> kind;
  QString message;   // the DebridException's message
  std::string what;  // what() of any failure
  bool otherError = false;
  bool ok() const { return value.has_value(); }
};

// Sorts a failure by rethrowing it, since an exception_ptr does not show its type. The pointer
// must not be null; run() and runVoid() both test it before calling.
template <class T>
void readFailure(Outcome<T>& o, std::exception_ptr error) {
  o.what = messageOf(error);
  try {
    std::rethrow_exception(error);
  } catch (const DebridException& e) {
    o.kind = e.kind();
    o.message = e.message();
  } catch (...) {
    o.otherError = true;
  }
}

class DebridFixture : public ::testing::Test {
 protected:
  DebridFixture() {
    auto linkClient = std::make_unique<RecordingHttpClient>();
    // Taken before the client moves into the map below; after that move linkClient is null.
    linkRequests = linkClient->sent;
    auto torrentClient = std::make_unique<RecordingHttpClient>();
    torrentRequests = torrentClient->sent;
    const QString base = QString::fromStdString(server.base_url());
    // The id is ignored: all services share one fake server and differ only by path.
    const auto baseFor = [base](DebridProviderId) { return base; };
    links = std::make_unique<DebridProviderMap>(std::move(linkClient), baseFor, clock);
    torrents = std::make_unique<DebridTorrentProviderMap>(std::move(torrentClient), baseFor);
  }

  // Dereferenced without a check, so the id must be one the map has a provider for.
  DebridProvider& link(DebridProviderId id) { return *links->providerFor(id); }
  DebridTorrentProvider& torrent(DebridProviderId id) { return *torrents->providerFor(id); }

  // Waits for the future; timers of the manual clock run as soon as one is pending, and each
  // advance is counted as one wait.
  template <class T>
  Outcome<T> run(QFuture<T> future) {
    Outcome<T> o;
    // The finished test comes first, so a call that is done no longer moves the clock. Three
    // rounds with a pending timer leave waits at 3 and the clock six seconds further on.
    const bool finished = processUntil([&] {
      if (future.isFinished()) return true;
      if (clock.pendingTimers() > 0) {
        ++waits;
        clock.advance(std::chrono::seconds(2));
      }
      return false;
    });
    EXPECT_TRUE(finished) << "the call never finished";
    // An outcome with neither value nor kind is returned here, because result() on an unfinished
    // future would block.
    if (!finished) return o;
    // Looked at before result(), which would rethrow the stored exception.
    if (auto error = failureOf(future)) {
      readFailure(o, error);
    } else if constexpr (!std::is_void_v<T>) {
      o.value = future.result();
    }
    return o;
  }
  // Success is stored as true so that ok() works for calls without a result. Unlike run(), this
  // one does not advance the manual clock, so it suits calls that set no timer on it.
  Outcome<bool> runVoid(QFuture<void> future) {
    Outcome<bool> o;
    EXPECT_TRUE(awaitFinished(future));
    if (auto error = failureOf(future)) {
      readFailure(o, error);
    } else {
      o.value = true;
    }
    return o;
  }

  std::string url(const std::string& path) const { return server.base_url() + path; }
  static std::string textOf(const QString& s) { return s.toStdString(); }

  // The server and the clock stand before the maps: members are destroyed in reverse order, so
  // both outlive the providers that use them.
  kt::FakeDebridServer server;
  ManualClock clock;
  int waits = 0;
  std::shared_ptr<std::vector<HttpRequest>> linkRequests;
  std::shared_ptr<std::vector<HttpRequest>> torrentRequests;
  std::unique_ptr<DebridProviderMap> links;
  std::unique_ptr<DebridTorrentProviderMap> torrents;
};

// Plain identifiers, not display names: debridProviderDisplayName() gives "Real-Debrid" where this
// gives "RealDebrid".
inline const char* providerName(DebridProviderId id) {
  switch (id) {
    case DebridProviderId::realDebrid:
      return "RealDebrid";
    case DebridProviderId::allDebrid:
      return "AllDebrid";
    case DebridProviderId::premiumize:
      return "Premiumize";
    case DebridProviderId::torBox:
      return "TorBox";
  }
  // Reached only by a value outside the enumerators above. Without a default label a compiler can
  // warn when a new one is not handled.
  return "?";
}

}  // namespace kestrin::debrid_test
