/*
 * Decides from the text alone whether a link points at a video, first by known site names, then by
 * file and playlist suffixes. The tests run on trimmed, lower-cased text, so new table entries
 * must be in lower case to match.
 */
#include "download/application/video_url_tests.h"

#include <QUrl>

namespace kestrin {
namespace {

constexpr const char* kVideoHostWords[] = {
    "youtube.com",  "youtu.be", "vimeo.com",     "dailymotion.com", "twitch.tv",    "tiktok.com",
    "facebook.com", "fb.watch", "instagram.com", "twitter.com",     "bilibili.com", "nicovideo.jp",
};

constexpr const char* kVideoLinkSuffixes[] = {".mp4", ".mkv", ".webm", ".avi",  ".mov",
                                              ".flv", ".3gp", ".wmv",  ".m3u8", ".mpd"};

bool endsWithVideoSuffix(const QString& text) {
  for (const char* suffix : kVideoLinkSuffixes) {
    if (text.endsWith(QLatin1String(suffix))) return true;
  }
  return false;
}

}  // namespace

bool looksLikeVideoHostUrl(const QString& text) {
  const QString lower = text.trimmed().toLower();
  for (const char* word : kVideoHostWords) {
    if (lower.contains(QLatin1String(word))) return true;
  }
  return false;
}

bool looksLikeVideoUrl(const QString& text) {
  const QString lower = text.trimmed().toLower();
  if (looksLikeVideoHostUrl(lower)) return true;
  const QUrl parsed(lower, QUrl::StrictMode);
  const QString path = parsed.isValid() ? parsed.path() : lower;
  if (endsWithVideoSuffix(path)) return true;
  // Also covers text that does not parse strictly: "a b.mp4?x=1" ends in no suffix as a whole, but
  // its part before the question mark does.
  return endsWithVideoSuffix(lower.section(QLatin1Char('?'), 0, 0));
}

}  // namespace kestrin
