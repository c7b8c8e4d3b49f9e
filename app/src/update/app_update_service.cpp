/*
 * Fetches the release manifest, downloads its archive and hands the install to a detached script.
 * The manifest request yields a newer release, nothing, or an exception; the download writes to a
 * folder named after the version and yields the path only after size and digest have been checked.
 * Installing checks the digest again, finds the install root and starts the script, which works on
 * while the app quits. Results travel through shared promises held by the callbacks, and each path
 * through them has to finish its promise.
 */
#include "update/app_update_service.h"

#include "core/process/background.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QPromise>
#include <QUrl>

#include <exception>

namespace kestrin {

namespace {

// The promise must be started already. finish() is needed as well as the exception for the future
// to complete, and callers return right after, since a promise is settled once.
template <class T>
void fail(const std::shared_ptr<QPromise<T>>& promise, const QString& message) {
  promise->setException(std::make_exception_ptr(AppUpdateException(message.toStdString())));
  promise->finish();
}

QString withoutTrailingSlash(QString url) {
  url = url.trimmed();
  if (url.endsWith(QLatin1Char('/'))) url.chop(1);
  return url;
}

// The state of one archive download, shared by the body stream and the completion.
struct InstallerTransfer {
  QFile file;
  // Counts bytes written to the file, not bytes announced; the completion compares it with the
  // stated size.
  qint64 received = 0;
  std::optional<qint64> total;
  // Lets the completion report a disk error as such, whatever error the client gives for the
  // stopped transfer.
  bool writeFailed = false;
  AppUpdateService::ProgressFn onProgress;
};

}  // namespace

bool isAllowedUpdateUrl(const QString& url) {
  const QUrl parsed(url.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  if (scheme == QLatin1String("https")) return true;
  if (scheme != QLatin1String("http")) return false;
  const QString host = parsed.host();
  return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
         QHostAddress(host).isLoopback();
}

// False covers a missing or unreadable file as well as a wrong digest. The file is hashed as a
// stream, so a large archive is not loaded whole.
bool verifySha256(const QString& path, const QString& expected) {
  QFile file(path);
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return false;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return false;
  return QString::fromLatin1(hash.result().toHex()) == expected.trimmed().toLower();
}

// Takes the parent of the "bin" folder as the root: "/opt/kestrin/bin/kestrin" gives
// "/opt/kestrin". No value means that this copy cannot be updated in place.
std::optional<QString> resolveLinuxInstallRoot(const QString& executablePath) {
  const QFileInfo exe(executablePath);
  const QDir bin = exe.absoluteDir();
  if (bin.dirName() != QLatin1String("bin")) return std::nullopt;
  const QString root = QFileInfo(bin.absolutePath()).absolutePath();
  // The slash in the prefix matters: "/usr/local" is refused, while a folder such as "/usr2" is
  // not.
  if (root == QLatin1String("/usr") || root.startsWith(QLatin1String("/usr/"))) return std::nullopt;
  if (!QFileInfo(root + QLatin1Char('/') + QLatin1String(kInstallMarkerPath)).isFile()) return std::nullopt;
  const QFileInfo rootInfo(root);
  const QFileInfo parentInfo(rootInfo.absolutePath());
  // The parent counts too, because creating, renaming or removing an entry beside the root needs
  // write access there.
  if (!rootInfo.isWritable() || !parentInfo.isWritable()) return std::nullopt;
  return root;
}

BaseAppUpdateService::BaseAppUpdateService(Deps deps) : _d(std::move(deps)) {}

// Called once the service has answered, even with an unusable answer, but not when it could not be
// reached.
void BaseAppUpdateService::markStartupCheckComplete() {
  try {
    _d.preferences.setString(QString::fromLatin1(kLastStartupCheckKey),
                             _d.clock.now().toString(Qt::ISODateWithMs));
  } catch (const std::exception&) {
    // Nothing reads the mark; a preferences file that cannot be written must not fail the check.
  }
}

QFuture<std::optional<AppUpdateManifest>> BaseAppUpdateService::fetchLatestUpdate() {
  using Result = std::optional<AppUpdateManifest>;
  auto promise = std::make_shared<QPromise<Result>>();
  promise->start();
  // Without an address provider the base is empty, which the next test refuses.
  const QString base = withoutTrailingSlash(_d.baseUrl ? _d.baseUrl() : QString());
  if (!isAllowedUpdateUrl(base)) {
    fail(promise, QStringLiteral("The update service address must use https"));
    return promise->future();
  }
  if (!_d.client) {
    fail(promise, QStringLiteral("Could not reach the update service: no network client"));
    return promise->future();
  }
  HttpRequest request;
  request.url = base + QStringLiteral("/api/app-updates/") + QLatin1String(kUpdatePlatformSegment) +
                QStringLiteral("/latest");
  request.maxBodyBytes = kMaxManifestBytes;
  std::shared_ptr<HttpClient> client = _d.client();
  // Read before sending and captured by value, so the comparison in the callback does not need the
  // service object.
  const AppVersion running = _d.versionReader();
  // The service may be gone when the answer arrives; then only the mark is skipped and the promise
  // is still settled.
  QPointer<BaseAppUpdateService> self(this);
  client->send(std::move(request), [promise, client, running, self](HttpResult result) mutable {
    // Dropping the client here would destroy it from inside its own callback.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [c = std::move(client)] {}, Qt::QueuedConnection);
    if (!result.ok()) {
      // An oversized body is still an answer from the service, so the check is marked complete
      // although it fails.
      if (result.error->kind == HttpErrorKind::bodyTooLarge) {
        if (self) self->markStartupCheckComplete();
        fail(promise, QStringLiteral("The update manifest is larger than 1 MiB"));
      } else if (result.error->kind == HttpErrorKind::proxy) {
        // The proxy is what the user has to fix, so its own words go first.
        fail(promise, result.error->message);
      } else {
        fail(promise, QStringLiteral("Could not reach the update service: ") + result.error->message);
      }
      return;
    }
    if (self) self->markStartupCheckComplete();
    // Any other status, such as 404, means no update and not a failure.
    if (result.response.statusCode != 200) {
      promise->addResult(Result());
      promise->finish();
      return;
    }
    const std::optional<Json> body = parseJson(std::string_view(
        result.response.body.constData(), static_cast<std::size_t>(result.response.body.size())));
    if (!body) {
      fail(promise, QStringLiteral("The update manifest is not valid JSON"));
      return;
    }
    // Valid JSON that is no object, such as null or an array, also means no update.
    if (!body->is_object()) {
      promise->addResult(Result());
      promise->finish();
      return;
    }
    try {
      const AppUpdateManifest manifest = AppUpdateManifest::fromJson(*body);
      // With 1.0.3+29 running, a valid 1.0.3+30 is offered; 1.0.3+29, anything older and an
      // invalid manifest give an empty result.
      promise->addResult(manifest.valid && manifest.appVersion().isNewerThan(running) ? Result(manifest)
                                                                                      : Result());
      promise->finish();
    } catch (const std::exception& error) {
      // Reached when a text member has the wrong type; the parser's message, which names the
      // field, is passed on.
      fail(promise, QString::fromUtf8(error.what()));
    }
  });
  return promise->future();
}

QFuture<QString> BaseAppUpdateService::downloadInstaller(const AppUpdateManifest& manifest,
                                                         ProgressFn onProgress) {
  auto promise = std::make_shared<QPromise<QString>>();
  promise->start();
  const QString folder = _d.updateRoot + QLatin1Char('/') + manifest.version;
  const QString path = folder + QLatin1Char('/') + manifest.installerFileName();
  auto transfer = std::make_shared<InstallerTransfer>();
  transfer->onProgress = std::move(onProgress);
  transfer->file.setFileName(path);
  // Truncating discards what an earlier attempt left at the same path, so each download starts
  // from the first byte.
  if (!QDir().mkpath(folder) || !transfer->file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    fail(promise, QStringLiteral("Could not write the update to ") + path);
    return promise->future();
  }
  const qint64 stated = manifest.sizeBytes;
  if (stated >= 1) transfer->total = stated;
  if (!_d.client) {
    transfer->file.close();
    fail(promise, QString::fromLatin1(update_texts::kDownloadFailed));
    return promise->future();
  }

  HttpRequest request;
  request.url = manifest.installerUrl;
  // The body may not pass the stated size (or the cap when none is stated): the transfer stops
  // there instead of filling the disk.
  request.maxBodyBytes = stated >= 1 ? stated : _d.maxUnstatedInstallerBytes;
  // Runs for each piece of the body. Progress is reported only after the piece is in the file, so
  // the figure does not run ahead of the disk.
  request.onBody = [transfer](QByteArrayView chunk) {
    if (transfer->file.write(chunk.constData(), chunk.size()) != chunk.size()) {
      transfer->writeFailed = true;
      return false;
    }
    transfer->received += chunk.size();
    if (transfer->onProgress) transfer->onProgress({transfer->received, transfer->total});
    return true;
  };
  std::shared_ptr<HttpClient> client = _d.client();
  const QString sha256 = manifest.sha256;
  QPointer<BaseAppUpdateService> self(this);
  client->send(
      std::move(request), [promise, transfer, client, stated, sha256, path, self](HttpResult result) mutable {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [c = std::move(client)] {}, Qt::QueuedConnection);
        // Closed before anything else because closing flushes buffered bytes, and the digest check
        // opens the file again by its path.
        transfer->file.close();
        // Tested before the client's result, since a failed write also stops the transfer and
        // would otherwise be reported as a network error.
        if (transfer->writeFailed) {
          fail(promise, QStringLiteral("Could not write the update to ") + path);
          return;
        }
        if (!result.ok()) {
          if (result.error->kind == HttpErrorKind::bodyTooLarge) {
            fail(promise, QStringLiteral("The update installer is larger than its stated size"));
          } else {
            fail(promise, QString::fromLatin1(update_texts::kDownloadFailed) + QStringLiteral(": ") +
                              result.error->message);
          }
          return;
        }
        if (result.response.statusCode != 200) {
          fail(promise, QString::fromLatin1(update_texts::kDownloadFailed));
          return;
        }
        // The received count must match exactly: with 1000 stated, 990 bytes fail. A
        // Content-Length that is missing or unreadable is ignored, but one that differs fails too.
        if (stated >= 1) {
          bool ok = false;
          const qint64 length =
              result.response.header("Content-Length").value_or(QByteArray()).trimmed().toLongLong(&ok);
          if ((ok && length != stated) || transfer->received != stated) {
            fail(promise, QStringLiteral("The update installer's size does not match its stated size"));
            return;
          }
        }
        // The continuation below needs the service as its context object, so without it the
        // download ends as failed.
        if (!self) {
          fail(promise, QString::fromLatin1(update_texts::kDownloadFailed));
          return;
        }
        // Hashed in the background because a large archive would hold up the event loop; the
        // answer is handled back on the service's thread.
        runInBackground([path, sha256] {
          return verifySha256(path, sha256);
        }).then(self.data(), [promise, transfer, path](bool matches) {
          if (!matches) {
            fail(promise, QString::fromLatin1(update_texts::kChecksumMismatch));
            return;
          }
          // When no size was stated, the received count becomes the total, so 700 bytes end as 700
          // of 700. This goes out before the result because the controller sets the downloading
          // status on each progress call, which must not follow the downloaded one.
          if (transfer->onProgress)
            transfer->onProgress({transfer->received, transfer->total.value_or(transfer->received)});
          promise->addResult(path);
          promise->finish();
        });
      });
  return promise->future();
}

LinuxUpdateService::LinuxUpdateService(Deps deps, Install install)
    : BaseAppUpdateService(std::move(deps)), _install(std::move(install)) {}

// Completes when the script has been started, not when the new version is in place; the caller
// then has to end the app.
QFuture<void> LinuxUpdateService::installAndRelaunch(const QString& archive, const QString& sha256) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  // Copied so that the background work does not touch this object.
  const Install install = _install;
  const QString updates = updateRoot();
  runInBackground([archive, sha256, install, updates]() -> QString {
    // The archive may have changed on disk since it was checked after the download.
    if (!verifySha256(archive, sha256)) throw AppUpdateException(update_texts::kChecksumMismatch);
    const std::optional<QString> root = resolveLinuxInstallRoot(install.executablePath);
    if (!root) throw AppUpdateException(update_texts::kNoInstallRoot);
    // A script path given in the install settings takes precedence over the one in the install
    // tree.
    const QString source = install.scriptPath.isEmpty()
                               ? *root + QLatin1Char('/') + QLatin1String(kApplyScriptPath)
                               : install.scriptPath;
    // The script runs from a copy outside the tree it replaces.
    const QString script = updates + QStringLiteral("/apply-update.sh");
    QDir().mkpath(updates);
    // QFile::copy does not overwrite, so a copy left by an earlier update would make this one
    // fail.
    QFile::remove(script);
    if (!QFile::copy(source, script)) throw AppUpdateException("Could not write the update script");
    // The script's positional arguments, in order: install root, archive, process id. The archive
    // path is made absolute so that it does not depend on the script's working folder.
    const QStringList arguments{script, *root, QFileInfo(archive).absoluteFilePath(),
                                QString::number(install.pid)};
    // Detached, so the script outlives the app. Passing it to bash means that the copy needs no
    // execute permission. Success tells only that the process started.
    if (!QProcess::startDetached(QStringLiteral("/bin/bash"), arguments))
      throw AppUpdateException("Could not start the update script");
    return script;
  }).then(this, [promise](const QString&) {
      promise->finish();
    }).onFailed(this, [promise](const std::exception& error) {
    // Rewrapped so that callers see one exception type whatever failed above; the text is kept.
    promise->setException(std::make_exception_ptr(AppUpdateException(error.what())));
    promise->finish();
  });
  return promise->future();
}

}  // namespace kestrin

namespace kestrin {

// Stands in where there is nothing to update from: the check finds no release, and the other two
// operations fail at once with the usual messages.
QFuture<std::optional<AppUpdateManifest>> NoAppUpdateService::fetchLatestUpdate() {
  return QtFuture::makeReadyFuture(std::optional<AppUpdateManifest>());
}

QFuture<QString> NoAppUpdateService::downloadInstaller(const AppUpdateManifest&, ProgressFn) {
  return QtFuture::makeExceptionalFuture<QString>(
      std::make_exception_ptr(AppUpdateException(update_texts::kDownloadFailed)));
}

QFuture<void> NoAppUpdateService::installAndRelaunch(const QString&, const QString&) {
  return QtFuture::makeExceptionalFuture(
      std::make_exception_ptr(AppUpdateException(update_texts::kNoInstallRoot)));
}

}  // namespace kestrin
