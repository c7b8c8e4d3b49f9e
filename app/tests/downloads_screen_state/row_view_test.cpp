// What a row shows of its download: texts, bar values, errors, subtitles, chips, status marks,
// the primary action and the menu; byte sizes, speed-limit labels, checksum input and links
// shown without their passwords.
#include "download/screen/byte_format.h"
#include "download/screen/checksum_input.h"
#include "download/screen/display_url.h"
#include "download/screen/download_row_view.h"
#include "download/screen/speed_limit_choices.h"
#include "screen_test_items.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kestrin::screen_test {
namespace {

using S = DownloadStatus;
const AppL10n en(L10nLanguage::en);

TEST(RowTexts, PercentSizeSpeedAndBarFollowStatusAndSize) {
  struct Case {
    const char* name;
    DownloadItem item;
    QString percent;
    QString tableSize;
    QString workbenchSize;
    std::optional<QString> speed;
    std::optional<double> bar;
  };
  const std::vector<Case> cases{
      {"downloading, unknown size",
       makeItem("a", S::downloading, 0, {.totalBytes = 0, .receivedBytes = 2048}), "--", "2.0 KB", "2.0 KB",
       QString("--/s"), 0.0},
      {"downloading at speed",
       makeItem("b", S::downloading, 0, {.totalBytes = 4096, .receivedBytes = 1024, .bytesPerSecond = 1536}),
       "25%", "1.0 KB / 4.0 KB", "1.0 KB / 4.0 KB", QString("1.5 KB/s"), 0.25},
      {"half rounds away from zero", makeItem("c", S::paused, 0, {.totalBytes = 200, .receivedBytes = 1}),
       "1%", "1 B / 200 B", "1 B / 200 B", std::nullopt, 0.005},
      {"completed of known size",
       makeItem("d", S::completed, 0, {.totalBytes = 1048576, .receivedBytes = 1048576}), "",
       "1.0 MB / 1.0 MB", "1.0 MB", std::nullopt, 1.0},
      {"completed of unknown size", makeItem("e", S::completed, 0, {.totalBytes = 0, .receivedBytes = 500}),
       "", "500 B", "500 B", std::nullopt, 0.0},
      {"queued of unknown size", makeItem("f", S::queued, 0), "--", "0 B", "0 B", std::nullopt, std::nullopt},
      {"pending of known size", makeItem("g", S::pending, 0, {.totalBytes = 1000, .receivedBytes = 250}),
       "25%", "250 B / 1000 B", "250 B / 1000 B", std::nullopt, 0.25},
      {"merging with everything received",
       makeItem("h", S::merging, 0, {.totalBytes = 1000, .receivedBytes = 1000}), "100%", "1000 B / 1000 B",
       "1000 B", std::nullopt, std::nullopt},
      {"failed of unknown size", makeItem("i", S::failed, 0), "--", "0 B", "0 B", std::nullopt, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowPercentText(c.item), c.percent);
    EXPECT_EQ(rowTableSizeText(c.item), c.tableSize);
    EXPECT_EQ(rowWorkbenchSizeText(c.item), c.workbenchSize);
    EXPECT_EQ(rowSpeedText(c.item), c.speed);
    EXPECT_EQ(rowBarValue(c.item), c.bar);
  }
}

TEST(RowTexts, SizeGainsTheTimeLeftOnlyWhileDownloadingWithAnEstimate) {
  const auto running = makeItem("a", S::downloading, 0, {.totalBytes = 3000, .receivedBytes = 1000});
  EXPECT_EQ(sizeWithEtaText(en, running, "SIZE", {100.0, 300.0}), QString::fromUtf8("SIZE · 10s left"));
  EXPECT_EQ(sizeWithEtaText(en, running, "SIZE", {}), "SIZE") << "no samples yet";
  EXPECT_EQ(sizeWithEtaText(en, running, "SIZE", {0.0}), "SIZE") << "no positive mean";
  const auto unknown = makeItem("b", S::downloading, 0, {.totalBytes = 0, .receivedBytes = 1000});
  EXPECT_EQ(sizeWithEtaText(en, unknown, "SIZE", {100.0}), "SIZE");
  const auto paused = makeItem("c", S::paused, 0, {.totalBytes = 3000, .receivedBytes = 1000});
  EXPECT_EQ(sizeWithEtaText(en, paused, "SIZE", {100.0}), "SIZE");
}

TEST(FileNameCell, HidesControlledPauseErrorsAndShowsOthersWithoutPasswords) {
  struct Case {
    const char* name;
    S status;
    QString error;
    std::optional<QString> shown;
  };
  const std::vector<Case> cases{
      {"paused after a lookup failure", S::paused, "SocketException: Failed host lookup: 'cdn.test'",
       std::nullopt},
      {"pausing with a reset", S::pausing, "Connection reset by peer", std::nullopt},
      {"paused with a cut header", S::paused,
       "HttpException: Connection closed before full header was received", std::nullopt},
      {"paused with a pending operation", S::paused, "Async operation is currently pending", std::nullopt},
      {"failed after a lookup failure", S::failed, "Failed host lookup: 'cdn.test'",
       QString("Failed host lookup: 'cdn.test'")},
      {"paused with another error", S::paused, "Disk full", QString("Disk full")},
      {"failed quoting a link with credentials", S::failed, "HTTP 403 for https://ann:s3cret@cdn.test/f.bin",
       QString("HTTP 403 for https://ann@cdn.test/f.bin")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto item = makeItem("x", c.status, 0, {.fileName = "movie.mkv", .errorMessage = c.error});
    const FileNameCell cell = fileNameCell(en, item);
    EXPECT_EQ(cell.fileName, "movie.mkv");
    EXPECT_EQ(cell.error, c.shown);
    EXPECT_EQ(cell.subtitle, c.shown ? QString() : QString::fromUtf8("DIRECT LINK • VIDEO MEDIA"));
  }
}

TEST(FileNameCell, SubtitleNamesSourceAndKind) {
  struct Case {
    QString fileName;
    std::optional<QString> tag;
    QString finalUrl;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"a.ZIP", std::nullopt, "https://files.test/a", "Direct Link • Zip Archive"},
      {"a.tar.gz", std::nullopt, "https://files.test/a", "Direct Link • Zip Archive"},
      {"clip.webm", std::nullopt, "https://www.youtube.com/watch?v=1", "YouTube Video • Video Media"},
      {"clip.mp4", std::nullopt, "https://youtu.be/1", "YouTube Video • Video Media"},
      {"clip.mp4", QString("  Course  "), "https://youtu.be/1", "Course • Video Media"},
      {"clip.mp4", QString("   "), "https://files.test/1", "Direct Link • Video Media"},
      {"song.flac", std::nullopt, "https://files.test/a", "Direct Link • Audio Media"},
      {"slides.pptx", std::nullopt, "https://files.test/a", "Direct Link • Document"},
      {"setup.dmg", std::nullopt, "https://files.test/a", "Direct Link • Executable"},
      {"README", std::nullopt, "https://files.test/a", "Direct Link • File Download"},
      {"image.jpeg", std::nullopt, "https://files.test/a", "Direct Link • File Download"},
  };
  for (const auto& c : cases) {
    const auto item =
        makeItem("x", S::completed, 0,
                 {.url = c.finalUrl, .finalUrl = c.finalUrl, .fileName = c.fileName, .tag = c.tag});
    EXPECT_EQ(fileSubtitle(item), QString::fromUtf8(c.expected)) << c.fileName.toStdString();
  }
}

TEST(FileNameCell, CarriesDebridAndChecksumChips) {
  const auto item =
      makeItem("x", S::completed, 0,
               {.debridProvider = QString("Real-Debrid"), .checksumStatus = ChecksumStatus::mismatch});
  const auto cell = fileNameCell(en, item);
  EXPECT_EQ(cell.debridChip, QString("via Real-Debrid"));
  ASSERT_TRUE(cell.checksumChip);
  EXPECT_EQ(cell.checksumChip->label, "Checksum mismatch");
  EXPECT_EQ(cell.checksumChip->color, kBrandError);
  EXPECT_EQ(checksumChipFor(en, ChecksumStatus::none), std::nullopt);
  EXPECT_EQ(checksumChipFor(en, ChecksumStatus::verifying)->color, std::nullopt) << "drawn in muted text";
  EXPECT_EQ(checksumChipFor(en, ChecksumStatus::error)->label, "Verify failed");
}

TEST(StatusMarks, ScheduledItemsAreAmberWithTheirStartTime) {
  const QDateTime nineOFive(QDate(2026, 3, 8), QTime(9, 5));
  const auto scheduled = makeItem("x", S::paused, 0, {.scheduledAt = nineOFive});
  const StatusMark icon = rowStatusIcon(en, scheduled);
  EXPECT_EQ(icon.glyph, KitIcon::scheduled);
  EXPECT_EQ(icon.color, kBrandWarning);
  EXPECT_EQ(icon.text, "SCHEDULED: 09:05");
  EXPECT_EQ(rowStatusBadge(en, scheduled).text, "SCHEDULED: 09:05");
  EXPECT_EQ(rowStatusAccent(scheduled.status()), kBrandPrimary) << "its other cells keep the status accent";

  struct Case {
    S status;
    KitIcon glyph;
    Argb color;
    const char* badge;
  };
  const std::vector<Case> cases{
      {S::queued, KitIcon::scheduled, kBrandWarning, "QUEUED"},
      {S::downloading, KitIcon::pause, kBrandPrimary, "DOWNLOADING"},
      {S::extracting, KitIcon::processing, kBrandPrimary, "EXTRACTING…"},
      {S::paused, KitIcon::pause, kBrandPrimary, "PAUSED"},
      {S::completed, KitIcon::completed, kBrandSecondary, "COMPLETED"},
      {S::failed, KitIcon::failed, kBrandError, "ERROR"},
      {S::cancelled, KitIcon::failed, kBrandError, "CANCELLED"},
  };
  for (const auto& c : cases) {
    const auto item = makeItem("x", c.status);
    EXPECT_EQ(rowStatusBadge(en, item), (StatusMark{c.glyph, c.color, QString::fromUtf8(c.badge)}))
        << enumName(c.status).toStdString();
  }
}

TEST(RowActions, AreOfferedPerStatus) {
  struct Case {
    S status;
    DownloadRowActions expected;
  };
  const std::vector<Case> cases{
      {S::queued, {.resume = true, .cancel = true}},
      {S::pending, {.cancel = true}},
      {S::downloading, {.pause = true, .cancel = true}},
      {S::merging, {}},
      {S::extracting, {}},
      {S::pausing, {.cancel = true}},
      {S::paused, {.resume = true}},
      {S::completed, {.open = true, .share = true, .openFolder = true, .redownload = true, .rename = true}},
      {S::failed, {.resume = true}},
      {S::cancelled, {.resume = true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(downloadRowActionsFor(makeItem("x", c.status)), c.expected) << enumName(c.status).toStdString();
  }
  const auto content = makeItem("x", S::completed, 0, {.destinationPath = "content://media/1"});
  EXPECT_FALSE(downloadRowActionsFor(content).rename) << "a content address cannot be renamed";
  EXPECT_TRUE(downloadRowActionsFor(content).open);

  EXPECT_FALSE(detailsSheetActionsFor(makeItem("x", S::pausing)).cancel) << "unlike the row";
  EXPECT_TRUE(detailsSheetActionsFor(makeItem("x", S::pending)).cancel);
}

TEST(PrimaryAction, TakesTheFirstThatFits) {
  struct Case {
    S status;
    PrimaryActionKind kind;
    bool enabled;
    QString tooltip;
  };
  const std::vector<Case> cases{
      {S::pausing, PrimaryActionKind::pausing, false, "Pausing"},  // though cancel is offered
      {S::downloading, PrimaryActionKind::pause, true, "Pause"},
      {S::paused, PrimaryActionKind::resume, true, "Resume"},
      {S::queued, PrimaryActionKind::resume, true, "Resume"},
      {S::completed, PrimaryActionKind::open, true, "Open"},
      {S::pending, PrimaryActionKind::unavailable, false, "Pending"},
      {S::merging, PrimaryActionKind::unavailable, false, "Merging"},
  };
  for (const auto& c : cases) {
    const auto item = makeItem("x", c.status);
    const PrimaryAction a = primaryActionFor(en, item, downloadRowActionsFor(item));
    EXPECT_EQ(a.kind, c.kind) << enumName(c.status).toStdString();
    EXPECT_EQ(a.enabled, c.enabled) << enumName(c.status).toStdString();
    EXPECT_EQ(a.tooltip, c.tooltip) << enumName(c.status).toStdString();
  }
  const auto paused = makeItem("x", S::paused);
  EXPECT_EQ(primaryActionFor(en, paused, downloadRowActionsFor(paused)).color, kBrandSecondary);
  const auto running = makeItem("x", S::downloading);
  EXPECT_EQ(primaryActionFor(en, running, downloadRowActionsFor(running)).color, std::nullopt)
      << "pause is drawn in the text colour";
}

std::vector<QString> menuIds(const DownloadItem& item) {
  std::vector<QString> out;
  for (const auto& entry : downloadRowMenu(en, item, downloadRowActionsFor(item))) out.push_back(entry.id());
  return out;
}

std::vector<QString> ids(std::initializer_list<const char*> names) {
  std::vector<QString> out;
  for (const char* n : names) out.push_back(QString::fromLatin1(n));
  return out;
}

TEST(RowMenu, ListsTheEntriesThatApplyInOrder) {
  struct Case {
    const char* name;
    DownloadItem item;
    std::vector<QString> expected;
  };
  const QDateTime later(QDate(2026, 3, 8), QTime(9, 5));
  const std::vector<Case> cases{
      {"completed", makeItem("x", S::completed),
       ids({"details", "open", "openFolder", "share", "copyLink", "rename", "speed_limit", "verify_checksum",
            "redownload", "delete"})},
      {"downloading", makeItem("x", S::downloading),
       ids({"details", "pause", "schedule", "cancel", "copyLink", "speed_limit", "delete"})},
      {"pending", makeItem("x", S::pending), ids({"details", "cancel", "copyLink", "speed_limit", "delete"})},
      {"scheduled paused", makeItem("x", S::paused, 0, {.scheduledAt = later}),
       ids({"details", "resume", "unschedule", "copyLink", "speed_limit", "delete"})},
      {"failed", makeItem("x", S::failed),
       ids({"details", "resume", "schedule", "copyLink", "speed_limit", "delete"})},
  };
  for (const auto& c : cases) EXPECT_EQ(menuIds(c.item), c.expected) << c.name;
  const auto menu =
      downloadRowMenu(en, makeItem("x", S::completed), downloadRowActionsFor(makeItem("x", S::completed)));
  EXPECT_EQ(menu.front().label, "Details");
  EXPECT_EQ(menu.back().label, "Delete");
  for (const auto& entry : menu)
    EXPECT_EQ(rowMenuEntryFromId(entry.id()), entry.entry) << entry.id().toStdString();
  EXPECT_EQ(rowMenuEntryFromId("nonsense"), std::nullopt);
}

TEST(RowView, GathersEveryCell) {
  const auto item = makeItem(
      "x", S::downloading, 0,
      {.fileName = "archive.tar.gz", .totalBytes = 2048, .receivedBytes = 1024, .bytesPerSecond = 512});
  const DownloadRowView row = downloadRowView(en, item, {512.0}, true);
  EXPECT_EQ(row.badgeExtension, "GZ");
  EXPECT_EQ(row.tableSizeText, QString::fromUtf8("1.0 KB / 2.0 KB · 2s left"));
  EXPECT_EQ(row.speedText, "512 B/s");
  EXPECT_EQ(row.percentText, "50%");
  EXPECT_EQ(row.primaryAction.kind, PrimaryActionKind::pause);
  EXPECT_TRUE(row.selected);
  EXPECT_EQ(downloadRowView(en, makeItem("y", S::paused), {}, false).speedText, "--");
}

TEST(FormatByteSize, PicksTheUnitBeforeRounding) {
  struct Case {
    qint64 bytes;
    const char* label;
  };
  const std::vector<Case> cases{
      {-5, "-5 B"},
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {10240, "10 KB"},
      {10188, "9.9 KB"},
      {10189, "10.0 KB"},  // 9.95 rounds up but keeps its decimal
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {15 * 1073741824LL, "15 GB"},
      {1099511627776LL, "1.0 TB"},
      {1125899906842624LL, "1024 TB"},  // 1024 to the fifth: nothing above TB
  };
  for (const auto& c : cases) EXPECT_EQ(formatByteSize(c.bytes), QString::fromLatin1(c.label)) << c.bytes;
}

TEST(SpeedLimitChoices, LabelTheSixChoicesAndCheckTheCurrentOne) {
  const auto rows = speedLimitChoicesFor(en, 1048576);
  std::vector<QString> labels;
  for (const auto& r : rows) labels.push_back(r.label);
  EXPECT_EQ(labels,
            (std::vector<QString>{"Unlimited", "512 KB/s", "1.0 MB/s", "2.0 MB/s", "5.0 MB/s", "10 MB/s"}));
  EXPECT_TRUE(rows[2].checked);
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.checked; }), 1);
  for (const auto& r : speedLimitChoicesFor(en, 3145728)) EXPECT_FALSE(r.checked) << r.label.toStdString();
  EXPECT_TRUE(speedLimitChoicesFor(en, 0)[0].checked);
  EXPECT_EQ(speedLimitChoiceLabel(en, 1536), "2 KB/s");
  EXPECT_EQ(speedLimitChoiceLabel(en, 3145728), "3.0 MB/s");
}

TEST(ChecksumInput, RefusesWhatIsNoDigestAndPassesTheTrimmedText) {
  const QString sha1(40, 'a');
  struct Case {
    const char* name;
    std::optional<QString> answer;
    ChecksumInputDecision expected;
  };
  const std::vector<Case> cases{
      {"dismissed", std::nullopt, {}},
      {"blank", QString("   "), {}},
      {"31 characters", QString(31, 'a'), {ChecksumInputOutcome::invalid, {}}},
      {"not hex", QString(32, 'g'), {ChecksumInputOutcome::invalid, {}}},
      {"inner spaces",
       "  " + sha1.left(20) + " " + sha1.mid(20).toUpper() + " \n",
       {ChecksumInputOutcome::verify, sha1.left(20) + " " + sha1.mid(20).toUpper()}},
      {"md5", QString(32, 'f'), {ChecksumInputOutcome::verify, QString(32, 'f')}},
  };
  for (const auto& c : cases) EXPECT_EQ(checkChecksumInput(c.answer), c.expected) << c.name;
}

TEST(DisplayUrl, LeavesOutPasswordsOnly) {
  struct Case {
    const char* in;
    const char* shown;
  };
  const std::vector<Case> cases{
      {"https://ann:s3cret@cdn.test/f.bin", "https://ann@cdn.test/f.bin"},
      {"ftp://ann:p@ss@host.test:21/f", "ftp://ann@host.test:21/f"},  // a raw "@" in the password
      {"https://:token@host.test/", "https://@host.test/"},
      {"https://ann@host.test/f", "https://ann@host.test/f"},
      {"https://host.test:8080/a@b?x=1:2@3", "https://host.test:8080/a@b?x=1:2@3"},
      {"https://host.test/f?sig=abc", "https://host.test/f?sig=abc"},
      {"magnet:?xt=urn:btih:abc", "magnet:?xt=urn:btih:abc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(displayUrl(c.in), QString::fromLatin1(c.shown)) << c.in;
  EXPECT_EQ(withoutUrlPasswords("from http://a:b@x.test/1 and https://c:d@y.test"),
            "from http://a@x.test/1 and https://c@y.test");
}

}  // namespace
}  // namespace kestrin::screen_test
