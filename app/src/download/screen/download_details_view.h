#pragma once

#include "download/domain/download_item.h"
#include "download/screen/download_row_view.h"
#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"
#include "l10n/app_l10n.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace kestrin {

// The details sheet's texts and flags for one download. The sheet keeps no state: it is built
// anew for every version of the item and every change of its speed track.

// The tag under the file tile: the text after the last "." upper-cased, or "FILE" without one.
QString detailsFileTag(const QString& fileName);

// "1.5 MB/s", or "--/s" without a measured speed.
QString detailsSpeedText(const DownloadItem& item);

struct DetailsConnectionCard {
  QString title;                   // "SINGLE THREAD", "MULTI-THREAD x8"
  QString subtitle;                // speed and bytes while downloading, "Merging files...", else the status
  std::optional<double> barValue;  // none: a moving bar (merging, or no known size)
  QString percentText;             // "--" without a known size, else "100%" and the like
  friend bool operator==(const DetailsConnectionCard&, const DetailsConnectionCard&) = default;
};
DetailsConnectionCard detailsConnectionCard(const AppL10n& l10n, const DownloadItem& item);

// Under the card while downloading: the sparkline from two samples on, else a waiting text.
enum class DetailsSpeedLine { none, sparkline, calculating };
DetailsSpeedLine detailsSpeedLine(const DownloadItem& item, const std::vector<double>& speedSamples);

// "--" unless downloading with a known size; then the estimate, or the waiting text without one.
QString detailsEtaText(const AppL10n& l10n, const DownloadItem& item,
                       const std::vector<double>& speedSamples);
// Smart Auto, the live connection count, or the status label.
QString detailsConnectionText(const AppL10n& l10n, const DownloadItem& item);
// "Up to 8 threads", or Smart Auto for the automatic choice.
QString detailsPreferredConnectionText(const AppL10n& l10n, const DownloadItem& item);

struct DetailsLabeledValue {
  QString label;  // shown upper-cased
  QString value;
  friend bool operator==(const DetailsLabeledValue&, const DetailsLabeledValue&) = default;
};
// ETA, speed, threads, downloaded, total.
std::vector<DetailsLabeledValue> detailsMetrics(const AppL10n& l10n, const DownloadItem& item,
                                                const std::vector<double>& speedSamples);
// Status, tag (only for a tagged item), resume support, thread mode, MIME type.
std::vector<DetailsLabeledValue> detailsRows(const AppL10n& l10n, const DownloadItem& item);
// Updated, URL (without its password), saved at.
std::vector<DetailsLabeledValue> detailsTechnicalRows(const AppL10n& l10n, const DownloadItem& item);
// "14:03:09 07/03/2026", on a 24-hour clock, in the time the item stores.
QString detailsTimeText(const QDateTime& at);

// The sheet's badge: amber with the start time when scheduled, else coloured by status (green
// while downloading, unlike the rows); the text upper-cased.
StatusMark detailsStatusBadge(const AppL10n& l10n, const DownloadItem& item);

enum class DetailsButtonRole { open, openFolder, share, remove, pause, resume, cancel, schedule, unschedule };
struct DetailsActionButton {
  DetailsButtonRole role = DetailsButtonRole::remove;
  QString label;  // shown upper-cased
  Argb color = 0;
  KitIcon icon = KitIcon::remove;
  bool enabled = false;  // drawn at 35 % otherwise
  friend bool operator==(const DetailsActionButton&, const DetailsActionButton&) = default;
};
// The four buttons in their slots.
std::vector<DetailsActionButton> detailsActionButtons(const AppL10n& l10n, const DownloadItem& item);

// A choice of the thread panel: 0 is Smart Auto.
struct DetailsThreadChoice {
  qint64 connectionCount = 0;
  QString label;  // Smart Auto, "1X" .. "32X"
  bool selected = false;
  friend bool operator==(const DetailsThreadChoice&, const DetailsThreadChoice&) = default;
};
// Only a paused download whose server allows ranges offers another thread count; empty otherwise.
std::vector<DetailsThreadChoice> detailsThreadChoices(const AppL10n& l10n, const DownloadItem& item);

}  // namespace kestrin
