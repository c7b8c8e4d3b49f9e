/*
 * Exercises the browser extension guide from its plain functions up to the page in a real window.
 * The first tests check addresses, step texts, the demonstration download and the geometry of the
 * pulses without any widget. The others share a fixture that places the page in a window with a
 * real download controller, a hand-driven clock and recorded notices; they press buttons by object
 * name, let posted events settle, and then look at what was opened, queued, shown or painted. Time
 * moves only when a test advances the clock, which makes the animation's phase exact.
 */
#include "../download_controller/controller_fixture.h"

#include "app/services/safari_extension_service.h"
#include "guide/extension_guide_model.h"
#include "guide/presentation/extension_guide_screen.h"
#include "guide/presentation/guide_lens_painters.h"
#include "guide/presentation/guide_widgets.h"
#include "kit/notice_center.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/notice_overlay.h"
#include "settings/screen/settings_screen_services.h"

#include <kestrin/channels/method_channel.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrin::guide {
namespace {

using controller_test::ControllerTest;
using testing_support::processUntil;

// Takes the place of the system browser and keeps the addresses in the order they were opened.
class RecordingOpener final : public ExternalUrlOpener {
 public:
  void open(const QString& url) override { opened.push_back(url); }
  std::vector<QString> opened;
};

// Makes the notifier's state settable from a test, so that an extension can connect and disconnect
// on demand.
class ConnectionFlag final : public StateNotifier<bool> {
 public:
  ConnectionFlag() : StateNotifier<bool>(false) {}
  void set(bool value) { setState(value); }
};

const AppL10n kEnglish(L10nLanguage::en);

// ---- Addresses, texts and steps

TEST(ExtensionGuideAddresses, FollowTheConfiguredBase) {
  const struct {
    const char* base;
    const char* expectedBase;
  } cases[] = {
      {"https://kestrin.test", "https://kestrin.test"},
      {"https://kestrin.test/", "https://kestrin.test"},
      {"  https://kestrin.test/  ", "https://kestrin.test"},
      {"https://kestrin.test/site", "https://kestrin.test/site"},
      // Only one slash goes, as a single replacement of the last one.
      {"https://kestrin.test//", "https://kestrin.test/"},
      {"", kDefaultExtensionSiteBase},
      {"   ", kDefaultExtensionSiteBase},
  };
  // All three addresses are built on the same cleaned base, so each case checks that none of them
  // ends up with a doubled or missing slash.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const QString base = QString::fromLatin1(c.expectedBase);
    EXPECT_EQ(chromeExtensionInstallUrl(c.base), base + "/ext/chrome");
    EXPECT_EQ(firefoxExtensionInstallUrl(c.base), base + "/ext/firefox");
    EXPECT_EQ(extensionZipDownloadUrl(c.base), base + "/downloads/kestrin-extension.zip");
  }
}

TEST(ExtensionGuideTexts, StepsReadAsTheGuideWritesThem) {
  const std::vector<GuideStep> nativeHost = nativeHostSteps(kEnglish);
  // Only one of the eight steps here and below carries a code text; the others leave it empty and
  // are shown as plain sentences.
  const std::vector<GuideStep> expectedNativeHost{
      {"Open your browser's extensions page (chrome://extensions or about:addons).", {}},
      {"Turn on the Kestrin extension there.", {}},
      {"Let it run on every website so it can catch download links.", {}},
  };
  EXPECT_EQ(nativeHost, expectedNativeHost);

  const std::vector<GuideStep> manual = manualInstallSteps(kEnglish);
  const std::vector<GuideStep> expectedManual{
      {"1. Download the extension ZIP file by clicking the button below.", {}},
      {"2. Extract the downloaded ZIP file to a permanent folder on your computer.", {}},
      {"3. Open Chrome and navigate to: chrome://extensions", QStringLiteral("chrome://extensions")},
      {"4. Enable \"Developer mode\" toggle in the top-right corner.", {}},
      {"5. Click \"Load unpacked\" and select the folder you extracted in step 2.", {}},
  };
  EXPECT_EQ(manual, expectedManual);
  // The notice is the first two native host steps joined by a blank, so a change to either step's
  // wording changes it too.
  EXPECT_EQ(extensionsPageFallbackNotice(kEnglish),
            "Open your browser's extensions page (chrome://extensions or about:addons). Turn on the Kestrin "
            "extension there.");
}

TEST(ExtensionGuideTexts, ACodeTextShowsAsAChipOnlyWhereItOccurs) {
  // A split yields the text before the code, the code itself and the text after it, where the last
  // may be empty. When there is no code text, or the step does not contain it, the result is
  // nothing and no chip is made.
  const struct {
    GuideStep step;
    std::optional<GuideStepParts> parts;
  } cases[] = {
      {{"3. Open Chrome and navigate to: chrome://extensions", QStringLiteral("chrome://extensions")},
       GuideStepParts{"3. Open Chrome and navigate to: ", "chrome://extensions", ""}},
      {{"Go to about:addons and press it", QStringLiteral("about:addons")},
       GuideStepParts{"Go to ", "about:addons", " and press it"}},
      // A translation that lost the address shows the step as plain text.
      {{"3. Öffne die Erweiterungen", QStringLiteral("chrome://extensions")}, std::nullopt},
      {{"1. Download it", std::nullopt}, std::nullopt},
      {{"1. Download it", QString()}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step.text.toStdString());
    EXPECT_EQ(splitGuideStep(c.step), c.parts);
  }
}

TEST(ExtensionGuideTexts, TheDemonstrationIsAPlainResumable100MiBFile) {
  const DownloadMetadata metadata = demonstrationMetadata("https://speed.test/files/100MB.bin");
  EXPECT_EQ(metadata.url, "https://speed.test/files/100MB.bin");
  EXPECT_EQ(metadata.finalUrl, metadata.url);
  EXPECT_EQ(metadata.fileName, "100MB.bin");
  EXPECT_EQ(metadata.mimeType, "application/octet-stream");
  // 100 × 1024 × 1024 bytes. The size is stated up front in the metadata, not taken from a
  // server's answer.
  EXPECT_EQ(metadata.totalBytes, 104857600);
  EXPECT_TRUE(metadata.supportsResume);
  EXPECT_TRUE(metadata.requestHeaders.isEmpty());
  EXPECT_EQ(metadata.kind, DownloadKind::file);
  // None of the special task kinds may be set, so the controller treats the demonstration like any
  // ordinary file.
  EXPECT_FALSE(metadata.ytdlpTask || metadata.hlsTask || metadata.mediaTask);
}

// ---- Lens geometry

TEST(ExtensionGuideLens, PulsesTravelTheOutgoingRaysByLength) {
  const QSizeF size(400, 90);  // twice the design grid's width
  const LensOutgoingPaths paths = lensOutgoingPaths(size);
  // Positions run from 0 at the start of the ray to 1 at its end. At this size the middle ray goes
  // from x = 230 to x = 360, so halfway lies at 230 + 130 / 2 = 295.
  const auto start = pulsePointAt(paths.middle, 0.0);
  const auto middle = pulsePointAt(paths.middle, 0.5);
  const auto end = pulsePointAt(paths.middle, 1.0);
  ASSERT_TRUE(start && middle && end);
  EXPECT_NEAR(start->x(), 230, 0.01);
  EXPECT_NEAR(middle->x(), 295, 0.01);
  EXPECT_NEAR(middle->y(), 46, 0.01);
  EXPECT_NEAR(end->x(), 360, 0.01);
  const auto upperEnd = pulsePointAt(paths.upper, 1.0);
  const auto lowerStart = pulsePointAt(paths.lower, 0.0);
  ASSERT_TRUE(upperEnd && lowerStart);
  EXPECT_NEAR(upperEnd->x(), 360, 0.01);
  EXPECT_NEAR(upperEnd->y(), 25, 0.01);
  EXPECT_NEAR(lowerStart->x(), 220, 0.01);
  EXPECT_NEAR(lowerStart->y(), 53, 0.01);
  EXPECT_FALSE(pulsePointAt(QPainterPath(), 0.3)) << "a path without contours draws nothing";
}

// ---- The page on a window

class ExtensionGuideTest : public ControllerTest {
 protected:
  // The order matters: the base class provides the controller and the clock that the rest is built
  // on, and the notice centre must exist before the overlay that refers to it.
  void SetUp() override {
    ControllerTest::SetUp();
    notices = std::make_unique<NoticeCenter>(clock);
    // Notices are logged as they are published, so a test can still see one that the overlay has
    // since replaced or hidden. The empty value that is published when a notice goes away is
    // skipped.
    noticeLog = notices->listen([this](const std::optional<KestrinNotice>& notice) {
      if (notice) shown.push_back(*notice);
    });
    window = std::make_unique<QWidget>();
    window->resize(1100, 900);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    makeScreen();
    overlay = new NoticeOverlay(window.get(), *notices);
    window->show();
    settle();
  }
  void TearDown() override {
    // Taken down against the order of building. The window goes first because the page and the
    // overlay inside it still refer to the controller and the notice centre, and the log is
    // unsubscribed before the centre it listens to is destroyed.
    window.reset();
    noticeLog = {};
    notices.reset();
    ControllerTest::TearDown();
  }

  // Also serves to rebuild the page after a change of theme or language. The old page is deleted
  // first, and on the first call the pointer is null, for which delete does nothing. The services
  // are passed as references and callbacks into the fixture, so the page must not outlive it.
  void makeScreen() {
    delete screen;
    screen = new ExtensionGuideScreen({
        .downloads = *controller,
        .clock = clock,
        .l10n = [this] { return AppL10n(language); },
        .urlOpener = opener,
        .openPreferences = [this] { return safari.openPreferences(); },
        .showDownloads = [this] { ++downloadsShown; },
        .notify = {},
        .extensionConnected = &connection,
        .webServiceBase = QStringLiteral("https://kestrin.test/"),
        .demonstrationFileUrl = QStringLiteral("https://speed.test/files/100MB.bin"),
    });
    window->layout()->addWidget(screen);
  }

  void settle() {
    // Hides the base version to add one step: widgets released with deleteLater() are destroyed
    // here explicitly, because processEvents() alone does not promise to do so. Checks that a
    // closed overlay is gone depend on it.
    ControllerTest::settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }

  template <class T>
  T* find(const QString& name) const {
    // Searches the whole window, so an object name finds its widget wherever the page places it.
    // The result is null if the name is absent or the widget has another type.
    return window->findChild<T*>(name);
  }
  // Presses a button the way a user would, so it must be visible and not merely exist. The
  // assertions leave only this helper; a test goes on after a failed press.
  void click(const QString& name) {
    auto* button = find<QAbstractButton>(name);
    ASSERT_TRUE(button) << name.toStdString();
    ASSERT_TRUE(button->isVisible()) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
  }
  // Lets a posted channel answer and the page's follow-up arrive.
  void settleUntil(const std::function<bool()>& done) {
    // Each round settles before asking, because an answer can pass through several posted events
    // before its effect can be seen.
    ASSERT_TRUE(processUntil([&] {
      settle();
      return done();
    }));
  }

  // The host side of the browser-settings channel.
  void answerOpenPreferences(std::function<void(channels::MethodReply)> answer) {
    // Plays the platform's side of the channel. The reply is moved into the given function, which
    // must answer it exactly as the case demands; any other method gets the standard unknown
    // answer.
    host.setMethodCallHandler([answer](const channels::MethodCall& call, channels::MethodReply reply) {
      if (call.method == "openPreferences") {
        ++calls;
        answer(std::move(reply));
      } else {
        channels::replyUnknownMethod(std::move(reply), call);
      }
    });
  }

  // Static, so the handler can count without capturing the fixture. The value therefore survives
  // from one test to the next and has to be reset before it is compared.
  static inline int calls = 0;
  // Declared ahead of the two channel ends below, since both are built from it and members are
  // destroyed in reverse order.
  channels::Messenger messenger;
  channels::MethodChannel host{messenger.host(), SafariExtensionService::kChannelName};
  SafariExtensionService safari{messenger.app()};
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  ConnectionFlag connection;
  int downloadsShown = 0;
  L10nLanguage language = L10nLanguage::en;
  std::unique_ptr<NoticeCenter> notices;
  Subscription noticeLog;
  std::vector<KestrinNotice> shown;
  std::unique_ptr<QWidget> window;
  // Both pointers only observe: the window owns the page and the overlay as its children and
  // deletes them when it is reset.
  ExtensionGuideScreen* screen = nullptr;
  NoticeOverlay* overlay = nullptr;
};

TEST_F(ExtensionGuideTest, ShowsTheGuidesTextsAndSteps) {
  const struct {
    const char* name;
    const char* text;
  } labels[] = {
      {"ext-guide-title", "Link Grabber"},
      {"ext-guide-eyebrow", "CHROME EXTENSION"},
      {"ext-guide-intro-title", "Chrome Browser Integration"},
      {"ext-guide-intro-subtitle",
       "Automatically capture download links and maximize speed directly inside your browser."},
      {"ext-guide-stores-title", "DIRECT INSTALLATION (RECOMMENDED)"},
      {"ext-guide-stores-body",
       "The easiest and safest method. The extension will automatically catch and route download links to "
       "Kestrin."},
      {"ext-guide-native-host-title", "CHROMIUM, CHROME AND FIREFOX (BUILT IN)"},
      {"ext-guide-native-host-body",
       "On Linux, Kestrin registers its native-messaging host for Chromium, Google Chrome and Firefox, so an "
       "extension made for Kestrin can hand it links — there's nothing else to install in Kestrin."},
      {"ext-guide-manual-title", "MANUAL INSTALLATION VIA ZIP"},
      {"ext-guide-manual-body",
       "Use this method for offline installation or if you cannot access the official Chrome Web Store."},
      {"extension-guide-banner-text",
       "Extension not detected yet — install it to catch links automatically."},
  };
  // The labels are compared through UTF-8 because some of the texts contain a long dash.
  for (const auto& l : labels) {
    auto* label = find<QLabel>(l.name);
    ASSERT_TRUE(label) << l.name;
    EXPECT_EQ(label->text(), QString::fromUtf8(l.text)) << l.name;
  }
  const struct {
    const char* name;
    const char* label;
  } buttons[] = {
      {"ext-guide-simulate-sniffer", "Simulate Sniffer Capture"},
      {"ext-guide-open-chrome", "Open Chrome Web Store"},
      {"ext-guide-open-firefox", "Open Firefox Add-ons"},
      {"ext-guide-open-browser-extensions", "Open Browser Extensions"},
      {"ext-guide-download-zip", "Download Extension ZIP"},
  };
  for (const auto& b : buttons) {
    auto* button = find<SleekButton>(b.name);
    ASSERT_TRUE(button) << b.name;
    EXPECT_EQ(button->label(), b.label) << b.name;
    EXPECT_TRUE(button->isVisible()) << b.name;
  }
  // The store buttons share the row evenly.
  EXPECT_EQ(find<SleekButton>("ext-guide-open-chrome")->width(),
            find<SleekButton>("ext-guide-open-firefox")->width());

  std::vector<GuideStep> steps;
  QString chip;
  // Rows are found in the order in which they were added to the page, so the collected list also
  // checks the sequence of the steps. The chip is read from the row itself, to show that the split
  // text really reached the widget.
  for (auto* row : window->findChildren<StepRow*>("ext-guide-step")) {
    steps.push_back(row->step());
    if (!row->chipText().isEmpty()) chip = row->chipText();
  }
  std::vector<GuideStep> expected = nativeHostSteps(kEnglish);
  for (const auto& step : manualInstallSteps(kEnglish)) expected.push_back(step);
  EXPECT_EQ(steps, expected) << "the browser's three steps, then the five manual ones, in order";
  EXPECT_EQ(chip, "chrome://extensions");
}

TEST_F(ExtensionGuideTest, StoreButtonsOpenTheirPagesInTheBrowser) {
  click("ext-guide-open-chrome");
  click("ext-guide-open-firefox");
  EXPECT_EQ(opener->opened,
            (std::vector<QString>{"https://kestrin.test/ext/chrome", "https://kestrin.test/ext/firefox"}));
  EXPECT_TRUE(shown.empty()) << "opening a page reports nothing";
}

TEST_F(ExtensionGuideTest, BrowserSettingsThatDoNotOpenFallBackToTheEnableSteps) {
  const QString fallback = extensionsPageFallbackNotice(kEnglish);
  // Only an explicit true counts as opened. An error, a false, an empty answer and a missing
  // handler must all lead to the same notice, since in each case the user still has no settings
  // page in front of them.
  const struct {
    const char* what;
    std::function<void(channels::MethodReply)> answer;
    bool notice;
  } cases[] = {
      {"opened", [](channels::MethodReply r) { r.success(true); }, false},
      {"open_failed", [](channels::MethodReply r) { r.error("open_failed", "no browser"); }, true},
      {"answered false", [](channels::MethodReply r) { r.success(false); }, true},
      {"answered nothing", [](channels::MethodReply r) { r.success(nullptr); }, true},
      {"not implemented", [](channels::MethodReply r) { r.notImplemented(); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left behind, so the counts below belong to this case alone.
    shown.clear();
    calls = 0;
    answerOpenPreferences(c.answer);
    click("ext-guide-open-browser-extensions");
    // Waits for the host to be asked, which happens in every case, because a successful one shows
    // no notice that could be waited for.
    settleUntil([&] { return calls == 1; });
    // The count goes up before the answer has travelled back. A few more rounds let the page
    // react, so that an unwanted notice would be seen in the case that expects none.
    for (int i = 0; i < 5; ++i) settle();
    if (c.notice) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].message, fallback);
      EXPECT_EQ(shown[0].type, KestrinNoticeType::info);
      EXPECT_EQ(overlay->notice()->message, fallback) << "on the window's notice card";
    } else {
      EXPECT_TRUE(shown.empty());
    }
  }
}

TEST_F(ExtensionGuideTest, TheZipIsQueuedOnceAndASecondPressMeetsTheDuplicate) {
  click("ext-guide-download-zip");
  // Queuing finishes later than the press, and the notice is the sign that the page has its
  // result.
  settleUntil([&] { return !shown.empty(); });
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, "Extension ZIP has been added to the download queue.");
  EXPECT_EQ(shown[0].type, KestrinNoticeType::success);
  ASSERT_EQ(controller->state().size(), 1u);
  EXPECT_EQ(controller->state()[0].url(), "https://kestrin.test/downloads/kestrin-extension.zip");
  EXPECT_EQ(controller->state()[0].fileName(), "kestrin-extension.zip");
  // The list entry alone would not show that the download runs, so the engine's record of started
  // tasks is checked as well.
  ASSERT_EQ(engine->starts.size(), 1u) << "started at once";

  click("ext-guide-download-zip");
  // The first download is still in the list, so the same address is refused. The refusal must
  // reach the user as an error notice, with more in it than the bare prefix, and must not add a
  // second entry.
  settleUntil([&] { return shown.size() == 2; });
  EXPECT_EQ(shown[1].type, KestrinNoticeType::error);
  EXPECT_TRUE(shown[1].message.startsWith(QString::fromUtf8("Lỗi: "))) << shown[1].message.toStdString();
  EXPECT_GT(shown[1].message.size(), QString::fromUtf8("Lỗi: ").size()) << "with the duplicate's text";
  EXPECT_EQ(controller->state().size(), 1u);
}

TEST_F(ExtensionGuideTest, TheSnifferStartsTheDemonstrationAndIgnoresItsDuplicate) {
  click("ext-guide-simulate-sniffer");
  ASSERT_TRUE(screen->snifferOverlay());
  EXPECT_TRUE(screen->snifferOverlay()->isVisible());
  // The overlay has to match the page's full area, otherwise buttons beside the card could still
  // be pressed.
  EXPECT_EQ(screen->snifferOverlay()->geometry(), screen->rect()) << "it covers the whole page";
  auto* file = find<QLabel>("ext-guide-sniffer-file");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->text(), "100MB.bin");
  auto* destination = find<QComboBox>("ext-guide-save-destination");
  ASSERT_TRUE(destination);
  ASSERT_EQ(destination->count(), 2);
  EXPECT_EQ(destination->itemText(0), "~/Downloads/Kestrin");
  EXPECT_EQ(destination->itemText(1), "~/Downloads/General");
  // The choice is stored in the page's state, and the check on the destination path further down
  // shows that the download does not follow it.
  destination->setCurrentIndex(1);
  EXPECT_EQ(screen->model().state().saveDestinationIndex, 1);

  // The page is dimmed around the card.
  const QImage dimmed = window->grab().toImage();
  // The point near the corner lies outside the card. A grabbed picture is measured in device
  // pixels, so the position is scaled by the ratio; lightness runs from 0 to 255, and a light page
  // without dimming would lie above the limit.
  EXPECT_LT(dimmed.pixelColor(QPoint(3, 3) * dimmed.devicePixelRatio()).lightness(), 200);

  // A press on the dimmed area keeps it open.
  QTest::mouseClick(screen->snifferOverlay(), Qt::LeftButton, {}, QPoint(5, 5));
  // Deferred deletion would only take effect here, so the overlay's survival is checked after
  // settling.
  settle();
  ASSERT_TRUE(screen->snifferOverlay());

  click("ext-guide-sniffer-start");
  EXPECT_FALSE(screen->snifferOverlay()) << "closed at once";
  EXPECT_EQ(downloadsShown, 1) << "the downloads destination shows at once";
  // The overlay closes and the downloads appear without waiting for the download to be added; the
  // notice comes only after that.
  settleUntil([&] { return !shown.empty(); });
  EXPECT_EQ(shown[0].message, "Started downloading voices38-lego...rar");
  ASSERT_EQ(controller->state().size(), 1u);
  const DownloadItem& item = controller->state()[0];
  EXPECT_EQ(item.url(), "https://speed.test/files/100MB.bin");
  EXPECT_EQ(item.totalBytes(), 104857600);
  // The second entry was selected above, yet the path must not contain its folder name.
  EXPECT_FALSE(item.destinationPath().contains("General")) << "the default folder, not the shown entry";

  click("ext-guide-simulate-sniffer");
  click("ext-guide-sniffer-start");
  // A duplicate gives no sign that could be waited for, so a fixed number of rounds stands in for
  // one before the absence of a second notice is checked.
  for (int i = 0; i < 10; ++i) settle();
  EXPECT_EQ(downloadsShown, 2);
  EXPECT_EQ(shown.size(), 1u) << "a demonstration already in the list says nothing";
  EXPECT_EQ(controller->state().size(), 1u);

  click("ext-guide-simulate-sniffer");
  click("ext-guide-sniffer-cancel");
  EXPECT_FALSE(screen->snifferOverlay());
  EXPECT_EQ(downloadsShown, 2) << "cancel only closes";
}

TEST_F(ExtensionGuideTest, TheBannerGoesAsSoonAsAnExtensionDeliversALink) {
  auto* banner = find<QWidget>("extension-guide-banner");
  ASSERT_TRUE(banner);
  EXPECT_TRUE(banner->isVisible());
  // The page listens to the notifier, so the change takes effect without a reload or a press.
  connection.set(true);
  settle();
  EXPECT_FALSE(banner->isVisible());
}

TEST_F(ExtensionGuideTest, ANewLanguageKeepsWhatThePageShows) {
  // Three kinds of state are set up before the switch: a connection, a running pulse and an open
  // overlay. Each must come through the rebuilding of the page's widgets.
  connection.set(true);
  screen->setActive(true);
  click("ext-guide-simulate-sniffer");
  // The page asks for its texts through a callback that reads this field, so the field must change
  // before retranslate() is called.
  language = L10nLanguage::es;
  screen->retranslate();
  settle();
  EXPECT_EQ(find<QLabel>("ext-guide-title")->text(), AppL10n(L10nLanguage::es).linkGrabber());
  EXPECT_FALSE(find<QWidget>("extension-guide-banner")->isVisible()) << "still connected";
  ASSERT_TRUE(screen->snifferOverlay());
  EXPECT_TRUE(screen->snifferOverlay()->isVisible());
  // Looking up the topmost child at a point checks the stacking order, which visibility alone does
  // not show: new widgets could have been placed over the overlay.
  EXPECT_EQ(screen->childAt(QPoint(4, 4)), screen->snifferOverlay()) << "still above the rebuilt page";
  // Disconnecting again shows that the rebuilt banner still follows the notifier and was not just
  // given the right state once.
  connection.set(false);
  settle();
  EXPECT_TRUE(find<QWidget>("extension-guide-banner")->isVisible());
  EXPECT_TRUE(screen->model().state().pulsing);
}

TEST_F(ExtensionGuideTest, ThePulseRunsOnlyWhileThePageIsActive) {
  auto& phase = screen->model().pulsePhase();
  clock.advance(std::chrono::seconds(1));
  EXPECT_EQ(phase.state(), 0.0) << "not active until the shell says so";
  // An idle page keeps no timer at all, so it costs nothing while another page is shown.
  EXPECT_EQ(clock.pendingTimers(), 0u);

  screen->setActive(true);
  clock.advance(std::chrono::milliseconds(500));  // ten ticks
  // A tick comes every 50 ms and adds 0.025, so 500 ms give 10 × 0.025 = 0.25, and a full crossing
  // takes 40 ticks or two seconds.
  EXPECT_NEAR(phase.state(), 0.25, 1e-9);
  screen->setActive(true);  // already running: still one timer
  EXPECT_EQ(clock.pendingTimers(), 1u);

  screen->setActive(false);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  // Three seconds would be more than a full crossing if a timer were still running.
  clock.advance(std::chrono::seconds(3));
  EXPECT_NEAR(phase.state(), 0.25, 1e-9) << "stopped while away";

  screen->setActive(true);
  clock.advance(std::chrono::milliseconds(50));
  EXPECT_NEAR(phase.state(), 0.275, 1e-9) << "going on from where it stood";
  // From 0.275, another 29 ticks add 0.725 and reach 1.0, which has to appear as 0 because the end
  // of one crossing is the start of the next.
  clock.advance(std::chrono::milliseconds(50 * 29));
  EXPECT_NEAR(phase.state(), 0.0, 1e-9) << "wraps to the start after a full crossing";
  EXPECT_LT(phase.state(), 1.0);
}

TEST_F(ExtensionGuideTest, ATickRepaintsOnlyThePulses) {
  screen->setActive(true);
  click("ext-guide-simulate-sniffer");
  LensView* lens = screen->lens();
  ASSERT_TRUE(lens);
  EXPECT_EQ(lens->height(), LensView::kHeight);
  // The first drawing after opening must be over before the counters are read, or it would be
  // counted as caused by the ticks.
  settle();
  const int statics = lens->staticPaints();
  const int pulses = lens->pulsePaints();
  for (int i = 0; i < 4; ++i) {
    clock.advance(std::chrono::milliseconds(50));
    // Settling after each tick lets its repaint happen separately; four ticks in a row could
    // otherwise be merged into one.
    settle();
  }
  // Four ticks of 0.025 each.
  EXPECT_NEAR(lens->phase(), 0.1, 1e-9) << "the open overlay follows the phase";
  EXPECT_GT(lens->pulsePaints(), pulses);
  EXPECT_EQ(lens->staticPaints(), statics) << "the static drawing is never drawn again";

  // A pixel probe: the green pulse's white core sits on the middle ray at the phase's point.
  const QImage picture = lens->grab().toImage();
  // The expected place is calculated with the same path and phase that the view paints with, so
  // the probe follows the pulse if the size of the view changes.
  const auto centre = pulsePointAt(lensOutgoingPaths(lens->size()).middle, lens->phase());
  ASSERT_TRUE(centre);
  const QColor core = picture.pixelColor((centre->toPoint() * picture.devicePixelRatio()));
  EXPECT_GT(core.lightness(), 230);
}

TEST_F(ExtensionGuideTest, SavesPicturesOfTheGuideInBothModes) {
  // The pictures go to KESTRIN_PNG_DIR if it is set, else to the temporary folder. They are meant
  // for looking at; the test itself only checks that they could be saved.
  const QString folder = qEnvironmentVariable("KESTRIN_PNG_DIR", QDir::tempPath());
  QDir().mkpath(folder);
  for (const bool dark : {false, true}) {
    // The theme is applied before the page is built, so the new page is created entirely in that
    // mode.
    applyTheme(*qApp, dark);
    makeScreen();
    // Taller than the fixture's window, to give the whole guide room in one picture; the overlay
    // is then taken at the usual height.
    window->resize(1100, 1500);
    settle();
    const QString mode = dark ? "dark" : "light";
    EXPECT_TRUE(window->grab().save(QDir(folder).filePath("extension_guide_" + mode + ".png")));
    screen->setActive(true);
    click("ext-guide-simulate-sniffer");
    window->resize(1100, 900);
    // Sixteen ticks move the phase on by 16 × 0.025 = 0.4, so the pulses are caught on their way
    // along the rays.
    clock.advance(std::chrono::milliseconds(50 * 16));
    settle();
    EXPECT_TRUE(window->grab().save(QDir(folder).filePath("extension_guide_sniffer_" + mode + ".png")));
    click("ext-guide-sniffer-cancel");
  }
  // The theme belongs to the whole application, so the light one is put back for the pictures and
  // tests that follow.
  applyTheme(*qApp, false);
  // A language with longer words than English: the Linux section must still read whole.
  language = L10nLanguage::pt;
  // Building the page again, instead of retranslating it, makes it start out in the new language.
  makeScreen();
  window->resize(1100, 1500);
  settle();
  EXPECT_EQ(find<QLabel>("ext-guide-native-host-body")->text(), AppL10n(L10nLanguage::pt).nativeHostBody());
  EXPECT_TRUE(window->grab().save(QDir(folder).filePath("extension_guide_pt_light.png")));
}

}  // namespace
}  // namespace kestrin::guide
