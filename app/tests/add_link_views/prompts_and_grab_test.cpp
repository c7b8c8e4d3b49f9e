/*
 * Covers the short prompts of the add-link flow and the sheet that lists the links grabbed from a
 * page. A case asks the fixture's dialogs object for a prompt, lets it settle, presses controls by
 * name and reads the answer from the future; the preparing dialog has no answer and is opened and
 * closed by calls. For the sheet, link() makes the input, and the cases follow the choices through
 * filters, through rows built later and into the result. Posters come from a local HTTP server,
 * with PNG helpers that make sound pictures and ones whose header claims a false size.
 */
#include "add_link_views_fixture.h"

#include "download/domain/download_item.h"
#include "download/presentation/add_link/grab_all_sheet_view.h"
#include "test_http_server.h"

#include <QBuffer>
#include <QCheckBox>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>

namespace kestrin::add_link_views_test {
namespace {

using kestrin::testing::Resource;
using kestrin::testing::TestHttpServer;

// Builds either kind of conflict. With a status, the conflict is with a download already in the
// list. Without one there is no item, and the last argument becomes true to say that the file
// itself is in the way.
DuplicateDownloadConflict conflictFor(std::optional<DownloadStatus> existing, bool sameLink) {
  DownloadMetadata metadata;
  metadata.url = QStringLiteral("https://files.test/report.pdf");
  metadata.finalUrl = metadata.url;
  metadata.fileName = QStringLiteral("report.pdf");
  std::optional<DownloadItem> item;
  if (existing) {
    DownloadItem::Fields fields;
    fields.id = QStringLiteral("d1");
    fields.url = metadata.url;
    fields.fileName = metadata.fileName;
    fields.status = *existing;
    item = DownloadItem(fields);
  }
  return DuplicateDownloadConflict(metadata, QStringLiteral("/home/user/Downloads/report.pdf"), item,
                                   sameLink, !existing);
}

class PromptsTest : public AddLinkViewsTest {};

TEST_F(PromptsTest, TheDuplicatePromptNamesTheFileAndTrueIsOnlyDownloadAgain) {
  auto future = dialogs->confirmDuplicateDownload(conflictFor(DownloadStatus::completed, true));
  settle();
  ASSERT_TRUE(openSheet("duplicate-download-dialog"));
  EXPECT_EQ(labelText("duplicate-download-dialog-title"), "File already exists");
  EXPECT_EQ(labelText("duplicate-download-dialog-body"),
            "The link or file \"report.pdf\" already exists. Do you want to download it again from the "
            "beginning or "
            "stop?");
  EXPECT_EQ(find<ClampedText>("duplicate-download-dialog-file")->text(), "report.pdf");
  EXPECT_EQ(labelText("duplicate-download-dialog-status"), "Completed");
  EXPECT_EQ(labelText("duplicate-download-dialog-same-link"), "SAME LINK");
  press("duplicate-download-dialog-redownload");
  EXPECT_TRUE(result(future));

  // With no download behind the conflict there is no status to name, so the line speaks of the
  // destination file. The same-link badge is not built at all when the links differ.
  future = dialogs->confirmDuplicateDownload(conflictFor(std::nullopt, false));
  settle();
  EXPECT_EQ(labelText("duplicate-download-dialog-status"), "Destination file already exists");
  EXPECT_FALSE(find<QWidget>("duplicate-download-dialog-same-link"));
  press("duplicate-download-dialog-stop");
  EXPECT_FALSE(result(future));

  future = dialogs->confirmDuplicateDownload(conflictFor(DownloadStatus::paused, false));
  settle();
  // Leaving by the scrim counts as stop: starting over would replace what is there, so it needs an
  // explicit press.
  clickScrim("duplicate-download-dialog");
  EXPECT_FALSE(result(future));
}

TEST_F(PromptsTest, TheLowDiskPromptStatesBothSizesAndOnlyDownloadAnywayConfirms) {
  const qint64 mib = 1024 * 1024;
  // The prompt does no comparing of its own. It states the two numbers it is given, here even with
  // more free than needed, so the decision to ask lies with the caller.
  auto future = dialogs->confirmLowDiskSpace(100 * mib, 150 * mib);
  settle();
  ASSERT_TRUE(openSheet("low-disk-dialog"));
  EXPECT_EQ(labelText("low-disk-dialog-title"), "Low disk space");
  EXPECT_EQ(labelText("low-disk-dialog-body"),
            "This download needs 100 MB, but only 150 MB is free on the selected drive.");
  EXPECT_LE(openSheet("low-disk-dialog")->card()->width(), 380);
  press("low-disk-dialog-confirm");
  EXPECT_TRUE(result(future));
  // Each way out gets a prompt of its own, because an answered one is closed and its future
  // finished.
  for (const auto& close : std::vector<std::function<void()>>{[this] { press("low-disk-dialog-cancel"); },
                                                              [this] { escapeOn("low-disk-dialog"); }}) {
    future = dialogs->confirmLowDiskSpace(100 * mib, 150 * mib);
    settle();
    close();
    EXPECT_FALSE(result(future));
  }
}

TEST_F(PromptsTest, ThePageAddressPromptAnswersTheTrimmedAddressOrNone) {
  auto future = dialogs->promptForPageUrl(QStringLiteral("https://page.test/list"));
  settle();
  ASSERT_TRUE(openSheet("page-url-dialog"));
  EXPECT_EQ(labelText("page-url-dialog-title"), "Grab all from page");
  auto* field = find<QLineEdit>("page-url-dialog-field");
  EXPECT_EQ(field->text(), "https://page.test/list");
  EXPECT_EQ(field->placeholderText(), "Enter web address");
  // The field has the focus on opening, so the user can type or press Enter without clicking
  // first.
  EXPECT_EQ(QApplication::focusWidget(), field);
  // The typed text is added after the address already there. The two spaces at the end are there
  // to be trimmed, and Enter submits just as the grab button does.
  typeInto("page-url-dialog-field", "/more  ");
  key("page-url-dialog-field", Qt::Key_Return);
  EXPECT_EQ(result(future), std::optional<QString>("https://page.test/list/more"));

  // A blank address answers none even through the grab button, so a caller never gets an empty
  // string. Cancel and close drop the text that was typed.
  struct Case {
    const char* name;
    const char* typed;
    const char* button;
  };
  for (const Case& c :
       {Case{"blank grab", "   ", "page-url-dialog-grab"}, Case{"cancel", "x", "page-url-dialog-cancel"},
        Case{"close", "x", "page-url-dialog-close"}}) {
    SCOPED_TRACE(c.name);
    future = dialogs->promptForPageUrl({});
    settle();
    typeInto("page-url-dialog-field", c.typed);
    press(c.button);
    EXPECT_EQ(result(future), std::nullopt);
  }
}

TEST_F(PromptsTest, ThePreparingDialogIgnoresEscapeAndTheScrimUntilItIsClosed) {
  dialogs->openPreparing();
  settle();
  ASSERT_TRUE(openSheet("add-link-preparing-dialog"));
  EXPECT_EQ(labelText("add-link-preparing-text"), "Preparing download link...");
  // The dialog stands for work in progress, so the user can't dismiss it. Whoever opened it has to
  // call closePreparing(), also when the work fails, or it would stay on the screen.
  escapeOn("add-link-preparing-dialog");
  clickScrim("add-link-preparing-dialog");
  EXPECT_TRUE(openSheet("add-link-preparing-dialog"));
  dialogs->closePreparing();
  settle();
  EXPECT_FALSE(openSheet("add-link-preparing-dialog"));
  dialogs->closePreparing();  // closing twice is harmless
}

GrabbedLink link(const QString& url, GrabKind kind, std::optional<QString> name = std::nullopt,
                 std::optional<QString> poster = std::nullopt) {
  return GrabbedLink{.url = url, .kind = kind, .suggestedName = std::move(name), .poster = std::move(poster)};
}

class GrabAllSheetTest : public AddLinkViewsTest {
 protected:
  // Videos sit at rows 0, 2 and 4, images at 1, 3 and 5. Row 0 has a name and row 2 has none, to
  // test the fallback to the link; row 5 has no host and a name full of markup.
  std::vector<GrabbedLink> pageLinks() {
    return {link("https://v.test/1.mp4", GrabKind::video, QStringLiteral("First clip")),
            link("https://i.test/a.jpg", GrabKind::image),
            link("https://v.test/2.mp4", GrabKind::video),
            link("https://i.test/b.png", GrabKind::image),
            link("https://v.test/3.mp4", GrabKind::video),
            link("not a url", GrabKind::image, QStringLiteral("<b>bold</b> & <img src=x>"))};
  }
  // As many links as a page gives, videos and images by turns.
  static std::vector<GrabbedLink> fullPage() {
    std::vector<GrabbedLink> links;
    // Even numbers are videos and odd ones images, so the parity of a row tells its kind. With an
    // even limit the last row is an image and the one before it a video.
    for (int i = 0; i < kMaxGrabCandidates; ++i)
      links.push_back(link(QStringLiteral("https://p.test/%1.%2").arg(i).arg(i % 2 ? "jpg" : "mp4"),
                           i % 2 ? GrabKind::image : GrabKind::video));
    return links;
  }
  // Null while the row has not been built yet, which the cases with a full page wait on.
  QCheckBox* check(int row) const {
    return find<QCheckBox>(QStringLiteral("grab-all-row-check-%1").arg(row));
  }
  bool rowShown(int row) const {
    // The row must exist, since the result is used without a check. A row that is filtered out
    // stays built and is hidden, so its choice is not lost.
    return find<QWidget>(QStringLiteral("grab-all-row-%1").arg(row))->isVisibleTo(window.get());
  }
};

TEST_F(GrabAllSheetTest, ChipsFilterAndSelectAllOrNoneActOnlyOnWhatIsShown) {
  auto future = dialogs->showGrabAllSheet(pageLinks());
  settle();
  auto* sheet = openSheet("grab-all-sheet");
  ASSERT_TRUE(sheet);
  // Anchored at the bottom centre of the window, at most 560 wide.
  EXPECT_LE(sheet->card()->width(), 560);
  // A QRect's bottom is its last row of pixels, y + height - 1. This is why a 12 pixel margin
  // calls for one more to be taken off.
  EXPECT_EQ(sheet->card()->geometry().bottom(), window->height() - 12 - 1);
  // A QRect's centre rounds down to a whole pixel. A card 560 wide in a window of 1280 spans 360
  // to 919, so its centre is 639, one less than half the window.
  EXPECT_EQ(sheet->card()->geometry().center().x(),
            window->width() / 2 - (sheet->card()->width() % 2 ? 0 : 1));
  EXPECT_EQ(labelText("grab-all-title"), "Links on this page");
  // The counter gives the chosen links and then the total. The three videos start out chosen and
  // the images do not.
  EXPECT_EQ(labelText("grab-all-counter"), "3/6");
  EXPECT_EQ(find<QAbstractButton>("grab-all-download")->text(), "Download 3");
  EXPECT_EQ(find<ChoicePill>("grab-all-chip-all")->text(), "All (6)");
  EXPECT_EQ(find<ChoicePill>("grab-all-chip-0")->text(), "Video (3)");
  EXPECT_EQ(find<ChoicePill>("grab-all-chip-2")->text(), "Image (3)");
  // The list holds videos and images alone, and no further kind chip is built for it.
  EXPECT_FALSE(find<QWidget>("grab-all-chip-1"));
  EXPECT_EQ(find<ElidedLabel>("grab-all-row-name-0")->fullText(), "First clip");
  // Without a name the row shows the link itself, and a link that can't be parsed leaves the host
  // empty.
  EXPECT_EQ(find<ElidedLabel>("grab-all-row-name-2")->fullText(), "https://v.test/2.mp4");
  EXPECT_EQ(find<ElidedLabel>("grab-all-row-host-0")->fullText(), "v.test");
  EXPECT_EQ(find<ElidedLabel>("grab-all-row-host-5")->fullText(), "");
  // A page's text is shown as written, in the row and in its tooltip.
  auto* marked = find<ElidedLabel>("grab-all-row-name-5");
  EXPECT_EQ(marked->textFormat(), Qt::PlainText);
  EXPECT_EQ(marked->fullText(), "<b>bold</b> & <img src=x>");
  // The tooltip is rich text, so the name has to be escaped there, while the label avoids the
  // question by being plain text.
  EXPECT_TRUE(marked->toolTip().contains("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;img src=x&gt;"));

  press("grab-all-chip-2");
  EXPECT_TRUE(find<ChoicePill>("grab-all-chip-2")->selected());
  EXPECT_FALSE(rowShown(0));
  EXPECT_TRUE(rowShown(1));
  // With the image filter on, this adds the three images to the three videos already chosen,
  // making 6. Select none under the same filter later takes just the images away again, which
  // gives 3.
  press("grab-all-select-all");
  EXPECT_EQ(labelText("grab-all-counter"), "6/6");
  press("grab-all-chip-all");
  EXPECT_TRUE(rowShown(0));
  EXPECT_TRUE(check(3)->isChecked());
  press("grab-all-chip-2");
  press("grab-all-select-none");
  EXPECT_EQ(labelText("grab-all-counter"), "3/6");
  press("grab-all-chip-0");
  // The video filter is on now, so the last three choices go and the counter reaches 0.
  press("grab-all-select-none");
  EXPECT_EQ(labelText("grab-all-counter"), "0/6");
  // An empty choice leaves nothing to start: the number disappears from the label and both buttons
  // are disabled.
  EXPECT_EQ(find<QAbstractButton>("grab-all-download")->text(), "Download");
  EXPECT_FALSE(find<QAbstractButton>("grab-all-download")->isEnabled());
  EXPECT_FALSE(find<QAbstractButton>("grab-all-queue")->isEnabled());

  // A click on a row's text flips it, like its check box.
  auto* row = find<QWidget>("grab-all-row-4");
  // Clicks near the right edge, well away from the check box, so the row itself has to handle the
  // click.
  QTest::mouseClick(row, Qt::LeftButton, Qt::NoModifier, QPoint(row->width() - 20, row->height() / 2));
  settle();
  EXPECT_TRUE(check(4)->isChecked());
  check(0)->click();
  settle();
  EXPECT_EQ(find<QAbstractButton>("grab-all-download")->text(), "Download 2");
  press("grab-all-chip-all");
  check(3)->click();
  settle();
  press("grab-all-chip-0");  // the filter hides the image; the result still has it
  press("grab-all-queue");
  const auto chosen = result(future);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->startMode, DownloadStartMode::queueOnly);
  std::vector<QString> urls;
  for (const auto& l : chosen->links) urls.push_back(l.url);
  // The links come in the order of the page, rows 0, 3 and 4, though they were chosen in the order
  // 4, 0, 3.
  EXPECT_EQ(urls,
            (std::vector<QString>{"https://v.test/1.mp4", "https://i.test/b.png", "https://v.test/3.mp4"}));
}

// The sheet is submitted untouched, so the three links are the videos chosen from the start.
TEST_F(GrabAllSheetTest, DownloadAnswersNowAndTheCrossAnswersNone) {
  auto future = dialogs->showGrabAllSheet(pageLinks());
  settle();
  press("grab-all-download");
  const auto chosen = result(future);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->startMode, DownloadStartMode::downloadNow);
  EXPECT_EQ(chosen->links.size(), 3u);
  future = dialogs->showGrabAllSheet(pageLinks());
  settle();
  press("grab-all-close");
  EXPECT_EQ(result(future), std::nullopt);
}

TEST_F(GrabAllSheetTest, AFullPageOpensAtOnceAndItsLaterRowsFollowTheChoicesMade) {
  const int last = kMaxGrabCandidates - 1;
  auto future = dialogs->showGrabAllSheet(fullPage());
  // The window does not build hundreds of rows before it can answer again.
  EXPECT_FALSE(find<QWidget>(QStringLiteral("grab-all-row-%1").arg(last)));
  settle();
  ASSERT_TRUE(openSheet("grab-all-sheet"));
  // The filter and the choice are made while the last rows are still to come. A row built later
  // has to pick up both, its check mark and whether it is shown.
  press("grab-all-chip-2");
  press("grab-all-select-all");
  // The images are added to the videos chosen from the start, which makes the whole page. Both
  // places in the text take the same number.
  EXPECT_EQ(labelText("grab-all-counter"), QStringLiteral("%1/%1").arg(kMaxGrabCandidates));
  // Runs the event loop until the last row exists, since the rest of the rows are built from it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return check(last) != nullptr; }));
  settle();
  EXPECT_TRUE(check(last)->isChecked());
  EXPECT_TRUE(check(last - 1)->isChecked());
  EXPECT_TRUE(rowShown(last));
  // The row before the last is a video: it is checked but hidden by the image filter.
  EXPECT_FALSE(rowShown(last - 1));
  // Takes the images away and leaves the hidden videos chosen, so half of the page is in the
  // result.
  press("grab-all-select-none");
  EXPECT_FALSE(check(last)->isChecked());
  press("grab-all-download");
  const auto chosen = result(future);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->links.size(), static_cast<size_t>(kMaxGrabCandidates / 2));
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* watched) { watched->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // Lets the event pass on to the widget, so counting does not change what is painted.
    return false;
  }
};

TEST_F(GrabAllSheetTest, RowsThatComeInBelowTheViewLeaveWhatIsShownAsItIs) {
  const int last = kMaxGrabCandidates - 1;
  auto future = dialogs->showGrabAllSheet(fullPage());
  settle();
  ASSERT_TRUE(openSheet("grab-all-sheet"));
  auto* scroll = find<QScrollArea>("grab-all-scroll");
  auto* list = find<QWidget>("grab-all-list");
  ASSERT_TRUE(scroll && list);
  ASSERT_FALSE(find<QWidget>(QStringLiteral("grab-all-row-%1").arg(last)));
  // The distance between two neighbouring rows, gaps included. The positions and heights below are
  // multiples of it.
  const int step = find<QWidget>("grab-all-row-1")->y() - find<QWidget>("grab-all-row-0")->y();
  ASSERT_GT(step, 0);
  // From the start the list and its scroll bar are what every row will need.
  EXPECT_EQ(list->height(), kMaxGrabCandidates * step);
  const int range = scroll->verticalScrollBar()->maximum();
  EXPECT_GT(range, 0);
  // Counting starts after the sheet has settled, so its first painting is left out and a count
  // above 0 comes from the rows added later.
  PaintCounter viewport(scroll->viewport());
  PaintCounter bar(scroll->verticalScrollBar());
  ASSERT_TRUE(QTest::qWaitFor([&] { return find<QWidget>(QStringLiteral("grab-all-row-%1").arg(last)); }));
  settle();
  // The space for the missing rows was reserved from the start. Adding them therefore moves
  // nothing, changes no scroll range and gives no reason to repaint, which would show as flicker.
  EXPECT_EQ(viewport.paints, 0);
  EXPECT_EQ(bar.paints, 0);
  EXPECT_EQ(list->height(), kMaxGrabCandidates * step);
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), range);

  // Every row sits where its place in the list puts it, down to the last one at the bottom.
  for (int row : {0, 1, 250, last - 1, last})
    EXPECT_EQ(find<QWidget>(QStringLiteral("grab-all-row-%1").arg(row))->y(), row * step) << row;
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  settle();
  auto* lastRow = find<QWidget>(QStringLiteral("grab-all-row-%1").arg(last));
  // A visible region with some height means the row can really be scrolled into view and is not
  // cut off below the end.
  EXPECT_GT(lastRow->visibleRegion().boundingRect().height(), 0);

  // A filter shrinks the list to the rows it shows, and the last of them is at its bottom.
  press("grab-all-chip-2");
  settle();
  // Half of the rows are images, and the hidden videos take up no space.
  EXPECT_EQ(list->height(), kMaxGrabCandidates / 2 * step);
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
  settle();
  auto* lastImage = find<QWidget>(QStringLiteral("grab-all-row-%1").arg(last));
  EXPECT_EQ(lastImage->y() + step, list->height());
  EXPECT_GT(lastImage->visibleRegion().boundingRect().height(), 0);
  press("grab-all-close");
  EXPECT_EQ(result(future), std::nullopt);
}

// A picture in one strong red, so that a poster drawn in a row can be told from an icon by a
// single pixel.
QByteArray pngOf(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor(220, 40, 40));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// The standard CRC-32 of PNG chunks.
quint32 crc32Of(const QByteArray& bytes) {
  // Works bit by bit from the low end. The term 0u - (crc & 1u) is all ones when the low bit is
  // set and zero otherwise, so the polynomial is mixed in just when that bit is shifted out.
  quint32 crc = 0xFFFFFFFFu;
  for (char c : bytes) {
    crc ^= static_cast<quint8>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header states another size than its pixels have, with a valid header checksum.
QByteArray withClaimedSize(QByteArray png, quint32 width, quint32 height) {
  // PNG stores its numbers with the high byte first, so the shifts go 24, 16, 8, 0.
  const auto put = [&png](int at, quint32 value) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
  };
  // The signature takes 8 bytes and the header chunk's length 4, so the chunk type starts at 12,
  // the width at 16 and the height at 20. The checksum at 29 covers the type and the 13 bytes of
  // data, 17 in all. It is written last because it depends on the new size.
  put(16, width);
  put(20, height);
  put(29, crc32Of(png.mid(12, 17)));
  return png;
}

TEST_F(GrabAllSheetTest, APosterThatLoadsShowsAndOneThatFailsOrIsTooLargeKeepsTheKindIcon) {
  TestHttpServer server;
  const QByteArray good = pngOf(QSize(64, 40));
  server.add_bytes("/good.png", good.toStdString(), "image/png");
  Resource missing;
  missing.status = 404;
  missing.content = kestrin::testing::Content::bytes("gone");
  server.add("/missing.png", missing);
  // Small on the wire, enormous once decoded: the header claims 20000 x 20000.
  server.add_bytes("/huge.png", withClaimedSize(pngOf(QSize(8, 8)), 20000, 20000).toStdString(), "image/png");
  server.add_bytes("/not-an-image.png", "<html>nope</html>", "image/png");
  // Just 1024 bytes over the limit, so it is the size of the reply that gets it refused.
  server.add_generated("/oversized.png", PosterLoader::kMaxPosterBytes + 1024);
  const auto url = [&](const char* path) { return QString::fromStdString(server.url(path)); };
  // One row for each outcome: a sound picture, a missing one, a huge one, a reply that is no
  // picture, one that is too long, and a link with a scheme other than HTTP.
  auto future = dialogs->showGrabAllSheet(
      {link("https://v.test/1.mp4", GrabKind::video, std::nullopt, url("/good.png")),
       link("https://v.test/2.mp4", GrabKind::video, std::nullopt, url("/missing.png")),
       link("https://v.test/3.mp4", GrabKind::video, std::nullopt, url("/huge.png")),
       link("https://v.test/4.mp4", GrabKind::video, std::nullopt, url("/not-an-image.png")),
       link("https://v.test/5.mp4", GrabKind::video, std::nullopt, url("/oversized.png")),
       link("https://v.test/6.mp4", GrabKind::video, std::nullopt, QStringLiteral("ftp://v.test/p.png"))});
  settle();
  const auto leading = [this](int row) {
    return find<GrabLinkLeading>(QStringLiteral("grab-all-row-leading-%1").arg(row));
  };
  // A row stops waiting on success and on failure alike, so this ends once the fate of all six is
  // known. Checking earlier would take a poster still on its way for a failed one.
  ASSERT_TRUE(processUntil(
      [&] {
        for (int row = 0; row < 6; ++row)
          if (leading(row)->awaitingPoster()) return false;
        return true;
      },
      std::chrono::milliseconds(15000)));
  EXPECT_TRUE(leading(0)->showsPoster());
  for (int row = 1; row < 6; ++row) EXPECT_FALSE(leading(row)->showsPoster()) << row;
  // What the user sees: the poster's red for the first row, the kind icon's tile for the others.
  const QImage first = leading(0)->grab().toImage();
  // The poster's red is 220, so 180 leaves room for scaling and smoothing at the point that is
  // sampled.
  EXPECT_GT(first.pixelColor(18, 18).red(), 180);
  const QImage second = leading(1)->grab().toImage();
  EXPECT_LT(second.pixelColor(18, 18).red(), 180);
  press("grab-all-close");
  EXPECT_EQ(result(future), std::nullopt);
}

// Tests the decoder without a server or a sheet, so a failure here points to decoding and not to
// loading.
TEST(PosterDecodeTest, DecodesSmallPicturesAndRefusesHugeOrBrokenOnes) {
  EXPECT_TRUE(PosterLoader::decode(pngOf(QSize(300, 200))));
  // One pixel beyond the permitted side is enough to be refused, even though the picture is only
  // 10 high.
  EXPECT_FALSE(PosterLoader::decode(pngOf(QSize(PosterLoader::kMaxPosterSide + 1, 10))));
  // The header claims 400 million pixels, about 1.6 GB at four bytes each, from a file that holds
  // 8 x 8.
  EXPECT_FALSE(PosterLoader::decode(withClaimedSize(pngOf(QSize(8, 8)), 20000, 20000)));
  // A bare GIF signature with no picture behind it, and below it no bytes at all: both give no
  // image.
  EXPECT_FALSE(PosterLoader::decode(QByteArray("GIF89a")));
  EXPECT_FALSE(PosterLoader::decode(QByteArray()));
}

}  // namespace
}  // namespace kestrin::add_link_views_test
