/*
 * Hides the concrete engines behind the DownloadEngine interface: one function builds the Forge
 * engine, the other an engine that holds a refusal and gives it back from each start.
 */
#include "download/data/download_engine_factory.h"

#include "download/data/forge_download_engine.h"
#include "download/data/http_download_engine.h"

#include <QFuture>

namespace kestrin {

namespace {

class RefusingDownloadEngine final : public DownloadEngine {
 public:
  explicit RefusingDownloadEngine(HttpError refusal) : _refusal(std::move(refusal)) {}
  // The refusal arrives through the returned future as an HttpTransportException, not as a throw
  // from start, and the update callback is never called.
  QFuture<void> start(const DownloadItem&, UpdateFn) override {
    return QtFuture::makeExceptionalFuture(
        std::make_exception_ptr(HttpTransportException(_refusal.kind, _refusal.message)));
  }
  QFuture<void> pause(const QString&) override { return QtFuture::makeReadyFuture(); }
  void cancel(const QString&) override {}

 private:
  HttpError _refusal;
};

}  // namespace

std::unique_ptr<DownloadEngine> createDownloadEngine(const std::optional<ProxyConfig>& proxy) {
  return std::make_unique<ForgeDownloadEngine>(proxy);
}

std::unique_ptr<DownloadEngine> createRefusingDownloadEngine(HttpError refusal) {
  return std::make_unique<RefusingDownloadEngine>(std::move(refusal));
}

}  // namespace kestrin
