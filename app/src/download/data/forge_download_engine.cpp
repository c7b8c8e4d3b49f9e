/*
 * Runs file downloads on the native Forge library and hands the other kinds to a job runner. A
 * start creates a chain that lasts over several attempts: each attempt probes the server, plans
 * the byte ranges, opens a native progress stream and turns its events into item updates. A failed
 * event may lead to a fresh Google Drive link or to a restart with another plan, which goes
 * through the probe again; otherwise the chain's done callback settles the caller's future.
 * Listeners, speed samples and chains are kept in maps by item id, shared by the downloads of one
 * engine.
 */
#include "download/data/forge_download_engine.h"

#include "core/json.h"
#include "download/application/download_host_table.h"
#include "download/application/download_metadata_resolver.h"
#include "download/application/proxied_client.h"
#include "download/data/download_thread_policy.h"
#include "download/data/http_download_engine.h"
#include "forge/api.h"
#include "forge/wyr_generated.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QPromise>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

Q_LOGGING_CATEGORY(lcForgeDownloadEngine, "ForgeDownloadEngine")

namespace kestrin {

namespace {

// A refreshed Drive link takes over the progress only above this amount; with 1 MiB or less the
// new link starts from zero.
constexpr qint64 kKeepProgressAboveBytes = 1024 * 1024;
const QString kGenericFailure = QString::fromUtf8("Tải file thất bại");
const QString kNoFinalStatus =
    QStringLiteral("The download engine stopped without reporting a final status.");
constexpr const char* kReservedPrefix = "__kestrin_";

// Compared without case, as header names are, so an item's header cannot pass by being written in
// capitals.
bool isReservedKey(const QString& key) {
  return key.startsWith(QLatin1String(kReservedPrefix), Qt::CaseInsensitive);
}

// Any other text counts as still downloading, so an unknown status leaves the run open instead of
// ending it.
DownloadStatus statusFromEngine(const QString& text) {
  if (text == QLatin1String("completed")) return DownloadStatus::completed;
  if (text == QLatin1String("paused")) return DownloadStatus::paused;
  if (text == QLatin1String("cancelled")) return DownloadStatus::cancelled;
  if (text == QLatin1String("failed")) return DownloadStatus::failed;
  return DownloadStatus::downloading;
}

std::vector<DownloadPartProgress> partsFromEngine(const std::vector<ForgeDownloadPart>& parts) {
  std::vector<DownloadPartProgress> out;
  out.reserve(parts.size());
  for (const auto& p : parts) {
    out.push_back(DownloadPartProgress{p.index, static_cast<qint64>(p.startByte),
                                       static_cast<qint64>(p.endByte), static_cast<qint64>(p.downloadedBytes),
                                       0});
  }
  return out;
}

// The native task takes unsigned numbers; cast directly, -1 would become the largest of them, so
// negative values become 0.
uint64_t nonNegative(qint64 v) { return v > 0 ? static_cast<uint64_t>(v) : 0; }

// A missing or empty text falls back to the generic message, so the failure has a text to show.
std::exception_ptr plainFailure(const std::optional<QString>& text) {
  const QString message = text && !text->isEmpty() ? *text : kGenericFailure;
  return std::make_exception_ptr(std::runtime_error(message.toStdString()));
}

bool containsAny(const QString& text, std::initializer_list<const char*> needles) {
  for (const char* n : needles)
    if (text.contains(QLatin1String(n))) return true;
  return false;
}

// A subset of the texts shouldRefreshGoogleDriveAfterFailure accepts: "dns error" or "Premature
// EOF" can earn a fresh Drive link, but they do not restart a download from another host.
bool isRangeOrRateLimitFailure(const QString& text) {
  return containsAny(text,
                     {"Server ignored Range request", "Server does not support", "429", "Too Many Requests"});
}

// Probe headers: the item's, without reserved keys, with the two range headers replacing any
// same-named ones.
HeaderMap probeHeaders(const HeaderMap& itemHeaders) {
  HeaderMap out;
  for (const auto& [k, v] : itemHeaders) {
    if (isReservedKey(k)) continue;
    if (k.compare(QLatin1String("Range"), Qt::CaseInsensitive) == 0) continue;
    if (k.compare(QLatin1String("Accept-Encoding"), Qt::CaseInsensitive) == 0) continue;
    out.insert(k, v);
  }
  // One byte is enough, since a server that honours ranges states the full size in Content-Range.
  // The identity coding makes that the size of the file itself and not of a compressed form.
  out.insert(QStringLiteral("Range"), QStringLiteral("bytes=0-0"));
  out.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("identity"));
  return out;
}

qint64 totalFromContentRange(const std::optional<QByteArray>& header) {
  if (!header) return 0;
  static const QRegularExpression re(QStringLiteral("/(\\d+)$"));
  const auto m = re.match(QString::fromLatin1(header->trimmed()));
  if (!m.hasMatch()) return 0;
  bool ok = false;
  const qint64 v = m.captured(1).toLongLong(&ok);
  return ok ? v : 0;
}

// The job runner of the media kinds behind the engine interface.
class HttpJobRunner final : public DownloadEngine {
 public:
  explicit HttpJobRunner(std::optional<ProxyConfig> proxy) : _runner(std::move(proxy)) {}
  QFuture<void> start(const DownloadItem& item, UpdateFn onUpdate) override {
    return _runner.start(item, std::move(onUpdate));
  }
  QFuture<void> pause(const QString& id) override { return _runner.pause(id); }
  void cancel(const QString& id) override { _runner.cancel(id); }

 private:
  HttpDownloadEngine _runner;
};

}  // namespace

// --- free functions ------------------------------------------------------------------------

QString buildForgeHeadersJson(const HeaderMap& requestHeaders, qint64 preferredConnectionCount,
                              const std::optional<ProxyConfig>& proxy) {
  Json object = Json::object();
  for (const auto& [k, v] : requestHeaders) {
    // Keys of this prefix steer the engine (proxy, connections); only the adapter writes them.
    if (isReservedKey(k)) continue;
    object[toUtf8(k)] = toUtf8(v);
  }
  // The steering values travel in the same object as the headers, numbers and flags as text. A
  // preference of 0 gives "0" with smart_auto "true", a preference of 4 gives "4" with "false".
  object["__kestrin_preferred_connection_count"] = std::to_string(preferredConnectionCount);
  object["__kestrin_smart_auto"] = preferredConnectionCount == 0 ? "true" : "false";
  object["__kestrin_http_protocol"] = "auto";
  if (proxy) object["__kestrin_proxy_url"] = toUtf8(proxy->rawUrl.trimmed());
  return compactJson(object);
}

// Cuts the file into ranges of equal size with inclusive ends, the last one possibly shorter: 10
// bytes on 3 threads give a size of 4 and the parts 0-3, 4-7 and 8-9. Without resume support or a
// known size there is a single part.
std::vector<DownloadPartProgress> planDownloadParts(qint64 totalBytes, bool supportsResume, qint64 threads) {
  std::vector<DownloadPartProgress> parts;
  if (supportsResume && totalBytes >= 1) {
    const qint64 n = std::max<qint64>(1, threads);
    const qint64 size = (totalBytes + n - 1) / n;
    for (qint64 i = 0; i < n; ++i) {
      const qint64 start = size * i;
      const qint64 end = std::clamp(size * (i + 1) - 1, qint64{0}, totalBytes - 1);
      // Rounding the size up can leave nothing for the last threads: 5 bytes on 4 threads give a
      // size of 2, so the fourth start, 6, lies past the last byte, 4, and makes no part.
      if (end < start) continue;
      parts.push_back(DownloadPartProgress{i + 1, start, end, 0, 0});
    }
    return parts;
  }
  // An unknown size gives the range 0-0, the same as a file of one byte; only the total size sent
  // with the task tells the two apart.
  parts.push_back(DownloadPartProgress{1, 0, totalBytes >= 1 ? totalBytes - 1 : 0, 0, 0});
  return parts;
}

// Spreads what is left of a partly fetched file over more connections without giving up bytes on
// disk. One part of 8 MiB with 2 MiB done, on 3 threads, has 6 MiB left: the old part now ends
// before 4 MiB, and new parts begin at 4 MiB and 6 MiB. Parts are never merged, so more unfinished
// parts than threads stay as they are.
std::vector<DownloadPartProgress> splitUnfinishedParts(std::vector<DownloadPartProgress> parts,
                                                       qint64 threads) {
  // The engine steals a tail only when 2 MiB are left, so each half holds at least 1 MiB.
  constexpr qint64 kMinPieceBytes = 1024 * 1024;
  constexpr qint64 kDiskStep = 64 * 1024;
  struct Remainder {
    size_t part;
    qint64 from;  // first byte not yet downloaded
    qint64 left;
    qint64 pieces = 1;
  };
  std::vector<Remainder> remainders;
  qint64 nextIndex = 1;
  for (size_t i = 0; i < parts.size(); ++i) {
    const DownloadPartProgress& p = parts[i];
    // New pieces are numbered above the highest index in use, finished parts included, so no two
    // parts share one.
    nextIndex = std::max(nextIndex, p.index + 1);
    // A count outside the part is brought into it, so a part that reports more bytes than it spans
    // is taken as finished.
    const qint64 done = std::clamp<qint64>(p.downloadedBytes, 0, p.totalBytes());
    if (done < p.totalBytes()) remainders.push_back({i, p.startByte + done, p.totalBytes() - done});
  }
  // Each further piece goes to the range whose pieces would stay largest.
  for (auto running = static_cast<qint64>(remainders.size()); running < threads; ++running) {
    Remainder* best = nullptr;
    for (auto& r : remainders) {
      // Compares the piece size each range would have after one more cut; on a tie the earlier
      // range stays. With 6 MiB and 4 MiB left and 3 threads, the first is cut into two pieces of
      // 3 MiB.
      if (!best || r.left / (r.pieces + 1) > best->left / (best->pieces + 1)) best = &r;
    }
    // There is no best range when every part is finished. If the best one would fall below the
    // minimum, so would the others, and the plan stays under the thread count.
    if (!best || best->left / (best->pieces + 1) < kMinPieceBytes) break;
    ++best->pieces;
  }
  for (const Remainder& r : remainders) {
    if (r.pieces < 2) continue;
    const qint64 lastByte = parts[r.part].endByte;
    const qint64 piece = r.left / r.pieces;
    qint64 previous = r.from;
    std::vector<qint64> starts;
    for (qint64 j = 1; j < r.pieces; ++j) {
      const qint64 at = r.from + piece * j;
      // Rounded down to a multiple of 64 KiB counted from the start of the file, so 100 KiB
      // becomes 64 KiB. The comparison keeps each cut past the first missing byte and past the cut
      // before it.
      const qint64 aligned = at - at % kDiskStep;
      if (aligned > previous) starts.push_back(previous = aligned);
    }
    if (starts.empty()) continue;
    // The old part keeps its start and its downloaded count and only gives up its tail. The last
    // new piece ends where the old part ended, so it takes in what the division left over.
    parts[r.part].endByte = starts.front() - 1;
    for (size_t j = 0; j < starts.size(); ++j) {
      const qint64 end = j + 1 < starts.size() ? starts[j + 1] - 1 : lastByte;
      parts.push_back(DownloadPartProgress{nextIndex++, starts[j], end, 0, 0});
    }
  }
  return parts;
}

// Finds the file id of a Drive link, in a /file/d/ path or in the id parameter, and builds the
// download address from it. On the content host only the parameter is read. Without a usable id
// the answer is null, which refreshGoogleDriveItem takes as nothing to refresh.
std::optional<QString> canonicalGoogleDriveDownloadUrl(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const DownloadHostTable& hosts = DownloadHostTable::current();
  const QString host = url.host().toLower();
  const QUrlQuery query(url);
  std::optional<QString> id;
  if (hosts.isGoogleDriveWebHost(host)) {
    static const QRegularExpression re(QStringLiteral("/file/d/([^/]+)"));
    // Matched while still percent-encoded, so an escaped slash inside the id does not cut it
    // short; the id is decoded afterwards.
    const auto m = re.match(url.path(QUrl::FullyEncoded));
    if (m.hasMatch()) {
      id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
    } else if (query.hasQueryItem(QStringLiteral("id"))) {
      id = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    }
  } else if (hosts.isGoogleDriveContentHost(host)) {
    if (query.hasQueryItem(QStringLiteral("id")))
      id = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
  }
  if (!id || id->trimmed().isEmpty()) return std::nullopt;
  QUrl out(hosts.googleDriveWebOrigin);
  out.setPath(QStringLiteral("/uc"));
  QUrlQuery q;
  q.addQueryItem(QStringLiteral("export"), QStringLiteral("download"));
  // The percent sign must be replaced first; done later, it would encode the signs the other
  // replacements had just added and turn %26 into %2526. A bare plus would be read as a space by
  // many servers.
  q.addQueryItem(QStringLiteral("id"), QString(*id)
                                           .replace(QLatin1Char('%'), QLatin1String("%25"))
                                           .replace(QLatin1Char('&'), QLatin1String("%26"))
                                           .replace(QLatin1Char('#'), QLatin1String("%23"))
                                           .replace(QLatin1Char('+'), QLatin1String("%2B")));
  out.setQuery(q);
  return out.toString(QUrl::FullyEncoded);
}

// A missing message counts as empty text and matches nothing, so such a failure does not ask for a
// fresh link.
bool shouldRefreshGoogleDriveAfterFailure(const std::optional<QString>& errorText) {
  const QString text = errorText.value_or(QString());
  return containsAny(text, {"Server ignored Range request", "Server does not support", "Premature EOF",
                            "error sending request", "dns error", "failed to lookup address information",
                            "429", "Too Many Requests"});
}

// --- Core ----------------------------------------------------------------------------------

struct NetworkSpeedSample {
  qint64 bytes = 0;
  qint64 atMs = 0;
};

// The state behind the engine, held by shared pointer because probe, stream and timer callbacks
// capture it and may run after the engine object is gone.
struct ForgeDownloadEngine::Core : std::enable_shared_from_this<ForgeDownloadEngine::Core> {
  using Done = std::function<void(std::exception_ptr)>;

  std::optional<ProxyConfig> proxy;
  Collaborators c;
  std::map<QString, ForgeStreamSubscription> subscriptions;
  // The last measuring point of each item: set before a transfer starts, replaced at each
  // downloading event and dropped when the transfer stops.
  std::map<QString, NetworkSpeedSample> speedSamples;
  // Parent of the future watchers and receiver of the delayed calls, which run on this object's
  // thread and need its event loop running.
  std::unique_ptr<QObject> context = std::make_unique<QObject>();

  ForgeLibApi& bridge() { return c.bridge ? c.bridge() : ForgeLib::instance().api(); }

  // Created at first use unless one was handed in, then shared by the probes and the Drive
  // lookups, so both go through the same proxy.
  std::shared_ptr<HttpClient> ensureClient() {
    if (!c.client) c.client = std::shared_ptr<HttpClient>(buildProxiedClient(proxy));
    return c.client;
  }

  // A steady clock, since a change of the system time would otherwise distort the speed.
  qint64 nowMs() const {
    if (c.monotonicMs) return c.monotonicMs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Used before a restart as well as at the end, so the old attempt's listener is cancelled before
  // the next attempt stores its own under the same id.
  void stopListening(const QString& id) {
    if (auto it = subscriptions.find(id); it != subscriptions.end()) {
      it->second.cancel();
      subscriptions.erase(it);
    }
    speedSamples.erase(id);
  }

  // Speed since the previous sample: 300000 bytes in 500 ms give 600000 bytes per second. With no
  // earlier sample, no time passed, or a count that stood still or fell, the result is 0, but the
  // new sample is stored all the same.
  qint64 networkBytesPerSecond(const QString& id, qint64 bytes, DownloadStatus status) {
    if (status != DownloadStatus::downloading) {
      speedSamples.erase(id);
      return 0;
    }
    const qint64 now = nowMs();
    std::optional<NetworkSpeedSample> previous;
    if (auto it = speedSamples.find(id); it != speedSamples.end()) previous = it->second;
    speedSamples[id] = NetworkSpeedSample{bytes, now};
    if (!previous) return 0;
    const qint64 ms = now - previous->atMs;
    const qint64 delta = bytes - previous->bytes;
    if (ms <= 0 || delta <= 0) return 0;
    return std::llround(static_cast<double>(delta) * 1000.0 / static_cast<double>(ms));
  }

  // The one-byte probe: learns the size and whether ranges work; never fails the start.
  void resolveThreadingMetadata(const DownloadItem& item, std::function<void(DownloadItem)> next) {
    // With neither resume support nor a known size the probe is skipped; the item then gets a
    // single part.
    if (!item.supportsResume() && item.totalBytes() <= 0) return next(item);
    HttpRequest request;
    request.method = "GET";
    request.url = item.finalUrl();
    request.headers = probeHeaders(item.requestHeaders());
    // A server that ignores the range would answer with the whole file; stopping after the headers
    // keeps the probe from fetching it.
    request.stopAfterHeaders = true;
    request.timeout = c.probeTimeout;
    auto self = shared_from_this();
    ensureClient()->send(std::move(request), [self, item, next](HttpResult result) {
      if (!result.ok()) return next(item);
      const int status = result.response.statusCode;
      // An answer other than 206 may mean that a Drive link has run out, so a fresh one is tried
      // first, with the progress reset. For an item without a Drive link the refresh gives null at
      // once and the status decides. A refreshed item is not probed again; its size and resume
      // support come from the lookup.
      if (status != 206) {
        self->refreshGoogleDriveItem(item, true, [item, next, status](std::optional<DownloadItem> refreshed) {
          if (refreshed) return next(*refreshed);
          // Only a whole body (200) says the server ignores ranges; an error answer (a busy or
          // rate-limited server) says nothing, and dropping resume would throw the kept bytes away.
          if (status != 200) return next(item);
          next(item.copyWith({.supportsResume = false}));
        });
        return;
      }
      qint64 total = totalFromContentRange(result.response.header("content-range"));
      // A 206 without a usable total keeps the size known before; if there is none either, only
      // the resume support is recorded.
      if (total < 1) total = item.totalBytes();
      if (total < 1) return next(item.copyWith({.supportsResume = true}));
      // Another size means the server's file is no longer the one the kept bytes came from.
      // Joining the two would give a broken file, so the progress is cleared and runProbed plans
      // anew.
      const bool changed = item.totalBytes() >= 1 && item.totalBytes() != total;
      DownloadItem::Changes ch{.totalBytes = total, .supportsResume = true, .clearError = true};
      if (changed) {
        ch.receivedBytes = 0;
        ch.connectionCount = 0;
        ch.connectionParts = std::vector<DownloadPartProgress>{};
      }
      next(item.copyWith(ch));
    });
  }

  // Answers through next with the item moved to a freshly looked-up link, or with null when there
  // is no Drive id or the lookup fails. Without an id, next runs before this method returns, so
  // callers must have their own state in order before the call.
  void refreshGoogleDriveItem(const DownloadItem& item, bool resetProgress,
                              std::function<void(std::optional<DownloadItem>)> next) {
    // The final address is tried first and the original one second, as a redirect may have led to
    // an address that no longer carries the file id.
    std::optional<QString> link = canonicalGoogleDriveDownloadUrl(item.finalUrl());
    if (!link) link = canonicalGoogleDriveDownloadUrl(item.url());
    if (!link) return next(std::nullopt);
    qCDebug(lcForgeDownloadEngine).noquote() << "Refreshing Google Drive download URL from canonical link.";
    DownloadMetadataResolver resolver(ensureClient());
    DownloadMetadataResolver::Options options;
    options.requestHeaders = item.requestHeaders();
    QFuture<DownloadMetadata> future;
    try {
      future = resolver.resolve(*link, options);
    } catch (const std::exception& e) {
      qCDebug(lcForgeDownloadEngine).noquote()
          << "Google Drive refresh failed: " + QString::fromUtf8(e.what());
      return next(std::nullopt);
    }
    auto* watcher = new QFutureWatcher<DownloadMetadata>(context.get());
    const QString canonical = *link;
    QObject::connect(
        watcher, &QFutureWatcherBase::finished, watcher, [watcher, item, resetProgress, next, canonical] {
          watcher->deleteLater();
          try {
            const DownloadMetadata m = watcher->future().result();
            qCDebug(lcForgeDownloadEngine).noquote()
                << QStringLiteral("Google Drive refresh resolved supportsResume=%1, totalBytes=%2.")
                       .arg(m.supportsResume ? QStringLiteral("true") : QStringLiteral("false"))
                       .arg(m.totalBytes);
            // A lookup without a size keeps the known one. The canonical link is stored as url, so
            // a later refresh can start from it even if the new final address has no id.
            DownloadItem::Changes ch{.url = canonical,
                                     .finalUrl = m.finalUrl,
                                     .fileName = m.fileName,
                                     .mimeType = m.mimeType,
                                     .totalBytes = m.totalBytes >= 1 ? m.totalBytes : item.totalBytes(),
                                     .supportsResume = m.supportsResume,
                                     .requestHeaders = m.requestHeaders,
                                     .clearError = true};
            if (resetProgress) {
              ch.receivedBytes = 0;
              ch.connectionCount = 0;
              ch.connectionParts = std::vector<DownloadPartProgress>{};
            }
            next(item.copyWith(ch));
          } catch (const std::exception& e) {
            qCDebug(lcForgeDownloadEngine).noquote()
                << "Google Drive refresh failed: " + QString::fromUtf8(e.what());
            next(std::nullopt);
          }
        });
    // Set after the connection is made; the other way round, the finished signal could be missed.
    watcher->setFuture(future);
  }

  // Even without a delay the call is queued, so f does not run inside the caller.
  void later(std::chrono::milliseconds delay, std::function<void()> f) {
    if (delay.count() <= 0) {
      QMetaObject::invokeMethod(context.get(), std::move(f), Qt::QueuedConnection);
    } else {
      QTimer::singleShot(delay, context.get(), std::move(f));
    }
  }

  // What lasts over all attempts of one start: the caller's update callback, the number of
  // restarts from zero and done, which settles the future. A Run, by contrast, belongs to a single
  // native transfer.
  struct Chain {
    UpdateFn update;
    int restartsFromZero = 0;
    Done done;
    // Asked to cancel or pause while no native transfer was running (during the probe, or
    // between two attempts): the native call had nothing to stop, so the chain must not start one.
    bool cancelled = false;
    bool paused = false;
  };
  // Weak, so that the map does not keep an ended chain alive; the callbacks of the attempt in
  // progress own it.
  std::map<QString, std::weak_ptr<Chain>> chains;

  // Ends a chain that was cancelled or paused before its transfer started, as the engine's own
  // final event would.
  bool endIfCancelled(const DownloadItem& item, const std::shared_ptr<Chain>& chain) {
    if (!chain->cancelled && !chain->paused) return false;
    speedSamples.erase(item.id());
    // Cancel wins when both flags are set.
    const DownloadStatus status = chain->cancelled ? DownloadStatus::cancelled : DownloadStatus::paused;
    // The update goes out before done, so the caller has the last status by the time the future
    // finishes. applyProgress and onStreamEnd keep the same order.
    chain->update(item.copyWith({.status = status, .bytesPerSecond = 0}));
    chain->done(nullptr);
    return true;
  }

  // Begins one attempt. The flags are looked at here and again in runProbed, since a pause or
  // cancel can come in while the probe is out. attempts is 0 for the first attempt and again after
  // a restart from zero.
  void startInternal(const DownloadItem& item, std::shared_ptr<Chain> chain, int attempts) {
    if (endIfCancelled(item, chain)) return;
    auto self = shared_from_this();
    resolveThreadingMetadata(item, [self, chain, attempts](DownloadItem probed) {
      self->runProbed(std::move(probed), chain, attempts);
    });
  }

  void runProbed(DownloadItem probed, std::shared_ptr<Chain> chain, int attempts) {
    if (endIfCancelled(probed, chain)) return;
    const qint64 threads = selectDownloadThreadCount(probed.finalUrl(), probed.preferredConnectionCount(),
                                                     probed.supportsResume(), probed.totalBytes());
    std::vector<DownloadPartProgress> parts;
    if (!probed.connectionParts().empty() && probed.supportsResume()) {
      // Kept bytes stay; what is left runs on the chosen count (a confirmed early start, a resume).
      parts = splitUnfinishedParts(probed.connectionParts(), threads);
    } else {
      parts = planDownloadParts(probed.totalBytes(), probed.supportsResume(), threads);
    }
    // The connections are the parts with bytes left; parts already on disk get none.
    const auto running = std::count_if(parts.begin(), parts.end(), [](const DownloadPartProgress& p) {
      return p.downloadedBytes < p.totalBytes();
    });
    const DownloadItem startItem = probed.copyWith({.totalBytes = probed.totalBytes(),
                                                    .status = DownloadStatus::downloading,
                                                    .supportsResume = probed.supportsResume(),
                                                    .connectionCount = std::max<qint64>(1, running),
                                                    .connectionParts = parts});
    // Sent before the native call, so the caller has the planned parts even when that call throws.
    chain->update(startItem);

    ForgeDownloadTask task;
    task.id = startItem.id();
    task.url = startItem.finalUrl();
    task.destinationPath = startItem.destinationPath();
    // The fallback name depends on the destination alone, so later attempts at the item find the
    // same partial file.
    task.tempPath =
        startItem.tempPath().value_or(startItem.destinationPath() + QStringLiteral(".kestrin.part"));
    task.totalBytes = nonNegative(startItem.totalBytes());
    task.supportsResume = startItem.supportsResume();
    for (const auto& p : parts) {
      task.parts.push_back(ForgeDownloadPart{static_cast<int32_t>(p.index), nonNegative(p.startByte),
                                             nonNegative(p.endByte), nonNegative(p.downloadedBytes)});
    }
    task.speedLimitBytesPerSecond = nonNegative(startItem.speedLimitBytesPerSecond());
    task.headersJson =
        buildForgeHeadersJson(startItem.requestHeaders(), startItem.preferredConnectionCount(), proxy);

    const QString id = startItem.id();
    // Seeded with the bytes kept from before, so the first event measures only new ones: after a
    // resume at 5 MiB, an event at 6 MiB counts as 1 MiB.
    speedSamples[id] = NetworkSpeedSample{startItem.receivedBytes(), nowMs()};
    auto run = std::make_shared<Run>(Run{startItem, chain, attempts});
    try {
      ForgeStream<ForgeDownloadProgress> stream = bridge().crateApiStartDownload(task);
      auto self = shared_from_this();
      auto sub = stream.listen([self, run](const ForgeDownloadProgress& p) { self->onEvent(run, p); },
                               [self, run](std::exception_ptr e) {
                                 // An error of the stream itself ends the chain without another
                                 // attempt; only an event with the failed status can lead to a
                                 // restart.
                                 if (run->finished) return;
                                 self->stopListening(run->startItem.id());
                                 self->finish(run, e);
                               },
                               [self, run] { self->onStreamEnd(run); });
      subscriptions[id] = sub;
    } catch (...) {
      // A native start that throws has stored no subscription, so only the speed sample is left to
      // remove.
      speedSamples.erase(id);
      finish(run, std::current_exception());
    }
  }

  // One native transfer of a chain. The last... fields hold the newest event, so that a stream
  // ending without a final status can still report how far it came.
  struct Run {
    DownloadItem startItem;
    std::shared_ptr<Chain> chain;
    int attempts = 0;
    bool finished = false;
    std::optional<QString> lastError;
    qint64 lastReceived = 0;
    std::vector<DownloadPartProgress> lastParts;
    bool sawEvent = false;
  };

  // The first outcome wins: a final status and the end of the stream both arrive for one run, and
  // done must hear of only one.
  void finish(const std::shared_ptr<Run>& run, std::exception_ptr error) {
    if (run->finished) return;
    run->finished = true;
    run->chain->done(error);
  }

  void onEvent(const std::shared_ptr<Run>& run, const ForgeDownloadProgress& p) {
    if (run->finished) return;
    const DownloadItem& start = run->startItem;
    const QString id = start.id();
    const auto parts = partsFromEngine(p.parts);
    const DownloadStatus status = statusFromEngine(p.status);
    const auto received = static_cast<qint64>(p.receivedBytes);
    run->sawEvent = true;
    run->lastError = p.errorMessage;
    run->lastReceived = received;
    run->lastParts = parts;
    const bool isDrive = DownloadHostTable::current().isGoogleDriveUrl(start.finalUrl());
    auto self = shared_from_this();

    if (status == DownloadStatus::failed) {
      const QString errorText = p.errorMessage.value_or(QString());
      // A Drive link that failed for a reason a fresh link can get past.
      if (isDrive && run->attempts < 1 && shouldRefreshGoogleDriveAfterFailure(p.errorMessage)) {
        // The listener goes before the lookup, which takes time; otherwise the end of the failed
        // stream could mark the item as failed while a new link is on its way.
        stopListening(id);
        const DownloadItem failedItem = start.copyWith({.receivedBytes = received,
                                                        .connectionCount = static_cast<qint64>(parts.size()),
                                                        .connectionParts = parts});
        // Progress is kept only if the server can resume and enough has arrived: 5 MiB on a
        // resumable link are carried over, 500 KiB are fetched again.
        const bool keep = failedItem.supportsResume() && failedItem.receivedBytes() > kKeepProgressAboveBytes;
        refreshGoogleDriveItem(
            failedItem, !keep,
            [self, run, failedItem, parts, keep, p](std::optional<DownloadItem> refreshed) {
              if (refreshed) {
                self->restartRefreshed(run, *refreshed, keep, false);
              } else {
                // driveTried keeps this path from asking for a second lookup right after the first
                // one gave nothing.
                self->restartAfterRangeFailure(run, p, parts, /*driveTried=*/true);
              }
            });
        return;
      }
      // Other failures fall through to applyProgress, which reports them and ends the chain.
      if (isRangeOrRateLimitFailure(errorText)) {
        stopListening(id);
        restartAfterRangeFailure(run, p, parts, false);
        return;
      }
    }
    applyProgress(run, p, parts, status);
  }

  // Starts the next attempt on the new link with one preferred connection. When parts are kept,
  // that preference only stops further cuts; parts that were already unfinished each stay a part
  // of their own.
  void restartRefreshed(const std::shared_ptr<Run>& run, const DownloadItem& refreshed, bool keep,
                        bool forceResume) {
    DownloadItem::Changes ch{
        .connectionCount = keep ? refreshed.connectionCount() : 1,
        .preferredConnectionCount = 1,
        .connectionParts = keep ? refreshed.connectionParts() : std::vector<DownloadPartProgress>{}};
    if (forceResume) ch.supportsResume = true;
    const DownloadItem next = refreshed.copyWith(ch);
    run->chain->update(next.copyWith({.receivedBytes = keep ? next.receivedBytes() : 0,
                                      .status = DownloadStatus::downloading,
                                      .clearError = true}));
    // The raised count closes the Drive branch in onEvent, so a link that fails again is not
    // looked up over and over.
    startInternal(next, run->chain, run->attempts + 1);
  }

  // Ranges ignored or rate-limited: refresh a Drive link once, then restart with a plan that the
  // server can serve.
  void restartAfterRangeFailure(const std::shared_ptr<Run>& run, const ForgeDownloadProgress& p,
                                const std::vector<DownloadPartProgress>& parts, bool driveTried) {
    const DownloadItem& start = run->startItem;
    const auto received = static_cast<qint64>(p.receivedBytes);
    const DownloadItem failedItem = start.copyWith({.receivedBytes = received,
                                                    .connectionCount = static_cast<qint64>(parts.size()),
                                                    .connectionParts = parts,
                                                    .errorMessage = p.errorMessage.value_or(QString())});
    const bool isDrive = DownloadHostTable::current().isGoogleDriveUrl(start.finalUrl());
    auto self = shared_from_this();
    if (!driveTried && isDrive && run->attempts < 1 &&
        isRangeOrRateLimitFailure(p.errorMessage.value_or(QString()))) {
      const bool keep = failedItem.supportsResume() && failedItem.receivedBytes() > kKeepProgressAboveBytes;
      refreshGoogleDriveItem(failedItem, !keep,
                             [self, run, p, parts, keep](std::optional<DownloadItem> refreshed) {
                               if (refreshed && refreshed->finalUrl() != run->startItem.finalUrl()) {
                                 self->restartRefreshed(run, *refreshed, keep, true);
                               } else {
                                 self->restartKeepingPartsOrFromZero(run, p, parts);
                               }
                             });
      return;
    }
    restartKeepingPartsOrFromZero(run, p, parts);
  }

  // Decides in this order: a resumable download with bytes goes on while restarts are left; one
  // with bytes but no restarts left fails, as does one that has used up its restarts from zero;
  // the rest begin again from zero. Progress on a resumable download is therefore not thrown away
  // here.
  void restartKeepingPartsOrFromZero(const std::shared_ptr<Run>& run, const ForgeDownloadProgress& p,
                                     const std::vector<DownloadPartProgress>& parts) {
    const DownloadItem& start = run->startItem;
    const auto received = static_cast<qint64>(p.receivedBytes);
    const DownloadItem failedItem = start.copyWith({.receivedBytes = received,
                                                    .connectionCount = static_cast<qint64>(parts.size()),
                                                    .connectionParts = parts,
                                                    .errorMessage = p.errorMessage.value_or(QString())});
    const bool progressed = failedItem.supportsResume() && failedItem.receivedBytes() > 0;
    if (progressed && run->attempts < kMaxResumableRestarts) {
      // The failed item's parts go along, so only missing bytes are fetched, and the preference of
      // 1 keeps runProbed from cutting further ranges for a server that has just refused them.
      const DownloadItem next = failedItem.copyWith(
          {.status = DownloadStatus::downloading, .preferredConnectionCount = 1, .clearError = true});
      run->chain->update(next);
      startInternal(next, run->chain, run->attempts + 1);
      return;
    }
    if (progressed || run->chain->restartsFromZero >= kMaxRestartsFromZero) {
      run->chain->update(failedItem);
      finish(run, plainFailure(p.errorMessage));
      return;
    }
    // Nothing arrived: once more from zero as one plain connection, after a pause.
    ++run->chain->restartsFromZero;
    // If the size is known the next probe runs again and may turn resume support back on; the
    // preference of 1 still holds the plan to one connection.
    const DownloadItem next = start.copyWith({.supportsResume = false,
                                              .connectionCount = 1,
                                              .preferredConnectionCount = 1,
                                              .connectionParts = std::vector<DownloadPartProgress>{}});
    run->chain->update(
        next.copyWith({.receivedBytes = 0, .status = DownloadStatus::downloading, .clearError = true}));
    auto self = shared_from_this();
    auto chain = run->chain;
    // The pause doubles with each restart: the first waits restartPause, a second twice as long.
    // attempts goes back to 0, so a Drive link may be looked up once more, and a cancel during the
    // pause is noticed when startInternal runs.
    later(c.restartPause * (1 << (chain->restartsFromZero - 1)),
          [self, next, chain] { self->startInternal(next, chain, 0); });
  }

  // Passes an event on as an item update and, at a final status, drops the listener and settles
  // the chain.
  void applyProgress(const std::shared_ptr<Run>& run, const ForgeDownloadProgress& p,
                     const std::vector<DownloadPartProgress>& parts, DownloadStatus status) {
    const DownloadItem& start = run->startItem;
    const QString id = start.id();
    auto received = static_cast<qint64>(p.receivedBytes);
    // Without a length from the server the engine's final report has no size to give; the
    // finished file holds what was written.
    if (status == DownloadStatus::completed && p.totalBytes == 0)
      received = std::max(received, QFileInfo(start.destinationPath()).size());
    // The speed follows whichever counter is ahead, so an event with a network count of 0 needs no
    // case of its own.
    const qint64 speed =
        networkBytesPerSecond(id, std::max(received, static_cast<qint64>(p.networkReceivedBytes)), status);
    DownloadItem::Changes ch{.totalBytes = static_cast<qint64>(p.totalBytes),
                             .receivedBytes = received,
                             .status = status,
                             .bytesPerSecond = speed,
                             .connectionCount = start.connectionCount(),
                             .connectionParts = parts};
    // An event without a message clears the old one, so the text of an earlier failure does not
    // stay on a running download.
    if (p.errorMessage) {
      ch.errorMessage = *p.errorMessage;
    } else {
      ch.clearError = true;
    }
    run->chain->update(start.copyWith(ch));
    // Any other status leaves the run and its listener in place for the next event.
    switch (status) {
      case DownloadStatus::completed:
      case DownloadStatus::paused:
      case DownloadStatus::cancelled:
        stopListening(id);
        finish(run, nullptr);
        break;
      case DownloadStatus::failed:
        stopListening(id);
        finish(run, plainFailure(p.errorMessage));
        break;
      default:
        break;
    }
  }

  // The stream ended without a final status (a failure before the transfer began or while it
  // was being finished): the item must not stay "downloading".
  void onStreamEnd(const std::shared_ptr<Run>& run) {
    // After a final status the run is already finished, and the normal end of its stream changes
    // nothing.
    if (run->finished) return;
    const DownloadItem& start = run->startItem;
    // Erased without a cancel, since the stream is already over.
    subscriptions.erase(start.id());
    speedSamples.erase(start.id());
    const QString message = run->lastError && !run->lastError->isEmpty() ? *run->lastError : kNoFinalStatus;
    DownloadItem::Changes ch{.status = DownloadStatus::failed, .bytesPerSecond = 0, .errorMessage = message};
    // Without any event the last values are still empty defaults, and writing them would wipe the
    // progress the item started with.
    if (run->sawEvent) {
      ch.receivedBytes = run->lastReceived;
      ch.connectionParts = run->lastParts;
    }
    run->chain->update(start.copyWith(ch));
    finish(run, std::make_exception_ptr(std::runtime_error(message.toStdString())));
  }
};

// --- ForgeDownloadEngine -------------------------------------------------------------------

ForgeDownloadEngine::ForgeDownloadEngine(std::optional<ProxyConfig> proxy)
    : ForgeDownloadEngine(std::move(proxy), Collaborators{}) {}

ForgeDownloadEngine::ForgeDownloadEngine(std::optional<ProxyConfig> proxy, Collaborators collaborators)
    : _core(std::make_shared<Core>()) {
  // Copied here and moved into the job runner below, so the order matters: after the move the
  // parameter can no longer be relied on.
  _core->proxy = proxy;
  _core->c = std::move(collaborators);
  if (!_core->c.jobRunner) _core->c.jobRunner = std::make_shared<HttpJobRunner>(std::move(proxy));
}

ForgeDownloadEngine::~ForgeDownloadEngine() = default;

QFuture<void> ForgeDownloadEngine::start(const DownloadItem& item, UpdateFn onUpdate) {
  if (item.kind() != DownloadKind::file) {
    if (_core->c.jobRunner) return _core->c.jobRunner->start(item, std::move(onUpdate));
    QPromise<void> p;
    p.start();
    p.setException(std::make_exception_ptr(std::runtime_error("No job runner for this kind of download")));
    p.finish();
    return p.future();
  }
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  auto chain = std::make_shared<Core::Chain>();
  chain->update = std::move(onUpdate);
  // Only the first call settles the promise; the exchange sets the flag and tells whether it was
  // set before.
  chain->done = [promise, settled = false](std::exception_ptr error) mutable {
    if (std::exchange(settled, true)) return;
    if (error) promise->setException(error);
    promise->finish();
  };
  // Ended chains leave empty weak pointers behind; sweeping them at each start keeps the map from
  // growing with every download.
  std::erase_if(_core->chains, [](const auto& entry) { return entry.second.expired(); });
  // Stored before the probe goes out, so a pause or cancel during it finds the chain. A second
  // start with the same id replaces the entry, and the flags then reach only the newer chain.
  _core->chains[item.id()] = chain;
  _core->startInternal(item, chain, 0);
  return promise->future();
}

// Marks the chain, then asks the library and after it the job runner, because the id alone does
// not tell which of them has the download. The returned future finishes once the job runner has
// answered.
QFuture<void> ForgeDownloadEngine::pause(const QString& id) {
  if (auto it = _core->chains.find(id); it != _core->chains.end()) {
    if (auto chain = it->second.lock()) chain->paused = true;
  }
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> result = promise->future();
  auto core = _core;
  auto thenJobRunner = [core, id, promise] {
    if (!core->c.jobRunner) {
      promise->finish();
      return;
    }
    QFuture<void> job = core->c.jobRunner->pause(id);
    auto* watcher = new QFutureWatcher<void>(core->context.get());
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, promise] {
      watcher->deleteLater();
      try {
        // The job is finished by now, so this does not block; it is called because it rethrows an
        // exception stored in the future.
        watcher->future().waitForFinished();
      } catch (...) {
        promise->setException(std::current_exception());
      }
      // Needed after an exception too, which by itself does not mark the future as finished.
      promise->finish();
    });
    watcher->setFuture(job);
  };
  QFuture<void> native;
  try {
    native = core->bridge().crateApiPauseDownload(id);
  } catch (...) {
    thenJobRunner();  // errors of the native pause are ignored
    return result;
  }
  auto* watcher = new QFutureWatcher<void>(core->context.get());
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, thenJobRunner] {
    watcher->deleteLater();
    // The result of the native pause is not read, so a failure stored in its future is ignored
    // just like one thrown by the call.
    thenJobRunner();
  });
  watcher->setFuture(native);
  return result;
}

// Returns without waiting; the future given out by start finishes later, through the engine's
// cancelled event or through endIfCancelled.
void ForgeDownloadEngine::cancel(const QString& id) {
  if (auto it = _core->chains.find(id); it != _core->chains.end()) {
    if (auto chain = it->second.lock()) chain->cancelled = true;
  }
  try {
    _core->bridge().crateApiCancelDownload(id);
  } catch (...) {
    // Errors of the native cancel are ignored; the run ends with the engine's cancelled event.
  }
  // If one more downloading event still arrives, it finds no earlier sample and reports a speed of
  // 0.
  _core->speedSamples.erase(id);
  if (_core->c.jobRunner) _core->c.jobRunner->cancel(id);
}

}  // namespace kestrin
