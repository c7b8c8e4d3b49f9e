#pragma once

#include "download/application/proxy_config.h"
#include "download/application/ytdlp_executable.h"
#include "video/ytdlp_video_info.h"

#include <QFuture>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace kestrin {

// Reads what video pages and playlists offer. The flows depend on this, so tests can stand in
// for yt-dlp where they are about something else.
class YtdlpReader {
 public:
  virtual ~YtdlpReader() = default;
  // Fail with YtdlpException or YtdlpNotInstalledException.
  virtual QFuture<YtdlpVideoInfo> fetchVideoInfo(const QString& url,
                                                 const std::optional<ProxyConfig>& proxy) = 0;
  virtual QFuture<YtdlpPlaylistResult> fetchPlaylist(const QString& url, int maxEntries,
                                                     const std::optional<ProxyConfig>& proxy) = 0;
};

// One way of running yt-dlp: without cookies, with a cookie file, or with a browser's cookies,
// each with or without extractor arguments.
struct YtdlpAuthAttempt {
  std::optional<QString> cookiesBrowser;
  std::optional<QString> cookiesFile;
  QStringList extractorArgs;

  QStringList toArgs() const;
  friend bool operator==(const YtdlpAuthAttempt&, const YtdlpAuthAttempt&) = default;
};

inline constexpr const char* kYtdlpFallbackExtractorArgs =
    "youtube:player_client=default,web_safari,mweb,android_vr";
inline constexpr int kYtdlpDefaultPlaylistEntries = 100;

// Runs Debian's yt-dlp as a child process (argument vector, no shell, its own process group).
// Each call looks the program, the cookie files and the browser profiles up afresh; attempts of
// one call run one after another, on a thread of their own.
class YtdlpService final : public YtdlpReader {
 public:
  struct Environment {
    // The program's absolute path; throws YtdlpNotInstalledException. Absent: the tool lookup.
    std::function<QString()> findProgram;
    // The user's home folder; absent: $HOME.
    std::function<QString()> homeDirectory;
    std::chrono::milliseconds videoTimeout{60000};
    std::chrono::milliseconds playlistTimeout{180000};
    // Past the time-out the process group is asked to stop, and killed this much later.
    std::chrono::milliseconds terminateGrace{2000};
    // Absent: the app's own environment.
    std::optional<QProcessEnvironment> processEnvironment;
  };

  YtdlpService();
  explicit YtdlpService(Environment environment);

  QFuture<YtdlpVideoInfo> fetchVideoInfo(const QString& url,
                                         const std::optional<ProxyConfig>& proxy = std::nullopt) override;
  QFuture<YtdlpPlaylistResult> fetchPlaylist(const QString& url,
                                             int maxEntries = kYtdlpDefaultPlaylistEntries,
                                             const std::optional<ProxyConfig>& proxy = std::nullopt) override;

  // The video site's main host, its subdomains and its short-link host.
  static bool isYoutubeUrl(const QString& text);
  // A "/playlist" path, or a "list" parameter that is not a generated mix ("RD...").
  static bool looksLikePlaylistUrl(const QString& text);

  // Every attempt of one read, in order, without repeats: plain, the cookie files under home,
  // then the browsers and their profiles. Throws when a profile folder cannot be listed.
  static std::vector<YtdlpAuthAttempt> authAttempts(const QString& home);
  // Whether a first failure asks for a signed-in session, so the cookie attempts are worth it.
  static bool needsBrowserCookies(const QString& message);
  // yt-dlp's error text without proxy credentials or the stdin banner, fit to show and store.
  static QString sanitizeErrorText(const QString& text, const std::optional<ProxyConfig>& proxy);

 private:
  Environment _env;
};

}  // namespace kestrin
