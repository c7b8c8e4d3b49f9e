/*
 * Unpacks an archive by running 7-Zip twice, first to list it and then to extract it. The listing
 * is parsed into a verdict, and encryption or an entry judged to lead outside the destination ends
 * the job before the second run. The tool lookup and the process runner are held as functions, so
 * both can be replaced through the constructor. Exceptions thrown by either become a failed result
 * with their text as the message.
 */
#include "download/data/archive_extractor.h"

#include <QDir>
#include <exception>

#include "core/process/background.h"
#include "core/process/child_process.h"
#include "download/application/release_tool_resolver.h"

namespace kestrin {
namespace {

// Given to the listing so 7-Zip never asks; an encrypted archive then shows as such.
const QString kNoPasswordSwitch = QStringLiteral("-pkestrin-no-password");

// Judges the text of the path without resolving it. A leading slash or a part equal to ".." is
// enough, with backslashes counted as separators, so "a/../b" is refused although it would end up
// inside, while "a..b" passes.
bool leavesFolder(const QString& path) {
  QString normalized = path;
  normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (normalized.startsWith(QLatin1Char('/'))) return true;
  for (const QString& part : normalized.split(QLatin1Char('/'))) {
    if (part == QLatin1String("..")) return true;
  }
  return false;
}

struct ListingVerdict {
  bool encrypted = false;
  QString unsafeEntry;  // empty when every entry stays inside
};

// Reads the technical listing (-slt): one "Key = value" block per entry after the "----------"
// separator.
ListingVerdict judgeListing(const ArchiveToolRun& run) {
  ListingVerdict verdict;
  const QString lowerError = run.errorOutput.toLower();
  // Settled before the entries are read, because an archive with encrypted headers gives no entry
  // list to judge.
  if (lowerError.contains(QLatin1String("wrong password")) ||
      lowerError.contains(QLatin1String("cannot open encrypted archive"))) {
    verdict.encrypted = true;
    return verdict;
  }
  bool inEntries = false;
  QString currentPath;
  for (const QString& raw : run.standardOutput.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    // The lines above the separator describe the archive itself, including a Path line with its
    // own location. Read as an entry, an absolute location there would refuse the archive.
    if (line.startsWith(QLatin1String("----------"))) {
      inEntries = true;
      continue;
    }
    if (!inEntries) continue;
    // The first " = " splits the line, so "Path = a = b" gives the value "a = b". Trimming has cut
    // the last space of a line with an empty value, which is why a line ending in " =" is handled
    // separately and yields its key with no value.
    const int eq = line.indexOf(QLatin1String(" = "));
    const QString key = eq >= 0                              ? line.left(eq)
                        : line.endsWith(QLatin1String(" =")) ? line.chopped(2)
                                                             : QString();
    const QString value = eq >= 0 ? line.mid(eq + 3) : QString();
    if (key == QLatin1String("Path")) {
      currentPath = value;
      if (leavesFolder(value) && verdict.unsafeEntry.isEmpty()) verdict.unsafeEntry = value;
    } else if (key == QLatin1String("Encrypted") && value == QLatin1String("+")) {
      verdict.encrypted = true;
    } else if ((key == QLatin1String("Symbolic Link") || key == QLatin1String("Hard Link") ||
                key == QLatin1String("Link")) &&
               !value.isEmpty()) {
      // The link target is judged by itself, not from the folder of the link, so "../x" is refused
      // even for a link deep in the tree.
      if (leavesFolder(value) && verdict.unsafeEntry.isEmpty()) {
        verdict.unsafeEntry = currentPath + QStringLiteral(" -> ") + value;
      }
    }
  }
  return verdict;
}

QString messageOf(const std::exception& error) {
  if (const auto* missing = dynamic_cast<const ReleaseToolNotFoundException*>(&error))
    return missing->message();
  return QString::fromUtf8(error.what());
}

}  // namespace

bool isExtractableArchive(const QString& fileName) {
  const QString lower = fileName.toLower();
  return lower.endsWith(QLatin1String(".zip")) || lower.endsWith(QLatin1String(".rar")) ||
         lower.endsWith(QLatin1String(".7z"));
}

ArchiveExtractor::ArchiveExtractor()
    : ArchiveExtractor([] { return ReleaseToolResolver::findSevenZip(); }, &ArchiveExtractor::defaultRun) {}

ArchiveExtractor::ArchiveExtractor(ToolLookup toolLookup, ProcessRunner runner)
    : _toolLookup(std::move(toolLookup)), _runner(std::move(runner)) {}

ArchiveToolRun ArchiveExtractor::defaultRun(const QString& program, const QStringList& arguments) {
  ChildProcessRequest request;
  request.program = program;
  request.arguments = arguments;
  const ChildProcessResult result = runChildProcess(request);
  // A process that did not start is an exception, which extractBlocking turns into a failed
  // result. A nonzero exit code is passed on as data for the caller to judge.
  if (!result.started) throw std::runtime_error(result.errorText.toStdString());
  ArchiveToolRun run;
  run.exitCode = result.exitCode;
  run.standardOutput = QString::fromLocal8Bit(result.standardOutput);
  run.errorOutput = QString::fromLocal8Bit(result.standardError);
  return run;
}

ArchiveExtractResult ArchiveExtractor::extractBlocking(const QString& archivePath,
                                                       const QString& destinationDir) const {
  try {
    const QString tool = _toolLookup();
    if (!QDir().mkpath(destinationDir)) {
      return {false, QStringLiteral("Cannot create folder ") + destinationDir};
    }
    // The "--" ends the switches, so an archive name beginning with "-" is still taken as a name.
    const ArchiveToolRun listing = _runner(tool, {QStringLiteral("l"), QStringLiteral("-slt"),
                                                  kNoPasswordSwitch, QStringLiteral("--"), archivePath});
    const ListingVerdict verdict = judgeListing(listing);
    if (verdict.encrypted) return {false, QString::fromUtf8(kEncryptedArchiveMessage)};
    if (!verdict.unsafeEntry.isEmpty()) {
      return {false, QString::fromUtf8(kUnsafeArchiveEntryMessage) + verdict.unsafeEntry};
    }
    // 7-Zip wants the folder attached to -o without a space. With -y it assumes yes for its
    // questions, since there is nobody to answer them.
    const ArchiveToolRun run = _runner(tool, {QStringLiteral("x"), QStringLiteral("-o") + destinationDir,
                                              QStringLiteral("-y"), QStringLiteral("--"), archivePath});
    if (run.exitCode == 0) return {true, QString()};
    const QString error = run.errorOutput.trimmed();
    if (!error.isEmpty()) return {false, error};
    return {false, QStringLiteral("Extraction failed (code %1)").arg(run.exitCode)};
  } catch (const std::exception& error) {
    return {false, messageOf(error)};
  } catch (...) {
    return {false, QStringLiteral("Extraction failed")};
  }
}

QFuture<ArchiveExtractResult> ArchiveExtractor::extract(const QString& archivePath,
                                                        const QString& destinationDir) const {
  // The task works on its own copy, so this extractor may be destroyed before the task runs.
  ArchiveExtractor copy = *this;
  return runInBackground(
      [copy, archivePath, destinationDir] { return copy.extractBlocking(archivePath, destinationDir); });
}

}  // namespace kestrin
