// The details sheet's texts: connection card, metrics, thread choice, action buttons, badge and
// the detail rows, whose link never shows a password.
#include "download/screen/download_details_view.h"
#include "screen_test_items.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrin::screen_test {
namespace {

using S = DownloadStatus;
const AppL10n en(L10nLanguage::en);

QString metric(const std::vector<DetailsLabeledValue>& metrics, const QString& label) {
  for (const auto& m : metrics)
    if (m.label == label) return m.value;
  ADD_FAILURE() << "no metric " << label.toStdString();
  return {};
}

TEST(DetailsSheet, CompletedOfUnknownSizeShowsAMovingBarAndUnknownTotal) {
  const auto item = makeItem("x", S::completed, 0, {.totalBytes = 0, .receivedBytes = 4096});
  const auto card = detailsConnectionCard(en, item);
  EXPECT_EQ(card.barValue, std::nullopt);
  EXPECT_EQ(card.percentText, "--");
  EXPECT_EQ(card.title, "SINGLE THREAD");
  EXPECT_EQ(card.subtitle, "Completed");
  const auto metrics = detailsMetrics(en, item, {});
  EXPECT_EQ(metric(metrics, "TOTAL"), "Unknown");
  EXPECT_EQ(metric(metrics, "Downloaded"), "4.0 KB");
  EXPECT_EQ(metric(metrics, "ETA"), "--");
  EXPECT_EQ(metric(metrics, "Speed"), "--");

  const auto known = makeItem("y", S::completed, 0, {.totalBytes = 10, .receivedBytes = 10});
  EXPECT_EQ(detailsConnectionCard(en, known).percentText, "100%");
  EXPECT_EQ(detailsConnectionCard(en, known).barValue, 1.0);
}

TEST(DetailsSheet, DownloadingWaitsForSamplesBeforeTheSparkline) {
  const auto item = makeItem("x", S::downloading, 0,
                             {.totalBytes = 3000,
                              .receivedBytes = 1000,
                              .bytesPerSecond = 2048,
                              .connectionCount = 8,
                              .preferredConnectionCount = 8});
  EXPECT_EQ(detailsSpeedLine(item, {}), DetailsSpeedLine::calculating);
  EXPECT_EQ(detailsEtaText(en, item, {}), QString::fromUtf8("Calculating…"));
  EXPECT_EQ(detailsSpeedLine(item, {200.0}), DetailsSpeedLine::calculating) << "one sample draws no line";
  EXPECT_EQ(detailsEtaText(en, item, {200.0}), "10s") << "but already gives an estimate";
  EXPECT_EQ(detailsSpeedLine(item, {200.0, 300.0}), DetailsSpeedLine::sparkline);
  EXPECT_EQ(detailsSpeedLine(makeItem("p", S::paused), {1.0, 2.0}), DetailsSpeedLine::none);

  const auto card = detailsConnectionCard(en, item);
  EXPECT_EQ(card.title, "MULTI-THREAD x8");
  EXPECT_EQ(card.subtitle, QString::fromUtf8("2.0 KB/s · 1000 B downloaded"));
  EXPECT_EQ(metric(detailsMetrics(en, item, {}), "Threads"), "8 threads");
  EXPECT_EQ(detailsConnectionCard(en, makeItem("m", S::merging, 0, {.totalBytes = 5})).subtitle,
            "Merging files...");
}

TEST(DetailsSheet, ThreadTextsFollowPreferenceLiveCountAndStatus) {
  struct Case {
    const char* name;
    S status;
    qint64 live;
    qint64 preferred;
    const char* threads;
    const char* mode;
  };
  const std::vector<Case> cases{
      {"automatic", S::paused, 4, 0, "Smart Auto", "Smart Auto"},
      {"paused with one live connection", S::paused, 1, 8, "Paused", "Up to 8 threads"},
      {"paused with several", S::paused, 4, 8, "4 threads", "Up to 8 threads"},
      {"failed with several", S::failed, 4, 1, "Error", "Up to 1 thread"},
      {"downloading on one", S::downloading, 1, 2, "1 thread", "Up to 2 threads"},
  };
  for (const auto& c : cases) {
    const auto item =
        makeItem("x", c.status, 0, {.connectionCount = c.live, .preferredConnectionCount = c.preferred});
    EXPECT_EQ(detailsConnectionText(en, item), c.threads) << c.name;
    EXPECT_EQ(detailsPreferredConnectionText(en, item), c.mode) << c.name;
  }
}

std::vector<bool> enabledFlags(const std::vector<DetailsActionButton>& buttons) {
  std::vector<bool> out;
  for (const auto& b : buttons) out.push_back(b.enabled);
  return out;
}
std::vector<DetailsButtonRole> roles(const std::vector<DetailsActionButton>& buttons) {
  std::vector<DetailsButtonRole> out;
  for (const auto& b : buttons) out.push_back(b.role);
  return out;
}

TEST(DetailsSheet, ActionButtonsPerStatus) {
  using R = DetailsButtonRole;
  const auto done = detailsActionButtons(en, makeItem("x", S::completed));
  EXPECT_EQ(roles(done), (std::vector<R>{R::open, R::openFolder, R::share, R::remove}));
  EXPECT_EQ(enabledFlags(done), (std::vector<bool>{true, true, true, true}));

  const auto running = detailsActionButtons(en, makeItem("x", S::downloading));
  EXPECT_EQ(roles(running), (std::vector<R>{R::pause, R::cancel, R::schedule, R::remove}));
  EXPECT_EQ(enabledFlags(running), (std::vector<bool>{true, true, true, true}));

  const auto pausing = detailsActionButtons(en, makeItem("x", S::pausing));
  EXPECT_EQ(roles(pausing), (std::vector<R>{R::resume, R::cancel, R::schedule, R::remove}));
  EXPECT_EQ(enabledFlags(pausing), (std::vector<bool>{false, false, false, true}));

  const QDateTime at(QDate(2026, 3, 8), QTime(21, 30));
  const auto scheduled = makeItem("x", S::paused, 0, {.scheduledAt = at});
  const auto buttons = detailsActionButtons(en, scheduled);
  EXPECT_EQ(buttons[2].role, R::unschedule);
  EXPECT_TRUE(buttons[2].enabled);
  const StatusMark badge = detailsStatusBadge(en, scheduled);
  EXPECT_EQ(badge.color, kBrandWarning);
  EXPECT_EQ(badge.text, "SCHEDULED: 21:30");
  EXPECT_EQ(detailsStatusBadge(en, makeItem("d", S::downloading)).color, kBrandSecondary)
      << "the sheet shows downloading in green";
  EXPECT_EQ(detailsStatusBadge(en, makeItem("d", S::extracting)).text, QString::fromUtf8("EXTRACTING…"));
}

TEST(DetailsSheet, OffersThreadChoicesOnlyForAResumablePausedDownload) {
  EXPECT_TRUE(detailsThreadChoices(en, makeItem("x", S::paused, 0, {.supportsResume = false})).empty());
  EXPECT_TRUE(detailsThreadChoices(en, makeItem("x", S::downloading, 0, {.supportsResume = true})).empty());
  const auto choices = detailsThreadChoices(
      en, makeItem("x", S::paused, 0, {.supportsResume = true, .preferredConnectionCount = 16}));
  ASSERT_EQ(choices.size(), 7u);
  EXPECT_EQ(choices[0], (DetailsThreadChoice{0, "Smart Auto", false}));
  EXPECT_EQ(choices[5], (DetailsThreadChoice{16, "16X", true}));
  EXPECT_EQ(choices[6].label, "32X");
}

TEST(DetailsSheet, RowsShowTheLinkWithoutItsPassword) {
  const auto item = makeItem("x", S::completed, 0,
                             {.url = "https://ann:s3cret@short.test/x",
                              .finalUrl = "https://ann:s3cret@cdn.test/f.iso",
                              .fileName = "f.iso",
                              .mimeType = "application/x-iso9660-image",
                              .destinationPath = "/downloads/f.iso",
                              .supportsResume = true,
                              .tag = QString("")});
  const auto technical = detailsTechnicalRows(en, item);
  ASSERT_EQ(technical.size(), 3u);
  EXPECT_EQ(technical[1], (DetailsLabeledValue{"URL", "https://ann@cdn.test/f.iso"}));
  EXPECT_EQ(technical[2], (DetailsLabeledValue{"Saved at", "/downloads/f.iso"}));
  EXPECT_EQ(technical[0].value, "12:00:00 07/03/2026");

  const auto rows = detailsRows(en, item);
  ASSERT_EQ(rows.size(), 5u) << "an empty tag still has its row";
  EXPECT_EQ(rows[1], (DetailsLabeledValue{"Tag", ""}));
  EXPECT_EQ(rows[2], (DetailsLabeledValue{"Resume", "Supported"}));
  EXPECT_EQ(rows[4], (DetailsLabeledValue{"MIME", "application/x-iso9660-image"}));
  EXPECT_EQ(detailsRows(en, makeItem("y", S::paused)).size(), 4u) << "no tag, no row";
}

TEST(DetailsSheet, FileTagIsTheWholeLastExtension) {
  EXPECT_EQ(detailsFileTag("archive.tar.gz"), "GZ");
  EXPECT_EQ(detailsFileTag("README"), "FILE");
  EXPECT_EQ(detailsFileTag("movie.webmx"), "WEBMX") << "not cut like the row badge";
}

}  // namespace
}  // namespace kestrin::screen_test
