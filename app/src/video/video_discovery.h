#pragma once

#include "core/async.h"
#include "core/state_notifier.h"
#include "download/application/download_metadata.h"
#include "download/application/proxy_config.h"
#include "download/application/proxy_route.h"
#include "settings/app_settings.h"
#include "video/ytdlp_service.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

enum class VideoOutputMode { mp4, mp3 };
enum class VideoDiscoveryRowStatus { ready, failed };

// One row of the video page: a read video, a failed read, or media detected elsewhere.
struct VideoDiscoveryRow {
  QString key;  // the page address; "detected:" and the final address for detected media
  QString title;
  QString label;  // site label; "Detected" for detected media
  VideoDiscoveryRowStatus status = VideoDiscoveryRowStatus::failed;
  std::optional<YtdlpFormatOption> selectedOption;
  std::vector<YtdlpFormatOption> options;  // empty for failed and detected rows
  bool hasSubtitles = false;
  std::optional<qint64> durationSeconds;
  std::optional<QString> thumbnailUrl;
  std::optional<QString> error;
  std::optional<DownloadMetadata> metadata;  // detected rows only
  std::optional<QString> uploader;

  bool isDownloadable() const {
    return status == VideoDiscoveryRowStatus::ready && (selectedOption.has_value() || metadata.has_value());
  }
  friend bool operator==(const VideoDiscoveryRow&, const VideoDiscoveryRow&) = default;
};

inline constexpr const char* kDetectedRowKeyPrefix = "detected:";

// Reads pasted addresses into rows. Reads go through the user's proxy whenever one is enabled (a
// proxy that cannot be used fails each read unsent), and at most kMaxParallelReads of them run at once across
// all calls; the rest wait their turn.
class VideoDiscoveryService {
 public:
  using ProxyReader = std::function<ProxyRoute()>;
  static constexpr int kMaxParallelReads = 4;
  static constexpr int kPlaylistEntries = 100;

  // A null reader is Debian's yt-dlp through YtdlpService; without a proxy reader reads go direct.
  explicit VideoDiscoveryService(std::shared_ptr<YtdlpReader> reader, ProxyReader proxy = {},
                                 int maxParallelReads = kMaxParallelReads);
  ~VideoDiscoveryService();
  VideoDiscoveryService(const VideoDiscoveryService&) = delete;
  VideoDiscoveryService& operator=(const VideoDiscoveryService&) = delete;

  // The rows of every address, in address order; a read that fails is a failed row. Never fails.
  QFuture<std::vector<VideoDiscoveryRow>> fetchRows(const QString& text, VideoOutputMode mode);

  // The distinct http(s) addresses of the text, split at white space and commas, in order.
  static QStringList parseUrls(const QString& text);
  static DownloadMetadata metadataFromOption(const YtdlpFormatOption& option);
  static VideoDiscoveryRow rowFromDetectedMetadata(const DownloadMetadata& metadata);
  static VideoDiscoveryRow rowFromInfo(const YtdlpVideoInfo& info, VideoOutputMode mode, const QString& key);
  // Widely playable codecs first, then the greater height, then the greater size.
  static std::optional<YtdlpFormatOption> bestOption(const std::vector<YtdlpFormatOption>& options,
                                                     VideoOutputMode mode);

 private:
  static Async<std::vector<VideoDiscoveryRow>> rowsForUrl(VideoDiscoveryService* self, QString url,
                                                          VideoOutputMode mode);
  static Async<std::vector<VideoDiscoveryRow>> collect(
      VideoDiscoveryService* self, std::vector<QFuture<std::vector<VideoDiscoveryRow>>> parts);
  QFuture<std::vector<VideoDiscoveryRow>> schedule(const QString& url, VideoOutputMode mode);
  void pump();

  std::shared_ptr<YtdlpReader> _reader;
  ProxyReader _proxy;
  int _maxParallel;
  int _active = 0;
  std::deque<std::function<void()>> _waiting;
  std::unique_ptr<QObject> _context;
};

// Media handed in from elsewhere (HLS playlists, separate video and audio), newest first.
class DetectedVideoCandidatesController : public StateNotifier<std::vector<VideoDiscoveryRow>> {
 public:
  DetectedVideoCandidatesController() : StateNotifier({}) {}
  // Puts the row first; an older row of the same media goes.
  void addMetadata(const DownloadMetadata& metadata);
};

}  // namespace kestrin
