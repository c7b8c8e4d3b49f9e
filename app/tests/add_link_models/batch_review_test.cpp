/*
 * Follows a pasted list of links from parsing, through the batch review model, to the options used
 * to add each download. Each with-method returns a changed model and leaves its source alone, so
 * the tests chain edits and compare whole models to prove that an edit was ignored. Submitting
 * yields an optional selection, which is then combined with one of its items to build that item's
 * options. The notice shown after adding is tested separately.
 */
#include "download/screen/add_link/batch_review_model.h"
#include "l10n/lookup_app_l10n.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

class BatchReviewTest : public ::testing::Test {
 protected:
  // Row 0 is a file, row 1 is invalid and row 2 is a playlist. The tests address rows by these
  // indexes, so changing the order of the text breaks them.
  BatchReviewModel review = BatchReviewModel::opening(
      parseDownloadInputs("https://a.example/one.zip\nnot a link\nhttps://a.example/live/index.m3u8"),
      "/home/me/Downloads");
};

TEST_F(BatchReviewTest, OpensWithValidRowsSelectedInQueueMode) {
  ASSERT_EQ(review.rowCount(), 3);
  EXPECT_EQ(review.selectedCount(), 2);
  EXPECT_EQ(review.startMode(), DownloadStartMode::queueOnly);
  EXPECT_FALSE(review.row(1).selected);
  EXPECT_FALSE(review.rowNameEnabled(1));
  // The invalid row's checkbox is disabled: ticking it changes nothing.
  EXPECT_EQ(review.withRowSelected(1, true), review);
  // A playlist is saved as a video, so its suggested name swaps .m3u8 for .mp4.
  EXPECT_EQ(review.row(2).fileName, "index.mp4");
}

TEST_F(BatchReviewTest, SubmitsSelectedRowsInOrderWithCleanedNames) {
  // Name, tag and folder are cleaned by the time submit returns: the colon and question mark each
  // become an underscore, and outer spaces go from the tag and folder.
  const auto selection = review.withRowFileName(0, "a:b?.zip")
                             .withTag("  work ")
                             .withFolder(" /tmp/out ")
                             .withStartMode(DownloadStartMode::downloadNow)
                             .submit();
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->folder, "/tmp/out");
  EXPECT_EQ(selection->tag, QString("work"));
  EXPECT_EQ(selection->startMode, DownloadStartMode::downloadNow);
  // The invalid row is dropped, so item 1 comes from row 2. Item indexes do not match row indexes
  // once a row is skipped.
  ASSERT_EQ(selection->items.size(), 2u);
  EXPECT_EQ(selection->items[0], (BatchDownloadItem{"https://a.example/one.zip", "a_b_.zip"}));
  EXPECT_EQ(selection->items[1], (BatchDownloadItem{"https://a.example/live/index.m3u8", "index.mp4"}));
}

TEST_F(BatchReviewTest, ClearedNameBecomesDefaultAndBlankTagIsNone) {
  // Unlike the single-download form, which reports an error for a blank name, a batch row falls
  // back to a default name.
  const auto selection = review.withRowFileName(0, "   ").withTag("  ").submit();
  ASSERT_TRUE(selection);
  EXPECT_EQ(selection->items[0].fileName, "download.bin");
  EXPECT_EQ(selection->tag, std::nullopt);
}

TEST_F(BatchReviewTest, BlankFolderDoesNothingAndNoSelectionDisablesAdd) {
  // Submit returns nothing for a blank folder even though two rows are still selected.
  EXPECT_EQ(review.withFolder("  ").submit(), std::nullopt);
  const BatchReviewModel none = review.withRowSelected(0, false).withRowSelected(2, false);
  EXPECT_EQ(none.selectedCount(), 0);
  EXPECT_FALSE(none.canSubmit());
  // A deselected row's name cannot be edited.
  EXPECT_EQ(none.withRowFileName(0, "x.zip"), none);
}

TEST_F(BatchReviewTest, AddOptionsSkipDuplicatesAndGivePlaylistsOneConnection) {
  const auto selection = review.withTag("t").submit();
  ASSERT_TRUE(selection);
  const AddDownloadOptions file = batchAddOptions(*selection, selection->items[0]);
  EXPECT_EQ(file.duplicateAction, DuplicateDownloadAction::skip);
  EXPECT_EQ(file.destinationDirectory, QString("/home/me/Downloads"));
  EXPECT_EQ(file.tag, QString("t"));
  EXPECT_EQ(file.fileNameOverride, QString("one.zip"));
  EXPECT_EQ(file.startMode, DownloadStartMode::queueOnly);
  // An unset count is distinct from a number: the plain file leaves the choice open, while the
  // playlist below is fixed at 1.
  EXPECT_EQ(file.preferredConnectionCount, std::nullopt);
  EXPECT_TRUE(file.requestHeaders.isEmpty());
  EXPECT_EQ(file.expectedChecksum, std::nullopt);
  EXPECT_EQ(batchAddOptions(*selection, selection->items[1]).preferredConnectionCount, 1);
}

TEST(BatchAddNotice, CountsAndType) {
  const AppL10n l10n = lookupAppL10n("en");
  struct Case {
    qint64 added, skipped;
    KestrinNoticeType type;
    QString text;
  };
  // One added link is enough for success, even with two skipped. Only the case with none added is
  // an error. The skipped part is left out at zero, and one link takes the singular.
  for (const Case& c : {Case{3, 0, KestrinNoticeType::success, "Added 3 links to the queue"},
                        Case{1, 2, KestrinNoticeType::success, "Added 1 link to the queue, skipped 2"},
                        Case{0, 4, KestrinNoticeType::error, "Added 0 links to the queue, skipped 4"}}) {
    EXPECT_EQ(batchAddNotice(l10n, c.added, c.skipped), (BatchAddNotice{c.type, c.text})) << c.added;
  }
}

}  // namespace
}  // namespace kestrin
