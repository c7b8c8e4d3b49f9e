/*
 * Builds the downloads screen inside a plain window and gives tests the means to drive it like a
 * user and read back what happened. Input goes in through clicks and key events sent to the
 * widgets, and each such helper settles before it returns, so a test can check the result on the
 * next line. Results are read from the list model, the screen state, the notice center and the
 * records kept by the desktop and dialog objects. The screen holds plain pointers and references
 * to these collaborators, so the window must be destroyed before them.
 */
#pragma once

// The downloads screen in a window of its own, over a real controller on fake time with a
// scripted engine, a real history file and real files. Only the desktop is a stand-in.
#include "../download_controller/controller_fixture.h"

#include "core/preferences_store.h"
#include "core/secure_store.h"
#include "download/presentation/downloads_screen/download_list_model.h"
#include "download/presentation/downloads_screen/download_list_view.h"
#include "download/presentation/downloads_screen/download_row_delegate.h"
#include "download/presentation/downloads_screen/downloads_screen.h"
#include "download/presentation/downloads_screen/empty_views.h"
#include "download/presentation/downloads_screen/overlay_dialogs.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "download/screen/downloads_screen_actions.h"
#include "download/screen/downloads_screen_state.h"
#include "kit/notice_center.h"
#include "kit/views/notice_overlay.h"
#include "settings/settings_controller.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPromise>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace kestrin::controller_test {

// Replaces clipboard, file opening and folder opening with records of the arguments. Both futures
// report success and are already finished when the screen receives them.
class RecordingDesktop final : public DownloadsScreenDesktop {
 public:
  void setClipboardText(const QString& text) override { clipboard = text; }
  QFuture<FileOpenOutcome> openFile(const QString& path) override {
    opened.push_back(path);
    return ready(FileOpenOutcome{true, {}});
  }
  QFuture<ChildProcessResult> openContainingFolder(const QString& path) override {
    revealed.push_back(path);
    return ready(ChildProcessResult{.started = true, .exitCode = 0});
  }
  // Wraps a value in a finished future. The result must be added and finish() called before the
  // local promise dies, since destroying an unfinished QPromise cancels its future. The future
  // keeps the shared result alive afterwards.
  template <class T>
  static QFuture<T> ready(T value) {
    QPromise<T> p;
    p.start();
    p.addResult(std::move(value));
    p.finish();
    return p.future();
  }
  QString clipboard;
  std::vector<QString> opened;
  std::vector<QString> revealed;
};

// The window's overlay dialogs, counting the entries that open nothing yet.
class CountingDialogs final : public DownloadsScreenDialogs {
 public:
  // The clock is captured by reference and read at each request for the time, so the dialogs
  // follow the fake time as a test advances it. The clock must outlive this object.
  CountingDialogs(QWidget* host, Clock& clock)
      : _overlays(
            host, [] { return AppL10n(L10nLanguage::en); }, [&clock] { return clock.now(); }) {}
  QFuture<bool> confirmDeleteFile(const DownloadItem& item) override {
    return _overlays.confirmDeleteFile(item);
  }
  QFuture<std::optional<bool>> confirmBulk(const BulkConfirmation& texts) override {
    return _overlays.confirmBulk(texts);
  }
  QFuture<std::optional<QString>> askFileName(const QString& name) override {
    return _overlays.askFileName(name);
  }
  QFuture<std::optional<qint64>> pickSpeedLimit(const std::vector<SpeedLimitChoice>& choices) override {
    return _overlays.pickSpeedLimit(choices);
  }
  QFuture<std::optional<QString>> askExpectedChecksum(const QString& current) override {
    return _overlays.askExpectedChecksum(current);
  }
  QFuture<std::optional<QDateTime>> pickScheduleTime(const QDateTime& preset) override {
    return _overlays.pickScheduleTime(preset);
  }
  void openAddUrlDialog() override { ++addUrlOpened; }
  void openBatchAdd(const QString&) override {}
  // Records the id and then opens the real details overlay, so a test can check both the request
  // and the sheet.
  QFuture<void> showDetails(const QString& id) override {
    details.push_back(id);
    return _overlays.showDetails(id);
  }
  int addUrlOpened = 0;
  std::vector<QString> details;

 private:
  OverlayDownloadsDialogs _overlays;
};

class NoStartupService final : public WindowsStartupService {};

// The base fixture supplies the controller, the clock and the temporary folder; this class adds
// the settings, the window and the helpers.
class ScreenViewsTest : public ControllerTest {
 protected:
  void SetUp() override {
    // The base goes first because the screen below is built on its controller.
    ControllerTest::SetUp();
    preferences = std::make_unique<JsonFilePreferencesStore>(dir.filePath("preferences.json"));
    settingsController = std::make_unique<SettingsController>(*preferences, secure, startup);
    window = std::make_unique<QWidget>();
    window->resize(1280, 820);
    auto* column = new QVBoxLayout(window.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Sits above the screen in the same window and accepts focus by click and Tab, so a test can
    // move the focus out of the screen and back.
    outside = new QPushButton(QStringLiteral("outside"));
    outside->setFocusPolicy(Qt::StrongFocus);
    column->addWidget(outside);
    notices = std::make_unique<NoticeCenter>(clock);
    dialogs = std::make_unique<CountingDialogs>(window.get(), clock);
    // The screen gets no speed history and no shell. The desktop and dialogs are passed as plain
    // pointers that stay owned by the fixture.
    screen = new DownloadsScreen({
        .downloads = *controller,
        .settings = *settingsController,
        .clock = clock,
        .l10n = [] { return AppL10n(L10nLanguage::en); },
        .speedHistory = nullptr,
        .shell = nullptr,
        .onOpenSettings = [this] { ++settingsOpened; },
        .desktop = &desktop,
        .dialogs = dialogs.get(),
    });
    column->addWidget(screen, 1);
    overlay = new NoticeOverlay(window.get(), *notices);
    window->show();
    // Qt reports a focus widget only for the active window, and the key helper depends on that.
    QApplication::setActiveWindow(window.get());
    settle();
  }
  void TearDown() override {
    // Deletes the screen and the button with their parent window, while the dialogs, notices and
    // controller still exist. The raw widget pointers must not be used after this.
    window.reset();
    dialogs.reset();
    notices.reset();
    ControllerTest::TearDown();
  }

  template <class T = QWidget>
  T* find(const QString& name) const {
    return window->findChild<T*>(name);
  }
  // A sheet that is closing can still be found among the window's children, so it is treated as
  // not open.
  OverlaySheet* openSheet(const QString& name) const {
    auto* sheet = find<OverlaySheet>(name);
    return sheet && !sheet->isClosing() ? sheet : nullptr;
  }
  void press(const QString& name) {
    auto* w = find<QAbstractButton>(name);
    ASSERT_TRUE(w) << name.toStdString();
    // click() does nothing on a disabled button, so without this check the test would fail later
    // and less clearly.
    ASSERT_TRUE(w->isEnabled()) << name.toStdString();
    w->click();
    settle();
  }
  DownloadListView* list() const { return screen->listView(); }
  DownloadListModel* model() const { return screen->listModel(); }
  // Gives the position in the list as currently shown, so it changes with filtering and sorting.
  // An unknown id records a failure and returns -1 without stopping the test.
  int rowOf(const QString& id) const {
    for (int i = 0; i < model()->rowCount(); ++i)
      if (model()->rowAt(i).view->id == id) return i;
    ADD_FAILURE() << "no row " << id.toStdString();
    return -1;
  }
  QRect rowRect(const QString& id) const { return list()->visualRect(model()->index(rowOf(id))); }
  // A point on the row away from its controls: the file name.
  QPoint onRow(const QString& id) const {
    const auto g = list()->rowDelegate()->geometryFor(rowRect(id));
    return g.nameLine.center().toPoint();
  }
  // The point comes from the delegate's own geometry in viewport coordinates, which is why the
  // event goes to the viewport and not to the view.
  void clickRow(const QString& id, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, mods, onRow(id));
    settle();
  }
  // A key as the user types it: to whatever has the focus.
  void type(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
    QKeyEvent down(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &down);
    QKeyEvent up(QEvent::KeyRelease, key, mods, text);
    // The focus is looked up again because the key press may have moved it or closed the widget
    // that had it.
    QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(), &up);
    settle();
  }
  QSet<QString> selected() const { return screen->state().state().choices.selection.selectedIds; }
  QString query() const { return screen->state().state().choices.filter.query; }
  // Copies the message out, so the result stays valid when the notice changes; no notice gives
  // nullopt.
  std::optional<QString> noticeShown() const {
    const auto& n = notices->state();
    return n ? std::optional<QString>(n->message) : std::nullopt;
  }

  InMemorySecureStore secure;
  NoStartupService startup;
  // SettingsController refers to this store, so it is declared earlier and therefore destroyed
  // later.
  std::unique_ptr<JsonFilePreferencesStore> preferences;
  std::unique_ptr<SettingsController> settingsController;
  std::unique_ptr<NoticeCenter> notices;
  RecordingDesktop desktop;
  std::unique_ptr<CountingDialogs> dialogs;
  std::unique_ptr<QWidget> window;
  QPushButton* outside = nullptr;
  NoticeOverlay* overlay = nullptr;
  DownloadsScreen* screen = nullptr;
  int settingsOpened = 0;
};

}  // namespace kestrin::controller_test
