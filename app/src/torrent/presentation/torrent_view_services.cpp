/*
 * Connects the torrent views to the desktop and supplies a debrid route that takes nothing.
 * Clipboard, folder and disk-space calls pass straight on, while the file picker turns dialog
 * signals into one future. Notices go to the context's own callbacks when those are set and to the
 * shared notice card otherwise.
 */
#include "torrent/presentation/torrent_view_services.h"

#include "download/data/disk_space.h"
#include "kit/views/notice_overlay.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPromise>
#include <QUrl>

#include <stdexcept>

namespace kestrin::torrent {

// Already finished with false, so a caller waiting on the route learns at once that the magnet was
// declined.
QFuture<bool> NoDebridRoute::maybeAddMagnetViaDebrid(const QString&) {
  return QtFuture::makeReadyFuture(false);
}

QString SystemTorrentDesktop::clipboardText() {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  return clipboard ? clipboard->text() : QString();
}

void SystemTorrentDesktop::setClipboardText(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

void SystemTorrentDesktop::openFolder(const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QFuture<std::optional<qint64>> SystemTorrentDesktop::freeSpace(const QString& folder) {
  return freeDiskSpaceBytes(folder);
}

// The two signal handlers share the promise and keep it alive after this method returns. If the
// dialog is destroyed before either runs, the last reference goes with it and QPromise cancels the
// future.
QFuture<std::optional<PickedTorrentFile>> SystemTorrentDesktop::pickTorrentFile(QWidget* parent) {
  auto promise = std::make_shared<QPromise<std::optional<PickedTorrentFile>>>();
  promise->start();
  auto* dialog = new QFileDialog(parent, QString(), QString(), QStringLiteral("Torrent (*.torrent)"));
  dialog->setFileMode(QFileDialog::ExistingFile);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // The answer arrives through signals; the dialog runs no loop of its own.
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [promise](const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      // A failed read travels as an exception, which keeps it apart from the empty optional of a
      // cancelled dialog.
      promise->setException(std::make_exception_ptr(std::runtime_error(
          QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()).toStdString())));
    } else {
      promise->addResult(PickedTorrentFile{QFileInfo(path).fileName(), file.readAll()});
    }
    promise->finish();
  });
  QObject::connect(dialog, &QFileDialog::rejected, dialog, [promise] {
    // The promise is answered once, so a rejection after a chosen file is ignored.
    if (promise->future().isFinished()) return;
    promise->addResult(std::optional<PickedTorrentFile>());
    promise->finish();
  });
  dialog->open();
  return promise->future();
}

void TorrentViewContext::showNotice(QWidget* context, const QString& text, KestrinNoticeType type) const {
  if (notify)
    notify(context, text, type);
  else
    showKestrinNotice(context, text, type);
}

// The fallback card uses the info type, as short messages carry no type of their own.
void TorrentViewContext::showMessage(QWidget* context, const QString& text) const {
  if (message)
    message(context, text);
  else
    showKestrinNotice(context, text, KestrinNoticeType::info);
}

}  // namespace kestrin::torrent
