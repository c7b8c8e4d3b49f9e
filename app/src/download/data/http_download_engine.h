#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/http_client.h"
#include "download/application/proxy_config.h"
#include "download/data/http_download_engine_limiter.h"
#include "download/data/media_merger.h"
#include "download/domain/download_item.h"

namespace kestrin {

// A transfer that stopped because its id was paused or cancelled; not an error to report.
class DownloadCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "Download cancelled"; }
};

// An answer of 400 or above; the text is "HTTP " and the status.
class HttpStatusException : public std::runtime_error {
 public:
  explicit HttpStatusException(int statusCode)
      : std::runtime_error("HTTP " + std::to_string(statusCode)), _statusCode(statusCode) {}
  int statusCode() const { return _statusCode; }

 private:
  int _statusCode;
};

// No answer at all: the client's error kind and message.
class HttpTransportException : public std::runtime_error {
 public:
  HttpTransportException(HttpErrorKind kind, const QString& message)
      : std::runtime_error(message.toStdString()), _kind(kind) {}
  HttpErrorKind kind() const { return _kind; }

 private:
  HttpErrorKind _kind;
};

// A job started without its job record.
class DownloadStateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Time limits of the HTTP requests of the jobs.
struct HttpJobTimeouts {
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds playlist{60000};
  std::chrono::milliseconds segment{300000};
  // A media stream fails when no byte arrives for this long.
  std::chrono::milliseconds stall{60000};
};

// Runs HLS, media-merge and yt-dlp jobs. Each job runs on a thread of its own with its own HTTP
// client (built with the runner's proxy), so a speed limit or an ffmpeg run never holds the UI
// event loop. Updates and the completion of start() are delivered on the thread that made the
// runner, in order.
class HttpDownloadEngine {
 public:
  using UpdateFn = std::function<void(const DownloadItem&)>;
  using ClientFactory = std::function<std::unique_ptr<HttpClient>()>;
  // Waits up to ms, returning early once stop() is true.
  using Sleep = std::function<void(qint64 ms, const std::function<bool()>& stop)>;

  struct Collaborators {
    ClientFactory clientFactory;
    std::shared_ptr<MediaMerger> merger;
    std::shared_ptr<HlsMediaRemuxer> remuxer;
    std::function<QString()> findYtdlp;   // throws YtdlpNotInstalledException
    std::function<QString()> findFfmpeg;  // throws MediaMergeException
    Sleep retrySleep;
    HttpJobTimeouts timeouts;
  };

  explicit HttpDownloadEngine(std::optional<ProxyConfig> proxy = std::nullopt);
  // Collaborators left empty take their defaults.
  HttpDownloadEngine(std::optional<ProxyConfig> proxy, Collaborators collaborators);
  ~HttpDownloadEngine();
  HttpDownloadEngine(const HttpDownloadEngine&) = delete;
  HttpDownloadEngine& operator=(const HttpDownloadEngine&) = delete;

  // Runs the job of an hls, mediaMerge or ytdlp item to its end. Fails with DownloadCancelled
  // after pause or cancel, otherwise with the job's error.
  QFuture<void> start(const DownloadItem& item, UpdateFn onUpdate);
  // Both stop the job at its next check and interrupt a running yt-dlp. A cancelled job also
  // removes its temporary files; a paused one keeps what a resume continues from.
  QFuture<void> pause(const QString& id);
  void cancel(const QString& id);

  struct Shared;

 private:
  void stop(const QString& id, bool forGood);

  std::shared_ptr<Shared> _shared;
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin
