#include "download/application/reveal_in_folder.h"

#include "core/process/background.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <utility>

namespace kestrin {
namespace {

constexpr auto kFileManagerService = "org.freedesktop.FileManager1";
constexpr auto kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr auto kFileManagerInterface = "org.freedesktop.FileManager1";
constexpr auto kOpenProgram = "xdg-open";

// Absolute and without "." or ".." parts; a trailing slash names the folder itself.
QString absoluteCleanPath(const QString& path) {
  return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

ChildProcessResult notStarted(const QString& why) {
  ChildProcessResult result;
  result.errorText = why;
  return result;
}

// What a run that did its work and said nothing looks like.
ChildProcessResult shownByFileManager() {
  ChildProcessResult result;
  result.started = true;
  result.exitCode = 0;
  return result;
}

ChildProcessResult reveal(const QString& path, const RevealInFolderServices& services) {
  if (path.isEmpty()) return notStarted(QStringLiteral("No file to show"));
  const QString file = absoluteCleanPath(path);
  // A file manager asked to select a file that is gone may accept and show nothing; opening the
  // folder instead reports a missing folder through the exit code.
  if (QFileInfo::exists(file) && services.showItems &&
      services.showItems(QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded))) {
    return shownByFileManager();
  }
  const DesktopRevealCommand command = buildOpenContainingFolderCommand(path);
  const QString program = services.findExecutable ? services.findExecutable(command.executable) : QString();
  if (program.isEmpty()) return notStarted(command.executable + QStringLiteral(" was not found on PATH"));
  return services.runProcess(ChildProcessRequest{.program = program, .arguments = command.arguments});
}

}  // namespace

RevealInFolderServices RevealInFolderServices::desktop() {
  return RevealInFolderServices{
      .showItems = [](const QString& fileUri) { return showItemsInFileManager(fileUri); },
      .findExecutable = [](const QString& program) { return QStandardPaths::findExecutable(program); },
      .runProcess = [](const ChildProcessRequest& request) { return runChildProcess(request); },
  };
}

DesktopRevealCommand buildOpenContainingFolderCommand(const QString& path) {
  const QString file = absoluteCleanPath(path);
  // Of "/" itself there is no parent to show but itself.
  const QString folder = file == QLatin1String("/") ? file : QFileInfo(file).absolutePath();
  return DesktopRevealCommand{.executable = QString::fromLatin1(kOpenProgram), .arguments = {folder}};
}

bool isOpenContainingFolderResultSuccessful(const ChildProcessResult& result) {
  return result.started && !result.crashed && !result.timedOut && result.exitCode == 0;
}

bool showItemsInFileManager(const QString& fileUri, std::chrono::milliseconds timeout) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(
      QString::fromLatin1(kFileManagerService), QString::fromLatin1(kFileManagerPath),
      QString::fromLatin1(kFileManagerInterface), QStringLiteral("ShowItems"));
  call << QStringList{fileUri} << QString();
  const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
  return reply.type() == QDBusMessage::ReplyMessage;
}

QFuture<ChildProcessResult> openContainingFolder(const QString& path) {
  return openContainingFolder(path, RevealInFolderServices::desktop());
}

QFuture<ChildProcessResult> openContainingFolder(const QString& path, RevealInFolderServices services) {
  return runInBackground([path, services = std::move(services)] {
    try {
      return reveal(path, services);
    } catch (const std::exception& e) {
      // The caller is promised an outcome, never an exception.
      return notStarted(QString::fromUtf8(e.what()));
    }
  });
}

}  // namespace kestrin
