/*
 * Finds the free space of a volume by running df and picking one number out of its table. A
 * missing program, a timeout, a failed run or an unexpected layout all end in an empty optional.
 */
#include "download/data/disk_space.h"

#include <QRegularExpression>
#include <QStandardPaths>

#include "core/process/background.h"
#include "core/process/child_process.h"

namespace kestrin {
namespace {

constexpr std::chrono::milliseconds kDfTimeout{10000};

}  // namespace

std::optional<qint64> parseDfAvailableBytes(const QString& output) {
  QStringList lines;
  for (const QString& line : output.split(QLatin1Char('\n'))) {
    if (!line.trimmed().isEmpty()) lines.append(line);
  }
  // A usable table has at least the heading and one row.
  if (lines.size() < 2) return std::nullopt;
  static const QRegularExpression whitespace(QStringLiteral("\\s+"));
  static const QRegularExpression capacity(QStringLiteral("^\\d+%$"));
  const QStringList tokens = lines.last().trimmed().split(whitespace, Qt::SkipEmptyParts);
  // The capacity column serves as the anchor, because spaces in a device name shift the column
  // positions. In "my disk 1000 400 600 40% /mnt" the token before 40% is 600, which gives 614400
  // bytes.
  for (int i = 0; i < tokens.size(); ++i) {
    if (!capacity.match(tokens.at(i)).hasMatch()) continue;
    if (i == 0) return std::nullopt;
    bool ok = false;
    const qint64 blocks = tokens.at(i - 1).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return blocks * 1024;
  }
  return std::nullopt;
}

std::optional<qint64> freeDiskSpaceBytesBlocking(const QString& path) {
  ChildProcessRequest request;
  request.program = QStandardPaths::findExecutable(QStringLiteral("df"));
  if (request.program.isEmpty()) return std::nullopt;
  // "--" keeps a path that begins with "-" from being read as an option.
  request.arguments = {QStringLiteral("-Pk"), QStringLiteral("--"), path};
  // Bounds the wait, since df can hang on a network mount that does not answer.
  request.timeout = kDfTimeout;
  const ChildProcessResult result = runChildProcess(request);
  if (!result.started || result.timedOut || result.exitCode != 0) return std::nullopt;
  return parseDfAvailableBytes(QString::fromLocal8Bit(result.standardOutput));
}

QFuture<std::optional<qint64>> freeDiskSpaceBytes(const QString& path) {
  return runInBackground([path] { return freeDiskSpaceBytesBlocking(path); });
}

}  // namespace kestrin
