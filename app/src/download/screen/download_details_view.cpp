/*
 * Turns one download item into the texts, colours, flags and buttons of its details sheet. The
 * status picks most branches, and a total size below 1 counts as unknown. Small text functions
 * feed the metric and row builders, which return label and value pairs in display order. Speed
 * samples come from the caller and affect only the speed line and the estimate, both of which
 * ignore them unless the item is downloading.
 */
#include "download/screen/download_details_view.h"

#include "download/application/speed_history.h"
#include "download/screen/display_url.h"
#include "kit/byte_labels.h"
#include "l10n/app_l10n_x.h"

#include <array>
#include <cmath>

namespace kestrin {

namespace {

using S = DownloadStatus;

constexpr Argb kBlue = kBrandInfo;
constexpr Argb kIndigo = kBrandPrimary;
constexpr Argb kGreen = kBrandSecondary;
constexpr Argb kRed = kBrandError;
constexpr Argb kAmber = kBrandWarning;

constexpr std::array<qint64, 6> kThreadChoices{1, 2, 4, 8, 16, 32};

Argb sheetStatusColor(S status) {
  switch (status) {
    case S::queued:
    case S::pending:
    case S::pausing:
      return kAmber;
    case S::downloading:
    case S::completed:
      return kGreen;
    case S::merging:
    case S::extracting:
    case S::paused:
      return kIndigo;
    case S::failed:
    case S::cancelled:
      return kRed;
  }
  // Reached only by a value outside the cases above, since each of them returns.
  return kIndigo;
}

// Rounds to the nearest whole percent: progress 0.756 gives "76%", and 0.996 already gives "100%"
// before the last bytes are in. The size test comes first so that an unknown size never shows a
// made-up percentage.
QString percentText(const DownloadItem& item) {
  if (item.totalBytes() < 1) return QStringLiteral("--");
  return QString::number(static_cast<qint64>(std::round(item.progress() * 100))) + QLatin1Char('%');
}

QString twoDigits(int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

}  // namespace

// "archive.tar.gz" gives "GZ" because only the last dot counts. A name ending in a dot gives an
// empty tag, not "FILE", and ".profile" gives "PROFILE".
QString detailsFileTag(const QString& fileName) {
  const auto dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return QStringLiteral("FILE");
  return fileName.mid(dot + 1).toUpper();
}

QString detailsSpeedText(const DownloadItem& item) {
  if (item.bytesPerSecond() > 0) return formatBytes(item.bytesPerSecond()) + QStringLiteral("/s");
  return QStringLiteral("--/s");
}

DetailsConnectionCard detailsConnectionCard(const AppL10n& l10n, const DownloadItem& item) {
  DetailsConnectionCard card;
  // A count of 0, as well as 1, reads as a single thread.
  card.title = item.connectionCount() < 2 ? QStringLiteral("SINGLE THREAD")
                                          : QStringLiteral("MULTI-THREAD x%1").arg(item.connectionCount());
  if (item.status() == S::downloading) {
    card.subtitle = detailsSpeedText(item) + QStringLiteral(" · ") + formatBytes(item.receivedBytes()) +
                    QStringLiteral(" downloaded");
  } else if (item.status() == S::merging) {
    card.subtitle = QStringLiteral("Merging files...");
  } else {
    card.subtitle = AppL10nX::statusLabel(l10n, item.status());
  }
  // Leaving barValue unset is what selects the moving bar. Merging leaves it unset even when the
  // size is known, while the percent text below still shows the number.
  if (item.status() != S::merging && item.totalBytes() >= 1) card.barValue = item.progress();
  card.percentText = percentText(item);
  return card;
}

DetailsSpeedLine detailsSpeedLine(const DownloadItem& item, const std::vector<double>& speedSamples) {
  if (item.status() != S::downloading) return DetailsSpeedLine::none;
  return speedSamples.size() >= 2 ? DetailsSpeedLine::sparkline : DetailsSpeedLine::calculating;
}

QString detailsEtaText(const AppL10n& l10n, const DownloadItem& item,
                       const std::vector<double>& speedSamples) {
  if (item.status() != S::downloading || item.totalBytes() <= 0) return QStringLiteral("--");
  // The estimate works on the bytes still to come, so the unknown-size case has to return before
  // this subtraction.
  const auto eta = estimateEtaSeconds(speedSamples, item.totalBytes() - item.receivedBytes());
  return eta ? formatEtaCompact(*eta) : l10n.etaCalculating();
}

// The order of the tests decides. An automatic preference wins in every status, even after a
// failure. Next, several connections show as a count unless the item failed or was cancelled. A
// single connection shows as a count only while downloading. With a preference of 8, a paused item
// with 4 connections shows the count of 4, but with 1 connection it shows its status label.
QString detailsConnectionText(const AppL10n& l10n, const DownloadItem& item) {
  const S s = item.status();
  if (item.preferredConnectionCount() == 0) return l10n.smartAuto();
  if (item.connectionCount() > 1 && s != S::failed && s != S::cancelled) {
    return l10n.connectionCount(item.connectionCount());
  }
  if (s == S::downloading) return l10n.connectionCount(item.connectionCount());
  return AppL10nX::statusLabel(l10n, s);
}

QString detailsPreferredConnectionText(const AppL10n& l10n, const DownloadItem& item) {
  if (item.preferredConnectionCount() > 0) return l10n.maxConnections(item.preferredConnectionCount());
  return l10n.smartAuto();
}

std::vector<DetailsLabeledValue> detailsMetrics(const AppL10n& l10n, const DownloadItem& item,
                                                const std::vector<double>& speedSamples) {
  return {
      {l10n.eta(), detailsEtaText(l10n, item, speedSamples)},
      {l10n.speed(), item.status() == S::downloading ? detailsSpeedText(item) : QStringLiteral("--")},
      {l10n.threads(), detailsConnectionText(l10n, item)},
      {l10n.downloaded(), formatBytes(item.receivedBytes())},
      {l10n.total(), item.totalBytes() < 1 ? l10n.unknown() : formatBytes(item.totalBytes())},
  };
}

std::vector<DetailsLabeledValue> detailsRows(const AppL10n& l10n, const DownloadItem& item) {
  std::vector<DetailsLabeledValue> rows;
  rows.push_back({l10n.status(), AppL10nX::statusLabel(l10n, item.status())});
  // The tag is optional, so the rows after it move up by one without it; find a row by its label,
  // not by a fixed index.
  if (item.tag()) rows.push_back({l10n.tag(), *item.tag()});
  rows.push_back({QStringLiteral("Resume"), item.supportsResume() ? l10n.supported() : l10n.notSupported()});
  rows.push_back({l10n.threadMode(), detailsPreferredConnectionText(l10n, item)});
  rows.push_back({QStringLiteral("MIME"), item.mimeType()});
  return rows;
}

std::vector<DetailsLabeledValue> detailsTechnicalRows(const AppL10n& l10n, const DownloadItem& item) {
  return {
      {l10n.updated(), detailsTimeText(item.updatedAt())},
      {QStringLiteral("URL"), displayUrl(item.finalUrl())},
      {l10n.savedAt(), item.destinationPath()},
  };
}

// Reads the date and time parts as stored, without converting the time zone. Day comes before
// month, and both are padded to two digits.
QString detailsTimeText(const QDateTime& at) {
  const QDate d = at.date();
  const QTime t = at.time();
  return twoDigits(t.hour()) + QLatin1Char(':') + twoDigits(t.minute()) + QLatin1Char(':') +
         twoDigits(t.second()) + QLatin1Char(' ') + twoDigits(d.day()) + QLatin1Char('/') +
         twoDigits(d.month()) + QLatin1Char('/') + QString::number(d.year());
}

StatusMark detailsStatusBadge(const AppL10n& l10n, const DownloadItem& item) {
  // A start time outranks the status, so a scheduled item shows that time whatever state it is in.
  if (item.scheduledAt()) {
    return {KitIcon::scheduled, kAmber, scheduledTimeText(l10n, *item.scheduledAt()).toUpper()};
  }
  // Only the glyph is shared with the list row; colour and text are set here for the sheet.
  const StatusMark row = rowStatusIcon(l10n, item);
  return {row.glyph, sheetStatusColor(item.status()), AppL10nX::statusLabel(l10n, item.status()).toUpper()};
}

// Returns four buttons on both paths, with remove last and enabled. Buttons that don't apply are
// disabled rather than left out, so the slots don't shift. The enabled flags of the others come
// from detailsSheetActionsFor, except for schedule and unschedule, which are decided here.
std::vector<DetailsActionButton> detailsActionButtons(const AppL10n& l10n, const DownloadItem& item) {
  const DetailsSheetActions a = detailsSheetActionsFor(item);
  using R = DetailsButtonRole;
  const DetailsActionButton remove{R::remove, l10n.deleteAction(), kRed, KitIcon::remove, true};
  if (item.status() == S::completed) {
    return {
        {R::open, l10n.open(), kBlue, KitIcon::open, a.open},
        {R::openFolder, l10n.openFolder(), kBlue, KitIcon::openFolder, a.openFolder},
        {R::share, l10n.share(), kIndigo, KitIcon::share, a.share},
        remove,
    };
  }
  const S s = item.status();
  DetailsActionButton schedule;
  if (item.scheduledAt()) {
    schedule = {R::unschedule, l10n.unschedule(), kAmber, KitIcon::unschedule, true};
  } else {
    // Pending, pausing, merging and extracting items keep the button but can't use it; completed
    // items have already returned above.
    const bool schedulable =
        s == S::queued || s == S::paused || s == S::failed || s == S::cancelled || s == S::downloading;
    schedule = {R::schedule, l10n.schedule(), kAmber, KitIcon::scheduled, schedulable};
  }
  // The first slot offers pause only while downloading. Any other status reaching this point shows
  // resume, and a.resume decides whether it can be pressed.
  const DetailsActionButton first =
      s == S::downloading ? DetailsActionButton{R::pause, l10n.pause(), kIndigo, KitIcon::pause, a.pause}
                          : DetailsActionButton{R::resume, l10n.resume(), kGreen, KitIcon::resume, a.resume};
  return {first, {R::cancel, l10n.cancel(), kRed, KitIcon::cancel, a.cancel}, schedule, remove};
}

std::vector<DetailsThreadChoice> detailsThreadChoices(const AppL10n& l10n, const DownloadItem& item) {
  if (item.status() != S::paused || !item.supportsResume()) return {};
  std::vector<DetailsThreadChoice> choices;
  const qint64 preferred = item.preferredConnectionCount();
  // At most one choice is selected. A preferred count outside the table, such as 3, leaves them
  // all unselected.
  choices.push_back({0, l10n.smartAuto(), preferred == 0});
  for (const qint64 n : kThreadChoices) choices.push_back({n, QStringLiteral("%1X").arg(n), preferred == n});
  return choices;
}

}  // namespace kestrin
