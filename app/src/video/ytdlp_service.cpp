#include "video/ytdlp_service.h"

#include "core/parsed_url.h"
#include "core/process/background.h"
#include "core/process/child_process.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace kestrin {
namespace {

constexpr const char* kVideoTimeoutText = "yt-dlp took too long to read this video.";
constexpr const char* kPlaylistTimeoutText = "yt-dlp took too long to read this playlist.";
constexpr const char* kVideoFailedText = "yt-dlp could not read this video.";
constexpr const char* kPlaylistFailedText = "yt-dlp could not read this playlist.";
constexpr const char* kVideoParsePrefix = "Cannot parse yt-dlp video info: ";
constexpr const char* kVideoAllAttemptsPrefix =
    "YouTube vẫn yêu cầu xác minh phiên đăng nhập. Kestrin đã thử Chrome/Firefox/Brave và cookie file "
    "nếu có. Hãy đăng nhập đúng Chrome profile đang dùng hoặc export cookie YouTube dạng Netscape vào "
    "~/Downloads/kestrin-youtube-cookies.txt rồi thử lại. Chi tiết: ";
constexpr const char* kPlaylistAllAttemptsPrefix =
    "yt-dlp could not read this playlist even after trying browser cookies. Details: ";
constexpr const char* kStdinBanner = "Reading options from STDIN";

const char* const kYoutubeMainHost = "youtube.com";
const char* const kYoutubeShortHost = "youtu.be";

// Whether the proxy text carries credentials, which must stay off the command line.
bool hasCredentials(const ProxyConfig& proxy) {
  return proxy.username || proxy.password || proxy.rawUrl.contains(QLatin1Char('@'));
}

QString quoteOption(const QString& value) {
  QString escaped = value;
  escaped.replace(QLatin1Char('\''), QLatin1String("'\"'\"'"));
  return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

struct Command {
  QStringList arguments;
  std::optional<QByteArray> standardInput;
};

// "--proxy" and its text in place, or, for a proxy with credentials, "--config-locations -" and
// the option on standard input, where no other local user can read it.
void appendProxy(Command& command, const std::optional<ProxyConfig>& proxy) {
  if (!proxy || proxy->rawUrl.trimmed().isEmpty()) return;
  const QString text = proxy->rawUrl.trimmed();
  if (!hasCredentials(*proxy)) {
    command.arguments << QStringLiteral("--proxy") << text;
    return;
  }
  command.arguments << QStringLiteral("--config-locations") << QStringLiteral("-");
  command.standardInput = (QStringLiteral("--proxy ") + quoteOption(text) + QLatin1Char('\n')).toUtf8();
}

struct RunOutcome {
  ChildProcessResult result;
  bool overTime = false;
};

// Runs the program once. Past the limit the process group is asked to terminate, and the helper
// kills it after the grace period if it is still there.
RunOutcome runOnce(const QString& program, const Command& command, std::chrono::milliseconds limit,
                   std::chrono::milliseconds grace, const std::optional<QProcessEnvironment>& environment) {
  ChildProcessRequest request;
  request.program = program;
  request.arguments = command.arguments;
  request.standardInput = command.standardInput;
  request.timeout = limit + grace;
  request.environment = environment;
  request.control = std::make_shared<ChildProcessControl>();
  request.interruptSignal = SIGTERM;

  std::mutex mutex;
  std::condition_variable wake;
  bool finished = false;
  bool overTime = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!wake.wait_for(lock, limit, [&] { return finished; })) {
      overTime = true;
      request.control->interrupt();
    }
  });
  RunOutcome outcome;
  outcome.result = runChildProcess(request);
  {
    std::lock_guard lock(mutex);
    finished = true;
  }
  wake.notify_all();
  watchdog.join();
  outcome.overTime = overTime || outcome.result.timedOut;
  return outcome;
}

QString errorTextOf(const ChildProcessResult& result, const char* fallback,
                    const std::optional<ProxyConfig>& proxy) {
  QString text = YtdlpService::sanitizeErrorText(QString::fromUtf8(result.standardError), proxy);
  if (text.isEmpty() && !result.started) text = result.errorText.trimmed();
  return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

// The JSON document yt-dlp printed; lines before it (a banner) are passed over.
std::optional<Json> parseOutputObject(const QByteArray& output) {
  if (auto whole = parseJson(QString::fromUtf8(output))) return whole;
  const qsizetype start = output.startsWith('{') ? 0 : output.indexOf("\n{");
  if (start < 0) return std::nullopt;
  return parseJson(QString::fromUtf8(output.mid(start)));
}

QStringList profilesOf(const QString& home, const QString& browser, const QString& relativeFolder) {
  if (home.trimmed().isEmpty()) return {};
  const QDir folder(home + QLatin1Char('/') + relativeFolder);
  if (!folder.exists()) return {};
  static const QRegularExpression profile(QStringLiteral("^Profile \\d+$"));
  QStringList sources;
  for (const QFileInfo& entry : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
    const QString name = entry.fileName();
    if (name == QLatin1String("Default") || profile.match(name).hasMatch()) {
      sources << browser + QLatin1Char(':') + name;
    }
  }
  // Default first, the rest in plain text order ("Profile 10" before "Profile 2").
  std::sort(sources.begin(), sources.end(), [](const QString& a, const QString& b) {
    const bool aDefault = a.endsWith(QLatin1String(":Default"));
    const bool bDefault = b.endsWith(QLatin1String(":Default"));
    if (aDefault != bDefault) return aDefault;
    return a < b;
  });
  return sources;
}

QString attemptKey(const YtdlpAuthAttempt& a) {
  return a.cookiesBrowser.value_or(QString()) + QLatin1Char('|') + a.cookiesFile.value_or(QString()) +
         QLatin1Char('|') + a.extractorArgs.join(QLatin1Char('\n'));
}

template <class Result, class ReadOnce>
Result tryAttempts(const std::vector<YtdlpAuthAttempt>& attempts, const char* allFailedPrefix,
                   ReadOnce readOnce) {
  std::optional<QString> lastFailure;
  for (size_t i = 0; i < attempts.size(); ++i) {
    try {
      return readOnce(attempts[i]);
    } catch (const YtdlpException& e) {
      if (i == 0 && !YtdlpService::needsBrowserCookies(e.message())) throw;
      lastFailure = e.message();
    }
  }
  throw YtdlpException(QString::fromUtf8(allFailedPrefix) + lastFailure.value_or(QString()));
}

}  // namespace

QStringList YtdlpAuthAttempt::toArgs() const {
  QStringList args;
  if (cookiesFile && !cookiesFile->trimmed().isEmpty()) {
    args << QStringLiteral("--cookies") << cookiesFile->trimmed();
  } else if (cookiesBrowser && !cookiesBrowser->trimmed().isEmpty()) {
    args << QStringLiteral("--cookies-from-browser") << cookiesBrowser->trimmed();
  }
  for (const QString& arg : extractorArgs) {
    if (!arg.trimmed().isEmpty()) args << QStringLiteral("--extractor-args") << arg.trimmed();
  }
  return args;
}

YtdlpService::YtdlpService() : YtdlpService(Environment{}) {}

YtdlpService::YtdlpService(Environment environment) : _env(std::move(environment)) {
  if (!_env.findProgram) _env.findProgram = [] { return YtdlpExecutable::find(); };
  if (!_env.homeDirectory) _env.homeDirectory = [] { return qEnvironmentVariable("HOME"); };
}

std::vector<YtdlpAuthAttempt> YtdlpService::authAttempts(const QString& home) {
  std::vector<YtdlpAuthAttempt> attempts{YtdlpAuthAttempt{}};
  const QStringList withFallbackArgs{QString::fromUtf8(kYtdlpFallbackExtractorArgs)};
  if (!home.trimmed().isEmpty()) {
    for (const char* relative : {"/Downloads/kestrin-youtube-cookies.txt", "/Downloads/youtube-cookies.txt",
                                 "/.config/kestrin/youtube-cookies.txt"}) {
      const QString file = home + QString::fromUtf8(relative);
      if (!QFileInfo::exists(file)) continue;
      attempts.push_back({.cookiesBrowser = std::nullopt, .cookiesFile = file, .extractorArgs = {}});
      attempts.push_back(
          {.cookiesBrowser = std::nullopt, .cookiesFile = file, .extractorArgs = withFallbackArgs});
    }
  }
  // On this system Firefox stands where Safari stands on a Mac.
  QStringList sources{QStringLiteral("chrome"), QStringLiteral("firefox"), QStringLiteral("brave")};
  sources << profilesOf(home, QStringLiteral("chrome"), QStringLiteral(".config/google-chrome"));
  sources << profilesOf(home, QStringLiteral("brave"), QStringLiteral(".config/BraveSoftware/Brave-Browser"));
  for (const QString& source : sources) {
    attempts.push_back({.cookiesBrowser = source, .cookiesFile = std::nullopt, .extractorArgs = {}});
    attempts.push_back(
        {.cookiesBrowser = source, .cookiesFile = std::nullopt, .extractorArgs = withFallbackArgs});
  }
  std::vector<YtdlpAuthAttempt> unique;
  std::set<QString> seen;
  for (auto& attempt : attempts) {
    if (seen.insert(attemptKey(attempt)).second) unique.push_back(std::move(attempt));
  }
  return unique;
}

bool YtdlpService::needsBrowserCookies(const QString& message) {
  const QString lower = message.toLower();
  for (const char* marker : {"sign in to confirm", "not a bot", "cookies-from-browser", "--cookies",
                             "http error 403", "po token", "forbidden"}) {
    if (lower.contains(QLatin1String(marker))) return true;
  }
  return false;
}

QString YtdlpService::sanitizeErrorText(const QString& text, const std::optional<ProxyConfig>& proxy) {
  QStringList kept;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (line.trimmed().startsWith(QLatin1String(kStdinBanner))) continue;
    kept << line;
  }
  QString out = kept.join(QLatin1Char('\n')).trimmed();
  if (proxy) {
    const QString plain = proxy->scheme + QStringLiteral("://") + proxy->host +
                          (proxy->port ? QLatin1Char(':') + QString::number(*proxy->port) : QString());
    if (!proxy->rawUrl.trimmed().isEmpty()) out.replace(proxy->rawUrl.trimmed(), plain);
    if (proxy->password && !proxy->password->isEmpty())
      out.replace(*proxy->password, QStringLiteral("<redacted>"));
  }
  // Any other address with user information keeps its host only.
  static const QRegularExpression userInfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^\\s/@]+@"));
  out.replace(userInfo, QStringLiteral("\\1"));
  return out;
}

QFuture<YtdlpVideoInfo> YtdlpService::fetchVideoInfo(const QString& url,
                                                     const std::optional<ProxyConfig>& proxy) {
  Environment env = _env;
  return runInBackground([env, url, proxy]() -> YtdlpVideoInfo {
    const auto attempts = authAttempts(env.homeDirectory());
    return tryAttempts<YtdlpVideoInfo>(
        attempts, kVideoAllAttemptsPrefix, [&](const YtdlpAuthAttempt& attempt) {
          const QString program = env.findProgram();
          Command command;
          command.arguments << QStringLiteral("--dump-single-json") << QStringLiteral("--no-warnings")
                            << QStringLiteral("--no-playlist") << attempt.toArgs();
          appendProxy(command, proxy);
          command.arguments << QStringLiteral("--") << url;
          const RunOutcome run =
              runOnce(program, command, env.videoTimeout, env.terminateGrace, env.processEnvironment);
          if (run.overTime) throw YtdlpException(QString::fromUtf8(kVideoTimeoutText));
          if (!run.result.started || run.result.exitCode != 0) {
            throw YtdlpException(errorTextOf(run.result, kVideoFailedText, proxy));
          }
          try {
            const auto json = parseOutputObject(run.result.standardOutput);
            if (!json || !json->is_object()) throw std::runtime_error("Unexpected yt-dlp JSON");
            return YtdlpVideoInfo::fromJson(*json, attempt.cookiesBrowser, attempt.cookiesFile,
                                            attempt.extractorArgs, url);
          } catch (const std::exception& e) {
            throw YtdlpException(QString::fromUtf8(kVideoParsePrefix) + QString::fromUtf8(e.what()));
          }
        });
  });
}

QFuture<YtdlpPlaylistResult> YtdlpService::fetchPlaylist(const QString& url, int maxEntries,
                                                         const std::optional<ProxyConfig>& proxy) {
  Environment env = _env;
  return runInBackground([env, url, maxEntries, proxy]() -> YtdlpPlaylistResult {
    const auto attempts = authAttempts(env.homeDirectory());
    return tryAttempts<YtdlpPlaylistResult>(
        attempts, kPlaylistAllAttemptsPrefix, [&](const YtdlpAuthAttempt& attempt) {
          const QString program = env.findProgram();
          Command command;
          command.arguments << QStringLiteral("--dump-json") << QStringLiteral("--yes-playlist")
                            << QStringLiteral("--no-warnings") << QStringLiteral("--ignore-errors");
          if (maxEntries > 0)
            command.arguments << QStringLiteral("--playlist-end") << QString::number(maxEntries);
          command.arguments << attempt.toArgs();
          appendProxy(command, proxy);
          command.arguments << QStringLiteral("--") << url;
          const RunOutcome run =
              runOnce(program, command, env.playlistTimeout, env.terminateGrace, env.processEnvironment);
          if (run.overTime) throw YtdlpException(QString::fromUtf8(kPlaylistTimeoutText));
          const QString output = QString::fromUtf8(run.result.standardOutput);
          if (!run.result.started || (run.result.exitCode != 0 && output.trimmed().isEmpty())) {
            throw YtdlpException(errorTextOf(run.result, kPlaylistFailedText, proxy));
          }
          YtdlpPlaylistResult result;
          for (const QString& rawLine : output.split(QLatin1Char('\n'))) {
            const QString line = rawLine.trimmed();
            if (!line.startsWith(QLatin1Char('{'))) continue;
            const auto json = parseJson(line);
            if (!json || !json->is_object()) continue;
            try {
              result.entries.push_back(YtdlpVideoInfo::fromJson(
                  *json, attempt.cookiesBrowser, attempt.cookiesFile, attempt.extractorArgs, url));
            } catch (const std::exception&) {
              // One unreadable entry does not cost the others.
            }
          }
          return result;
        });
  });
}

bool YtdlpService::isYoutubeUrl(const QString& text) {
  const QUrl url = parsedUrl(text.trimmed());
  if (!url.isValid()) return false;
  const QString host = url.host().toLower();
  if (host.isEmpty()) return false;
  const QString main = QString::fromUtf8(kYoutubeMainHost);
  return host == QLatin1String(kYoutubeShortHost) || host == main || host.endsWith(QLatin1Char('.') + main);
}

bool YtdlpService::looksLikePlaylistUrl(const QString& text) {
  const QUrl url(text.trimmed());
  if (!url.isValid() || url.scheme().isEmpty()) return false;
  if (url.path().toLower().contains(QLatin1String("/playlist"))) return true;
  const QString list = QUrlQuery(url).queryItemValue(QStringLiteral("list"), QUrl::FullyDecoded).trimmed();
  return !list.isEmpty() && !list.toUpper().startsWith(QLatin1String("RD"));
}

}  // namespace kestrin
