/*
 * Builds candidate paths for an external program and returns the first that is a file, throwing
 * when there is none. A ToolContext supplies the folders, and the find* methods pass their
 * candidates to findFirst; the ffmpeg lookup first runs uname to learn the processor. The resolve*
 * methods do the same lookups in the background.
 */
#include "download/application/release_tool_resolver.h"

#include <dlfcn.h>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>

#include "core/process/background.h"
#include "core/process/child_process.h"

namespace kestrin {
namespace {

constexpr std::chrono::milliseconds kUnameTimeout{5000};

QString directoryOfThisLibrary() {
  Dl_info info{};
  // Unlike most C calls, dladdr returns 0 on failure. Given this function's own address, it names
  // the binary that contains it.
  if (::dladdr(reinterpret_cast<void*>(&directoryOfThisLibrary), &info) != 0 && info.dli_fname) {
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalPath();
  }
  return QString();
}

QString findFirst(const QStringList& candidates, const char* missingMessage) {
  for (const QString& candidate : candidates) {
    if (candidate.trimmed().isEmpty()) continue;
    if (QFileInfo(candidate).isFile()) return candidate;
  }
  throw ReleaseToolNotFoundException(QString::fromUtf8(missingMessage));
}

}  // namespace

ToolContext ToolContext::current() {
  ToolContext context;
  context.libraryDir = directoryOfThisLibrary();
  const QString path = QProcessEnvironment::systemEnvironment().value(QStringLiteral("PATH"));
  for (const QString& dir : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    // Relative entries would make the result depend on the current folder.
    if (QDir::isAbsolutePath(dir)) context.searchPath.append(dir);
  }
  return context;
}

QStringList ReleaseToolResolver::candidatesFor(const ToolContext& context, const QStringList& names) {
  QStringList candidates;
  // An empty folder has to be skipped, since QDir reads an empty path as the current folder.
  if (!context.libraryDir.isEmpty()) {
    const QString bin = QDir(context.libraryDir).filePath(QStringLiteral("bin"));
    for (const QString& name : names) candidates.append(QDir::cleanPath(bin + QLatin1Char('/') + name));
  }
  // Names form the outer loop, so an earlier name wins over an earlier folder: names a, b with
  // folders /x, /y give /x/a, /y/a, /x/b, /y/b.
  for (const QString& name : names) {
    for (const QString& dir : context.searchPath)
      candidates.append(QDir::cleanPath(dir + QLatin1Char('/') + name));
  }
  return candidates;
}

QString ReleaseToolResolver::machineArchitecture(const ToolContext& context) {
  ChildProcessRequest request;
  request.program = context.unameProgram;
  request.arguments = {QStringLiteral("-m")};
  request.timeout = kUnameTimeout;
  const ChildProcessResult result = runChildProcess(request);
  // An empty name is a usable answer: ffmpegBuildFor turns it into the x64 build.
  if (!result.started || result.timedOut || result.exitCode != 0) return QString();
  return QString::fromUtf8(result.standardOutput).trimmed();
}

QString ReleaseToolResolver::ffmpegBuildFor(const QString& machine) {
  const QString lower = machine.toLower();
  if (lower.contains(QLatin1String("arm64")) || lower.contains(QLatin1String("aarch64"))) {
    return QStringLiteral("ffmpeg-linux-arm64");
  }
  return QStringLiteral("ffmpeg-linux-x64");
}

QString ReleaseToolResolver::findYtdlp(const ToolContext& context) {
  return findFirst(candidatesFor(context, {QStringLiteral("yt-dlp")}), kMediaToolsMissingMessage);
}

QString ReleaseToolResolver::findFfmpeg(const ToolContext& context) {
  const QString build = ffmpegBuildFor(machineArchitecture(context));
  // The plain name is preferred, then the build for this machine. On aarch64 the arm64 name occurs
  // twice, which only repeats a failed check.
  return findFirst(
      candidatesFor(context, {QStringLiteral("ffmpeg"), build, QStringLiteral("ffmpeg-linux-arm64"),
                              QStringLiteral("ffmpeg-linux-x64")}),
      kMediaToolsMissingMessage);
}

QString ReleaseToolResolver::findSevenZip(const ToolContext& context) {
  return findFirst(candidatesFor(context, {QStringLiteral("7zz")}), kArchiveToolsMissingMessage);
}

QFuture<QString> ReleaseToolResolver::resolveYtdlp() {
  // The default argument is evaluated inside the lambda, so PATH is read when the lookup runs, not
  // when it is requested.
  return runInBackground([] { return findYtdlp(); });
}

QFuture<QString> ReleaseToolResolver::resolveFfmpeg() {
  return runInBackground([] { return findFfmpeg(); });
}

QFuture<QString> ReleaseToolResolver::resolveSevenZip() {
  return runInBackground([] { return findSevenZip(); });
}

}  // namespace kestrin
