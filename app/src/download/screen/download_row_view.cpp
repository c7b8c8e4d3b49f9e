/*
 * Turns one download item into the texts, colours, flags and menu that a list row displays.
 * downloadRowView gathers them: it works out the action flags once and hands the same flags to the
 * primary button and the menu, so that all three agree on what the item allows. The functions keep
 * no state, and their results follow from the arguments passed in. A total size below one byte
 * counts as unknown throughout, which changes the percent, size and bar results.
 */
#include "download/screen/download_row_view.h"

#include "download/application/speed_history.h"
#include "download/screen/display_url.h"
#include "download/screen/download_list_summary.h"
#include "download/screen/download_selection.h"
#include "kit/byte_labels.h"
#include "l10n/app_l10n_x.h"

#include <array>
#include <cmath>
#include <utility>

namespace kestrin {

namespace {

using S = DownloadStatus;

constexpr Argb kAmber = kBrandWarning;
constexpr Argb kIndigo = kBrandPrimary;
constexpr Argb kGreen = kBrandSecondary;
constexpr Argb kRed = kBrandError;

// Errors that the transfer raises when a pause cuts its connections; they say nothing to the user.
constexpr std::array<const char*, 4> kControlledPauseErrors{
    "connection closed before full header",
    "async operation is currently pending",
    "failed host lookup",
    "connection reset by peer",
};

// An Android content URI stands for a document behind a provider, not a file path; a row with such
// a destination gets no rename.
bool isContentAddress(const QString& path) { return path.startsWith(QLatin1String("content://")); }

// Rounds to the nearest whole percent without clamping: 0.424 gives "42%", and 0.996 gives "100%"
// although the transfer is not complete.
QString percentOf(double progress) {
  return QString::number(static_cast<qint64>(std::round(progress * 100))) + QLatin1Char('%');
}

// Downloading and paused share a glyph here and an accent in rowStatusAccent, so the label is what
// tells them apart.
KitIcon statusGlyph(S status) {
  switch (status) {
    case S::downloading:
    case S::paused:
      return KitIcon::pause;
    case S::merging:
    case S::extracting:
      return KitIcon::processing;
    case S::completed:
      return KitIcon::completed;
    case S::failed:
    case S::cancelled:
      return KitIcon::failed;
    case S::queued:
    case S::pending:
    case S::pausing:
      return KitIcon::scheduled;
  }
  // Reached only by a value outside the cases above. With no default case, the compiler can warn
  // about a new status that has no glyph.
  return KitIcon::scheduled;
}

// Shorter lists leave their remaining slots null, and a reader of the table must skip those.
// Extensions are written in lower case because fileKindLabel lower-cases the file's own before
// comparing.
struct KindRule {
  std::array<const char*, 8> extensions;
  const char* kind;
};
// The "Document" rule fills all eight slots, so a ninth extension there needs a larger array in
// KindRule.
const std::array<KindRule, 5> kKindRules{{
    {{"zip", "rar", "7z", "tar", "gz"}, "Zip Archive"},
    {{"mp4", "mkv", "avi", "mov", "webm"}, "Video Media"},
    {{"mp3", "wav", "m4a", "flac"}, "Audio Media"},
    {{"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt"}, "Document"},
    {{"apk", "exe", "dmg", "pkg"}, "Executable"},
}};

}  // namespace

// Paused keeps the indigo of a running download while pausing is amber: a row going from
// downloading through pausing to paused turns indigo, amber, indigo.
Argb rowStatusAccent(DownloadStatus status) {
  switch (status) {
    case S::queued:
    case S::pending:
    case S::pausing:
      return kAmber;
    case S::downloading:
    case S::merging:
    case S::extracting:
    case S::paused:
      return kIndigo;
    case S::completed:
      return kGreen;
    case S::failed:
    case S::cancelled:
      return kRed;
  }
  return kIndigo;
}

// Resume and cancel come from the predicates that summarizeSelection also uses, so a row and the
// bulk actions offer them for the same statuses.
DownloadRowActions downloadRowActionsFor(const DownloadItem& item) {
  const S s = item.status();
  const bool done = s == S::completed;
  return {
      .open = done,
      .pause = s == S::downloading,
      .resume = canResumeDownload(s),
      .cancel = canCancelDownload(s),
      .share = done,
      .openFolder = done,
      .redownload = done,
      .rename = done && !isContentAddress(item.destinationPath()),
  };
}

// The cancel statuses are spelled out here, so a change to canCancelDownload does not reach the
// sheet.
DetailsSheetActions detailsSheetActionsFor(const DownloadItem& item) {
  const S s = item.status();
  const bool done = s == S::completed;
  return {
      .open = done,
      .openFolder = done,
      .share = done,
      .pause = s == S::downloading,
      .resume = canResumeDownload(s),
      .cancel = s == S::downloading || s == S::pending || s == S::queued,
  };
}

QString rowPercentText(const DownloadItem& item) {
  // Tested before the size, so a completed item of unknown size gives an empty text and not "--".
  if (item.status() == S::completed) return {};
  if (item.totalBytes() < 1) return QStringLiteral("--");
  return percentOf(item.progress());
}

// downloadRowView turns the missing value into "--", so a download without a measured speed reads
// "--/s" and an idle row "--".
std::optional<QString> rowSpeedText(const DownloadItem& item) {
  if (item.status() != S::downloading) return std::nullopt;
  if (item.bytesPerSecond() > 0) return formatBytes(item.bytesPerSecond()) + QStringLiteral("/s");
  return QStringLiteral("--/s");
}

QString rowTableSizeText(const DownloadItem& item) {
  const QString received = formatBytes(item.receivedBytes());
  if (item.totalBytes() < 1) return received;
  return received + QStringLiteral(" / ") + formatBytes(item.totalBytes());
}

QString rowWorkbenchSizeText(const DownloadItem& item) {
  if (item.totalBytes() < 1) return formatBytes(item.receivedBytes());
  // Status and byte count are both tested: a merging item with all its bytes shows one figure, and
  // so does a completed item whose received count is below the total.
  if (item.status() != S::completed && item.receivedBytes() < item.totalBytes())
    return rowTableSizeText(item);
  return formatBytes(item.totalBytes());
}

// Takes the size text ready-made, so that the table and workbench forms share one rule for the
// time left.
QString sizeWithEtaText(const AppL10n& l10n, const DownloadItem& item, const QString& sizeText,
                        const std::vector<double>& speedSamples) {
  if (item.status() != S::downloading || item.totalBytes() <= 0) return sizeText;
  // Only the remaining bytes count: with 4,000,000 in total and 1,000,000 received, the estimate
  // is for 3,000,000.
  const auto eta = estimateEtaSeconds(speedSamples, item.totalBytes() - item.receivedBytes());
  if (!eta) return sizeText;
  return sizeText + QStringLiteral(" · ") + l10n.etaRemaining(formatEtaCompact(*eta));
}

// Merging is tested first, since a known total would otherwise give a fixed bar. Without a known
// size, a downloading or failed item gets 0.0, an empty bar that does not move.
std::optional<double> rowBarValue(const DownloadItem& item) {
  if (item.status() == S::merging) return std::nullopt;
  if (item.totalBytes() > 0) return item.progress();
  if (item.status() == S::queued || item.status() == S::pending) return std::nullopt;
  return 0.0;
}

bool isControlledPauseError(const DownloadItem& item) {
  // The same text on a failed item is a real error and stays visible, so the status decides before
  // the text is searched.
  if (item.status() != S::pausing && item.status() != S::paused) return false;
  if (!item.errorMessage()) return false;
  // Makes the search ignore case, which works only while the entries of kControlledPauseErrors are
  // in lower case.
  const QString text = item.errorMessage()->toLower();
  for (const char* needle : kControlledPauseErrors)
    if (text.contains(QLatin1String(needle))) return true;
  return false;
}

QString fileKindLabel(const QString& fileName) {
  const QString ext = ksFileExt(fileName).toLower();
  // The null check in the loop does more than skip unused slots: a null entry would compare equal
  // to an empty extension and label such a file "Zip Archive".
  for (const KindRule& rule : kKindRules)
    for (const char* e : rule.extensions)
      if (e && ext == QLatin1String(e)) return QString::fromLatin1(rule.kind);
  return QStringLiteral("File Download");
}

QString fileSubtitle(const DownloadItem& item) {
  // A tag made only of blanks counts as no tag.
  QString source = item.tag().value_or(QString()).trimmed();
  if (source.isEmpty()) {
    const QString link = item.finalUrl();
    // Both names are looked for anywhere in the link, not just in its host.
    const bool youtube = link.contains(QLatin1String("youtube.com"), Qt::CaseInsensitive) ||
                         link.contains(QLatin1String("youtu.be"), Qt::CaseInsensitive);
    source = youtube ? QStringLiteral("YouTube Video") : QStringLiteral("Direct Link");
  }
  return source + QStringLiteral(" • ") + fileKindLabel(item.fileName());
}

// Red is kept for a checksum that differs; a check that ended in an error is amber, and a running
// one has no colour of its own.
std::optional<ChecksumChip> checksumChipFor(const AppL10n& l10n, ChecksumStatus status) {
  switch (status) {
    case ChecksumStatus::none:
      return std::nullopt;
    case ChecksumStatus::verifying:
      return ChecksumChip{status, l10n.checksumVerifying(), std::nullopt};
    case ChecksumStatus::verified:
      return ChecksumChip{status, l10n.checksumVerified(), kGreen};
    case ChecksumStatus::mismatch:
      return ChecksumChip{status, l10n.checksumMismatch(), kRed};
    case ChecksumStatus::error:
      return ChecksumChip{status, l10n.checksumError(), kAmber};
  }
  return std::nullopt;
}

FileNameCell fileNameCell(const AppL10n& l10n, const DownloadItem& item) {
  FileNameCell cell;
  cell.fileName = item.fileName();
  const auto& error = item.errorMessage();
  // An empty message or a controlled pause error falls through to the subtitle. A shown error
  // returns early, which leaves the subtitle and both chips unset.
  if (error && !error->isEmpty() && !isControlledPauseError(item)) {
    // Engine errors may quote the link, credentials and all.
    cell.error = withoutUrlPasswords(*error);
    return cell;
  }
  cell.subtitle = fileSubtitle(item).toUpper();
  if (item.debridProvider()) cell.debridChip = l10n.debridVia(*item.debridProvider());
  cell.checksumChip = checksumChipFor(l10n, item.checksumStatus());
  return cell;
}

QString scheduledTimeText(const AppL10n& l10n, const QDateTime& at) {
  const QTime t = at.time();
  // The arg calls bind to the literal before the + applies, so a percent sign in the translated
  // label is never taken for a placeholder. Width 2 with a zero fill turns 9 and 5 into "09:05".
  return l10n.scheduled() + QStringLiteral(": %1:%2")
                                .arg(t.hour(), 2, 10, QLatin1Char('0'))
                                .arg(t.minute(), 2, 10, QLatin1Char('0'));
}

// The start time overrides the icon but not the row's accent: a paused item with a schedule has an
// amber icon and an indigo accent.
StatusMark rowStatusIcon(const AppL10n& l10n, const DownloadItem& item) {
  if (item.scheduledAt()) return {KitIcon::scheduled, kAmber, scheduledTimeText(l10n, *item.scheduledAt())};
  return {statusGlyph(item.status()), rowStatusAccent(item.status()),
          AppL10nX::statusLabel(l10n, item.status())};
}

StatusMark rowStatusBadge(const AppL10n& l10n, const DownloadItem& item) {
  StatusMark mark = rowStatusIcon(l10n, item);
  // The scheduled text stays as scheduledTimeText built it.
  if (!item.scheduledAt()) mark.text = mark.text.toUpper();
  return mark;
}

PrimaryAction primaryActionFor(const AppL10n& l10n, const DownloadItem& item,
                               const DownloadRowActions& actions) {
  // Must come first: pausing sets none of the three flags tested below and would end as
  // unavailable, with the resume glyph.
  if (item.status() == S::pausing) {
    return {PrimaryActionKind::pausing, KitIcon::pausing, std::nullopt,
            AppL10nX::statusLabel(l10n, S::pausing), false};
  }
  if (actions.pause) return {PrimaryActionKind::pause, KitIcon::pause, std::nullopt, l10n.pause(), true};
  if (actions.resume) return {PrimaryActionKind::resume, KitIcon::resume, kGreen, l10n.resume(), true};
  if (actions.open) return {PrimaryActionKind::open, KitIcon::open, kIndigo, l10n.open(), true};
  // With the flags from downloadRowActionsFor, pending, merging and extracting items end here; the
  // tooltip names the status that blocks the button.
  return {PrimaryActionKind::unavailable, KitIcon::resume, kGreen, AppL10nX::statusLabel(l10n, item.status()),
          false};
}

namespace {

// Both lookups scan this table, so entries and ids must each stay unique for an id to lead back to
// its entry. An entry without a row here would get an empty id.
constexpr std::array<std::pair<RowMenuEntry, const char*>, 15> kMenuIds{{
    {RowMenuEntry::details, "details"},
    {RowMenuEntry::open, "open"},
    {RowMenuEntry::openFolder, "openFolder"},
    {RowMenuEntry::pause, "pause"},
    {RowMenuEntry::resume, "resume"},
    {RowMenuEntry::schedule, "schedule"},
    {RowMenuEntry::unschedule, "unschedule"},
    {RowMenuEntry::cancel, "cancel"},
    {RowMenuEntry::share, "share"},
    {RowMenuEntry::copyLink, "copyLink"},
    {RowMenuEntry::rename, "rename"},
    {RowMenuEntry::speedLimit, "speed_limit"},
    {RowMenuEntry::verifyChecksum, "verify_checksum"},
    {RowMenuEntry::redownload, "redownload"},
    {RowMenuEntry::remove, "delete"},
}};

}  // namespace

QString rowMenuEntryId(RowMenuEntry entry) {
  for (const auto& [e, id] : kMenuIds)
    if (e == entry) return QString::fromLatin1(id);
  return {};
}

// The comparison is exact, including case; an unknown id gives no entry.
std::optional<RowMenuEntry> rowMenuEntryFromId(const QString& id) {
  for (const auto& [e, name] : kMenuIds)
    if (id == QLatin1String(name)) return e;
  return std::nullopt;
}

std::vector<RowMenuItem> downloadRowMenu(const AppL10n& l10n, const DownloadItem& item,
                                         const DownloadRowActions& actions) {
  const S s = item.status();
  // Leaves out pending, pausing, merging, extracting and completed items; a running download can
  // still be given a start time.
  const bool schedulable =
      s == S::queued || s == S::paused || s == S::failed || s == S::cancelled || s == S::downloading;
  std::vector<RowMenuItem> menu;
  // The order of the calls below is the order of the menu. Labels are fetched even for entries
  // that are then left out.
  const auto add = [&menu](bool present, RowMenuEntry entry, QString label) {
    if (present) menu.push_back({entry, std::move(label)});
  };
  add(true, RowMenuEntry::details, l10n.details());
  add(actions.open, RowMenuEntry::open, l10n.open());
  add(actions.openFolder, RowMenuEntry::openFolder, l10n.openFolder());
  add(actions.pause, RowMenuEntry::pause, l10n.pause());
  add(actions.resume, RowMenuEntry::resume, l10n.resume());
  add(!item.scheduledAt() && schedulable, RowMenuEntry::schedule, l10n.schedule());
  // Depends on the start time alone, whatever the status, so schedule and unschedule never appear
  // together.
  add(item.scheduledAt().has_value(), RowMenuEntry::unschedule, l10n.unschedule());
  add(actions.cancel, RowMenuEntry::cancel, l10n.cancel());
  add(actions.share, RowMenuEntry::share, l10n.share());
  add(true, RowMenuEntry::copyLink, l10n.copyLink());
  add(actions.rename, RowMenuEntry::rename, l10n.rename());
  add(true, RowMenuEntry::speedLimit, l10n.speedLimitMenuLabel());
  add(s == S::completed, RowMenuEntry::verifyChecksum, l10n.checksumMenuVerify());
  add(actions.redownload, RowMenuEntry::redownload, l10n.redownload());
  add(true, RowMenuEntry::remove, l10n.deleteAction());
  return menu;
}

DownloadRowView downloadRowView(const AppL10n& l10n, const DownloadItem& item,
                                const std::vector<double>& speedSamples, bool selected) {
  DownloadRowView row;
  row.id = item.id();
  row.accent = rowStatusAccent(item.status());
  row.badgeExtension = ksFileExt(item.fileName());
  row.fileName = fileNameCell(l10n, item);
  row.tableSizeText = sizeWithEtaText(l10n, item, rowTableSizeText(item), speedSamples);
  row.workbenchSizeText = sizeWithEtaText(l10n, item, rowWorkbenchSizeText(item), speedSamples);
  row.statusIcon = rowStatusIcon(l10n, item);
  row.statusBadge = rowStatusBadge(l10n, item);
  row.percentText = rowPercentText(item);
  row.barValue = rowBarValue(item);
  row.speedText = rowSpeedText(item).value_or(QStringLiteral("--"));
  // Must be set before the next two lines, which read it.
  row.actions = downloadRowActionsFor(item);
  row.primaryAction = primaryActionFor(l10n, item, row.actions);
  row.menu = downloadRowMenu(l10n, item, row.actions);
  row.selected = selected;
  return row;
}

}  // namespace kestrin
