/*
 * Turns pasted text and detected media into rows for the video page. Pasted text is split into
 * distinct web links, each link is queued as one read, and pump() starts reads while fewer than
 * the limit are running. Each read ends as one or more rows, with failures shown as rows instead
 * of thrown, and collect() joins them in the order of the links. Detected media skips the reader:
 * its metadata becomes a ready row at once.
 */
#include "video/video_discovery.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>

namespace kestrin {
namespace {

bool isCompatibleCodec(const QString& codec) {
  const QString lower = codec.toLower();
  for (const char* prefix : {"av01", "av1", "vp09", "vp9"}) {
    if (lower.startsWith(QLatin1String(prefix))) return false;
  }
  return true;
}

QString titleFromFileName(const QString& fileName) {
  const QString name = fileName.trimmed();
  if (name.isEmpty()) return QStringLiteral("Video");
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // A dot in first place is not taken as an extension: ".mp4" stays whole, while "clip.part.mp4"
  // becomes "clip.part".
  return dot > 0 ? name.left(dot) : name;
}

VideoDiscoveryRow failedRow(const QString& url, const QString& error) {
  VideoDiscoveryRow row;
  row.key = url;
  row.title = url;
  row.label = ytdlpHostLabel(url);
  row.status = VideoDiscoveryRowStatus::failed;
  row.error = error;
  return row;
}

}  // namespace

// The limit is raised to at least 1, since with zero pump() would start nothing and the returned
// futures would never finish.
VideoDiscoveryService::VideoDiscoveryService(std::shared_ptr<YtdlpReader> reader, ProxyReader proxy,
                                             int maxParallelReads)
    : _reader(std::move(reader)),
      _proxy(std::move(proxy)),
      _maxParallel(std::max(1, maxParallelReads)),
      _context(std::make_unique<QObject>()) {
  if (!_reader) _reader = std::make_shared<YtdlpService>();
}

VideoDiscoveryService::~VideoDiscoveryService() = default;

QStringList VideoDiscoveryService::parseUrls(const QString& text) {
  static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
  QStringList urls;
  QSet<QString> seen;
  for (const QString& piece : text.split(separators, Qt::SkipEmptyParts)) {
    const QString trimmed = piece.trimmed();
    if (trimmed.isEmpty()) continue;
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) continue;
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) continue;
    // Duplicates are compared in QUrl's own form, so two links that differ only in the letter case
    // of the host count as one. The first one keeps its place.
    const QString form = url.toString();
    if (seen.contains(form)) continue;
    seen.insert(form);
    urls << form;
  }
  return urls;
}

std::optional<YtdlpFormatOption> VideoDiscoveryService::bestOption(
    const std::vector<YtdlpFormatOption>& options, VideoOutputMode mode) {
  const bool wantAudio = mode == VideoOutputMode::mp3;
  std::optional<YtdlpFormatOption> best;
  // Codec comes before height and height before bytes: a compatible 1080 option beats a 2160 one
  // in AV1. The codec is a preference and not a filter, so AV1 is still chosen when nothing else
  // is offered. On a full tie the earlier option stays.
  auto better = [](const YtdlpFormatOption& a, const YtdlpFormatOption& b) {
    const bool ac = isCompatibleCodec(a.videoCodec);
    const bool bc = isCompatibleCodec(b.videoCodec);
    if (ac != bc) return ac;
    if (a.height != b.height) return a.height > b.height;
    return a.bytes > b.bytes;
  };
  for (const auto& option : options) {
    if (option.extractAudio != wantAudio) continue;
    if (!best || better(option, *best)) best = option;
  }
  return best;
}

VideoDiscoveryRow VideoDiscoveryService::rowFromInfo(const YtdlpVideoInfo& info, VideoOutputMode mode,
                                                     const QString& key) {
  VideoDiscoveryRow row;
  row.key = key;
  row.title = info.title;
  row.label = info.siteLabel;
  row.durationSeconds = info.durationSeconds;
  row.thumbnailUrl = info.thumbnailUrl;
  row.uploader = info.uploader;
  const auto best = bestOption(info.formats, mode);
  // The title, picture and duration are already filled in, so a video without a matching format
  // still shows what it is; only its options stay empty.
  if (!best) {
    row.status = VideoDiscoveryRowStatus::failed;
    row.error = mode == VideoOutputMode::mp3 ? QStringLiteral("No MP3 option found.")
                                             : QStringLiteral("No MP4 option found.");
    return row;
  }
  row.status = VideoDiscoveryRowStatus::ready;
  row.selectedOption = best;
  row.options = info.formats;
  row.hasSubtitles = info.hasSubtitles;
  return row;
}

DownloadMetadata VideoDiscoveryService::metadataFromOption(const YtdlpFormatOption& option) {
  DownloadMetadata metadata;
  metadata.url = option.webpageUrl;
  metadata.finalUrl = option.webpageUrl;
  metadata.fileName = option.fileName();
  metadata.mimeType = option.extractAudio ? QStringLiteral("audio/mpeg") : QStringLiteral("video/mp4");
  metadata.totalBytes = option.bytes;
  metadata.supportsResume = true;
  metadata.kind = DownloadKind::ytdlp;
  metadata.ytdlpTask = option.toTask();
  return metadata;
}

VideoDiscoveryRow VideoDiscoveryService::rowFromDetectedMetadata(const DownloadMetadata& metadata) {
  VideoDiscoveryRow row;
  // The prefix keeps a detected item's key apart from that of a pasted link with the same address.
  row.key = QString::fromUtf8(kDetectedRowKeyPrefix) + metadata.finalUrl;
  if (metadata.mediaTask) {
    row.title = metadata.mediaTask->title;
  } else if (metadata.hlsTask) {
    row.title = metadata.hlsTask->title;
  } else {
    row.title = titleFromFileName(metadata.fileName);
  }
  row.label = QStringLiteral("Detected");
  row.status = VideoDiscoveryRowStatus::ready;
  row.metadata = metadata;
  return row;
}

QFuture<std::vector<VideoDiscoveryRow>> VideoDiscoveryService::fetchRows(const QString& text,
                                                                         VideoOutputMode mode) {
  std::vector<QFuture<std::vector<VideoDiscoveryRow>>> parts;
  // Every link is scheduled before the first wait, so the reads overlap up to the limit. Text
  // without a usable link gives an empty list.
  for (const QString& url : parseUrls(text)) parts.push_back(schedule(url, mode));
  return collect(this, std::move(parts));
}

// Waits for the parts one after another, so a quick second link still comes after a slow first
// one. The parts are taken by value because the coroutine goes on after its caller has returned.
Async<std::vector<VideoDiscoveryRow>> VideoDiscoveryService::collect(
    VideoDiscoveryService* self, std::vector<QFuture<std::vector<VideoDiscoveryRow>>> parts) {
  std::vector<VideoDiscoveryRow> rows;
  for (auto& part : parts) {
    std::vector<VideoDiscoveryRow> some = co_await awaitOn(self->_context.get(), part);
    for (auto& row : some) rows.push_back(std::move(row));
  }
  co_return rows;
}

// Returns a future at once, though the read may start much later. The queued closure owns what it
// needs, and each outcome must do the same three things: finish the promise, free the slot and
// call pump().
QFuture<std::vector<VideoDiscoveryRow>> VideoDiscoveryService::schedule(const QString& url,
                                                                        VideoOutputMode mode) {
  auto promise = std::make_shared<QPromise<std::vector<VideoDiscoveryRow>>>();
  promise->start();
  _waiting.push_back([this, promise, url, mode] {
    QFuture<std::vector<VideoDiscoveryRow>> rows = rowsForUrl(this, url, mode);
    auto finish = [this, promise](std::vector<VideoDiscoveryRow> result) {
      promise->addResult(std::move(result));
      promise->finish();
      // The slot is freed before pump() runs; otherwise pump() would still see the limit reached
      // and the queue would stall.
      --_active;
      pump();
    };
    // Catches what rowsForUrl did not turn into a row itself. Without it the slot would stay taken
    // and collect() would keep waiting for this link.
    auto chained = rows.then(_context.get(), finish).onFailed(_context.get(), [this, promise, url] {
      promise->addResult(std::vector<VideoDiscoveryRow>{
          failedRow(url, QStringLiteral("yt-dlp could not read this video."))});
      promise->finish();
      --_active;
      pump();
    });
    Q_UNUSED(chained);
  });
  pump();
  return promise->future();
}

void VideoDiscoveryService::pump() {
  while (_active < _maxParallel && !_waiting.empty()) {
    auto start = std::move(_waiting.front());
    _waiting.pop_front();
    // The entry is off the queue and counted before it starts, so the count is right however soon
    // it ends. With a limit of 2 and five links, two start and three wait, and each one that ends
    // lets the next in.
    ++_active;
    start();
  }
}

// The URL is taken by value because a reference could dangle once the coroutine is suspended.
Async<std::vector<VideoDiscoveryRow>> VideoDiscoveryService::rowsForUrl(VideoDiscoveryService* self,
                                                                        QString url, VideoOutputMode mode) {
  QObject* context = self->_context.get();
  const ProxyRoute route = self->_proxy ? self->_proxy() : ProxyRoute::through(std::nullopt);
  // A blocked route ends here, before the reader is called, so no request goes out past the proxy
  // setting.
  if (route.blocked()) co_return std::vector<VideoDiscoveryRow>{failedRow(url, route.refusal().message)};
  const std::optional<ProxyConfig>& proxy = route.proxy();
  if (YtdlpService::looksLikePlaylistUrl(url)) {
    // The result is kept outside the try block because co_await is not allowed in a catch handler;
    // the fallback read has to happen after it. An empty playlist takes the same path.
    std::optional<YtdlpPlaylistResult> playlist;
    try {
      QFuture<YtdlpPlaylistResult> read = self->_reader->fetchPlaylist(url, kPlaylistEntries, proxy);
      playlist = co_await awaitOn(context, read);
    } catch (const std::exception&) {
      // An unreadable playlist is read as one video below.
    }
    if (playlist && !playlist->isEmpty()) {
      std::vector<VideoDiscoveryRow> rows;
      // Each entry is keyed by its own page and not by the pasted link, which would give all rows
      // of a playlist the same key.
      for (const auto& entry : playlist->entries) rows.push_back(rowFromInfo(entry, mode, entry.webpageUrl));
      co_return rows;
    }
  }
  std::optional<QString> failure;
  std::optional<YtdlpVideoInfo> info;
  try {
    QFuture<YtdlpVideoInfo> read = self->_reader->fetchVideoInfo(url, proxy);
    info = co_await awaitOn(context, read);
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  std::vector<VideoDiscoveryRow> rows;
  rows.push_back(info ? rowFromInfo(*info, mode, url) : failedRow(url, failure.value_or(QString())));
  co_return rows;
}

// Puts the new item first and drops an older row with the same key, so detecting B again turns A,
// B into B, A. The list is built in full and published with one setState call.
void DetectedVideoCandidatesController::addMetadata(const DownloadMetadata& metadata) {
  VideoDiscoveryRow row = VideoDiscoveryService::rowFromDetectedMetadata(metadata);
  std::vector<VideoDiscoveryRow> next{row};
  for (const auto& previous : state()) {
    if (previous.key != row.key) next.push_back(previous);
  }
  setState(std::move(next));
}

}  // namespace kestrin
