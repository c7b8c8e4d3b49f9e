#pragma once

// The video page in a window of its own, over a real controller on fake time with a scripted
// engine and a history file, a scripted yt-dlp reader, the window's notice overlay and its
// overlay dialogs.
#include "../download_controller/controller_fixture.h"
#include "../video_service/fake_reader.h"

#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/notice_center.h"
#include "kit/views/notice_overlay.h"
#include "settings/settings_controller.h"
#include "shell_api/shell_state.h"
#include "video/presentation/video_page_widgets.h"
#include "video/presentation/video_screen.h"
#include "video/video_discovery.h"
#include "video/video_thumbnail_loader.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace kestrin::video_views_test {

using controller_test::ControllerTest;
using testing_support::processUntil;
using video_test::FakeReader;
using video_test::infoFor;

// A picture file of one colour.
inline QByteArray pngOf(QSize size, QColor colour = Qt::darkCyan) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

class NoStartupService final : public WindowsStartupService {};

class VideoViewsTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    preferences = std::make_unique<JsonFilePreferencesStore>(dir.filePath("preferences.json"));
    settingsController = std::make_unique<SettingsController>(*preferences, secure, startup);
    notices = std::make_unique<NoticeCenter>(clock);
    noticeLog = notices->listen([this](const std::optional<KestrinNotice>& notice) {
      if (notice) shownNotices.push_back(notice->message);
    });
    window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("test-window"));
    window->resize(1280, 800);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    makeScreen();
    overlay = new NoticeOverlay(window.get(), *notices);
    window->show();
    QApplication::setActiveWindow(window.get());
    settle();
  }
  void TearDown() override {
    window.reset();
    noticeLog = {};
    notices.reset();
    ControllerTest::TearDown();
  }

  void makeScreen() {
    delete screen;
    screen = new VideoScreen({
        .downloads = *controller,
        .settings = *settingsController,
        .discovery = discovery,
        .detected = detected,
        .l10n = [] { return AppL10n(L10nLanguage::en); },
        .shell = &shell,
        .thumbnails = thumbnails,
        .dialogs = nullptr,
    });
    window->layout()->addWidget(screen);
  }

  // Lets posted work, deferred deletes and the controller's store writes run.
  void settle() {
    ControllerTest::settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }

  // Answers every open read: a failed read for addresses ending in "bad", else a video.
  void answerReads() {
    for (size_t i = 0; i < reader->reads.size(); ++i) {
      const auto& read = reader->reads[i];
      if (read.video->future().isFinished()) continue;
      if (read.url.endsWith(QStringLiteral("bad"))) {
        reader->fail(i, YtdlpException(QStringLiteral("ERROR: HTTP Error 403: Forbidden")));
      } else {
        YtdlpVideoInfo info = infoFor(read.url);
        info.uploader = QStringLiteral("Channel ") + read.url.section(QLatin1Char('/'), -1);
        const auto thumbnail = thumbnailFor.find(read.url);
        if (thumbnail != thumbnailFor.end()) info.thumbnailUrl = thumbnail->second;
        reader->answer(i, info);
      }
    }
  }
  // Pastes links into the field as the user does, presses FETCH and lets yt-dlp answer.
  void fetchLinks(const QString& text) {
    auto* field = find<QWidget>(QStringLiteral("video-url-input"));
    ASSERT_TRUE(field);
    type(field, text);
    press(QStringLiteral("video-fetch-button"));
    ASSERT_TRUE(processUntil([&] {
      answerReads();
      return !screen->model().state().loading;
    }));
    settle();
  }

  // Types as the user does; a line break is the Return key.
  void type(QWidget* field, const QString& text) {
    field->setFocus();
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (i > 0) QTest::keyClick(field, Qt::Key_Return);
      QTest::keyClicks(field, lines[i]);
    }
    settle();
  }
  template <class T = QWidget>
  T* find(const QString& name) const {
    return window->findChild<T*>(name);
  }
  OverlaySheet* openSheet(const QString& name) const {
    auto* sheet = find<OverlaySheet>(name);
    return sheet && !sheet->isClosing() ? sheet : nullptr;
  }
  // A click in the middle of a control, as the user makes it.
  void click(QWidget* target) {
    ASSERT_TRUE(target);
    ASSERT_TRUE(target->isVisibleTo(window.get())) << target->objectName().toStdString();
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->rect().center());
    settle();
  }
  void press(const QString& name) {
    auto* target = find<QWidget>(name);
    ASSERT_TRUE(target) << name.toStdString();
    ASSERT_TRUE(target->isEnabled()) << name.toStdString();
    click(target);
  }
  std::vector<VideoResultRow*> rows() const {
    std::vector<VideoResultRow*> shown;
    for (auto* widget : window->findChildren<QWidget*>(QStringLiteral("video-result-row"))) {
      auto* row = dynamic_cast<VideoResultRow*>(widget);
      if (row && row->isVisibleTo(window.get())) shown.push_back(row);
    }
    std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
    return shown;
  }
  VideoResultRow* rowFor(const QString& key) const {
    for (auto* row : rows()) {
      if (row->rowKey() == key) return row;
    }
    return nullptr;
  }
  // Downloads in the order they were added.
  std::vector<QString> queuedUrls() const {
    std::vector<QString> urls;
    for (const auto& item : controller->state()) urls.insert(urls.begin(), item.url());
    return urls;
  }

  InMemorySecureStore secure;
  NoStartupService startup;
  std::unique_ptr<JsonFilePreferencesStore> preferences;
  std::unique_ptr<SettingsController> settingsController;
  std::unique_ptr<NoticeCenter> notices;
  Subscription noticeLog;
  std::vector<QString> shownNotices;
  std::shared_ptr<FakeReader> reader = std::make_shared<FakeReader>();
  VideoDiscoveryService discovery{reader};
  DetectedVideoCandidatesController detected;
  // Absent: rows draw no pictures.
  std::shared_ptr<VideoThumbnailLoader> thumbnails;
  std::map<QString, QString> thumbnailFor;  // page address to its picture's address
  ShellState shell;
  std::unique_ptr<QWidget> window;
  NoticeOverlay* overlay = nullptr;
  VideoScreen* screen = nullptr;
};

}  // namespace kestrin::video_views_test
