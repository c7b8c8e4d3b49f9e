/*
 * Runs hls, mediaMerge and ytdlp downloads, each started item on a thread of its own with its own
 * HTTP client. start() gives the job a generation number, Job::run() picks the path for the item's
 * kind, and progress goes back as queued calls to an object living on the engine's thread.
 * Stopping is cooperative: pause and cancel set flags in Shared and interrupt a child process, and
 * the job notices at its next check and unwinds with DownloadCancelled. The thread function in
 * start() then deletes temporaries if the job is still the current one for its id, and completes
 * the future last.
 */
#include "download/data/http_download_engine.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "core/process/child_process.h"
#include "download/application/ffmpeg_executable.h"
#include "download/application/proxied_client.h"
#include "download/application/ytdlp_executable.h"
#include "download/data/hls_playlist.h"
#include "download/data/http_download_engine_ytdlp.h"

namespace kestrin {

namespace {

// Sent for HLS jobs whose item brings no User-Agent; the other kinds send the item's headers
// without this default.
const QString kHlsUserAgent = QStringLiteral(
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.0 Safari/605.1.15");
// Retries after the first attempt, so a segment is tried at most six times.
constexpr int kMaxSegmentRetries = 5;
// The wait grows by this step with each failed attempt: 300, 600, 900, 1200 and 1500 ms, 4.5 s in
// all before the sixth and last try.
constexpr int kSegmentRetryStepMs = 300;
// Least time between two progress updates of a media stream, so that small chunks do not flood the
// owner's event queue.
constexpr qint64 kMediaProgressIntervalMs = 250;
// A TS segment is a few seconds of video; anything this large is not one.
constexpr qint64 kMaxHlsSegmentBytes = 512LL * 1024 * 1024;
// How often a waiting request looks for a stop or a stall; this is also roughly the longest a
// pause goes unnoticed while no data arrives.
constexpr int kWatchdogIntervalMs = 100;
// Longest single sleep in a retry wait, and so the delay before a stop is noticed there.
constexpr qint64 kSleepSliceMs = 50;

// The clock starts at the first call, so a value means something only as a difference from
// another. Initialising the local static is thread-safe, which matters because jobs call this from
// their own threads.
qint64 monotonicMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

// Sleeps in short slices and asks stop before each one: 120 ms becomes about 50, 50 and 20. An
// empty stop function means the full wait, and zero or negative ms returns at once.
void sleepUnlessStopped(qint64 ms, const std::function<bool()>& stop) {
  const qint64 until = monotonicMs() + ms;
  while (true) {
    if (stop && stop()) return;
    const qint64 left = until - monotonicMs();
    if (left <= 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kSleepSliceMs)));
  }
}

// Derived from the destination alone, because removeTemporaries() has to find the same file later
// without any state from the job.
QString hlsTempPath(const QString& destinationPath) {
  return destinationPath + QStringLiteral(".kestrin-hls.ts.part");
}

// The which part keeps the video and audio streams of one destination apart. The name has to be
// the same on every run, since a resumed job measures the file found here to know where to
// continue.
QString mediaTempPath(const QString& destinationPath, const char* which) {
  return destinationPath + QStringLiteral(".kestrin-") + QLatin1String(which) + QStringLiteral(".part");
}

// Replaces only the last suffix: "clip.mp4" gives "clip.ts" and "a.tar.gz" gives "a.tar.ts". A dot
// in first place does not count as a suffix, so ".clip" becomes ".clip.ts" and not a bare ".ts".
QString withExtension(const QString& path, const QString& extension) {
  const QFileInfo info(path);
  const QString name = info.fileName();
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot > 0 ? name.left(dot) : name;
  return QDir(info.path()).filePath(stem + extension);
}

// A missing file counts as length 0, which lets callers treat "nothing kept" and "empty" alike.
qint64 fileLength(const QString& path) {
  const QFileInfo info(path);
  return info.exists() ? info.size() : 0;
}

// Headers of the item win: the task's referer and the HLS defaults only fill gaps. A blank referer
// is left out altogether.
HeaderMap jobHeaders(const DownloadItem& item, const std::optional<QString>& referer, bool hls) {
  HeaderMap headers = item.requestHeaders();
  if (referer && !referer->trimmed().isEmpty() && !headers.contains(QStringLiteral("Referer"))) {
    headers.insert(QStringLiteral("Referer"), referer->trimmed());
  }
  if (hls) {
    if (!headers.contains(QStringLiteral("User-Agent")))
      headers.insert(QStringLiteral("User-Agent"), kHlsUserAgent);
    if (!headers.contains(QStringLiteral("Accept")))
      headers.insert(QStringLiteral("Accept"), QStringLiteral("*/*"));
  }
  return headers;
}

// Rethrows the stored error to sort it by type. Statuses that may pass with time and
// connection-level failures are worth another try; everything else, such as a 404, a failed write
// or an oversized segment, is final.
bool isRetryable(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const HttpStatusException& e) {
    switch (e.statusCode()) {
      case 408:
      case 425:
      case 429:
      case 500:
      case 502:
      case 503:
      case 504:
        return true;
      default:
        return false;
    }
  } catch (const HttpTransportException& e) {
    switch (e.kind()) {
      case HttpErrorKind::timeout:
      case HttpErrorKind::connect:
      case HttpErrorKind::resolve:
      case HttpErrorKind::proxy:
      case HttpErrorKind::network:
        return true;
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

// Tells a stop asked for by the user from a real failure; temporaries are removed only after the
// former.
bool isDownloadCancelled(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DownloadCancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Header names are compared without regard to case and the first match wins. A missing header
// gives an empty array, which toLongLong() then reports as not a number.
QByteArray headerValue(const HttpResponse& response, const char* name) {
  for (const auto& [key, value] : response.headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return QByteArray();
}

// Treats a short write as a failure, so a full disk ends the job instead of leaving a gap in the
// stream. The plain runtime_error is not retryable by isRetryable().
void writeAll(QFile& file, QByteArrayView bytes) {
  if (file.write(bytes.data(), bytes.size()) != bytes.size()) {
    throw std::runtime_error(
        QStringLiteral("Cannot write %1: %2").arg(file.fileName(), file.errorString()).toStdString());
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------

struct HttpDownloadEngine::Shared {
  // Set in the engine's constructor before any job exists and only read afterwards, which is why
  // neither this nor the collaborators are covered by the mutex.
  std::optional<ProxyConfig> proxy;
  Collaborators collaborators;

  // Guards the two cancel sets, the process map and the generations. It is not recursive: code
  // that already holds it must read the sets directly and not call the helpers below.
  std::mutex mutex;
  // Ids paused or cancelled since their last start; the next start() clears the entry.
  QSet<QString> cancelled;
  // The ids among them that were cancelled and not just paused, which decides how much
  // removeTemporaries() deletes.
  QSet<QString> cancelledForGood;
  // Controls of the child processes now in use, by download id, so that stop() and a newer start()
  // can interrupt them from another thread.
  std::map<QString, std::shared_ptr<ChildProcessControl>> processes;
  // Bumped by every start of an id: a job that a newer start has replaced stops as if paused.
  std::map<QString, quint64> generations;

  // True for a stop and also for a replaced job: if a second start() raises the id's generation
  // from 1 to 2, the job holding 1 stops here even though that start has just cleared the
  // cancelled flag.
  bool isCancelled(const QString& id, quint64 generation) {
    std::lock_guard lock(mutex);
    return cancelled.contains(id) || generations[id] != generation;
  }
  // Ignores the cancel flags on purpose. It answers whether the files at the destination still
  // belong to this job or already to a newer one.
  bool isCurrent(const QString& id, quint64 generation) {
    std::lock_guard lock(mutex);
    return generations[id] == generation;
  }
  bool isCancelledForGood(const QString& id) {
    std::lock_guard lock(mutex);
    return cancelledForGood.contains(id);
  }

  // The runner's object on its own thread. Jobs post to it from their threads; the runner
  // clears it under the lock before destroying it, so no job can post to an object that is
  // being destroyed (events already queued are dropped with the object).
  std::mutex ownerMutex;
  // Guarded by ownerMutex; null once the engine is going away.
  QObject* owner = nullptr;
  // Queues the call for the owner's thread and returns false when there is no owner left, in which
  // case the call will not run and the caller has to cope itself.
  bool postToOwner(std::function<void()> call) {
    std::lock_guard lock(ownerMutex);
    if (!owner) return false;
    return QMetaObject::invokeMethod(owner, std::move(call), Qt::QueuedConnection);
  }
};

namespace {

// One running job, on its own thread.
class Job {
 public:
  Job(std::shared_ptr<HttpDownloadEngine::Shared> shared, quint64 generation, DownloadItem item,
      HttpClient& client, std::function<void(const DownloadItem&)> post)
      : _shared(std::move(shared)),
        _generation(generation),
        _item(std::move(item)),
        _client(client),
        _post(std::move(post)) {}

  // Returns normally when the download is complete; every other ending, a pause included, leaves
  // as an exception for the thread function in start() to sort out.
  void run() {
    switch (_item.kind()) {
      case DownloadKind::hls:
        runHls();
        return;
      case DownloadKind::mediaMerge:
        runMediaMerge();
        return;
      case DownloadKind::ytdlp:
        runYtdlp();
        return;
      case DownloadKind::file:
        break;
    }
    throw DownloadStateError("The job runner takes only hls, mediaMerge and ytdlp downloads");
  }

 private:
  const HttpDownloadEngine::Collaborators& tools() const { return _shared->collaborators; }
  // Takes the shared mutex, so it must not be called while that lock is held.
  bool cancelled() const { return _shared->isCancelled(_item.id(), _generation); }
  void throwIfCancelled() const {
    if (cancelled()) throw DownloadCancelled();
  }

  // Sends one request and waits on this thread's event loop. A pause or cancel aborts it; a
  // stream that delivers nothing for the stall limit fails as a time-out.
  HttpResult send(HttpRequest request, std::chrono::milliseconds stallLimit = std::chrono::milliseconds(0)) {
    request.connectTimeout = tools().timeouts.connect;
    QEventLoop loop;
    std::optional<HttpResult> outcome;
    QElapsedTimer sinceData;
    // Counts from the start of the request until the first chunk, so a server that never answers
    // also runs into the stall limit.
    sinceData.start();
    if (request.onBody) {
      // Wraps the caller's handler so that each chunk restarts the stall clock. The captured
      // reference points into this stack frame, which stays alive because send() blocks.
      request.onBody = [inner = std::move(request.onBody), &sinceData](QByteArrayView chunk) {
        sinceData.restart();
        return inner(chunk);
      };
    }
    HttpRequestHandle handle = _client.send(std::move(request), [&](HttpResult result) {
      outcome = std::move(result);
      loop.quit();
    });
    bool stoppedByUs = false;
    bool stalled = false;
    QTimer watchdog;
    watchdog.setInterval(kWatchdogIntervalMs);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
      if (outcome) return;
      const bool stall = stallLimit.count() > 0 && sinceData.elapsed() >= stallLimit.count();
      // The stop is asked for again when a stall is found, so that a pause during a silent stretch
      // is reported as a pause and not as a time-out.
      if (cancelled() || stall) {
        stoppedByUs = true;
        stalled = stall && !cancelled();
        handle.cancel();
        loop.quit();
      }
    });
    watchdog.start();
    // The result may already be there when the client answers before send() returns. The quit()
    // would then have come before exec() and be lost, and the loop would wait for nothing.
    if (!outcome) loop.exec();
    // A result that arrived wins over the watchdog's own verdict; raiseForFailure() turns an abort
    // caused by a stop into DownloadCancelled.
    if (outcome) return std::move(*outcome);
    if (stoppedByUs && !stalled) throw DownloadCancelled();
    throw HttpTransportException(
        HttpErrorKind::timeout,
        QStringLiteral("No data received for %1 s").arg(static_cast<double>(stallLimit.count()) / 1000.0));
  }

  // Covers transport errors only. An HTTP error status is a successful exchange here, so callers
  // check statusCode themselves afterwards.
  void raiseForFailure(const HttpResult& result) const {
    if (!result.error) return;
    if (result.error->kind == HttpErrorKind::aborted && cancelled()) throw DownloadCancelled();
    throw HttpTransportException(result.error->kind, result.error->message);
  }

  // Builds each update from the item the job was given, not from the update before it, so a field
  // that must differ from the starting item has to be named in every call.
  void report(const DownloadItem::Changes& changes) { _post(_item.copyWith(changes)); }

  // --- HLS --------------------------------------------------------------------------------

  QByteArray fetchPlaylistText(const QUrl& url, const HeaderMap& headers) {
    HttpRequest request;
    request.url = url.toString(QUrl::FullyEncoded);
    request.headers = headers;
    request.timeout = tools().timeouts.playlist;
    // The client enforces the limit and reports it as bodyTooLarge, which is turned into a
    // playlist error below.
    request.maxBodyBytes = kMaxHlsPlaylistBytes;
    request.decodeContent = true;
    // No stall limit is passed: the overall playlist time-out bounds the wait.
    const HttpResult result = send(std::move(request));
    if (result.error && result.error->kind == HttpErrorKind::bodyTooLarge) {
      throw HlsPlaylistException(QStringLiteral("HLS playlist is too large."));
    }
    raiseForFailure(result);
    if (result.response.statusCode >= 400) throw HttpStatusException(result.response.statusCode);
    return result.response.body;
  }

  // Collects the whole segment in memory before anything reaches the file. An attempt that breaks
  // off half-way therefore leaves nothing behind and can simply be repeated.
  QByteArray fetchSegmentBytes(const QString& url, const HeaderMap& headers) {
    QByteArray body;
    bool tooLarge = false;
    HttpRequest request;
    request.url = url;
    request.headers = headers;
    request.timeout = tools().timeouts.segment;
    request.onBody = [&](QByteArrayView chunk) {
      if (cancelled()) return false;
      if (body.size() + chunk.size() > kMaxHlsSegmentBytes) {
        tooLarge = true;
        return false;
      }
      body.append(chunk.data(), chunk.size());
      return true;
    };
    const HttpResult result = send(std::move(request), tools().timeouts.stall);
    // Checked before the transport result, because the transfer was ended by the handler itself
    // and the size is the real reason. The exception type is not retryable.
    if (tooLarge) throw HlsPlaylistException(QStringLiteral("HLS segment is too large."));
    raiseForFailure(result);
    if (result.response.statusCode >= 400) throw HttpStatusException(result.response.statusCode);
    return body;
  }

  // Appends one segment to the file and returns its size. Segments have to be written in playlist
  // order, and a retry cannot duplicate data because writing starts only after a complete fetch.
  qint64 downloadHlsSegment(const QString& url, const HeaderMap& headers, DownloadSpeedLimiter& limiter,
                            QFile& file) {
    for (int attempt = 0;; ++attempt) {
      try {
        const QByteArray bytes = fetchSegmentBytes(url, headers);
        // A stop during the fetch keeps the finished bytes out of the file.
        throwIfCancelled();
        writeAll(file, bytes);
        limiter.throttle(bytes.size());
        return bytes.size();
      } catch (const DownloadCancelled&) {
        throw;
      } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A stop that came while the request was failing takes precedence, so the user sees a
        // pause and not the error.
        throwIfCancelled();
        if (!isRetryable(error) || attempt >= kMaxSegmentRetries) throw;
        tools().retrySleep(kSegmentRetryStepMs * (attempt + 1), [this] { return cancelled(); });
        throwIfCancelled();
      }
    }
  }

  // Joins all segments into one temporary TS file, then either remuxes it to MP4 or keeps it under
  // a .ts name. There is no resume: each run starts again at the first segment.
  void runHls() {
    if (!_item.hlsTask()) throw DownloadStateError("Missing HLS task");
    const HlsDownloadTask& task = *_item.hlsTask();
    const HeaderMap headers = jobHeaders(_item, task.referer, true);
    const HlsPlaylistResolver resolver(
        [this](const QUrl& url, const HeaderMap& h) { return fetchPlaylistText(url, h); });
    // Playlist fetches go through send() as well, so a pause takes effect while playlists are
    // still being followed.
    const HlsPlaylist playlist = resolver.resolve(task.playlistUrl, headers);

    const QString destination = _item.destinationPath();
    const QString temp = hlsTempPath(destination);
    QDir().mkpath(QFileInfo(temp).path());
    QFile::remove(temp);
    QFile file(temp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      throw std::runtime_error(
          QStringLiteral("Cannot open %1: %2").arg(temp, file.errorString()).toStdString());
    }
    DownloadSpeedLimiter limiter(_item.speedLimitBytesPerSecond());
    qint64 sum = 0;
    try {
      for (const QString& segment : playlist.segments) {
        throwIfCancelled();
        sum += downloadHlsSegment(segment, headers, limiter, file);
        const qint64 total = _item.totalBytes();
        // A known total caps the figure: with a total of 1000 and 1200 bytes received, 1000 is
        // reported. Without a total the plain sum is shown.
        report({.receivedBytes = total >= 1 ? std::clamp<qint64>(sum, 0, total) : sum,
                .status = DownloadStatus::downloading,
                .supportsResume = false,
                .connectionCount = 1,
                .connectionParts = std::vector<DownloadPartProgress>{},
                .clearError = true});
      }
    } catch (...) {
      file.flush();
      file.close();
      throw;
    }
    // The file has to be flushed and closed before the remuxer or the rename works on it by path.
    file.flush();
    file.close();
    throwIfCancelled();

    QDir().mkpath(QFileInfo(destination).path());
    if (task.preferMp4) {
      try {
        tools().remuxer->remuxTsToMp4(temp, destination);
        QFile::remove(temp);
        // From here on the size of the finished file counts, not the bytes downloaded, since
        // remuxing changes the length.
        const qint64 size = QFileInfo::exists(destination) ? fileLength(destination) : sum;
        report({.mimeType = QStringLiteral("video/mp4"),
                .totalBytes = size,
                .receivedBytes = size,
                .status = DownloadStatus::completed,
                .supportsResume = false,
                .connectionCount = 1,
                .connectionParts = std::vector<DownloadPartProgress>{},
                .clearError = true});
        return;
      } catch (...) {
        // A failed remux is not the end of the download. Any partial MP4 is removed and the joined
        // stream, still in the temporary file, is delivered as TS instead.
        if (QFileInfo::exists(destination)) QFile::remove(destination);
      }
    }
    const QString tsPath = withExtension(destination, QStringLiteral(".ts"));
    // QFile::rename() does not overwrite, so an older file of that name has to go first.
    QFile::remove(tsPath);
    if (!QFile::rename(temp, tsPath)) {
      throw std::runtime_error(QStringLiteral("Cannot rename %1 to %2").arg(temp, tsPath).toStdString());
    }
    const qint64 size = fileLength(tsPath);
    // Name, type and path change together because the file now ends in .ts, whatever the item
    // asked for.
    report({.fileName = QFileInfo(tsPath).fileName(),
            .mimeType = QStringLiteral("video/mp2t"),
            .totalBytes = size,
            .receivedBytes = size,
            .status = DownloadStatus::completed,
            .destinationPath = tsPath,
            .supportsResume = false,
            .connectionCount = 1,
            .connectionParts = std::vector<DownloadPartProgress>{},
            .clearError = true});
  }

  // --- media merge -------------------------------------------------------------------------

  qint64 downloadMediaResource(qint64 offset, const HeaderMap& headers, qint64 expected, const QString& path,
                               const QString& url) {
    QDir().mkpath(QFileInfo(path).path());
    const qint64 had = fileLength(path);
    qint64 have = had;
    HeaderMap requestHeaders = headers;
    // Asks for everything after the kept bytes: with 400 on disk, "bytes=400-".
    if (have > 0) requestHeaders.insert(QStringLiteral("Range"), QStringLiteral("bytes=%1-").arg(have));

    // The file can only be opened for appending once the server has agreed to the range, so a
    // resumed stream first asks for the answer's headers alone.
    bool resumed = false;
    if (have > 0) {
      HttpRequest probe;
      probe.url = url;
      probe.headers = requestHeaders;
      probe.stopAfterHeaders = true;
      probe.timeout = tools().timeouts.playlist;
      const HttpResult answer = send(std::move(probe));
      raiseForFailure(answer);
      if (answer.response.statusCode >= 400) throw HttpStatusException(answer.response.statusCode);
      // Only 206 confirms the range. A 200 means the server would send the whole body, so the kept
      // bytes are given up.
      resumed = answer.response.statusCode == 206;
    }
    // Starts over: the file is truncated below, and the Range header must go too or the body would
    // lack its beginning.
    if (!resumed) {
      have = 0;
      requestHeaders.remove(QStringLiteral("Range"));
    }

    QFile file(path);
    const QIODevice::OpenMode mode =
        resumed ? (QIODevice::WriteOnly | QIODevice::Append) : (QIODevice::WriteOnly | QIODevice::Truncate);
    if (!file.open(mode)) {
      throw std::runtime_error(
          QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()).toStdString());
    }
    // Length before this request adds anything; the point to cut back to when the answer proves
    // unusable.
    const qint64 startLength = have;
    DownloadSpeedLimiter limiter(_item.speedLimitBytesPerSecond());
    QElapsedTimer stopwatch;
    stopwatch.start();
    std::exception_ptr writeError;

    HttpRequest request;
    request.url = url;
    request.headers = requestHeaders;
    request.onBody = [&](QByteArrayView chunk) {
      if (cancelled()) return false;
      try {
        // The exception is stored and rethrown after send() returns, so that it does not travel
        // through the client's code.
        writeAll(file, chunk);
      } catch (...) {
        writeError = std::current_exception();
        return false;
      }
      limiter.throttle(chunk.size());
      if (stopwatch.elapsed() > kMediaProgressIntervalMs) {
        // The current chunk is added here because have grows only after the report: offset 1000,
        // have 300 and a chunk of 50 give 1350.
        const qint64 done = offset + have + chunk.size();
        const qint64 total = _item.totalBytes() >= 1 ? _item.totalBytes() : done;
        report({.totalBytes = total,
                .receivedBytes = total > 0 ? std::clamp<qint64>(done, 0, total) : done,
                .status = DownloadStatus::downloading,
                .supportsResume = true,
                .connectionCount = 1,
                .connectionParts = std::vector<DownloadPartProgress>{},
                .clearError = true});
        stopwatch.restart();
      }
      have += chunk.size();
      return true;
    };
    try {
      const HttpResult result = send(std::move(request), tools().timeouts.stall);
      // Comes before raiseForFailure() so that the disk error is reported and not the abort it
      // caused.
      if (writeError) std::rethrow_exception(writeError);
      raiseForFailure(result);
      const int status = result.response.statusCode;
      if (status >= 400 || (resumed && status != 206)) {
        // What arrived is an error page or a whole body after the kept bytes: not the stream.
        file.flush();
        // Without the cut, the next run would take the stray bytes for part of the stream and
        // resume after them. For a download begun from zero this empties the file.
        file.resize(startLength);
        if (status >= 400) throw HttpStatusException(status);
        throw HttpTransportException(
            HttpErrorKind::network,
            QStringLiteral("The server answered the resumed request with HTTP %1").arg(status));
      }
      if (expected < 1) {
        bool ok = false;
        const qint64 length = headerValue(result.response, "content-length").toLongLong(&ok);
        // Content-Length of a 206 covers only the remaining part: 400 kept bytes and a length of
        // 600 give 1000. If the header is absent only the kept length is counted here.
        expected = startLength + (ok && length >= 1 ? length : 0);
      }
    } catch (...) {
      file.flush();
      file.close();
      throw;
    }
    file.flush();
    file.close();
    Q_UNUSED(had);
    return expected > 0 ? expected : have;
  }

  // With a separate audio address, fetches video and audio one after the other into temporaries
  // and merges them. Otherwise the single stream is written straight to the destination, so a
  // partial file there is what a later run resumes.
  void runMediaMerge() {
    if (!_item.mediaTask()) throw DownloadStateError("Missing media merge task");
    const MediaMergeTask& task = *_item.mediaTask();
    const HeaderMap headers = jobHeaders(_item, task.referer, false);
    const QString destination = _item.destinationPath();
    qint64 received = 0;
    qint64 total = 0;
    // removeTemporaries() repeats this test to decide whether the destination holds a partial
    // stream; the two must stay in step.
    const bool requiresMerge = task.audioUrl && !task.audioUrl->trimmed().isEmpty();
    if (requiresMerge) {
      const QString videoPath = mediaTempPath(destination, "video");
      const QString audioPath = mediaTempPath(destination, "audio");
      const qint64 v = downloadMediaResource(0, headers, task.videoBytes, videoPath, task.videoUrl);
      // The video size is passed as offset, so progress runs on across both streams: after 800
      // bytes of video the audio starts at 800.
      const qint64 a = downloadMediaResource(v, headers, task.audioBytes, audioPath, *task.audioUrl);
      throwIfCancelled();
      const qint64 sum = v + a;
      // Shows the downloads as done before the merge, which sends no progress of its own.
      _post(
          _item.withProgress(sum, true, _item.totalBytes() >= 1 ? _item.totalBytes() : sum,
                             {.connectionCount = 1, .connectionParts = std::vector<DownloadPartProgress>{}}));
      tools().merger->mergeMp4(videoPath, audioPath, destination);
      // Reached only if the merge succeeded. After a failed merge both parts stay on disk for the
      // next attempt.
      QFile::remove(videoPath);
      QFile::remove(audioPath);
      received = total = _item.totalBytes() >= 1 ? _item.totalBytes() : sum;
    } else {
      const qint64 n = downloadMediaResource(0, headers, _item.totalBytes(), destination, task.videoUrl);
      throwIfCancelled();
      received = n;
      total = _item.totalBytes() >= 1 ? _item.totalBytes() : n;
    }
    _post(_item
              .withProgress(received, true, total,
                            {.connectionCount = 1, .connectionParts = std::vector<DownloadPartProgress>{}})
              .completed());
  }

  // --- yt-dlp --------------------------------------------------------------------------------

  void runYtdlp() {
    if (!_item.ytdlpTask()) throw DownloadStateError("Missing yt-dlp task");
    const YtdlpTask& task = *_item.ytdlpTask();
    const QString ytdlp = tools().findYtdlp();
    const QString ffmpeg = tools().findFfmpeg();
    const QString destination = _item.destinationPath();
    QDir().mkpath(QFileInfo(destination).path());

    YtdlpJobOptions options;
    options.pageUrl = task.pageUrl;
    options.formatSelector = task.formatSelector;
    options.outputExtension = task.outputExtension;
    options.extractAudio = task.extractAudio;
    options.downloadSubtitles = task.downloadSubtitles;
    options.cookiesFile = task.cookiesFile;
    options.cookiesBrowser = task.cookiesBrowser;
    options.extractorArgs = task.extractorArgs;
    std::optional<QString> proxyText;
    if (_shared->proxy) proxyText = _shared->proxy->rawUrl;
    const YtdlpCommand command = buildYtdlpCommand(options, destination, ffmpeg, proxyText);

    // Must be taken before the process starts, as the steps after it compare the folder with this
    // state.
    const YtdlpFolderSnapshot before = YtdlpFolderSnapshot::take(destination);
    // The item's own total comes first, then the task's estimate; 0 stands for unknown.
    qint64 knownTotal = _item.totalBytes() >= 1    ? _item.totalBytes()
                        : task.estimatedBytes >= 1 ? task.estimatedBytes
                                                   : 0;
    std::deque<QString> remembered;
    // Keeps the latest non-blank lines of both output streams and drops the oldest beyond the
    // limit, so the message holds the end of the output.
    auto remember = [&remembered](const QString& line) {
      const QString trimmed = line.trimmed();
      if (trimmed.isEmpty() || trimmed.startsWith(QLatin1String(kYtdlpStdinBanner))) return;
      remembered.push_back(trimmed);
      while (remembered.size() > static_cast<std::size_t>(kYtdlpRememberedLines)) remembered.pop_front();
    };

    auto control = std::make_shared<ChildProcessControl>();
    {
      std::lock_guard lock(_shared->mutex);
      // Registering and checking for a stop happen under one lock. A stop() that came earlier is
      // seen here, and a later one finds the control in the map, so none falls in between. The
      // condition repeats isCancelled() because calling it would lock the mutex twice.
      _shared->processes[_item.id()] = control;
      if (_shared->cancelled.contains(_item.id()) || _shared->generations[_item.id()] != _generation) {
        control->interrupt();
      }
    }
    ChildProcessRequest request;
    request.program = ytdlp;
    request.arguments = command.arguments;
    request.standardInput = command.standardInput;
    request.control = control;
    request.onStandardOutputLine = [&](const QString& line) {
      remember(line);
      if (const auto progress = parseYtdlpProgressLine(line, knownTotal)) {
        _post(_item.withProgress(
            progress->receivedBytes, true, progress->totalBytes,
            {.connectionCount = 1, .connectionParts = std::vector<DownloadPartProgress>{}}));
      }
    };
    request.onStandardErrorLine = remember;
    const ChildProcessResult result = runChildProcess(request);
    {
      std::lock_guard lock(_shared->mutex);
      auto it = _shared->processes.find(_item.id());
      // A newer start of the same id may have put its own control here by now; that entry has to
      // stay.
      if (it != _shared->processes.end() && it->second == control) _shared->processes.erase(it);
    }
    // Checked before the exit code, since an interrupted process would otherwise look like a
    // failed download.
    throwIfCancelled();
    if (!result.started) throw YtdlpException(result.errorText);

    if (result.exitCode == 0) {
      // Companion audio is merged before the output is normalized. When only audio was asked for
      // there is no video to merge it into.
      if (!task.extractAudio) mergeYtdlpCompanionAudio(destination, before, *tools().merger);
      normalizeYtdlpOutput(destination, before);
      qint64 size = QFileInfo::exists(destination) ? fileLength(destination) : 0;
      // With no measurable file at the destination, the best known total is reported in place of
      // 0.
      if (size < 1) size = knownTotal >= 1 ? knownTotal : _item.totalBytes();
      _post(_item
                .withProgress(size, true, size,
                              {.connectionCount = 1, .connectionParts = std::vector<DownloadPartProgress>{}})
                .completed());
      return;
    }
    QStringList lines(remembered.begin(), remembered.end());
    if (lines.isEmpty())
      throw YtdlpException(QStringLiteral("yt-dlp failed with exit code %1").arg(result.exitCode));
    throw YtdlpException(lines.join(QLatin1Char('\n')));
  }

  std::shared_ptr<HttpDownloadEngine::Shared> _shared;
  quint64 _generation;
  DownloadItem _item;
  // Owned by the thread function in start(), which destroys the job before the client.
  HttpClient& _client;
  std::function<void(const DownloadItem&)> _post;
};

// What a stopped job leaves: a cancelled job takes its temporaries with it; a paused HLS job
// restarts from its first segment, so its joined stream is of no further use either.
void removeTemporaries(const DownloadItem& item, bool forGood) {
  const QString destination = item.destinationPath();
  switch (item.kind()) {
    case DownloadKind::hls:
      QFile::remove(hlsTempPath(destination));
      return;
    case DownloadKind::mediaMerge:
      // A paused merge keeps its files, because their lengths tell the next run where to resume.
      if (!forGood) return;
      QFile::remove(mediaTempPath(destination, "video"));
      QFile::remove(mediaTempPath(destination, "audio"));
      if (item.mediaTask() &&
          !(item.mediaTask()->audioUrl && !item.mediaTask()->audioUrl->trimmed().isEmpty())) {
        QFile::remove(destination);  // the single stream was being written there
      }
      return;
    case DownloadKind::ytdlp:
    case DownloadKind::file:
      return;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------

HttpDownloadEngine::HttpDownloadEngine(std::optional<ProxyConfig> proxy)
    : HttpDownloadEngine(std::move(proxy), Collaborators{}) {}

// Fills in only the collaborators left empty, so a caller can replace single ones, for example in
// a test.
HttpDownloadEngine::HttpDownloadEngine(std::optional<ProxyConfig> proxy, Collaborators collaborators)
    : _shared(std::make_shared<Shared>()), _context(std::make_unique<QObject>()) {
  _shared->proxy = proxy;
  Collaborators& c = collaborators;
  if (!c.clientFactory) c.clientFactory = [proxy] { return buildProxiedClient(proxy); };
  if (!c.merger) c.merger = std::make_shared<ProcessMediaMerger>();
  if (!c.remuxer) c.remuxer = std::make_shared<ProcessHlsMediaRemuxer>();
  if (!c.findYtdlp) c.findYtdlp = [] { return YtdlpExecutable::find(); };
  if (!c.findFfmpeg) c.findFfmpeg = [] { return FfmpegExecutable::find(); };
  if (!c.retrySleep) c.retrySleep = &sleepUnlessStopped;
  _shared->collaborators = std::move(c);
  // The context object belongs to the thread that builds the engine. Updates and the end of the
  // future are delivered there, so that thread needs a running event loop.
  _shared->owner = _context.get();
}

// The owner is cleared in the body, before the members are destroyed. From then on postToOwner()
// returns false, and Shared itself lives on for as long as a job holds it.
HttpDownloadEngine::~HttpDownloadEngine() {
  std::lock_guard lock(_shared->ownerMutex);
  _shared->owner = nullptr;
}

// Starts a job for the item and returns a future that finishes when the job has ended; a failure,
// a pause and a cancel all arrive as its exception. Starting an id again replaces the job still
// running for it.
QFuture<void> HttpDownloadEngine::start(const DownloadItem& item, UpdateFn onUpdate) {
  quint64 generation = 0;
  {
    std::lock_guard lock(_shared->mutex);
    // Clearing the flags lets a paused id run again. An older job that has not yet noticed its
    // stop loses the flag, but the new generation still ends it.
    _shared->cancelled.remove(item.id());
    _shared->cancelledForGood.remove(item.id());
    generation = ++_shared->generations[item.id()];
    // A job still running for the id belongs to the start being replaced.
    auto running = _shared->processes.find(item.id());
    if (running != _shared->processes.end()) running->second->interrupt();
  }
  // Shared because QPromise can only be moved, while std::function needs a callable it can copy.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> future = promise->future();
  std::shared_ptr<Shared> shared = _shared;
  // Captures Shared and not the engine, so a job that outlives the engine touches no destroyed
  // object.
  auto post = [shared, onUpdate](const DownloadItem& update) {
    shared->postToOwner([onUpdate, update] { onUpdate(update); });
  };
  QThread* thread = QThread::create([shared, generation, item, post, promise] {
    std::exception_ptr error;
    try {
      // Created on the job's thread, whose event loop send() runs while it waits.
      std::unique_ptr<HttpClient> client = shared->collaborators.clientFactory();
      Job job(shared, generation, item, *client, post);
      job.run();
    } catch (...) {
      error = std::current_exception();
    }
    // A replaced job must not clean up: the temporary names depend on the destination, so it could
    // delete files the newer job is writing. Cleaning before finish means the files are gone when
    // the future completes.
    if (error && isDownloadCancelled(error) && shared->isCurrent(item.id(), generation)) {
      removeTemporaries(item, shared->isCancelledForGood(item.id()));
    }
    auto finish = [promise, error] {
      if (error) promise->setException(error);
      promise->finish();
    };
    // Queued behind the job's updates on the same object, so the last update is delivered before
    // the future ends. With the owner gone the promise is finished right here, or whoever waits on
    // the future would wait for ever.
    if (!shared->postToOwner(finish)) finish();
  });
  // The thread object has no other owner, so it is deleted through its own finished signal.
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
  return future;
}

// Only asks for the stop and returns without waiting for the job. A pause after a cancel does not
// take the cancel back; that happens at the next start().
void HttpDownloadEngine::stop(const QString& id, bool forGood) {
  std::lock_guard lock(_shared->mutex);
  _shared->cancelled.insert(id);
  if (forGood) _shared->cancelledForGood.insert(id);
  auto it = _shared->processes.find(id);
  if (it != _shared->processes.end()) it->second->interrupt();
}

// The returned future is already finished. It says that the pause was requested, while the end of
// the job shows in the future from start().
QFuture<void> HttpDownloadEngine::pause(const QString& id) {
  stop(id, false);
  QPromise<void> done;
  done.start();
  done.finish();
  return done.future();
}

// The files are removed later, on the job's own thread, once it has stopped writing to them.
void HttpDownloadEngine::cancel(const QString& id) { stop(id, true); }

}  // namespace kestrin
