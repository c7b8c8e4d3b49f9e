#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>

namespace kestrin {

struct ArchiveExtractResult {
  bool success = false;
  QString message;  // empty on success, the reason on failure
};

struct ArchiveToolRun {
  int exitCode = -1;
  QString standardOutput;
  QString errorOutput;
};

inline const char* const kEncryptedArchiveMessage =
    "This archive is protected by a password. Kestrin cannot extract encrypted archives.";
inline const char* const kUnsafeArchiveEntryMessage = "The archive holds an entry outside its folder: ";

// True for names that 7-Zip extraction is offered for (.zip, .rar, .7z).
bool isExtractableArchive(const QString& fileName);

// Extracts archives with 7-Zip. Before extracting it lists the archive, so an encrypted archive
// fails at once (nothing would answer a password prompt) and an entry whose path or link target
// leads out of the destination refuses the whole archive.
class ArchiveExtractor {
 public:
  using ToolLookup = std::function<QString()>;  // throws when the tool is missing
  using ProcessRunner = std::function<ArchiveToolRun(const QString& program, const QStringList& arguments)>;

  ArchiveExtractor();
  ArchiveExtractor(ToolLookup toolLookup, ProcessRunner runner);

  // Never fails: every problem becomes a result with success false.
  QFuture<ArchiveExtractResult> extract(const QString& archivePath, const QString& destinationDir) const;
  ArchiveExtractResult extractBlocking(const QString& archivePath, const QString& destinationDir) const;

  static ArchiveToolRun defaultRun(const QString& program, const QStringList& arguments);

 private:
  ToolLookup _toolLookup;
  ProcessRunner _runner;
};

}  // namespace kestrin
