#pragma once

#include "core/clock.h"
#include "core/http_client.h"
#include "core/preferences_store.h"
#include "update/app_update_models.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

// The manifest is a small JSON object; anything larger is refused rather than read.
inline constexpr qint64 kMaxManifestBytes = 1 << 20;
// Without a stated size an archive larger than this is refused mid-transfer.
inline constexpr qint64 kMaxUnstatedInstallerBytes = qint64(2) << 30;
inline constexpr const char* kLastStartupCheckKey = "app_update_last_startup_check";
inline constexpr const char* kUpdatePlatformSegment = "linux";

// What the update controller asks of the outside world.
class AppUpdateService {
 public:
  using ProgressFn = std::function<void(const AppUpdateDownloadProgress&)>;
  virtual ~AppUpdateService() = default;
  // The manifest of a newer release, or none. Fails on a network failure, a body that is not
  // JSON or a manifest member of the wrong kind.
  virtual QFuture<std::optional<AppUpdateManifest>> fetchLatestUpdate() = 0;
  // The verified archive's path; fails with AppUpdateException.
  virtual QFuture<QString> downloadInstaller(const AppUpdateManifest& manifest, ProgressFn onProgress) = 0;
  // Checks the archive against the digest once more, then starts the replacement of the running
  // install; completes once the replacement is under way (it waits for this process to end).
  virtual QFuture<void> installAndRelaunch(const QString& archive, const QString& sha256) = 0;
};

// The update service's web requests leave through https only; plain http only to a loopback host.
bool isAllowedUpdateUrl(const QString& url);

// Streams the file through SHA-256; false when it is missing or differs (case-insensitive).
bool verifySha256(const QString& file, const QString& expected);

// The install root of an executable at <root>/bin/<name>: a folder holding the install marker,
// not under /usr and writable by this user together with the folder it lies in (the new tree is
// staged and swapped in beside it). None otherwise.
inline constexpr const char* kInstallMarkerPath = "share/kestrin/install-root.marker";
inline constexpr const char* kApplyScriptPath = "share/kestrin/apply-update.sh";
std::optional<QString> resolveLinuxInstallRoot(const QString& executablePath);

// Fetch and download, shared by every platform.
class BaseAppUpdateService : public QObject, public AppUpdateService {
 public:
  struct Deps {
    // Scheme and host of the maker's web service, read at each request; one trailing "/" is
    // dropped.
    std::function<QString()> baseUrl;
    // A client for one request, through the user's proxy while one is enabled.
    std::function<std::shared_ptr<HttpClient>()> client;
    PreferencesStore& preferences;
    Clock& clock;
    // The folder "updates" under the application-support folder.
    QString updateRoot;
    std::function<AppVersion()> versionReader = defaultVersionReader;
    qint64 maxUnstatedInstallerBytes = kMaxUnstatedInstallerBytes;
  };
  explicit BaseAppUpdateService(Deps deps);

  QFuture<std::optional<AppUpdateManifest>> fetchLatestUpdate() override;
  QFuture<QString> downloadInstaller(const AppUpdateManifest& manifest, ProgressFn onProgress) override;
  void markStartupCheckComplete();
  const QString& updateRoot() const { return _d.updateRoot; }

 private:
  Deps _d;
};

// Replaces the install tree the running executable belongs to, by the constant apply script run
// with its paths as arguments.
class LinuxUpdateService final : public BaseAppUpdateService {
 public:
  struct Install {
    QString executablePath;
    // The script to run; empty: the one installed in the install root.
    QString scriptPath;
    qint64 pid = 0;
  };
  LinuxUpdateService(Deps deps, Install install);

  QFuture<void> installAndRelaunch(const QString& archive, const QString& sha256) override;

 private:
  Install _install;
};

}  // namespace kestrin

namespace kestrin {

// For a platform that may not reach the maker's service (the test platforms): there is never a
// newer release, and nothing is downloaded or installed.
class NoAppUpdateService final : public AppUpdateService {
 public:
  QFuture<std::optional<AppUpdateManifest>> fetchLatestUpdate() override;
  QFuture<QString> downloadInstaller(const AppUpdateManifest& manifest, ProgressFn onProgress) override;
  QFuture<void> installAndRelaunch(const QString& archive, const QString& sha256) override;
};

}  // namespace kestrin
