/*
 * Translates between stored settings values and what the settings screen shows: list items,
 * labels, tab geometry, log lines and web addresses. The functions keep no changing state, so they
 * can be called in any order. Lists and their "shown" counterparts belong together: the first
 * gives the items, the second maps a stored value towards one of them, and choiceIndex then finds
 * its position. Ranges repeated here must agree with those the settings controller enforces.
 */
#include "settings/screen/settings_screen_choices.h"

#include "download/application/proxy_config.h"
#include "kit/byte_labels.h"

#include <QRegularExpression>

#include <algorithm>

namespace kestrin {

// The switch has no default, so a compiler can warn when a new tab is not handled; the return
// after it covers diagnostics.
QString settingsSubtabName(SettingsSubtab tab) {
  switch (tab) {
    case SettingsSubtab::preferences:
      return QStringLiteral("SettingsSubtab.preferences");
    case SettingsSubtab::debrid:
      return QStringLiteral("SettingsSubtab.debrid");
    case SettingsSubtab::storage:
      return QStringLiteral("SettingsSubtab.storage");
    case SettingsSubtab::diagnostics:
      break;
  }
  return QStringLiteral("SettingsSubtab.diagnostics");
}

QString settingsSubtabLabel(SettingsSubtab tab, const AppL10n& l10n) {
  switch (tab) {
    case SettingsSubtab::preferences:
      return l10n.tabPreferences();
    // This label is the same in every language.
    case SettingsSubtab::debrid:
      return QStringLiteral("Debrid");
    case SettingsSubtab::storage:
      return l10n.tabStorage();
    case SettingsSubtab::diagnostics:
      break;
  }
  return l10n.tabDiagnostics();
}

// A bar 408 wide gives tabs of (408 - 8) / 4 = 100, so position 2 starts at x = 204 and is 36
// high. A bar narrower than its two insets gives width 0 instead of a negative one, and a position
// outside the tabs moves to the nearest.
QRectF subtabHighlightRect(qreal barWidth, int position) {
  const qreal w = std::max<qreal>(0, (barWidth - 2 * kSubtabBarInset) / kSettingsSubtabCount);
  const int p = std::clamp(position, 0, kSettingsSubtabCount - 1);
  return {kSubtabBarInset + p * w, kSubtabBarInset, w, kSubtabBarHeight - 2 * kSubtabBarInset};
}

std::optional<int> subtabAt(qreal barWidth, qreal x) {
  const qreal w = (barWidth - 2 * kSubtabBarInset) / kSettingsSubtabCount;
  // Testing the width first also keeps the division below from dividing by zero. The right edge is
  // exclusive: in a bar 408 wide, x = 204 is tab 2 and x = 404 is no tab.
  if (w <= 0 || x < kSubtabBarInset || x >= barWidth - kSubtabBarInset) return std::nullopt;
  return std::clamp(static_cast<int>((x - kSubtabBarInset) / w), 0, kSettingsSubtabCount - 1);
}

// Each code must also be in SettingsController::supportedLanguageCodes, because setLanguageCode
// treats an unknown one as the system language.
std::vector<LanguageChoice> languageChoices(const AppL10n& l10n) {
  return {
      {std::nullopt, l10n.systemLanguage()},
      {QStringLiteral("vi"), QStringLiteral("Tiếng Việt")},
      {QStringLiteral("en"), QStringLiteral("English")},
      {QStringLiteral("es"), QStringLiteral("Español")},
      {QStringLiteral("pt"), QStringLiteral("Português (Brasil)")},
      {QStringLiteral("id"), QStringLiteral("Bahasa Indonesia")},
      {QStringLiteral("hi"), QStringLiteral("हिन्दी")},
      {QStringLiteral("zh"), QStringLiteral("中文 (简体)")},
  };
}

namespace {
// Both ends are included; from above to gives an empty list.
std::vector<IntChoice> numbered(qint64 from, qint64 to) {
  std::vector<IntChoice> out;
  for (qint64 n = from; n <= to; ++n) out.push_back({n, QString::number(n)});
  return out;
}
}  // namespace

std::vector<IntChoice> concurrentDownloadChoices() { return numbered(1, 5); }
// Keeps an out-of-range stored value on an existing item: 0 shows as 1 and 9 as 5.
qint64 shownConcurrentDownloads(qint64 stored) { return std::clamp<qint64>(stored, 1, 5); }

std::vector<IntChoice> threadChoices(const AppL10n& l10n) {
  std::vector<IntChoice> out{{0, l10n.connectionModeAuto()}};
  for (qint64 n : {1, 2, 4, 8, 16, 32}) out.push_back({n, QString::number(n) + QLatin1Char('X')});
  return out;
}

// 0 means automatic and must bypass the clamp, which would turn it into 1.
qint64 shownThreads(qint64 stored) { return stored == 0 ? 0 : std::clamp<qint64>(stored, 1, 32); }

std::vector<IntChoice> speedLimitChoices(const AppL10n& l10n) {
  std::vector<IntChoice> out{{0, l10n.speedLimitUnlimited()}};
  for (qint64 bps : {524288LL, 1048576LL, 2097152LL, 5242880LL, 10485760LL})
    out.push_back({bps, formatBytes(bps) + QStringLiteral("/s")});
  return out;
}

// The same range as the clamp in setAutoRetryMaxAttempts.
std::vector<IntChoice> retryAttemptChoices() { return numbered(1, 10); }

std::vector<AfterDownloadsChoice> afterDownloadsChoices(const AppL10n& l10n) {
  return {
      {AfterDownloadsAction::none, l10n.afterActionNone()},
      {AfterDownloadsAction::quitApp, l10n.afterActionQuit()},
      {AfterDownloadsAction::sleep, l10n.afterActionSleep()},
      {AfterDownloadsAction::shutdown, l10n.afterActionShutdown()},
  };
}

namespace {
// Shared by the list and by torrentLimitShownKb, so the value shown always has an item.
constexpr qint64 kTorrentLimitItemsKb[]{0, 128, 256, 512, 1024, 2048, 5120, 10240};
}

std::vector<IntChoice> torrentLimitChoices(const AppL10n& l10n) {
  std::vector<IntChoice> out;
  for (qint64 kb : kTorrentLimitItemsKb)
    out.push_back(
        {kb, kb == 0 ? l10n.torrentSpeedUnlimited() : QString::number(kb) + QStringLiteral(" KB/s")});
  return out;
}

qint64 torrentLimitShownKb(qint64 storedBytesPerSecond) {
  // Whole KB only, the remainder is dropped: 524800 bytes gives 512 and shows that item, while
  // 307200 gives 300, which is no item, and shows 0.
  const qint64 kb = storedBytesPerSecond / 1024;
  return std::ranges::find(kTorrentLimitItemsKb, kb) != std::end(kTorrentLimitItemsKb) ? kb : 0;
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<TorrentSearchSourceInfo>& torrentSearchSources() {
  static const std::vector<TorrentSearchSourceInfo> sources{
      {QStringLiteral("apibay"), QStringLiteral("The Pirate Bay")},
      {QStringLiteral("yts"), QStringLiteral("YTS")},
      {QStringLiteral("nyaa"), QStringLiteral("Nyaa")},
  };
  return sources;
}

// Uses the same parser as SettingsScreenActions::testProxy, so the test is enabled just when it
// would run. An empty address is not marked invalid.
ProxyFieldState proxyFieldState(const QString& storedUrl) {
  const bool parses = parseProxyUrl(storedUrl).has_value();
  return {.showsInvalid = !storedUrl.isEmpty() && !parses, .testEnabled = parses};
}

QString proxyCheckUrl(const QString& checkHost) {
  QString host = checkHost.trimmed();
  // A blank host falls back to the default, so the address has a host part even then.
  if (host.isEmpty()) host = QString::fromLatin1(kDefaultProxyCheckHost);
  return QStringLiteral("https://") + host + QStringLiteral("/generate_204");
}

std::optional<QString> customDownloadFolder(const std::optional<QString>& stored) {
  if (!stored) return std::nullopt;
  const QString trimmed = stored->trimmed();
  // A folder of spaces only counts as no custom folder.
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

QString downloadFolderText(const std::optional<QString>& stored, const AppL10n& l10n) {
  return customDownloadFolder(stored).value_or(l10n.defaultDownloadFolder());
}

QString formatLogTime(const QDateTime& time) {
  return time.toLocalTime().time().toString(QStringLiteral("HH:mm:ss"));
}

// The comparison is exact and case-sensitive, so it needs the source as stored, not the upper-case
// form that logLineText prints.
bool logSourceIsAlarm(const QString& source) {
  return source == QLatin1String("error") || source == QLatin1String("manual");
}

// Source "error" with message "Disk full" becomes "[ERROR] 09:05:07: Disk full".
QString logLineText(const DiagnosticLogEntry& entry) {
  return QLatin1Char('[') + entry.source.toUpper() + QStringLiteral("] ") + formatLogTime(entry.createdAt) +
         QStringLiteral(": ") + entry.message;
}

// Keeps the order of the entries it is given and does no sorting.
QString logCopyText(const std::vector<DiagnosticLogEntry>& entries) {
  QString text;
  for (const auto& entry : entries) text += logLineText(entry) + QLatin1Char('\n');
  return text;
}

QString AppInfo::displayLabel() const {
  QString label = QStringLiteral("Kestrin v") + version;
  const QString build = buildNumber.trimmed();
  // Version "1.0.3" with build "29" gives "Kestrin v1.0.3 (29)"; without a build the brackets are
  // left out too.
  if (!build.isEmpty()) label += QStringLiteral(" (") + build + QLatin1Char(')');
  return label;
}

std::optional<AppInfo> AppInfo::fromBuildLabel(const QString& label) {
  // The word BUILD and the part after the plus are both optional. "1.0.3" alone gives an empty
  // build number, while "1.0.3 beta" does not match because the version may not contain a space.
  static const QRegularExpression pattern(QStringLiteral(R"(^\s*(?:BUILD\s+)?([^\s+]+)(?:\+(\S*))?\s*$)"));
  const auto match = pattern.match(label);
  if (!match.hasMatch()) return std::nullopt;
  return AppInfo{match.captured(1), match.captured(2)};
}

QString chromeExtensionInstallUrl(const QString& webServiceBase) {
  // Trailing slashes are cut first so that the joined address has just one slash before "ext".
  QString base = webServiceBase.trimmed();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base + QStringLiteral("/ext/chrome");
}

}  // namespace kestrin
