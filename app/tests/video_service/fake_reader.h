#pragma once

// A yt-dlp reader whose reads end only when the test says so.
#include "video/ytdlp_service.h"

#include <QPromise>

#include <memory>
#include <vector>

namespace kestrin::video_test {

class FakeReader final : public YtdlpReader {
 public:
  struct Read {
    QString url;
    bool playlist = false;
    std::optional<ProxyConfig> proxy;
    std::shared_ptr<QPromise<YtdlpVideoInfo>> video;
    std::shared_ptr<QPromise<YtdlpPlaylistResult>> list;
  };

  QFuture<YtdlpVideoInfo> fetchVideoInfo(const QString& url,
                                         const std::optional<ProxyConfig>& proxy) override {
    auto p = std::make_shared<QPromise<YtdlpVideoInfo>>();
    p->start();
    reads.push_back({url, false, proxy, p, nullptr});
    return p->future();
  }
  QFuture<YtdlpPlaylistResult> fetchPlaylist(const QString& url, int,
                                             const std::optional<ProxyConfig>& proxy) override {
    auto p = std::make_shared<QPromise<YtdlpPlaylistResult>>();
    p->start();
    reads.push_back({url, true, proxy, nullptr, p});
    return p->future();
  }

  void answer(size_t i, YtdlpVideoInfo info) {
    reads.at(i).video->addResult(std::move(info));
    reads.at(i).video->finish();
  }
  void answer(size_t i, YtdlpPlaylistResult result) {
    reads.at(i).list->addResult(std::move(result));
    reads.at(i).list->finish();
  }
  template <class E>
  void fail(size_t i, E error) {
    auto ex = std::make_exception_ptr(error);
    if (reads.at(i).video) {
      reads.at(i).video->setException(ex);
      reads.at(i).video->finish();
    } else {
      reads.at(i).list->setException(ex);
      reads.at(i).list->finish();
    }
  }
  size_t openReads() const {
    size_t n = 0;
    for (const auto& r : reads)
      n += (r.video ? !r.video->future().isFinished() : !r.list->future().isFinished());
    return n;
  }

  std::vector<Read> reads;
};

inline YtdlpFormatOption option(const QString& url, const QString& quality, int height, qint64 bytes,
                                const QString& codec = QStringLiteral("avc1"), bool audio = false) {
  YtdlpFormatOption o;
  o.webpageUrl = url;
  o.title = QStringLiteral("Title of ") + url.section(QLatin1Char('/'), -1);
  o.quality = quality;
  o.formatSelector = audio ? QStringLiteral("bestaudio/best") : QString::number(height);
  o.outputExtension = audio ? QStringLiteral("mp3") : QStringLiteral("mp4");
  o.extractAudio = audio;
  o.bytes = bytes;
  o.height = audio ? 0 : height;
  o.videoCodec = audio ? QStringLiteral("none") : codec;
  return o;
}

inline YtdlpVideoInfo infoFor(const QString& url, bool withAudio = true) {
  YtdlpVideoInfo info;
  info.webpageUrl = url;
  info.title = QStringLiteral("Title of ") + url.section(QLatin1Char('/'), -1);
  info.siteLabel = QStringLiteral("Youtube");
  info.formats = {option(url, "1080p MP4", 1080, 900), option(url, "720p MP4", 720, 500)};
  if (withAudio) info.formats.push_back(option(url, "MP3", 0, 80, "none", true));
  info.hasSubtitles = true;
  info.durationSeconds = 125;
  return info;
}

}  // namespace kestrin::video_test
