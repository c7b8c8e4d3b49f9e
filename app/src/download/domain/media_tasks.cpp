/*
 * Converts the two media job records to JSON objects and back. Each text overload of fromMap()
 * wraps its input as a JSON string and forwards to the Json overload, where decodeTaskValue()
 * unwraps it. A record needs a usable main address; other absent members keep the defaults of the
 * struct.
 */
#include "download/domain/media_tasks.h"

namespace kestrin {

namespace {
// Absent text is written as null, so the key is still present in the map.
Json optionalText(const std::optional<QString>& v) { return v ? Json(toUtf8(*v)) : Json(nullptr); }

// Accepts an object as it is, or a string holding the JSON text of one. Empty text, text that does
// not parse and other kinds of value give nullopt.
std::optional<Json> decodeTaskValue(const Json& value) {
  if (value.is_string()) {
    const auto text = value.get<std::string>();
    if (text.empty()) return std::nullopt;
    auto j = parseJson(std::string_view(text));
    if (!j || !j->is_object()) return std::nullopt;
    return j;
  }
  if (!value.is_object()) return std::nullopt;
  return value;
}
}  // namespace

Json HlsDownloadTask::toMap() const {
  return Json{{"playlistUrl", toUtf8(playlistUrl)}, {"title", toUtf8(title)},
              {"quality", toUtf8(quality)},         {"preferMp4", preferMp4},
              {"source", toUtf8(source)},           {"referer", optionalText(referer)}};
}

std::optional<HlsDownloadTask> HlsDownloadTask::fromMap(const QString& jsonText) {
  return fromMap(Json(toUtf8(jsonText)));
}

std::optional<HlsDownloadTask> HlsDownloadTask::fromMap(const Json& value) {
  const auto obj = decodeTaskValue(value);
  if (!obj) return std::nullopt;
  const auto url = optionalTextMember(*obj, "playlistUrl");
  // Trimming serves the blank test alone; the address is stored with its spaces.
  if (!url || url->trimmed().isEmpty()) return std::nullopt;
  HlsDownloadTask t;
  t.playlistUrl = *url;
  // The fallback is the value t already holds, which keeps the default declared in the struct.
  t.title = optionalTextMember(*obj, "title").value_or(t.title);
  t.quality = optionalTextMember(*obj, "quality").value_or(t.quality);
  t.source = optionalTextMember(*obj, "source").value_or(t.source);
  t.referer = optionalTextMember(*obj, "referer");
  auto it = obj->find("preferMp4");
  // An explicit false is needed to turn this off. A missing key, null, 0 or the text "false"
  // leaves it true.
  t.preferMp4 = !(it != obj->end() && it->is_boolean() && !it->get<bool>());
  return t;
}

Json MediaMergeTask::toMap() const {
  return Json{{"title", toUtf8(title)},
              {"quality", toUtf8(quality)},
              {"source", toUtf8(source)},
              {"videoUrl", toUtf8(videoUrl)},
              {"audioUrl", optionalText(audioUrl)},
              {"videoBytes", videoBytes},
              {"audioBytes", audioBytes},
              {"mimeType", toUtf8(mimeType)},
              {"referer", optionalText(referer)}};
}

std::optional<MediaMergeTask> MediaMergeTask::fromMap(const QString& jsonText) {
  return fromMap(Json(toUtf8(jsonText)));
}

std::optional<MediaMergeTask> MediaMergeTask::fromMap(const Json& value) {
  const auto obj = decodeTaskValue(value);
  if (!obj) return std::nullopt;
  const auto url = optionalTextMember(*obj, "videoUrl");
  if (!url || url->trimmed().isEmpty()) return std::nullopt;
  MediaMergeTask t;
  t.videoUrl = *url;
  t.title = optionalTextMember(*obj, "title").value_or(t.title);
  t.quality = optionalTextMember(*obj, "quality").value_or(t.quality);
  t.source = optionalTextMember(*obj, "source").value_or(t.source);
  t.mimeType = optionalTextMember(*obj, "mimeType").value_or(t.mimeType);
  t.audioUrl = optionalTextMember(*obj, "audioUrl");
  t.referer = optionalTextMember(*obj, "referer");
  // An unreadable size becomes 0, which stands for unknown, and does not reject the task.
  if (auto it = obj->find("videoBytes"); it != obj->end()) t.videoBytes = intFrom(*it).value_or(0);
  if (auto it = obj->find("audioBytes"); it != obj->end()) t.audioBytes = intFrom(*it).value_or(0);
  return t;
}

}  // namespace kestrin
