#include "video/ytdlp_video_info.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <map>

namespace kestrin {
namespace {

const QString kNone = QStringLiteral("none");
const QString kUnknown = QStringLiteral("unknown");

std::optional<QString> firstText(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto value = optionalTextMember(object, key)) return value;
  }
  return std::nullopt;
}

std::optional<double> numFrom(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    bool ok = false;
    const double d = fromUtf8(value.get<std::string>()).trimmed().toDouble(&ok);
    if (ok && std::isfinite(d)) return d;
  }
  return std::nullopt;
}

std::optional<qint64> intMember(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return intFrom(*it);
}

// One element of yt-dlp's "formats" list, with the values the options are built from.
struct RawFormat {
  QString formatId;
  QString ext;
  QString videoCodec;
  QString audioCodec;
  int height = 0;
  qint64 bytes = 0;
  double totalBitRate = 0;
  std::optional<double> fps;

  explicit RawFormat(const Json& f) {
    formatId = optionalTextMember(f, "format_id").value_or(QString()).trimmed();
    ext = optionalTextMember(f, "ext").value_or(QString()).toLower();
    const QString id = formatId.toLower();
    const bool namedQuality = id == QLatin1String("sd") || id == QLatin1String("hd");
    if (auto v = optionalTextMember(f, "vcodec")) {
      videoCodec = v->toLower();
    } else {
      videoCodec = (namedQuality || ext == QLatin1String("mp4")) ? kUnknown : kNone;
    }
    if (auto a = optionalTextMember(f, "acodec")) {
      audioCodec = a->toLower();
    } else {
      const bool audioExt =
          ext == QLatin1String("mp4") || ext == QLatin1String("m4a") || ext == QLatin1String("mp3");
      audioCodec = (namedQuality || audioExt) ? kUnknown : kNone;
    }
    const auto h = intMember(f, "height");
    if (h && *h > 0) {
      height = static_cast<int>(*h);
    } else if (id == QLatin1String("hd")) {
      height = 720;
    } else if (id == QLatin1String("sd")) {
      height = 360;
    }
    for (const char* key : {"filesize", "filesize_approx", "clen"}) {
      if (auto b = intMember(f, key)) {
        bytes = *b;
        break;
      }
    }
    if (auto it = f.find("tbr"); it != f.end()) totalBitRate = numFrom(*it).value_or(0);
    if (auto it = f.find("fps"); it != f.end() && it->is_number()) fps = it->get<double>();
  }

  bool isAudioOnly() const { return videoCodec == kNone && audioCodec != kNone; }
};

// Higher bit rate first, then more bytes.
bool betterAudio(const RawFormat& a, const RawFormat& b) {
  if (a.totalBitRate != b.totalBitRate) return a.totalBitRate > b.totalBitRate;
  return a.bytes > b.bytes;
}

const RawFormat* bestAudio(const std::vector<RawFormat>& formats, bool mp4Only) {
  const RawFormat* best = nullptr;
  for (const auto& f : formats) {
    if (!f.isAudioOnly()) continue;
    if (mp4Only && f.ext != QLatin1String("m4a") && f.ext != QLatin1String("mp4")) continue;
    if (!best || betterAudio(f, *best)) best = &f;
  }
  return best;
}

QString collapseWhiteSpace(const QString& text) {
  static const QRegularExpression runs(QStringLiteral("\\s+"));
  QString out = text;
  out.replace(runs, QStringLiteral(" "));
  return out.trimmed();
}

}  // namespace

QString cleanYtdlpFilePart(const QString& text) {
  static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|]+"));
  QString out = text.trimmed();
  out.replace(unsafe, QStringLiteral(" "));
  out = collapseWhiteSpace(out);
  if (out.isEmpty()) return QStringLiteral("Video");
  if (out.size() > kYtdlpFilePartMaxLength) out = out.left(kYtdlpFilePartMaxLength).trimmed();
  return out;
}

QString ytdlpHostLabel(const QString& url) {
  const QString host = QUrl(url.trimmed()).host().toLower();
  if (host.isEmpty()) return QStringLiteral("yt-dlp");
  QStringList parts = host.split(QLatin1Char('.'));
  parts.removeAll(QStringLiteral("www"));
  if (parts.isEmpty()) return host;
  const QString first = parts.first();
  if (first.isEmpty()) return QStringLiteral("yt-dlp");
  return first.left(1).toUpper() + first.mid(1);
}

QString YtdlpFormatOption::fileName() const {
  QString name = cleanYtdlpFilePart(title);
  if (!extractAudio) name += QStringLiteral(" - ") + collapseWhiteSpace(quality);
  return name + QLatin1Char('.') + outputExtension;
}

YtdlpTask YtdlpFormatOption::toTask() const {
  YtdlpTask task;
  task.pageUrl = webpageUrl;
  task.title = title;
  task.quality = quality;
  task.formatSelector = formatSelector;
  task.outputExtension = outputExtension;
  task.extractAudio = extractAudio;
  task.estimatedBytes = bytes;
  task.cookiesBrowser = cookiesBrowser;
  task.cookiesFile = cookiesFile;
  task.extractorArgs = extractorArgs;
  task.downloadSubtitles = false;
  return task;
}

YtdlpVideoInfo YtdlpVideoInfo::fromJson(const Json& object, const std::optional<QString>& cookiesBrowser,
                                        const std::optional<QString>& cookiesFile,
                                        const QStringList& extractorArgs, const QString& fallbackUrl) {
  YtdlpVideoInfo info;
  info.title = cleanYtdlpFilePart(firstText(object, {"title", "fulltitle", "alt_title"}).value_or("Video"));
  info.siteLabel = cleanYtdlpFilePart(
      firstText(object, {"extractor_key", "extractor"}).value_or(ytdlpHostLabel(fallbackUrl)));
  if (auto up = firstText(object, {"uploader", "uploader_id", "creator", "artist", "author"})) {
    info.uploader = up->trimmed();
  }
  const auto page = optionalTextMember(object, "webpage_url");
  info.webpageUrl = page && !page->trimmed().isEmpty() ? *page : fallbackUrl;
  const auto thumb = optionalTextMember(object, "thumbnail");
  if (thumb && !thumb->trimmed().isEmpty()) info.thumbnailUrl = *thumb;

  std::vector<RawFormat> raw;
  if (auto it = object.find("formats"); it != object.end() && it->is_array()) {
    for (const auto& element : *it) {
      if (element.is_object()) raw.emplace_back(element);
    }
  }
  const RawFormat* anyAudio = bestAudio(raw, false);
  const RawFormat* companion = bestAudio(raw, true);
  if (!companion) companion = anyAudio;

  auto optionBase = [&] {
    YtdlpFormatOption o;
    o.webpageUrl = info.webpageUrl;
    o.title = info.title;
    o.cookiesBrowser = cookiesBrowser;
    o.cookiesFile = cookiesFile;
    o.extractorArgs = extractorArgs;
    return o;
  };

  // Per height the larger estimate wins; an equal one leaves the first in place. A format of
  // unknown height (a page's plain <video> element, as the generic extractor reports it) is
  // offered too, as the one option of height 0, labelled by its container alone: it sorts after
  // every known height.
  std::map<int, YtdlpFormatOption> byHeight;
  std::vector<int> heightOrder;
  for (const auto& f : raw) {
    if (f.videoCodec == kNone) continue;
    if (f.ext != QLatin1String("mp4") || f.formatId.isEmpty()) continue;
    const bool hasAudio = f.audioCodec != kNone;
    if (!hasAudio && !companion) continue;
    YtdlpFormatOption o = optionBase();
    if (f.height > 0) {
      QString label = QString::number(f.height) + QLatin1Char('p');
      if (f.fps && *f.fps > 30) label += QLatin1Char(' ') + QString::number(std::llround(*f.fps)) + "fps";
      o.quality = label + QStringLiteral(" MP4");
    } else {
      o.quality = QStringLiteral("MP4");
    }
    o.formatSelector = hasAudio ? f.formatId : f.formatId + QLatin1Char('+') + companion->formatId;
    o.outputExtension = QStringLiteral("mp4");
    o.bytes = f.bytes + (hasAudio ? 0 : companion->bytes);
    o.height = f.height;
    o.videoCodec = f.videoCodec;
    auto existing = byHeight.find(f.height);
    if (existing == byHeight.end()) {
      heightOrder.push_back(f.height);
      byHeight.emplace(f.height, std::move(o));
    } else if (o.bytes > existing->second.bytes) {
      existing->second = std::move(o);
    }
  }
  for (int h : heightOrder) info.formats.push_back(byHeight.at(h));
  std::stable_sort(info.formats.begin(), info.formats.end(), [](const auto& a, const auto& b) {
    if (a.height != b.height) return a.height > b.height;
    return a.bytes > b.bytes;
  });
  if (anyAudio) {
    YtdlpFormatOption mp3 = optionBase();
    mp3.quality = QStringLiteral("MP3");
    mp3.formatSelector = QStringLiteral("bestaudio/best");
    mp3.outputExtension = QStringLiteral("mp3");
    mp3.extractAudio = true;
    mp3.bytes = anyAudio->bytes;
    mp3.height = 0;
    mp3.videoCodec = kNone;
    info.formats.push_back(std::move(mp3));
  }

  auto nonEmptyObject = [&](const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_object() && !it->empty();
  };
  info.hasSubtitles = nonEmptyObject("subtitles") || nonEmptyObject("automatic_captions");
  info.durationSeconds = intMember(object, "duration");
  return info;
}

}  // namespace kestrin
