// Not checks: pictures of every add-link dialog in both modes, in the build folder, to look at.
#include "add_link_views_fixture.h"

#include "kit/views/kestrin_theme.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace kestrin::add_link_views_test {
namespace {

// Opens the dialogs through the shared fixture and grabs the whole window, so a picture holds the
// sheet together with any notice over it. Assertions guard only the steps that lead to a state and
// the writing of the file. No pixel is compared, so a changed look never fails here.
class PicturesTest : public AddLinkViewsTest {
 protected:
  // The wait moves only the manual clock, so three seconds cost the run nothing. A failed write
  // leaves this helper alone and marks the test as failed, and the test goes on to the next
  // picture. A picture of the same name from an earlier run is overwritten.
  void save(const QString& name, std::chrono::milliseconds wait = std::chrono::seconds(3)) {
    // Work posted by one pass can post more, so the window gets several rounds to come to rest
    // before the clock jumps.
    for (int i = 0; i < 3; ++i) settle();
    // Let the Smart Auto emblem's pulse run out on the test's clock.
    clock.advance(wait);
    settle();
    // The temporary folder is used only when the variable is not set at all.
    const QString folder =
        qEnvironmentVariable("KESTRIN_BUILD_DIR", QDir::tempPath()) + QStringLiteral("/add_link_pngs");
    // Making a path that already exists also succeeds, so each picture can ask for the folder
    // again.
    QDir().mkpath(folder);
    ASSERT_TRUE(window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
  }
  // Sheets are found by object name, so one left behind could be taken for the next dialog. The
  // futures of the dialogs closed here go unread, as only the look matters.
  void closeAll() {
    for (auto* sheet : window->findChildren<OverlaySheet*>()) sheet->dismiss();
    for (int i = 0; i < 3; ++i) settle();
  }
  // The size is about 5.8 GiB, more than 32 bits can hold. Callers that want another case change
  // fields on the returned copy.
  DownloadRequestDialogParams params(bool compact) {
    return {
        .fileName = QStringLiteral("ubuntu-24.04.1-desktop-amd64.iso"),
        .url = QStringLiteral("https://releases.example.test/ubuntu/24.04.1/ubuntu-24.04.1-desktop-amd64.iso"
                              "?mirror=eu-west&session=5b0c6f0d2a9e4c1f8d7e"),
        .defaultDirectory = QStringLiteral("/home/mira/Downloads"),
        .totalBytes = 6203355136,
        .supportsResume = true,
        .allowConnectionChoice = true,
        .temporaryDirectory = QStringLiteral("/home/mira/Downloads/Kestrin/Temp"),
        .tempRetentionDays = 7,
        .isArchive = false,
        .initialAutoExtract = false,
        .compact = compact,
        .initialPreferredConnectionCount = 8};
  }
};

TEST_F(PicturesTest, SavesEveryDialogInBothModes) {
  for (bool dark : {false, true}) {
    // The theme belongs to the application, so it is set before the dialogs of this round are
    // built and stays until the next call.
    applyTheme(*qApp, dark);
    const QString mode = dark ? QStringLiteral("-dark") : QStringLiteral("-light");

    auto addUrl =
        dialogs->showAddUrlDialog({.linkPrefill = QStringLiteral("https://files.example.test/report.pdf"),
                                   .connectionChip = QStringLiteral("8× threads"),
                                   .folderChip = QStringLiteral("Downloads")});
    settle();
    // The referer field sits in the part this toggle opens. Without the press the text would not
    // be in the picture.
    press("add-url-advanced-toggle");
    typeInto("add-url-referer-field", "https://example.test/releases");
    // The dialog stays open after this picture, because the import below runs in it.
    save(QStringLiteral("add-url-advanced") + mode);
    // A link file that is no text: the notice says so.
    QTemporaryDir files;
    // The folder lives for one round of the loop, long enough for the import to read the file, and
    // is removed with it afterwards.
    QFile binary(files.filePath(QStringLiteral("links.txt")));
    ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
    // In UTF-8 the byte E9 must be followed by two continuation bytes, but a full stop comes next,
    // and FC is not valid anywhere. Decoding this as UTF-8 must therefore fail.
    binary.write("https://caf\xe9.example.test/men\xfc.zip\n");  // Latin-1
    // Closing flushes the bytes to disk before the import opens the file by its name.
    binary.close();
    linkFile = binary.fileName();
    press("add-url-import");
    // The notice is shown for a while; the picture is taken once it has slid in.
    save(QStringLiteral("add-url-import-not-text") + mode, std::chrono::milliseconds(600));
    // The notice belongs to the notice centre and not to the sheet, so closing the sheets would
    // leave it over the next picture.
    notices->dismiss();
    closeAll();

    dialogs->showAddUrlDialog(
        {.linkPrefill =
             QStringLiteral("https://downloads.example.test/releases/2026/ubuntu-24.04.1-desktop-amd64.iso"
                            "?mirror=eu-west&session=5b0c6f0d2a9e4c1f8d7e"),
         .connectionChip = QStringLiteral("Smart Auto"),
         .folderChip = QStringLiteral("Downloads")});
    save(QStringLiteral("add-url-long-link") + mode);
    closeAll();

    // A clipboard of a hundred thousand links: as it opens, and once the field holds them all.
    dialogs->showAddUrlDialog({.linkPrefill = manyLinks(100'000),
                               .connectionChip = QStringLiteral("Smart Auto"),
                               .folderChip = QStringLiteral("Downloads")});
    QApplication::processEvents();
    // An empty wait leaves the clock where it is, to catch the field early while the links are
    // still arriving.
    save(QStringLiteral("add-url-many-links-opening") + mode, {});
    auto* field = find<QPlainTextEdit>(QStringLiteral("add-url-link-field"));
    // The field is read-only for as long as links are still being added, so its becoming writable
    // marks the end of the filling.
    ASSERT_TRUE(processUntil([field] { return !field->isReadOnly(); }, std::chrono::seconds(20)));
    save(QStringLiteral("add-url-many-links") + mode);
    closeAll();

    dialogs->showDownloadRequestDialog(params(false));
    save(QStringLiteral("add-download-regular") + mode);
    closeAll();
    // Flips the other switches of the request too, so this one picture covers no resume, a total
    // of zero, an archive with extraction on and both labels.
    auto compact = params(true);
    compact.supportsResume = false;
    compact.totalBytes = 0;
    compact.fileName = QStringLiteral("project-assets.zip");
    compact.isArchive = true;
    compact.initialAutoExtract = true;
    compact.sourceLabel = QStringLiteral("HLS");
    compact.qualityLabel = QStringLiteral("1080p");
    dialogs->showDownloadRequestDialog(compact);
    save(QStringLiteral("add-download-compact") + mode);
    closeAll();

    // The four lines give a plain link, a rejected row, a row named before the bar and a path long
    // enough to strain the row's width.
    dialogs->showBatchReview(
        parseDownloadInputs(
            QStringLiteral("https://a.example.test/one.zip\nnot a link at all\n"
                           "clip|https://b.example.test/hls/index.m3u8\n"
                           "https://c.example.test/docs/very/long/path/to/the/annual-report-2026-final.pdf")),
        QStringLiteral("/home/mira/Downloads"));
    save(QStringLiteral("batch-review") + mode);
    closeAll();

    std::vector<GrabbedLink> links;
    const QString names[] = {"Launch trailer", "", "Soundtrack preview", "", "Press kit", "Manual"};
    const GrabKind kinds[] = {GrabKind::video, GrabKind::image,   GrabKind::audio,
                              GrabKind::image, GrabKind::archive, GrabKind::document};
    // The two arrays are read side by side, so the bound must match the length of both. Items 1
    // and 3, both images, have an empty name and are passed without one.
    for (int i = 0; i < 6; ++i) {
      links.push_back({.url = QStringLiteral("https://cdn.example.test/media/item-%1.bin").arg(i),
                       .kind = kinds[i],
                       .suggestedName = names[i].isEmpty() ? std::nullopt : std::optional<QString>(names[i]),
                       .poster = std::nullopt});
    }
    dialogs->showGrabAllSheet(links);
    save(QStringLiteral("grab-all") + mode);
    closeAll();

    dialogs->confirmDuplicateDownload(DuplicateDownloadConflict(
        DownloadMetadata{.url = QStringLiteral("https://x.test/a.pdf"), .fileName = QStringLiteral("a.pdf")},
        QStringLiteral("/home/mira/Downloads/a.pdf"), std::nullopt, false, true));
    save(QStringLiteral("duplicate") + mode);
    closeAll();
    // The two sizes are 100 MiB and 150 MiB.
    dialogs->confirmLowDiskSpace(104857600, 157286400);
    save(QStringLiteral("low-disk") + mode);
    closeAll();
    dialogs->promptForPageUrl(QStringLiteral("https://example.test/downloads"));
    save(QStringLiteral("page-prompt") + mode);
    closeAll();
    dialogs->openPreparing();
    save(QStringLiteral("preparing") + mode);
    // This sheet has its own closing call, so it is ended through that before the general
    // clean-up.
    dialogs->closePreparing();
    closeAll();
  }
  // Other tests in the same process share the application object and would otherwise start in the
  // dark theme.
  applyTheme(*qApp, false);
}

// The one bad line is the third, so the rejected row shows at the top of the list without
// scrolling. The folder number changes every thousand links: link 99,999 lies in archive/99.
TEST_F(PicturesTest, BatchReviewOfAHundredThousandLinks) {
  QString text;
  for (int i = 0; i < 100'000; ++i)
    text +=
        (i == 2 ? QStringLiteral("not a link at all")
                : QStringLiteral("https://mirror.example.test/archive/%1/part-%2.zip").arg(i / 1000).arg(i)) +
        QLatin1Char('\n');
  for (bool dark : {false, true}) {
    applyTheme(*qApp, dark);
    dialogs->showBatchReview(parseDownloadInputs(text), QStringLiteral("/home/mira/Downloads"));
    save(QStringLiteral("batch-review-100000") + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    closeAll();
  }
  applyTheme(*qApp, false);
}

}  // namespace
}  // namespace kestrin::add_link_views_test
