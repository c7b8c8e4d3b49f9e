#pragma once

#include "download/domain/download_item.h"
#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"
#include "l10n/app_l10n.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace kestrin {

// The colour of a status in the rows: badge, bar, percent text, status icon and status badge.
Argb rowStatusAccent(DownloadStatus status);

// Which of a row's actions apply to its item; the others (delete, details, schedule, unschedule,
// copy link, speed limit, verify checksum and the selection) always do. The widget gives a row
// a callback only where its flag is set.
struct DownloadRowActions {
  bool open = false;        // completed
  bool pause = false;       // downloading
  bool resume = false;      // queued, paused, failed, cancelled
  bool cancel = false;      // downloading, pausing, pending, queued
  bool share = false;       // completed
  bool openFolder = false;  // completed
  bool redownload = false;  // completed
  bool rename = false;      // completed, and not a content address
  friend bool operator==(const DownloadRowActions&, const DownloadRowActions&) = default;
};
DownloadRowActions downloadRowActionsFor(const DownloadItem& item);

// The same for the details sheet, which cannot cancel a pausing download.
struct DetailsSheetActions {
  bool open = false;
  bool openFolder = false;
  bool share = false;
  bool pause = false;
  bool resume = false;
  bool cancel = false;  // downloading, pending, queued
  friend bool operator==(const DetailsSheetActions&, const DetailsSheetActions&) = default;
};
DetailsSheetActions detailsSheetActionsFor(const DownloadItem& item);

// "" for a completed item, "--" without a known size, else "42%".
QString rowPercentText(const DownloadItem& item);
// Only while downloading: "1.5 MB/s", or "--/s" without a measured speed. Cells show "--" for none.
std::optional<QString> rowSpeedText(const DownloadItem& item);
// "1.0 MB" without a known size, else "1.0 MB / 4.0 MB".
QString rowTableSizeText(const DownloadItem& item);
// Like the table's, but a finished or complete item shows only its total.
QString rowWorkbenchSizeText(const DownloadItem& item);
// The size text followed by " · " and the time left, while downloading with a known size and an
// estimate from the samples; the size text alone otherwise.
QString sizeWithEtaText(const AppL10n& l10n, const DownloadItem& item, const QString& sizeText,
                        const std::vector<double>& speedSamples);
// None draws a moving bar: while merging, and while queued or pending without a known size.
std::optional<double> rowBarValue(const DownloadItem& item);

// An error a pause leaves behind on purpose (a connection cut off mid-header, say); not shown.
bool isControlledPauseError(const DownloadItem& item);
// "Zip Archive", "Video Media", ... "File Download", by the file's extension.
QString fileKindLabel(const QString& fileName);
// The tag (or "YouTube Video", or "Direct Link"), " • " and the kind; not yet upper-cased.
QString fileSubtitle(const DownloadItem& item);

struct ChecksumChip {
  ChecksumStatus status = ChecksumStatus::none;
  QString label;
  std::optional<Argb> color;  // none: the palette's muted text colour
  friend bool operator==(const ChecksumChip&, const ChecksumChip&) = default;
};
std::optional<ChecksumChip> checksumChipFor(const AppL10n& l10n, ChecksumStatus status);

// The file-name cell: the name, then either the error line (with the same text as the cell's
// tooltip) or the upper-cased subtitle with its chips.
struct FileNameCell {
  QString fileName;
  std::optional<QString> error;  // with the passwords of any links in it left out
  QString subtitle;              // upper-cased; empty while an error is shown
  std::optional<QString> debridChip;
  std::optional<ChecksumChip> checksumChip;
  friend bool operator==(const FileNameCell&, const FileNameCell&) = default;
};
FileNameCell fileNameCell(const AppL10n& l10n, const DownloadItem& item);

// "SCHEDULED: 09:05": the hour and minute of the start time as stored (local).
QString scheduledTimeText(const AppL10n& l10n, const QDateTime& at);

// A status drawn as a glyph and a colour, with a text: the tooltip of the status icon, or what
// the compact row's badge reads.
struct StatusMark {
  KitIcon glyph = KitIcon::scheduled;
  Argb color = 0;
  QString text;
  friend bool operator==(const StatusMark&, const StatusMark&) = default;
};
// A scheduled item is amber with the clock glyph and its start time, whatever its status.
StatusMark rowStatusIcon(const AppL10n& l10n, const DownloadItem& item);
// As the icon, but an unscheduled item's label is upper-cased.
StatusMark rowStatusBadge(const AppL10n& l10n, const DownloadItem& item);

enum class PrimaryActionKind { pausing, pause, resume, open, unavailable };
struct PrimaryAction {
  PrimaryActionKind kind = PrimaryActionKind::unavailable;
  KitIcon glyph = KitIcon::resume;
  std::optional<Argb> color;  // none: the palette's text colour
  QString tooltip;
  bool enabled = false;
  friend bool operator==(const PrimaryAction&, const PrimaryAction&) = default;
};
// The first that fits: a disabled wait while pausing, pause, resume, open, else a disabled resume.
PrimaryAction primaryActionFor(const AppL10n& l10n, const DownloadItem& item,
                               const DownloadRowActions& actions);

enum class RowMenuEntry {
  details,
  open,
  openFolder,
  pause,
  resume,
  schedule,
  unschedule,
  cancel,
  share,
  copyLink,
  rename,
  speedLimit,
  verifyChecksum,
  redownload,
  remove,
};
// The value a menu returns for an entry ("speed_limit", "delete"), and back.
QString rowMenuEntryId(RowMenuEntry entry);
std::optional<RowMenuEntry> rowMenuEntryFromId(const QString& id);

struct RowMenuItem {
  RowMenuEntry entry = RowMenuEntry::details;
  QString label;
  QString id() const { return rowMenuEntryId(entry); }
  friend bool operator==(const RowMenuItem&, const RowMenuItem&) = default;
};
// The entries of the right-click menu and the more-actions button, in order.
std::vector<RowMenuItem> downloadRowMenu(const AppL10n& l10n, const DownloadItem& item,
                                         const DownloadRowActions& actions);

// Everything one row shows of its item, in every form.
struct DownloadRowView {
  QString id;
  Argb accent = 0;
  QString badgeExtension;  // the file badge's text
  FileNameCell fileName;
  QString tableSizeText;      // with the time left when there is one
  QString workbenchSizeText;  // likewise
  StatusMark statusIcon;
  StatusMark statusBadge;
  QString percentText;
  std::optional<double> barValue;
  QString speedText;  // "--" when there is none
  DownloadRowActions actions;
  PrimaryAction primaryAction;
  std::vector<RowMenuItem> menu;
  bool selected = false;
  friend bool operator==(const DownloadRowView&, const DownloadRowView&) = default;
};
DownloadRowView downloadRowView(const AppL10n& l10n, const DownloadItem& item,
                                const std::vector<double>& speedSamples, bool selected);

}  // namespace kestrin
