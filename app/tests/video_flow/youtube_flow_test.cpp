/*
 * Runs the YouTube download flow from a link to a queued item, with scripted dialogs and a
 * scripted reader around a real controller. The path is: open the progress dialog, read the video,
 * close the dialog, let the user pick a quality, confirm the request, and ask about a duplicate if
 * there is one. The shared log shows which of these steps were reached and in what order. The
 * flow's result is true whenever it took the link on, even if it then failed or was cancelled;
 * false means the link is not its concern.
 */
#include "../download_controller/controller_fixture.h"
#include "../video_service/fake_reader.h"
#include "flow_fakes.h"
#include "l10n/lookup_app_l10n.h"
#include "video/youtube_download_flow.h"

#include <gtest/gtest.h>

namespace kestrin::video_test {
namespace {

using controller_test::ControllerTest;
using testing_support::processUntil;

const QString kLink = QStringLiteral("https://www.youtube.com/watch?v=abc");

// Two videos and one audio option, which is enough to fill both parts of the picker. The 720p
// option has a size of 0, the value for an unknown size.
YtdlpVideoInfo clipInfo() {
  YtdlpVideoInfo info;
  info.webpageUrl = kLink;
  info.title = QStringLiteral("Clip");
  info.siteLabel = QStringLiteral("Youtube");
  info.formats = {option(kLink, "1080p MP4", 1080, 9000), option(kLink, "720p 60fps MP4", 720, 0),
                  option(kLink, "MP3", 0, 700, "none", true)};
  for (auto& o : info.formats) o.title = QStringLiteral("Clip");
  return info;
}

// Accepts the request dialog without changing the folder or the file name it offered.
DownloadRequestSelection asOffered(const DownloadRequestDialogParams& params) {
  DownloadRequestSelection s;
  s.destinationDirectory = params.defaultDirectory;
  s.fileName = params.fileName;
  s.preferredConnectionCount = 1;
  return s;
}

// Builds the flow on the controller fixture. Settings and visibility are passed as callbacks, so a
// test can change them after SetUp and the flow still sees the new values.
class YoutubeFlowTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // A copy, so the lookups below hold their own path instead of a reference into the fixture.
    const QString folder = downloads;
    // The host lookup is left empty, and the platform lookup then supplies the folder that the
    // tests expect as the default directory.
    directories = std::make_shared<DownloadDirectoryResolver>(DownloadDirectoryResolver::Lookups{
        .hostDownloadsDirectory = {},
        .platformDownloadsDirectory = [folder] { return folder; },
        .documentsDirectory = [folder] { return folder; },
        .temporaryDirectory = [] { return QDir::tempPath(); },
    });
    flow = std::make_unique<YoutubeDownloadFlow>(YoutubeDownloadFlow::Services{
        .controller = controller.get(),
        .dialogs = &addDialogs,
        .flowDialogs = &flowDialogs,
        .notices = &notices,
        .ytdlp = reader,
        .settings = [this] { return settings; },
        .l10n = [] { return lookupAppL10n(QStringLiteral("en")); },
        .isActive = [this] { return viewShown; },
        .windowWidth = [] { return 1200; },
        .directories = directories,
    });
  }
  void TearDown() override {
    // The flow goes first because it holds a plain pointer to the controller.
    flow.reset();
    ControllerTest::TearDown();
  }

  // Starts the flow and answers its one read with the info.
  QFuture<bool> runWith(const YtdlpVideoInfo& info) {
    QFuture<bool> result = flow->maybeHandleYoutubeDownload(kLink);
    EXPECT_TRUE(processUntil([&] { return !reader->reads.empty(); }));
    // Earlier reads stay in the list after they are answered, so the newest one is picked by the
    // last index.
    reader->answer(reader->reads.size() - 1, info);
    return result;
  }
  bool finishedWith(QFuture<bool> result) {
    finish(result);
    // The finished check comes first because asking an unfinished future for its result would
    // block the test.
    return result.isFinished() && result.result();
  }

  std::vector<std::string> log;
  FakeAddDialogs addDialogs{log};
  FakeFlowDialogs flowDialogs{log};
  RecordingNotices notices;
  std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
  std::shared_ptr<DownloadDirectoryResolver> directories;
  bool viewShown = true;
  std::unique_ptr<YoutubeDownloadFlow> flow;
};

// The answer is there at once and is false, so the caller can treat the link as an ordinary
// download. No dialog opens and no read starts.
TEST_F(YoutubeFlowTest, OtherSitesAreDeclinedWithoutAnything) {
  QFuture<bool> result = flow->maybeHandleYoutubeDownload(QStringLiteral("https://vimeo.com/1"));
  ASSERT_TRUE(result.isFinished());
  EXPECT_FALSE(result.result());
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(reader->reads.empty());
}

TEST_F(YoutubeFlowTest, MissingToolsGiveTheExactNoticeAndQueueNothing) {
  // The spaces around the link are trimmed before the read, and the mobile host counts as YouTube
  // too.
  QFuture<bool> result =
      flow->maybeHandleYoutubeDownload(QStringLiteral(" https://m.youtube.com/watch?v=abc "));
  ASSERT_TRUE(processUntil([&] { return !reader->reads.empty(); }));
  EXPECT_EQ(reader->reads[0].url, QStringLiteral("https://m.youtube.com/watch?v=abc"));
  reader->fail(0, YtdlpNotInstalledException());
  // True although nothing was queued: the user has been told, so the caller must not try the link
  // in another way.
  EXPECT_TRUE(finishedWith(result));
  EXPECT_EQ(
      notices.shown,
      (std::vector<ShownNotice>{{"yt-dlp and ffmpeg are required to download YouTube HD/MP3 on desktop.",
                                 KestrinNoticeType::error}}));
  EXPECT_EQ(log, (std::vector<std::string>{"progress", "progressClosed"}));
  EXPECT_TRUE(controller->state().empty());
}

TEST_F(YoutubeFlowTest, ReadsThroughTheEnabledProxyOnly) {
  // Changed after the flow was built, which works because the flow asks for the settings when it
  // needs them.
  settings =
      settings.copyWith({.proxyEnabled = true, .proxyUrl = QStringLiteral("http://u:p@proxy.test:3128")});
  // The empty info has no formats, so the flow ends with the warning checked below and the test
  // needs no picker.
  QFuture<bool> result = runWith(YtdlpVideoInfo{});
  EXPECT_TRUE(finishedWith(result));
  ASSERT_TRUE(reader->reads[0].proxy);
  // The host is taken out of an address that also carries a name, a password and a port.
  EXPECT_EQ(reader->reads[0].proxy->host, QStringLiteral("proxy.test"));
  EXPECT_EQ(notices.shown, (std::vector<ShownNotice>{{"No suitable MP4/MP3 format was found for this video.",
                                                      KestrinNoticeType::warning}}));
}

// The sign-in wordings are found anywhere in the text and in either letter case, even behind a
// prefix in another language. An error that is not recognised is shown as yt-dlp gave it.
TEST(YoutubeErrorText, MapsMissingToolsAndSignInDemands) {
  const AppL10n l10n = lookupAppL10n(QStringLiteral("en"));
  struct Case {
    std::exception_ptr error;
    QString shown;
  };
  const QString signIn = l10n.youtubeSignInRequired();
  const Case cases[] = {
      {std::make_exception_ptr(YtdlpNotInstalledException()), l10n.youtubeNeedsToolsDesktop()},
      {std::make_exception_ptr(YtdlpException("ERROR: SIGN IN TO CONFIRM your age")), signIn},
      {std::make_exception_ptr(YtdlpException("prefix. Chi tiết: confirm you're Not A Bot")), signIn},
      {std::make_exception_ptr(YtdlpException("ERROR: Video unavailable")),
       QStringLiteral("ERROR: Video unavailable")},
  };
  for (const auto& c : cases) EXPECT_EQ(youtubeErrorMessage(c.error, l10n), c.shown);
}

TEST_F(YoutubeFlowTest, PickerListsVideosThenAudioWithSizesOrAuto) {
  // No pick function is set, so the picker answers with nothing, as if cancelled.
  QFuture<bool> result = runWith(clipInfo());
  EXPECT_TRUE(finishedWith(result));
  ASSERT_EQ(flowDialogs.pickers.size(), 1u);
  const auto& picker = flowDialogs.pickers[0];
  EXPECT_EQ(picker.dialogTitle, QStringLiteral("Select download quality"));
  EXPECT_EQ(picker.videoTitle, QStringLiteral("Clip"));
  ASSERT_EQ(picker.videoTiles.size(), 2u);
  ASSERT_EQ(picker.audioTiles.size(), 1u);
  // The divider is expected here, where there are tiles on both sides of it.
  EXPECT_TRUE(picker.showDivider);
  // 9000 bytes divided by 1024 is about 8.79, shown as 8.8 KB. The second tile has size 0 and
  // shows Auto.
  EXPECT_EQ(picker.videoTiles[0].sizeText, QStringLiteral("8.8 KB"));
  EXPECT_EQ(picker.videoTiles[1].sizeText, QStringLiteral("Auto"));
  EXPECT_EQ(picker.videoTiles[0].description, QStringLiteral("Download a crisp, MP4-ready version"));
  EXPECT_EQ(picker.audioTiles[0].description, QStringLiteral("Save a lighter audio-only version"));
  // Cancelled in the picker: nothing else opens, nothing is said, nothing is added.
  EXPECT_EQ(log, (std::vector<std::string>{"progress", "progressClosed", "picker"}));
  EXPECT_TRUE(notices.shown.empty());
  EXPECT_TRUE(controller->state().empty());
}

TEST_F(YoutubeFlowTest, ChosenOptionBecomesAYtdlpDownloadWithItsNameAndType) {
  struct Case {
    int pick;
    const char* fileName;
    const char* mime;
    const char* selector;
    qint64 bytes;
  };
  // The picks 0 and 1 are video tiles and 2 is the audio tile. The audio file is named by the
  // title alone, while a video also carries its quality, as in "Clip - 720p 60fps MP4.mp4".
  const Case cases[] = {
      {2, "Clip.mp3", "audio/mpeg", "bestaudio/best", 700},
      {1, "Clip - 720p 60fps MP4.mp4", "video/mp4", "720", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    // Both cases use the same link, so the first item has to go or the second case would run into
    // the duplicate question.
    finish(controller->removeAllDownloads());
    notices.shown.clear();
    addDialogs.requestParams.clear();
    // Captures the case by reference, which holds because the flow finishes within the same turn
    // of the loop.
    flowDialogs.pick = [&](const YoutubeQualityPickerModel& m) {
      return c.pick < 2 ? m.videoTiles[c.pick].option : m.audioTiles[0].option;
    };
    addDialogs.requestAnswer = asOffered;
    QFuture<bool> result = runWith(clipInfo());
    EXPECT_TRUE(finishedWith(result));

    ASSERT_EQ(addDialogs.requestParams.size(), 1u);
    const DownloadRequestDialogParams& p = addDialogs.requestParams[0];
    EXPECT_EQ(p.fileName, QString::fromUtf8(c.fileName));
    EXPECT_EQ(p.url, kLink);
    EXPECT_EQ(p.defaultDirectory, downloads);
    // The folder for temporary downloads is placed below the default one.
    EXPECT_EQ(p.temporaryDirectory, downloads + QStringLiteral("/Kestrin/Temp"));
    EXPECT_EQ(p.totalBytes, c.bytes);
    // The user is not offered a connection count, and the item keeps the 1 that the selection
    // carried.
    EXPECT_FALSE(p.allowConnectionChoice);
    EXPECT_TRUE(p.supportsResume);
    EXPECT_EQ(p.sourceLabel, QStringLiteral("YouTube"));
    ASSERT_EQ(controller->state().size(), 1u);
    const DownloadItem item = controller->state()[0];
    EXPECT_EQ(item.fileName(), QString::fromUtf8(c.fileName));
    EXPECT_EQ(item.mimeType(), QString::fromUtf8(c.mime));
    EXPECT_EQ(item.kind(), DownloadKind::ytdlp);
    EXPECT_EQ(item.url(), kLink);
    EXPECT_EQ(item.preferredConnectionCount(), 1);
    ASSERT_TRUE(item.ytdlpTask());
    EXPECT_EQ(item.ytdlpTask()->formatSelector, QString::fromUtf8(c.selector));
    EXPECT_FALSE(item.ytdlpTask()->downloadSubtitles);
    ASSERT_EQ(notices.shown.size(), 1u);
    // The notice is compared with the label the request dialog was given, so both must name the
    // same quality.
    EXPECT_EQ(notices.shown[0].text,
              QStringLiteral("Added ") + p.qualityLabel.value_or("") + " to the queue.");
    EXPECT_EQ(notices.shown[0].type, KestrinNoticeType::success);
  }
}

TEST_F(YoutubeFlowTest, AVideoOfUnknownHeightIsOfferedAsMp4AndDownloads) {
  // yt-dlp's answer for a page whose one video has no height and no codecs.
  Json page = Json::object();
  page["title"] = "Clip";
  page["extractor_key"] = "HTML5MediaEmbed";
  page["webpage_url"] = kLink.toStdString();
  Json plain = Json::object();
  // This id comes back below as the item's format selector, since there is no height to select by.
  plain["format_id"] = "0";
  plain["ext"] = "mp4";
  // Null means unknown, which is not the same as "none": the format still counts as a video and
  // lands in the video tiles.
  plain["vcodec"] = nullptr;
  page["formats"] = Json::array({plain});
  // Uses at, so an empty list throws here instead of being read past its end.
  flowDialogs.pick = [](const YoutubeQualityPickerModel& m) { return m.videoTiles.at(0).option; };
  addDialogs.requestAnswer = asOffered;
  QFuture<bool> result = runWith(YtdlpVideoInfo::fromJson(page, std::nullopt, std::nullopt, {}, kLink));
  EXPECT_TRUE(finishedWith(result));
  ASSERT_EQ(flowDialogs.pickers.size(), 1u);
  ASSERT_EQ(flowDialogs.pickers[0].videoTiles.size(), 1u);
  EXPECT_EQ(flowDialogs.pickers[0].videoTiles[0].quality, QStringLiteral("MP4"));
  EXPECT_TRUE(flowDialogs.pickers[0].audioTiles.empty());
  ASSERT_EQ(controller->state().size(), 1u);
  const DownloadItem item = controller->state()[0];
  // The quality is the bare word MP4, and the name is built like any other video's: title, dash,
  // quality, extension.
  EXPECT_EQ(item.fileName(), QStringLiteral("Clip - MP4.mp4"));
  ASSERT_TRUE(item.ytdlpTask());
  EXPECT_EQ(item.ytdlpTask()->formatSelector, QStringLiteral("0"));
  EXPECT_EQ(notices.shown,
            (std::vector<ShownNotice>{{"Added MP4 to the queue.", KestrinNoticeType::success}}));
}

TEST_F(YoutubeFlowTest, CancelledConfirmationAddsNothing) {
  // A quality is picked but requestAnswer stays unset, so the request dialog is the step that gets
  // cancelled.
  flowDialogs.pick = [](const YoutubeQualityPickerModel& m) { return m.videoTiles[0].option; };
  QFuture<bool> result = runWith(clipInfo());
  EXPECT_TRUE(finishedWith(result));
  // The request is the last word in the log, so the flow stopped there without asking about
  // duplicates.
  EXPECT_EQ(log.back(), "request");
  EXPECT_TRUE(notices.shown.empty());
  EXPECT_TRUE(controller->state().empty());
}

TEST_F(YoutubeFlowTest, DuplicatePromptsAndReaddsWithTheSameEightChoices) {
  const QString folder = downloads + QStringLiteral("/Clips");
  // Based on the fixture's clock, so the planned start lies one hour ahead in the time the
  // controller uses.
  const QDateTime later = clock.now().addSecs(3600);
  flowDialogs.pick = [](const YoutubeQualityPickerModel& m) { return m.videoTiles[0].option; };
  // The answers differ from what the dialog offers, so a choice lost on re-adding would show up in
  // the comparison.
  addDialogs.requestAnswer = [&](const DownloadRequestDialogParams&) {
    DownloadRequestSelection s;
    s.destinationDirectory = folder;
    s.fileName = QStringLiteral("My clip.mp4");
    s.preferredConnectionCount = 1;
    s.startMode = DownloadStartMode::queueOnly;
    s.tag = QStringLiteral("Videos");
    s.scheduledAt = later;
    s.isTemporary = false;
    s.autoExtract = true;
    return std::optional<DownloadRequestSelection>(s);
  };
  QFuture<bool> first = runWith(clipInfo());
  EXPECT_TRUE(finishedWith(first));
  ASSERT_EQ(controller->state().size(), 1u);
  const DownloadItem original = controller->state()[0];

  // Gathers the eight values that must survive a replacement. The id is left out because it has to
  // change.
  auto choices = [](const DownloadItem& i) {
    return std::make_tuple(i.destinationPath(), i.fileName(), i.preferredConnectionCount(), i.status(),
                           i.tag(), i.scheduledAt(), i.isTemporary(), i.autoExtract());
  };
  EXPECT_EQ(original.destinationPath(), folder + QStringLiteral("/My clip.mp4"));
  EXPECT_EQ(original.tag(), QStringLiteral("Videos"));
  EXPECT_EQ(original.scheduledAt(), later);

  // Declined: the original stays alone and nothing is said.
  notices.shown.clear();
  // The same answers lead to the same target path, so the flow asks about the duplicate after the
  // request dialog; the default answer is no.
  QFuture<bool> declined = runWith(clipInfo());
  EXPECT_TRUE(finishedWith(declined));
  EXPECT_EQ(log.back(), "duplicate");
  EXPECT_TRUE(notices.shown.empty());
  ASSERT_EQ(controller->state().size(), 1u);
  EXPECT_EQ(controller->state()[0].id(), original.id());

  addDialogs.duplicateAnswer = true;
  QFuture<bool> again = runWith(clipInfo());
  EXPECT_TRUE(finishedWith(again));
  // Still one item: the old one was replaced and not joined by a second.
  ASSERT_EQ(controller->state().size(), 1u);
  const DownloadItem readded = controller->state()[0];
  EXPECT_NE(readded.id(), original.id());
  EXPECT_EQ(choices(readded), choices(original));
  // A replacement has its own wording, different from the notice for a newly added item.
  EXPECT_EQ(notices.shown,
            (std::vector<ShownNotice>{{"Restarted from the beginning", KestrinNoticeType::success}}));
}

TEST_F(YoutubeFlowTest, EarlyClosedProgressWaitsForTheSameRead) {
  // The dialog's future is finished before the flow even receives it, the earliest moment a user
  // could close it.
  flowDialogs.userClosesAtOnce = true;
  flowDialogs.pick = [](const YoutubeQualityPickerModel&) { return std::optional<YtdlpFormatOption>(); };
  QFuture<bool> result = flow->maybeHandleYoutubeDownload(kLink);
  ASSERT_TRUE(processUntil([&] { return !reader->reads.empty(); }));
  // Let the flow see the closed dialog before the read ends.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // Closing the dialog neither starts a second read nor gives up the first.
  EXPECT_EQ(reader->reads.size(), 1u);
  reader->answer(0, clipInfo());
  EXPECT_TRUE(finishedWith(result));
  EXPECT_EQ(reader->reads.size(), 1u);
  // There is no "progressClosed", because the dialog was already shut by the user when the read
  // ended; the picker still opens.
  EXPECT_EQ(log, (std::vector<std::string>{"progress", "progressDismissed", "picker"}));
}

TEST_F(YoutubeFlowTest, GoneViewAfterTheReadStopsQuietly) {
  QFuture<bool> result = flow->maybeHandleYoutubeDownload(kLink);
  ASSERT_TRUE(processUntil([&] { return !reader->reads.empty(); }));
  // Changed before the read fails, so the flow finds its view gone when it resumes.
  viewShown = false;
  reader->fail(0, YtdlpException("ERROR: Video unavailable"));
  EXPECT_TRUE(finishedWith(result));
  // The error that would otherwise be shown is dropped, since there is no view left to show it in.
  EXPECT_TRUE(notices.shown.empty());
  // The progress dialog is still closed, so leaving the view does not leave it hanging.
  EXPECT_EQ(log, (std::vector<std::string>{"progress", "progressClosed"}));
}

}  // namespace
}  // namespace kestrin::video_test
