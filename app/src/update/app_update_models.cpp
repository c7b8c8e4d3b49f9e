/*
 * Turns the published JSON into a manifest record, orders versions and derives each new controller
 * state from the last. Parsing is strict about text members, which throw on a wrong type, and
 * lenient about numbers and flags, which fall back to 0 and false. A manifest that parses but
 * breaks a rule comes back with valid unset, so callers must test that flag before using it.
 */
#include "update/app_update_models.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrin {

namespace {

// The text of a member: absent or null is empty; any other kind fails the whole parse.
QString textMember(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string())
    throw AppUpdateManifestTypeError(std::string("Update manifest field ") + key + " is not text");
  return QString::fromStdString(it->get<std::string>()).trimmed();
}

// Null counts as absent, so an installerUrl of null still falls back to zipUrl.
bool presentAndNotNull(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && !it->is_null();
}

// A non-negative integer from any JSON value: numbers truncated towards zero, strings read as
// integers, everything else 0.
qint64 intValue(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return 0;
  qint64 value = 0;
  // Tested first because is_number_integer() is also true for unsigned values; one above the
  // qint64 range is held at its maximum.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    value = u > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())
                ? std::numeric_limits<qint64>::max()
                : static_cast<qint64>(u);
  } else if (it->is_number_integer()) {
    value = it->get<std::int64_t>();
  } else if (it->is_number_float()) {
    const double d = std::trunc(it->get<double>());
    // Clamped because casting a double outside the qint64 range is undefined; 9.0e18 lies just
    // inside it. 12.9 gives 12, and NaN or infinity leaves 0.
    if (std::isfinite(d)) value = static_cast<qint64>(std::clamp(d, -9.0e18, 9.0e18));
  } else if (it->is_string()) {
    bool ok = false;
    // The whole text must be an integer: "12" gives 12, "12.5" gives 0.
    const qint64 parsed = QString::fromStdString(it->get<std::string>()).trimmed().toLongLong(&ok);
    value = ok ? parsed : 0;
  }
  return std::max<qint64>(0, value);
}

// Only the JSON boolean counts; the string "true" or the number 1 is false.
bool isTrue(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

bool isInstallerUrl(const QString& url) {
  if (!url.startsWith(QLatin1String("https://")) && !url.startsWith(QLatin1String("http://"))) return false;
  const QUrl parsed(url, QUrl::StrictMode);
  return parsed.isValid() && !parsed.host().isEmpty() && parsed.path().startsWith(QLatin1Char('/'));
}

}  // namespace

AppVersion AppVersion::parse(const QString& dotted, qint64 build) {
  const QStringList pieces = dotted.split(QLatin1Char('.'));
  qint64 numbers[3] = {0, 0, 0};
  for (int i = 0; i < 3 && i < pieces.size(); ++i) {
    bool ok = false;
    const qint64 n = pieces[i].trimmed().toLongLong(&ok);
    numbers[i] = ok ? n : 0;
  }
  return {numbers[0], numbers[1], numbers[2], build};
}

QString AppVersion::text() const {
  return QStringLiteral("%1.%2.%3+%4").arg(major).arg(minor).arg(patch).arg(build);
}

// The first differing position decides, by number and not by text: 1.0.10 is newer than 1.0.9, and
// 1.0.3+30 is newer than 1.0.3+29.
bool AppVersion::isNewerThan(const AppVersion& other) const {
  if (major != other.major) return major > other.major;
  if (minor != other.minor) return minor > other.minor;
  if (patch != other.patch) return patch > other.patch;
  return build > other.build;
}

AppVersion defaultVersionReader() {
  return AppVersion::parse(QString::fromLatin1(kRunningVersion), kRunningBuild);
}

AppUpdateManifest AppUpdateManifest::fromJson(const Json& object) {
  AppUpdateManifest m;
  m.version = textMember(object, "version");
  m.buildNumber = intValue(object, "buildNumber");
  // Presence decides, not content: an empty installerUrl does not fall back to zipUrl and makes
  // the manifest invalid.
  m.installerUrl = presentAndNotNull(object, "installerUrl") ? textMember(object, "installerUrl")
                                                             : textMember(object, "zipUrl");
  // Lower-cased before the digest pattern, which accepts only a to f in lower case.
  m.sha256 = textMember(object, "sha256").toLower();
  m.sizeBytes = intValue(object, "sizeBytes");
  m.releaseNotes = textMember(object, "releaseNotes");
  m.mandatory = isTrue(object, "mandatory");

  // Anchored, so the whole text must match: "1.0" and "1.0.3-beta" both fail.
  static const QRegularExpression versionPattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+\\.[0-9]+\\.[0-9]+")));
  static const QRegularExpression digestPattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{64}")));
  // A missing "enabled" makes the manifest invalid, while a size of 0 is allowed and means that
  // none was stated.
  m.valid = isTrue(object, "enabled") && versionPattern.match(m.version).hasMatch() && m.buildNumber >= 0 &&
            isInstallerUrl(m.installerUrl) && digestPattern.match(m.sha256).hasMatch() && m.sizeBytes >= 0;
  if (!m.valid) {
    m.version.clear();
    m.installerUrl.clear();
    m.sha256.clear();
    m.buildNumber = 0;
    m.sizeBytes = 0;
  }
  return m;
}

// The version becomes part of a file name; the pattern in fromJson holds it to digits and dots, so
// it adds no path separator.
QString AppUpdateManifest::installerFileName() const {
  return QStringLiteral("Kestrin-") + version + QStringLiteral("-linux-x86_64.tar.gz");
}

// Values are applied before the clear flags, which is why the flags win. An empty optional means
// "keep", so the total can be removed here only through clearProgress, which also resets the
// received bytes.
AppUpdateState AppUpdateState::copyWith(AppUpdateStatus next, const Changes& c) const {
  AppUpdateState s = *this;
  s.status = next;
  if (c.manifest) s.manifest = c.manifest;
  if (c.errorMessage) s.errorMessage = c.errorMessage;
  if (c.receivedBytes) s.receivedBytes = *c.receivedBytes;
  if (c.totalBytes) s.totalBytes = c.totalBytes;
  if (c.downloadedInstaller) s.downloadedInstaller = c.downloadedInstaller;
  if (c.clearManifest) s.manifest.reset();
  if (c.clearError) s.errorMessage.reset();
  if (c.clearProgress) {
    s.receivedBytes = 0;
    s.totalBytes.reset();
  }
  if (c.clearDownloadedInstaller) s.downloadedInstaller.reset();
  return s;
}

AppUpdateState AppUpdateState::copyWith(AppUpdateStatus next) const { return copyWith(next, Changes{}); }

double AppUpdateState::downloadProgress() const {
  if (!totalBytes || *totalBytes <= 0) return 0;
  // 50 of 200 bytes gives 0.25; 250 of 200 is held at 1.
  return std::clamp(static_cast<double>(receivedBytes) / static_cast<double>(*totalBytes), 0.0, 1.0);
}

bool AppUpdateState::hasOptionalUpdate() const {
  if (!manifest || manifest->mandatory) return false;
  using S = AppUpdateStatus;
  // The error status counts while a manifest is kept, as after a failed download; a failed check
  // clears the manifest and so yields false. Installing is left out here but still locks a
  // mandatory update.
  return status == S::available || status == S::downloading || status == S::downloaded || status == S::error;
}

bool AppUpdateState::isLockRequired() const {
  if (!manifest || !manifest->mandatory) return false;
  using S = AppUpdateStatus;
  return status == S::available || status == S::downloading || status == S::downloaded ||
         status == S::installing || status == S::error;
}

}  // namespace kestrin
