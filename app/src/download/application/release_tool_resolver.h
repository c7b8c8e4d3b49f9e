#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace kestrin {

inline const char* const kMediaToolsMissingMessage =
    "Kestrin media tools are missing. Please reinstall Kestrin or download the latest installer.";
inline const char* const kArchiveToolsMissingMessage =
    "Kestrin archive tools are missing. Please reinstall Kestrin or download the latest installer.";

class ReleaseToolNotFoundException : public std::runtime_error {
 public:
  explicit ReleaseToolNotFoundException(const QString& message)
      : std::runtime_error(message.toStdString()), _message(message) {}
  QString message() const { return _message; }

 private:
  QString _message;
};

// Where the shipped tools are looked for: the "bin" folder beside the app library (an installed
// layout may ship its own builds), then the folders of the executable search path.
struct ToolContext {
  QString libraryDir;
  QStringList searchPath;
  QString unameProgram = QStringLiteral("/usr/bin/uname");

  static ToolContext current();
};

// Finds the external programs the app drives. Each lookup runs afresh (tools may be installed
// or removed while the app runs). The blocking find* forms are for worker threads.
class ReleaseToolResolver {
 public:
  static QFuture<QString> resolveYtdlp();
  static QFuture<QString> resolveFfmpeg();
  static QFuture<QString> resolveSevenZip();

  // Throw ReleaseToolNotFoundException with the missing-tool message.
  static QString findYtdlp(const ToolContext& context = ToolContext::current());
  static QString findFfmpeg(const ToolContext& context = ToolContext::current());
  static QString findSevenZip(const ToolContext& context = ToolContext::current());

  // The machine name as uname -m prints it, empty when it cannot be learnt.
  static QString machineArchitecture(const ToolContext& context = ToolContext::current());
  // The per-processor ffmpeg build name for a machine name.
  static QString ffmpegBuildFor(const QString& machine);

  // The candidate paths, in lookup order, of a tool.
  static QStringList candidatesFor(const ToolContext& context, const QStringList& names);
};

}  // namespace kestrin
