/*
 * Builds a fresh window, notice centre and dialogs object for each test, and gives the tests
 * helpers that act on widgets by object name. A test opens a dialog, sends it clicks and keys,
 * then reads the future the dialog returned. The input helpers run the event loop after each
 * action, so the effect can be checked on the next line. The services read the fixture's members
 * when they are called, so a test sets the clipboard or link file just before the press that uses
 * it.
 */
#pragma once

// The add-link dialogs over a plain window offscreen, with the window's notice overlay, a
// manual clock and stand-ins for the clipboard, the link-file dialog and the host's folder
// chooser. Posters go through the app's real HTTP client.
#include "core/clock.h"
#include "download/application/proxied_client.h"
#include "download/presentation/add_link/add_link_widgets.h"
#include "download/presentation/add_link/overlay_add_link_dialogs.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/notice_center.h"
#include "kit/views/notice_overlay.h"

#include <kestrin/testing/qt_await.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPromise>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

namespace kestrin::add_link_views_test {

using testing_support::awaitFinished;
using testing_support::processUntil;

// The host's folder chooser, answered by the test when it decides to.
class FakeFolderChooser {
 public:
  // Each call replaces the promise of the one before. If that one was still unanswered, its future
  // ends as cancelled.
  QFuture<std::optional<QString>> choose(const QString& initial) {
    asked.push_back(initial);
    _pending = std::make_shared<QPromise<std::optional<QString>>>();
    _pending->start();
    return _pending->future();
  }
  // False before the first request and again once it has been answered or failed.
  bool waiting() const { return _pending && !_pending->future().isFinished(); }
  // Needs an earlier choose call. None is a normal answer here and differs from fail, which makes
  // the future throw when its result is read.
  void answer(std::optional<QString> path) {
    _pending->addResult(std::move(path));
    _pending->finish();
  }
  void fail() {
    _pending->setException(std::make_exception_ptr(std::runtime_error("no handler for pickFolder")));
    _pending->finish();
  }
  std::vector<QString> asked;

 private:
  std::shared_ptr<QPromise<std::optional<QString>>> _pending;
};

// A clipboard of count links, one a line, as the prefill takes it whole.
inline QString manyLinks(int count) {
  QString text;
  for (int i = 0; i < count; ++i) {
    // The break goes between links and not after the last, so the text has exactly count lines,
    // and a count of zero gives an empty text. Link 150 becomes set/1/file-150.zip.
    if (i > 0) text += QLatin1Char('\n');
    text += QStringLiteral("https://files.test/set/%1/file-%2.zip").arg(i / 100).arg(i);
  }
  return text;
}

class AddLinkViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("test-window"));
    window->resize(1280, 800);
    notices = std::make_unique<NoticeCenter>(clock);
    // The overlay keeps to the window and works on the notice centre, which must therefore outlive
    // it.
    overlay = new NoticeOverlay(window.get(), *notices);
    window->show();
    // Qt reports a focus widget only for the active window, and both the focus check and escapeOn
    // depend on it.
    QApplication::setActiveWindow(window.get());
    dialogs = std::make_unique<OverlayAddLinkDialogs>(window.get(), services());
    settle();
  }
  // Goes from user to used: the dialogs work on the window, and the window's overlay works on the
  // notices.
  void TearDown() override {
    dialogs.reset();
    window.reset();
    notices.reset();
  }

  AddLinkViewServices services() {
    return {
        .l10n = [] { return AppL10n(L10nLanguage::en); },
        .now = [this] { return clock.now(); },
        .clipboardText = [this] { return clipboard; },
        .chooseLinkFile =
            [this](QWidget*, std::function<void(std::optional<QString>)> done) {
              // The answer comes within the call, so an import has its path before press returns.
              // None means the user cancelled.
              ++linkFileDialogs;
              done(linkFile);
            },
        .chooseFolder = [this](const QString& initial) { return folders.choose(initial); },
        .posterClient = [] { return buildProxiedClient(std::nullopt); },
        .clock = &clock,
    };
  }

  void settle() {
    // Outside a running event loop, processEvents leaves objects marked with deleteLater alive,
    // hence the explicit delivery. Four rounds let work posted by one be done in the next.
    for (int i = 0; i < 4; ++i) {
      QApplication::processEvents();
      // Closed sheets go away now, so a name finds only what is on screen.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  template <class T = QWidget>
  T* find(const QString& name) const {
    // Null when no child has both this name and this type. Some tests rely on that null as their
    // answer.
    return window->findChild<T*>(name);
  }
  OverlaySheet* openSheet(const QString& name) const {
    auto* sheet = find<OverlaySheet>(name);
    // A sheet can still be in the tree while it closes, and counts as gone from that moment.
    return sheet && !sheet->isClosing() ? sheet : nullptr;
  }
  // A click in the middle of a control, as the user makes it.
  void press(const QString& name) {
    auto* button = find<QWidget>(name);
    // A failed assertion returns from this helper only, so the test itself runs on.
    ASSERT_TRUE(button) << name.toStdString();
    ASSERT_TRUE(button->isEnabled()) << name.toStdString();
    ASSERT_TRUE(button->isVisibleTo(window.get())) << name.toStdString();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    settle();
  }
  // Types into a field as the user would: focus, then keys.
  void typeInto(const QString& name, const QString& text) {
    auto* field = find<QWidget>(name);
    ASSERT_TRUE(field) << name.toStdString();
    field->setFocus();
    // The keys add to what the field holds, at its cursor. To replace text, a test clears or
    // selects it first.
    QTest::keyClicks(field, text);
    settle();
  }
  void key(const QString& name, int key) {
    auto* target = find<QWidget>(name);
    ASSERT_TRUE(target) << name.toStdString();
    QTest::keyClick(target, static_cast<Qt::Key>(key));
    settle();
  }
  void escapeOn(const QString& sheetName) {
    auto* sheet = openSheet(sheetName);
    ASSERT_TRUE(sheet) << sheetName.toStdString();
    // Escape starts at the focused widget, as for a user, so this also proves that the key gets
    // from there to the sheet.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_Escape);
    settle();
  }
  void clickScrim(const QString& sheetName) {
    auto* sheet = openSheet(sheetName);
    ASSERT_TRUE(sheet) << sheetName.toStdString();
    // A point in the sheet's corner, clear of the dialog in it.
    QTest::mouseClick(sheet, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    settle();
  }
  QString labelText(const QString& name) const {
    auto* label = find<QLabel>(name);
    // A missing label gives a text with its name, so a failed comparison tells which one was not
    // found.
    return label ? label->text() : QStringLiteral("<no label %1>").arg(name);
  }
  std::optional<QString> noticeShown() const {
    const auto& n = notices->state();
    return n ? std::optional<QString>(n->message) : std::nullopt;
  }
  template <class T>
  T result(const QFuture<T>& future) {
    // EXPECT is used because ASSERT cannot leave a function that returns a value.
    EXPECT_TRUE(awaitFinished(future, std::chrono::milliseconds(5000)));
    return future.result();
  }

  // Declared first so that it is destroyed last, as the notice centre and the services keep using
  // it.
  ManualClock clock;
  std::unique_ptr<NoticeCenter> notices;
  std::unique_ptr<QWidget> window;
  NoticeOverlay* overlay = nullptr;
  QString clipboard;
  std::optional<QString> linkFile;
  int linkFileDialogs = 0;
  FakeFolderChooser folders;
  std::unique_ptr<OverlayAddLinkDialogs> dialogs;
};

}  // namespace kestrin::add_link_views_test
