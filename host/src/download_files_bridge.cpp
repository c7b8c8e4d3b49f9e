/*
 * Answers the app's calls about download folders. For "pickFolder" the handler reads an optional
 * starting folder, asks the panel for a choice and keeps the reply open until the dialog finishes.
 * For "defaultDownloadsDirectory" it replies at once with the desktop's setting, or with a path
 * built from the account database. A call that yields no folder still succeeds, with an empty
 * value, so the app must treat that as "none" and not as an error.
 */
#include "download_files_bridge.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace kestrin::host {

void DialogFolderPanel::chooseFolder(QWidget* parent, const QString& initialDirectory, Done done) {
  auto* dialog = new QFileDialog(parent);
  dialog->setObjectName(QLatin1String(kDialogObjectName));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
  if (!initialDirectory.isEmpty()) dialog->setDirectory(initialDirectory);
  // The signal fires on confirm and on cancel alike, so both end in done. Anything but an
  // accepted, non-empty choice counts as a cancel.
  QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
    const QStringList chosen = dialog->selectedFiles();
    if (result == QDialog::Accepted && !chosen.isEmpty() && !chosen.front().isEmpty()) {
      done(chosen.front());
    } else {
      done(std::nullopt);
    }
  });
  // Window-modal and answered from its signal: the event loop and every other channel keep
  // running while the user chooses.
  dialog->open();
}

DownloadFilesBridge::DownloadFilesBridge(channels::Endpoint& host, std::function<QWidget*()> window,
                                         std::shared_ptr<FolderPanel> panel)
    : _channel(host, kChannelName) {
  _channel.setMethodCallHandler([window = std::move(window), panel = std::move(panel)](
                                    const channels::MethodCall& call, channels::MethodReply reply) {
    if (call.method == "pickFolder") {
      QString initialDirectory;
      // Missing arguments, a missing key or a value that is not a string leave the folder empty,
      // and the panel then starts in its own default.
      if (call.arguments.is_object()) {
        const auto entry = call.arguments.find("initialDirectory");
        if (entry != call.arguments.end() && entry->is_string()) {
          initialDirectory = QString::fromStdString(entry->get<std::string>());
        }
      }
      // Done is a std::function, which needs a copyable callable. Holding the reply through a
      // shared pointer keeps the lambda copyable and the reply alive until the user has answered.
      auto shared = std::make_shared<channels::MethodReply>(std::move(reply));
      panel->chooseFolder(window ? window() : nullptr, initialDirectory,
                          [shared](const std::optional<QString>& folder) {
                            if (folder) {
                              shared->success(folder->toStdString());
                            } else {
                              shared->success();
                            }
                          });
    } else if (call.method == "defaultDownloadsDirectory") {
      const auto folder = userDownloadsDirectory();
      reply.success(folder ? channels::Value(folder->toStdString()) : channels::Value());
    } else {
      reply.notImplemented();
    }
  });
}

std::optional<QString> DownloadFilesBridge::userDownloadsDirectory() {
  // One folder for every path of the program: the add dialog, the video page, torrents and the
  // incoming links all take this one.
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!desktop.isEmpty()) return desktop;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size; the buffer then starts at 16384 bytes.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the record did not fit, so the buffer doubles, say from 1024 to 2048 bytes, and
  // the lookup runs again. The strings of the entry lie in this buffer, which must live until
  // pw_dir has been read.
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  const QString home = QFile::decodeName(found->pw_dir);
  if (home.isEmpty()) return std::nullopt;
  return QDir(home).filePath(QStringLiteral("Downloads"));
}

}  // namespace kestrin::host
