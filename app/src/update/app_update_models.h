#pragma once

// The records of the self-update: the running and offered versions, the release manifest the
// maker's web service publishes, and the observable state of the update controller.
#include "core/json.h"

#include <QString>

#include <optional>
#include <stdexcept>

namespace kestrin {

struct AppVersion {
  qint64 major = 0;
  qint64 minor = 0;
  qint64 patch = 0;
  qint64 build = 0;

  // "1.0.3" with build 29: pieces split at "." and trimmed; a piece that is no integer counts as 0,
  // missing pieces count as 0 and pieces after the third are ignored.
  static AppVersion parse(const QString& dotted, qint64 build);
  // major.minor.patch+build, e.g. "1.0.3+29".
  QString text() const;
  // Compared position by position (major, minor, patch, build); equal is not newer.
  bool isNewerThan(const AppVersion& other) const;

  friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

// The version of this build.
inline constexpr const char* kRunningVersion = "1.0.3";
inline constexpr qint64 kRunningBuild = 29;
AppVersion defaultVersionReader();

// A text member held a JSON value other than a string or null.
class AppUpdateManifestTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct AppUpdateManifest {
  bool valid = false;
  QString version;
  qint64 buildNumber = 0;
  QString installerUrl;
  QString sha256;
  qint64 sizeBytes = 0;
  QString releaseNotes;
  bool mandatory = false;

  // Throws AppUpdateManifestTypeError when a text member is neither a string nor null. An invalid
  // manifest keeps its notes and mandatory flag and nothing else.
  static AppUpdateManifest fromJson(const Json& object);
  AppVersion appVersion() const { return AppVersion::parse(version, buildNumber); }
  // "Kestrin-<version>-linux-x86_64.tar.gz": a gzip tar of the install tree.
  QString installerFileName() const;

  friend bool operator==(const AppUpdateManifest&, const AppUpdateManifest&) = default;
};

struct AppUpdateDownloadProgress {
  qint64 receivedBytes = 0;
  std::optional<qint64> totalBytes;  // none while unknown
  friend bool operator==(const AppUpdateDownloadProgress&, const AppUpdateDownloadProgress&) = default;
};

enum class AppUpdateStatus {
  idle,
  checking,
  upToDate,
  available,
  downloading,
  downloaded,
  installing,
  error
};

struct AppUpdateState {
  AppUpdateStatus status = AppUpdateStatus::idle;
  std::optional<AppUpdateManifest> manifest;
  std::optional<QString> errorMessage;
  qint64 receivedBytes = 0;
  std::optional<qint64> totalBytes;
  std::optional<QString> downloadedInstaller;  // the verified archive

  // A value not given is kept; the clear flags win over values given with them.
  struct Changes {
    std::optional<AppUpdateManifest> manifest;
    std::optional<QString> errorMessage;
    std::optional<qint64> receivedBytes;
    std::optional<qint64> totalBytes;
    std::optional<QString> downloadedInstaller;
    bool clearManifest = false;
    bool clearError = false;
    bool clearProgress = false;  // received 0, total none
    bool clearDownloadedInstaller = false;
  };
  AppUpdateState copyWith(AppUpdateStatus next, const Changes& changes) const;
  AppUpdateState copyWith(AppUpdateStatus next) const;

  // 0 without a positive total, else received / total within 0..1.
  double downloadProgress() const;
  bool hasOptionalUpdate() const;
  bool isLockRequired() const;

  friend bool operator==(const AppUpdateState&, const AppUpdateState&) = default;
};

// A failure of the update path; what() is the text the user sees.
class AppUpdateException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace update_texts {
inline constexpr const char* kDownloadFailed = "Could not download update installer";
inline constexpr const char* kChecksumMismatch = "Update checksum did not match";
inline constexpr const char* kNoInstallRoot =
    "Cannot locate a Kestrin install folder this user can update (running from a build folder or a "
    "system-wide install?).";
}  // namespace update_texts

}  // namespace kestrin
