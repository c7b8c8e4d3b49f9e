#include "settings/screen/settings_screen_services.h"

#include <QProcess>
#include <QPromise>

namespace kestrin {

namespace {
QFuture<void> doneNow() {
  QPromise<void> promise;
  promise.start();
  promise.finish();
  return promise.future();
}
}  // namespace

QFuture<std::optional<QString>> ChannelDownloadFolderPicker::pickFolder(
    const std::optional<QString>& initialDirectory) {
  const channels::MethodChannel channel(_app, "pellmoor/download_files");
  channels::Value arguments = channels::Value::object();
  if (initialDirectory) arguments["initialDirectory"] = initialDirectory->toStdString();
  return channel.invokeMethod("pickFolder", std::move(arguments))
      .then([](const channels::Value& answer) -> std::optional<QString> {
        if (!answer.is_string()) return std::nullopt;
        return QString::fromStdString(answer.get<std::string>());
      });
}

QFuture<void> UnavailableUpdateChecks::checkForUpdates() {
  setState(AppUpdateState{.status = AppUpdateStatus::error});
  return doneNow();
}

QFuture<void> StoredTorrentRateLimits::setRateLimits(qint64, qint64) { return doneNow(); }

void DesktopUrlOpener::open(const QString& url) {
  QProcess::startDetached(QStringLiteral("xdg-open"), {url});
}

}  // namespace kestrin
