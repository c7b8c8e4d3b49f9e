/*
 * Sends made-up drag and drop events to the window's drop target and checks where the content ends
 * up. A single link goes to the inbox, several links go to the batch slot as one list, and the
 * bytes of torrent files go to a slot of their own. The fixture listens to all three before a drop
 * is sent, and sendDrop settles the event loop so that a test can compare the lists right after
 * it. The size test also calls the content reader directly, and the last two tests follow the
 * overlay and not the content.
 */
#include "app/desktop/dropped_content_reader.h"
#include "app/views/desktop/drop_to_download.h"
#include "kit/views/kestrin_theme.h"
#include "shell_api/shell_state.h"

#include "desktop_support.h"

#include "../forge/qt_await.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <vector>

using namespace kestrin;
using namespace kestrin::desktop_testing;
using testing_support::processUntil;

namespace {

// The drop target around a window's content, a field inside it, and what reaches the shell.
class DropTest : public ::testing::Test {
 protected:
  // The field sits inside the wrapped content, so a test can aim a drop at a child that takes text
  // itself. The listeners are attached before any event is sent.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    field = new QLineEdit;
    layout->addWidget(field);
    layout->addStretch(1);
    target = std::make_unique<DropToDownload>(content, shell);
    target->setCaption(QStringLiteral("Drop to download"));
    target->resize(800, 560);
    target->show();
    inbox = shell.incomingLinkInbox().subscribe([this](const QString& link) { received << link; });
    // The slot can also report that it was emptied, so only reports that hold a value are kept.
    // The torrent listener does the same.
    batches = shell.pendingDropBatch().listen([this](const auto& batch) {
      if (batch) batchesSeen.push_back(*batch);
    });
    torrents = shell.pendingTorrentFiles().listen([this](const auto& files) {
      if (files) torrentFilesSeen.push_back(*files);
    });
  }

  // The file closes when the function returns, so its bytes are on disk before the path is used.
  QString file(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
  }

  // The enter event comes first because a real drag enters before it drops. The events hold only a
  // pointer to the data, so the caller keeps it alive through both.
  void sendDrop(QWidget* on, const QMimeData& data) {
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(on, &enter);
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(on, &drop);
    // The inbox delivers on the event loop.
    settle();
  }

  QTemporaryDir dir;
  // Declared before the target, which is built on it, so the target is destroyed first.
  ShellState shell;
  std::unique_ptr<DropToDownload> target;
  QLineEdit* field = nullptr;
  QStringList received;
  std::vector<QStringList> batchesSeen;
  std::vector<std::vector<QByteArray>> torrentFilesSeen;
  // Declared last so that the subscriptions end before the lists their callbacks write to.
  Subscription inbox, batches, torrents;
};

// The caller owns the data and has to keep it until the events are handled.
std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
  auto data = std::make_unique<QMimeData>();
  data->setUrls(list);
  return data;
}

std::unique_ptr<QMimeData> text(const QString& value) {
  auto data = std::make_unique<QMimeData>();
  data->setText(value);
  return data;
}

}  // namespace

// Each case is one drop with the expected content of all three receivers, so a link that lands in
// two places fails as well.
TEST_F(DropTest, RoutesEachKindOfDropToItsHandOver) {
  // Of the five lines only two are links: the comment, the indented comment and the empty line are
  // skipped, even though the indented one holds an address.
  const QString list =
      file("links.txt",
           "# exported links\nhttps://a.example.test/one.zip\n  #https://skip.example.test/x\n"
           "\nhttps://a.example.test/two.zip\n");
  // The address is taken from behind the bar and the name in front of it is dropped.
  const QString single = file("single.csv", "name|https://c.example.test/file.iso\n");
  const QByteArray torrentBytes("d8:announce30:http://tracker.example.test/ae");
  const QString torrent = file("ubuntu.torrent", torrentBytes);
  const QString image = file("photo.png", QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(64, 'x'));
  const QString magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567";

  struct Case {
    const char* name;
    // A function and not the data itself, because QMimeData cannot be copied into the table.
    std::function<std::unique_ptr<QMimeData>()> data;
    QStringList inbox;
    std::vector<QStringList> batches;
    std::vector<std::vector<QByteArray>> torrentFiles;
  };
  // The number of distinct links decides the route: two different addresses make a batch, while
  // the same address twice counts as one and goes to the inbox. A torrent file and a magnet in one
  // drop are split, the bytes to the torrent slot and the magnet to the inbox. When a drag has
  // both URLs and text, the text is ignored.
  const std::vector<Case> cases = {
      {"one web address",
       [] { return urls({QUrl("https://b.example.test/file.bin")}); },
       {"https://b.example.test/file.bin"},
       {},
       {}},
      {"a text with two addresses",
       [] { return text("https://b.example.test/1.bin\nhttps://b.example.test/2.bin"); },
       {},
       {{"https://b.example.test/1.bin", "https://b.example.test/2.bin"}},
       {}},
      {"the same address twice",
       [] { return text("https://b.example.test/1.bin\nhttps://b.example.test/1.bin"); },
       {"https://b.example.test/1.bin"},
       {},
       {}},
      {"a .txt file of links with comments",
       [&] { return urls({QUrl::fromLocalFile(list)}); },
       {},
       {{"https://a.example.test/one.zip", "https://a.example.test/two.zip"}},
       {}},
      {"a .csv line with a name",
       [&] { return urls({QUrl::fromLocalFile(single)}); },
       {"https://c.example.test/file.iso"},
       {},
       {}},
      {"a .torrent file and a magnet",
       [&] {
         return urls({QUrl::fromLocalFile(torrent), QUrl(magnet)});
       },
       {magnet},
       {},
       {{torrentBytes}}},
      {"an image", [&] { return urls({QUrl::fromLocalFile(image)}); }, {}, {}, {}},
      {"URLs win over the text of the same drag",
       [] {
         auto data = urls({QUrl("https://b.example.test/url.bin")});
         data->setText("https://b.example.test/text.bin");
         return data;
       },
       {"https://b.example.test/url.bin"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    received.clear();
    batchesSeen.clear();
    torrentFilesSeen.clear();
    // A batch or a torrent file from the previous case may still be waiting, and taking it starts
    // this case with empty slots. The lists are cleared once more afterwards so that nothing
    // reported by the taking counts.
    shell.pendingDropBatch().take();
    shell.pendingTorrentFiles().take();
    batchesSeen.clear();
    torrentFilesSeen.clear();
    const auto data = c.data();
    sendDrop(target.get(), *data);
    EXPECT_EQ(received, c.inbox) << c.name;
    EXPECT_EQ(batchesSeen, c.batches) << c.name;
    EXPECT_EQ(torrentFilesSeen, c.torrentFiles) << c.name;
    EXPECT_FALSE(target->hovering()) << c.name;
  }
}

// A line edit accepts dropped text by itself, so the window has to take the event before the field
// does. The link must arrive once in the inbox, with the field left empty.
TEST_F(DropTest, ADropOnAFieldInsideTheWindowIsTakenByTheWindow) {
  const auto data = urls({QUrl("https://b.example.test/into-field.bin")});
  sendDrop(field, *data);
  EXPECT_EQ(received, QStringList{"https://b.example.test/into-field.bin"});
  EXPECT_EQ(field->text(), "") << "the field does not get the text as well";
}

// Three files with handled names are dropped together and only the one within the limit is read.
// The other two are left out without spoiling the drop for it.
TEST_F(DropTest, NeverReadsAHugeFileEvenWithAHandledName) {
  const QString path = dir.filePath("huge.txt");
  {
    QFile huge(path);
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // Sparse: 2 GiB on paper, a few bytes on disk; reading it would take the whole size.
    ASSERT_TRUE(huge.resize(2LL * 1024 * 1024 * 1024));
    // A real link at the start of the file, so reading even its beginning would show up in the
    // result.
    huge.seek(0);
    huge.write("https://b.example.test/in-huge-file.bin\n");
  }
  // Padded with line breaks to exactly the limit. Blank lines are skipped, so the one link is all
  // that comes out of it.
  const QString limit =
      file("at-limit.txt",
           QByteArray("https://b.example.test/at-limit.bin\n").leftJustified(kMaxDroppedFileBytes, '\n'));
  // The same padding with one byte more, which puts the file just past the limit.
  const QString over =
      file("over-limit.txt",
           QByteArray("https://b.example.test/over.bin\n").leftJustified(kMaxDroppedFileBytes + 1, '\n'));

  const auto data = urls({QUrl::fromLocalFile(path), QUrl::fromLocalFile(over), QUrl::fromLocalFile(limit)});
  // The reader is checked by itself first, to see which files were opened; the drop below then
  // shows that the same choice holds on the way to the inbox.
  const DroppedContent content = readDroppedContent(*data);
  ASSERT_EQ(content.files.size(), 1);
  EXPECT_EQ(content.files[0].name, "at-limit.txt") << "32 MiB is still read, one byte more is not";
  EXPECT_EQ(content.text, std::nullopt);

  sendDrop(target.get(), *data);
  EXPECT_EQ(received, QStringList{"https://b.example.test/at-limit.bin"});
}

// Goes through two drags. A usable one is accepted and leaves again; one with an unknown format is
// refused, but the overlay still shows while it hovers and goes with the drop.
TEST_F(DropTest, TheOverlayShowsWhileADragHoversAndGoesWhenItLeaves) {
  EXPECT_FALSE(target->overlay()->isVisible());
  const auto data = text("https://b.example.test/file.bin");
  QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  EXPECT_TRUE(target->hovering());
  EXPECT_TRUE(target->overlay()->isVisible());
  EXPECT_EQ(target->overlay()->geometry(), target->rect()) << "over the whole window";
  // The overlay covers the whole window, so it has to let mouse events pass to what lies below.
  EXPECT_TRUE(target->overlay()->testAttribute(Qt::WA_TransparentForMouseEvents));
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(target.get(), &leave);
  EXPECT_FALSE(target->hovering());
  EXPECT_FALSE(target->overlay()->isVisible());

  // A drag with nothing usable is refused, yet the overlay follows it in and out.
  QMimeData nothing;
  // Neither text nor URLs, so there is nothing to hand over.
  nothing.setData("application/x-kestrin-test", "opaque");
  QDragEnterEvent refused(QPoint(200, 200), Qt::CopyAction, &nothing, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target.get(), &refused);
  QDragMoveEvent move(QPoint(210, 210), Qt::CopyAction, &nothing, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target.get(), &move);
  EXPECT_FALSE(move.isAccepted());
  EXPECT_TRUE(target->overlay()->isVisible());
  // A drop is sent despite the refusal, to show that it is not accepted, ends the hovering and
  // hands nothing over.
  QDropEvent drop(QPointF(210, 210), Qt::CopyAction, &nothing, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target.get(), &drop);
  settle();
  EXPECT_FALSE(drop.isAccepted());
  EXPECT_FALSE(target->overlay()->isVisible());
  EXPECT_EQ(received, QStringList{});
}

TEST_F(DropTest, TheOverlayTakesTheDarkPalette) {
  // Set for the whole application before the overlay is shown, and put back at the end for the
  // tests that follow.
  applyTheme(*qApp, true);
  const auto data = text("https://b.example.test/file.bin");
  QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target.get(), &enter);
  const QImage picture = target->grab().toImage();
  const QRectF card = target->overlay()->cardRect();
  // The dashes on the card's top edge are in the dark accent.
  bool accentSeen = false;
  // The edge is dashed, so one fixed pixel could fall into a gap. The scan runs one pixel below
  // the top edge, keeps 20 pixels away from both corners and stops at the first pixel in the
  // accent colour.
  for (int x = int(card.left()) + 20; x < int(card.right()) - 20 && !accentSeen; ++x)
    accentSeen = picture.pixelColor(x, int(card.top()) + 1) == QColor::fromRgba(0xFF818CF8);
  EXPECT_TRUE(accentSeen);
  if (const QString folder = qEnvironmentVariable("KESTRIN_PNG_DIR"); !folder.isEmpty())
    EXPECT_TRUE(target->grab().save(QDir(folder).filePath("drop_overlay_dark.png")));
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(target.get(), &leave);
  applyTheme(*qApp, false);
}
