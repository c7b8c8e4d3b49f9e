#pragma once

#include "l10n/app_l10n.h"
#include "settings/app_settings.h"
#include "settings/diagnostic_log_controller.h"

#include <QDateTime>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace kestrin {

// The settings screen's four pages, in the order of its tab bar.
enum class SettingsSubtab { preferences, debrid, storage, diagnostics };
inline constexpr int kSettingsSubtabCount = 4;
inline constexpr SettingsSubtab kSettingsSubtabs[kSettingsSubtabCount]{
    SettingsSubtab::preferences, SettingsSubtab::debrid, SettingsSubtab::storage,
    SettingsSubtab::diagnostics};

// "SettingsSubtab." followed by the member name.
QString settingsSubtabName(SettingsSubtab tab);
QString settingsSubtabLabel(SettingsSubtab tab, const AppL10n& l10n);

// The tab bar: 44 px high, its tabs sharing the width inside a 4 px inset.
inline constexpr qreal kSubtabBarHeight = 44;
inline constexpr qreal kSubtabBarInset = 4;
// The block under the selected tab, in bar coordinates.
QRectF subtabHighlightRect(qreal barWidth, int position);
// The tab under a point of the bar, or none outside the tabs.
std::optional<int> subtabAt(qreal barWidth, qreal x);

// One item of a drop-down list.
template <class T>
struct SettingsChoice {
  T value;
  QString label;
  friend bool operator==(const SettingsChoice&, const SettingsChoice&) = default;
};
using IntChoice = SettingsChoice<qint64>;
using LanguageChoice = SettingsChoice<std::optional<QString>>;
using AfterDownloadsChoice = SettingsChoice<AfterDownloadsAction>;

// The position of value among the items, or none when no item has it.
template <class T, class V>
std::optional<int> choiceIndex(const std::vector<SettingsChoice<T>>& choices, const V& value) {
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].value == value) return static_cast<int>(i);
  return std::nullopt;
}

// "System" first (no code), then the seven languages, each in its own script.
std::vector<LanguageChoice> languageChoices(const AppL10n& l10n);
std::vector<IntChoice> concurrentDownloadChoices();
qint64 shownConcurrentDownloads(qint64 stored);
// Automatic (0), then 1, 2, 4, 8, 16 and 32 connections as "8X".
std::vector<IntChoice> threadChoices(const AppL10n& l10n);
qint64 shownThreads(qint64 stored);
// Unlimited (0), then 512 KB/s to 10 MB/s, in bytes per second.
std::vector<IntChoice> speedLimitChoices(const AppL10n& l10n);
std::vector<IntChoice> retryAttemptChoices();
std::vector<AfterDownloadsChoice> afterDownloadsChoices(const AppL10n& l10n);

// Torrent limits are chosen in KB/s and stored in bytes per second.
std::vector<IntChoice> torrentLimitChoices(const AppL10n& l10n);
// The item a stored limit shows: its KB/s when that is an item, otherwise unlimited (0).
qint64 torrentLimitShownKb(qint64 storedBytesPerSecond);
constexpr qint64 torrentLimitBytesFor(qint64 kb) { return kb * 1024; }

// A torrent index the search can use: its stored id and its display name.
struct TorrentSearchSourceInfo {
  QString id;
  QString name;
};
const std::vector<TorrentSearchSourceInfo>& torrentSearchSources();

// What the proxy field shows for the stored address.
struct ProxyFieldState {
  bool showsInvalid = false;  // a non-empty address that does not parse
  bool testEnabled = false;   // the address parses
  friend bool operator==(const ProxyFieldState&, const ProxyFieldState&) = default;
};
ProxyFieldState proxyFieldState(const QString& storedUrl);
// The connectivity check the proxy test asks for, over HTTPS.
QString proxyCheckUrl(const QString& checkHost);
constexpr bool proxyTestSucceeded(int status) { return status >= 200 && status <= 399; }

// A custom download folder: the stored one, trimmed, when it is not blank.
std::optional<QString> customDownloadFolder(const std::optional<QString>& stored);
QString downloadFolderText(const std::optional<QString>& stored, const AppL10n& l10n);

inline constexpr qint64 kMinTempRetentionDays = 1;
inline constexpr qint64 kMaxTempRetentionDays = 365;
constexpr bool retentionCanDecrease(qint64 days) { return days > kMinTempRetentionDays; }
constexpr bool retentionCanIncrease(qint64 days) { return days < kMaxTempRetentionDays; }

// Local hours, minutes and seconds, two digits each: "09:05:07".
QString formatLogTime(const QDateTime& time);
// Sources the console shows in red; every other one in indigo.
bool logSourceIsAlarm(const QString& source);
// "[SOURCE] " + time + ": " + message.
QString logLineText(const DiagnosticLogEntry& entry);
// Every entry, newest first, one line each, every line ended by a line feed.
QString logCopyText(const std::vector<DiagnosticLogEntry>& entries);

// The application's version and build number.
struct AppInfo {
  QString version;
  QString buildNumber;
  // "Kestrin v" + version, then " (" + build + ")" when the build number is not blank.
  QString displayLabel() const;
  // From the compiled-in build label, "BUILD 1.0.3+29": version "1.0.3", build "29".
  static std::optional<AppInfo> fromBuildLabel(const QString& label);
};

// The product's browser-extension page under the web service's base address.
QString chromeExtensionInstallUrl(const QString& webServiceBase);
inline constexpr const char* kDefaultWebServiceBase = "https://kestrin.app";

}  // namespace kestrin
