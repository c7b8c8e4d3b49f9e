/*
 * Gives widget tests of the torrent page a shared setup with no real engine, index or desktop
 * behind it. open() fills the engine's snapshot, creates the screen in a plain parent window and
 * runs the event loop until the controller is subscribed and holds as many torrents as the
 * snapshot; later changes go through report(). Controllers, clock and desktop belong to the
 * fixture, and the screen works on references to them, so the window has to be deleted first. The
 * free functions build items and find or click dialog rows by engine index, not by position.
 */
#pragma once

// A torrent page on a real TorrentController over the scripted engine, a search controller over
// scripted indexes on a manual clock, and a desktop that records what it is asked.
#include "../torrent_controller/fake_torrent_engine.h"

#include "core/clock.h"
#include "core/curl_http_client.h"
#include "kit/views/kestrin_theme.h"
#include "torrent/application/torrent_controller.h"
#include "torrent/presentation/torrent_dialogs.h"
#include "torrent/presentation/torrent_kit_widgets.h"
#include "torrent/presentation/torrent_rows.h"
#include "torrent/presentation/torrent_screen.h"
#include "torrent/presentation/torrent_search_view.h"
#include "torrent/search/torrent_search_controller.h"

#include <kestrin/testing/qt_await.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPromise>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace kestrin::torrent::views_testing {

using testing_support::processUntil;

// Answers a search with what the test scripted for it; a source without a script never answers.
class ScriptedSource final : public TorrentSearchSource {
 public:
  ScriptedSource(QString id, QString name) : _id(std::move(id)), _name(std::move(name)) {}
  QString id() const override { return _id; }
  QString name() const override { return _name; }
  // The script is read at the moment of the call, so it must be set before the search starts. A
  // failure wins over hits when both are set.
  QFuture<std::vector<TorrentSearchResult>> search(const QString&, HttpClient&, QObject*) const override {
    if (failure) return testing::failedFuture<std::vector<TorrentSearchResult>>(*failure);
    if (hits) return QtFuture::makeReadyFuture(*hits);
    auto promise = std::make_shared<QPromise<std::vector<TorrentSearchResult>>>();
    promise->start();
    // A promise destroyed before it finishes cancels its future, so keeping it here is what leaves
    // the search pending. A test can also answer it later through this list.
    held.push_back(promise);
    return promise->future();
  }
  // An empty vector is an answer with no results; only nullopt leaves the search open.
  std::optional<std::vector<TorrentSearchResult>> hits;
  std::optional<std::string> failure;
  mutable std::vector<std::shared_ptr<QPromise<std::vector<TorrentSearchResult>>>> held;

 private:
  QString _id;
  QString _name;
};

class RecordingDesktop final : public TorrentDesktop {
 public:
  QString clipboardText() override { return clipboard; }
  // Shares one field with clipboardText(), so text the page copies is also what it would paste
  // next.
  void setClipboardText(const QString& text) override { clipboard = text; }
  void openFolder(const QString& path) override { openedFolders.push_back(path); }
  QFuture<std::optional<PickedTorrentFile>> pickTorrentFile(QWidget*) override {
    return QtFuture::makeReadyFuture(picked);
  }
  // Ready at once, even when free is nullopt; the question is recorded either way.
  QFuture<std::optional<qint64>> freeSpace(const QString& folder) override {
    spaceAskedFor.push_back(folder);
    return QtFuture::makeReadyFuture(free);
  }
  std::optional<qint64> free;
  std::vector<QString> spaceAskedFor;
  QString clipboard;
  std::vector<QString> openedFolders;
  std::optional<PickedTorrentFile> picked;
};

inline TorrentItem torrent(const char* id, TorrentState state, const char* name = nullptr) {
  TorrentItem item;
  item.id = QString::fromLatin1(id);
  item.name = name ? QString::fromUtf8(name) : QStringLiteral("Torrent ") + item.id;
  // The literal has 39 characters and the first one of the id makes it 40. Ids with the same first
  // character, such as "t1" and "t2", therefore get the same hash; use different first characters
  // where hashes must differ.
  item.infoHash = QStringLiteral("0123456789abcdef0123456789abcdef0123456") + item.id.left(1);
  item.state = state;
  item.totalBytes = 700'000'000;
  // Finished states hold all 700 MB; every other state holds 245 of 700, which is 35 percent.
  item.downloadedBytes =
      state == TorrentState::completed || state == TorrentState::seeding ? 700'000'000 : 245'000'000;
  return item;
}

inline TorrentFile file(int64_t index, const char* path, int64_t length) {
  return TorrentFile{.index = index,
                     .path = QString::fromUtf8(path),
                     .length = length,
                     .downloadedBytes = 0,
                     .selected = true};
}

// The row of a file in the dialog's list, by its engine index; -1 when it is not listed.
inline int fileRowOf(const TorrentDetailsDialog* dialog, int64_t index) {
  const auto* model = dialog->fileModel();
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->fileAt(row).index == index) return row;
  return -1;
}

// Whether a file's row shows its check box ticked.
inline bool fileShownChecked(const TorrentDetailsDialog* dialog, int64_t index) {
  const int row = fileRowOf(dialog, index);
  // An unlisted file also gives false, so a test that expects an unticked box should check
  // fileRowOf() as well.
  return row >= 0 && dialog->fileModel()->index(row).data(TorrentFileListModel::SelectedRole).toBool();
}

// A click on a file's row, as the user makes it: scrolled into view, in the middle of the row.
inline void clickFile(TorrentDetailsDialog* dialog, int64_t index) {
  const int row = fileRowOf(dialog, index);
  // A fatal assertion returns from this helper only; the calling test goes on without the click.
  ASSERT_GE(row, 0) << index;
  auto* list = dialog->fileList();
  const QRect rect = list->rowRectShown(row);
  // Item views take mouse events on their viewport, so the click goes there. A row 40 pixels high
  // with its top at 100 has its centre at 119 and is clicked at 117.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center() - QPoint(0, 2));
}

class TorrentViewsTest : public ::testing::Test {
 protected:
  TorrentViewsTest()
      : engine(std::make_shared<testing::FakeTorrentEngine>()),
        apibay(std::make_shared<ScriptedSource>(QStringLiteral("apibay"), QStringLiteral("The Pirate Bay"))),
        yts(std::make_shared<ScriptedSource>(QStringLiteral("yts"), QStringLiteral("YTS"))),
        nyaa(std::make_shared<ScriptedSource>(QStringLiteral("nyaa"), QStringLiteral("Nyaa"))),
        desktop(std::make_shared<RecordingDesktop>()) {
    // The folder lambdas read dir when called. dir is declared before the controllers, so it is
    // destroyed after them and the paths stay valid for their whole life.
    TorrentControllerServices services{
        .resolveSaveDir = [this] { return QtFuture::makeReadyFuture(dir.path() + QStringLiteral("/save")); },
        .applicationSupportFolder = [this] { return dir.path(); },
        .storedRateLimits =
            [] {
              return std::pair<qint64, qint64>{0, 0};
            },
        .httpClient = {},
        .log = [](const QString&) {},
    };
    torrents = std::make_unique<TorrentController>(engine, std::move(services));
    // The factory makes a real curl client, but ScriptedSource ignores the client it is handed, so
    // these searches send no request.
    search = std::make_unique<TorrentSearchController>(
        TorrentSearchSources{apibay, yts, nyaa}, [] { return std::make_unique<CurlHttpClient>(); },
        [] {
          // These ids have to match the ones given to the sources in the initializer list.
          return QSet<QString>{QStringLiteral("apibay"), QStringLiteral("yts"), QStringLiteral("nyaa")};
        },
        clock);
  }

  ~TorrentViewsTest() override {
    // Deletes the screen too, as its child, while the controllers it refers to still exist;
    // members go only after this body. Without an open() the pointer is null and this does
    // nothing.
    delete window;
    // The theme belongs to the whole application, so it is put back for the next test.
    applyTheme(*qApp, false);
  }

  // The page in a window of the given size, shown, with the engine's list loaded.
  TorrentScreen& open(const std::vector<TorrentItem>& items, QSize size = {1280, 760}) {
    // Set before the screen exists, so that the list loaded on subscribing is already this one.
    engine->snapshot = items;
    window = new QWidget;
    window->resize(size);
    screen = new TorrentScreen(
        {
            .torrents = *torrents,
            .search = *search,
            .l10n = [this] { return AppL10n(language); },
            .debrid = nullptr,
            .desktop = desktop,
            .saveDir = [this] { return QtFuture::makeReadyFuture(dir.path() + QStringLiteral("/save")); },
            .notify = [this](QWidget*, const QString& text, KestrinNoticeType) { notices.push_back(text); },
            .message = [this](QWidget*, const QString& text) { messages.push_back(text); },
            .clock = &clock,
        },
        window);
    // The parent has no layout, so the screen gets its full size by hand.
    screen->setGeometry(QRect(QPoint(0, 0), size));
    window->show();
    // Expectations, because a function that returns a value cannot use the ASSERT macros. With an
    // empty list the size check below holds from the start, so this wait is the one that counts
    // then.
    EXPECT_TRUE(processUntil([&] { return torrents->isSubscribed(); }));
    EXPECT_TRUE(processUntil([&] { return torrents->state().size() == items.size(); }));
    // Lets updates queued by the last state change reach the widgets before the test looks at
    // them.
    QCoreApplication::processEvents();
    return *screen;
  }

  // The engine reports a torrent as it is now.
  void report(const TorrentItem& item) {
    engine->push(item);
    QCoreApplication::processEvents();
  }

  template <class T>
  T* find(const char* name) const {
    // Matches the object name at any depth and gives nullptr when there is no such child. Needs
    // open() first.
    return window->findChild<T*>(QString::fromLatin1(name));
  }

  QTemporaryDir dir;
  // The search controller and the screen both get this clock, so one advance moves time for both.
  ManualClock clock;
  // Read each time the screen asks for its texts, so a test can change it after open().
  L10nLanguage language = L10nLanguage::en;
  std::shared_ptr<testing::FakeTorrentEngine> engine;
  std::shared_ptr<ScriptedSource> apibay;
  std::shared_ptr<ScriptedSource> yts;
  std::shared_ptr<ScriptedSource> nyaa;
  std::shared_ptr<RecordingDesktop> desktop;
  std::unique_ptr<TorrentController> torrents;
  std::unique_ptr<TorrentSearchController> search;
  QWidget* window = nullptr;
  TorrentScreen* screen = nullptr;
  std::vector<QString> notices;
  std::vector<QString> messages;
};

}  // namespace kestrin::torrent::views_testing
