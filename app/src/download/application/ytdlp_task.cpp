/*
 * Converts a yt-dlp job to and from the JSON kept in its download record. Reading accepts an
 * object or a text holding one, and the two fromMap overloads hand the value to each other until
 * an object is reached. The page address and format selection are mandatory, while the other
 * members have fallbacks, so a key renamed only in toMap would be lost without an error on
 * reading.
 */
#include "download/application/ytdlp_task.h"

namespace kestrin {

namespace {
// Accepts a list or a lone string and drops blank texts and other kinds of value: [" a ", 3, ""]
// becomes just "a".
QStringList stringListFrom(const Json& value) {
  QStringList out;
  if (value.is_array()) {
    for (const auto& e : value) {
      if (!e.is_string()) continue;
      const QString t = fromUtf8(e.get<std::string>()).trimmed();
      if (!t.isEmpty()) out.push_back(t);
    }
  } else if (value.is_string()) {
    const QString t = fromUtf8(value.get<std::string>()).trimmed();
    if (!t.isEmpty()) out.push_back(t);
  }
  return out;
}

// An unset option is written as null, so its key is still present in the object.
Json optionalText(const std::optional<QString>& v) { return v ? Json(toUtf8(*v)) : Json(nullptr); }
}  // namespace

Json YtdlpTask::toMap() const {
  Json args = Json::array();
  for (const auto& a : extractorArgs) args.push_back(toUtf8(a));
  return Json{{"pageUrl", toUtf8(pageUrl)},
              {"title", toUtf8(title)},
              {"quality", toUtf8(quality)},
              {"formatSelector", toUtf8(formatSelector)},
              {"outputExtension", toUtf8(outputExtension)},
              {"extractAudio", extractAudio},
              {"estimatedBytes", estimatedBytes},
              {"cookiesBrowser", optionalText(cookiesBrowser)},
              {"cookiesFile", optionalText(cookiesFile)},
              {"extractorArgs", args},
              {"downloadSubtitles", downloadSubtitles}};
}

std::optional<YtdlpTask> YtdlpTask::fromMap(const QString& jsonText) {
  if (jsonText.isEmpty()) return std::nullopt;
  auto j = parseJson(jsonText);
  if (!j) return std::nullopt;
  return fromMap(*j);
}

std::optional<YtdlpTask> YtdlpTask::fromMap(const Json& value) {
  // The parsed text comes back to this overload, so JSON that was encoded as a string more than
  // once is unwrapped layer by layer.
  if (value.is_string()) return fromMap(fromUtf8(value.get<std::string>()));
  if (!value.is_object()) return std::nullopt;
  const auto page = optionalTextMember(value, "pageUrl");
  const auto format = optionalTextMember(value, "formatSelector");
  // Trimming serves only the blank test; the stored values keep their surrounding spaces.
  if (!page || page->trimmed().isEmpty() || !format || format->trimmed().isEmpty()) return std::nullopt;
  YtdlpTask t;
  t.pageUrl = *page;
  t.formatSelector = *format;
  t.title = optionalTextMember(value, "title").value_or(QStringLiteral("YouTube"));
  t.quality = optionalTextMember(value, "quality").value_or(QStringLiteral("MP4"));
  t.outputExtension = optionalTextMember(value, "outputExtension").value_or(QStringLiteral("mp4"));
  t.cookiesBrowser = optionalTextMember(value, "cookiesBrowser");
  t.cookiesFile = optionalTextMember(value, "cookiesFile");
  // Only a real JSON boolean can switch a flag on; the number 1 or the text "true" reads as false.
  auto flag = [&](const char* key) {
    auto it = value.find(key);
    return it != value.end() && it->is_boolean() && it->get<bool>();
  };
  t.extractAudio = flag("extractAudio");
  t.downloadSubtitles = flag("downloadSubtitles");
  if (auto it = value.find("estimatedBytes"); it != value.end()) t.estimatedBytes = intFrom(*it).value_or(0);
  if (auto it = value.find("extractorArgs"); it != value.end()) t.extractorArgs = stringListFrom(*it);
  return t;
}

}  // namespace kestrin
