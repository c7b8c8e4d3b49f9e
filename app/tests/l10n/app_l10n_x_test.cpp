// Texts composed from several keys.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <optional>

#include "download/application/download_metadata.h"
#include "download/domain/download_enums.h"
#include "l10n/app_l10n_x.h"

namespace {

// The app's own enumerations, so a change of their member order shows up here.
using Status = kestrin::DownloadStatus;
using ErrorCode = kestrin::DownloadMetadataErrorCode;

// Exposes the code and status as plain data members. downloadMetadataError is called with this
// type and with AccessorStyleError, so it has to accept both shapes.
struct FieldStyleError {
  ErrorCode code;
  std::optional<int> statusCode;
};
// Gives out the same two values only through code() and statusCode(), so a downloadMetadataError
// that read members directly would not compile for it.
class AccessorStyleError {
 public:
  AccessorStyleError(ErrorCode code, std::optional<int> status) : _code(code), _status(status) {}
  ErrorCode code() const { return _code; }
  std::optional<int> statusCode() const { return _status; }

 private:
  ErrorCode _code;
  std::optional<int> _status;
};

const AppL10n en(L10nLanguage::en);

TEST(AppL10nX, EveryStatusHasItsOwnLabel) {
  for (L10nLanguage language : kL10nLanguages) {
    const AppL10n l(language);
    // The position in this list is the numeric status value, so index 6 must give the paused
    // label. The loop bound below is written by hand: a label added here stays unchecked until the
    // bound grows too.
    const QString expected[] = {
        l.statusQueued(),  l.statusPending(), l.statusDownloading(), l.statusMerging(), l.statusExtracting(),
        l.statusPausing(), l.statusPaused(),  l.statusCompleted(),   l.statusFailed(),  l.statusCancelled()};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(AppL10nX::statusLabel(l, i), expected[i]) << i;
    // Passing the enumerator must land on the same label as passing its number, which ties the
    // enum order to the list above.
    EXPECT_EQ(AppL10nX::statusLabel(l, Status::paused), l.statusPaused());
    // Past the end reads as cancelled.
    EXPECT_EQ(AppL10nX::statusLabel(l, 10), l.statusCancelled());
    EXPECT_EQ(AppL10nX::statusLabel(l, 99), l.statusCancelled());
  }
  EXPECT_EQ(AppL10nX::statusLabel(en, Status::failed), "Error");
}

TEST(AppL10nX, EmptyFilterTextsInsertTheLowerCasedLabel) {
  // The status label is lower-cased before it goes into the sentence, so it reads as a word in the
  // middle of it.
  EXPECT_EQ(AppL10nX::emptyFilterTitleFor(en, Status::paused), "No paused downloads");
  EXPECT_EQ(AppL10nX::emptyFilterBodyFor(en, Status::extracting),
            QString::fromUtf8("The queue has files, but none are currently extracting…."));
  const AppL10n es(L10nLanguage::es);
  // The expected text is built from the Spanish table itself, so rewording a translation does not
  // break this check; only the lower-casing and the insertion are tested.
  EXPECT_EQ(AppL10nX::emptyFilterTitleFor(es, Status::paused),
            es.emptyFilterTitle(es.statusPaused().toLower()));
  const AppL10n zh(L10nLanguage::zh);
  // Chinese has no letter case, so the label must come through lower-casing unchanged between the
  // two fixed parts.
  EXPECT_EQ(AppL10nX::emptyFilterTitleFor(zh, Status::paused),
            QString::fromUtf8("无") + zh.statusPaused() + QString::fromUtf8("下载"));
}

TEST(AppL10nX, ErrorCodesAndTheHttpStatus) {
  EXPECT_EQ(AppL10nX::downloadErrorCode(en, ErrorCode::httpError, 503), "Server returned HTTP 503");
  // Without a status the number's place is filled with "--", so the sentence stays complete.
  EXPECT_EQ(AppL10nX::downloadErrorCode(en, ErrorCode::httpError), "Server returned HTTP --");
  EXPECT_EQ(AppL10nX::downloadErrorCode(en, ErrorCode::invalidUrl), "Invalid URL");
  EXPECT_EQ(AppL10nX::downloadErrorCode(en, ErrorCode::unsupportedScheme), "Only HTTP/HTTPS is supported");
  EXPECT_EQ(AppL10nX::downloadErrorCode(en, ErrorCode::htmlPage), en.errHtmlPage());
  EXPECT_EQ(AppL10nX::downloadErrorCode(en, ErrorCode::googleDriveConfirmation),
            en.errGoogleDriveConfirmation());
  EXPECT_EQ(AppL10nX::downloadErrorCode(en, ErrorCode::timeout), en.errTimeout());
  EXPECT_EQ(AppL10nX::downloadErrorCode(en, ErrorCode::quotaExceeded), en.errQuotaExceeded());
  // A raw number is accepted as well as an enumerator, and 7 must read as the quota text.
  EXPECT_EQ(AppL10nX::downloadErrorCode(en, 7), en.errQuotaExceeded());
  // A status on a code without one is not shown.
  EXPECT_EQ(AppL10nX::downloadErrorCode(en, ErrorCode::timeout, 504), en.errTimeout());

  EXPECT_EQ(AppL10nX::downloadMetadataError(en, FieldStyleError{ErrorCode::httpError, 404}),
            "Server returned HTTP 404");
  // An empty optional must end in the same "--" text as the call above that leaves the status out.
  EXPECT_EQ(AppL10nX::downloadMetadataError(en, FieldStyleError{ErrorCode::httpError, std::nullopt}),
            "Server returned HTTP --");
  EXPECT_EQ(AppL10nX::downloadMetadataError(en, AccessorStyleError(ErrorCode::httpError, 500)),
            "Server returned HTTP 500");
  const AppL10n vi(L10nLanguage::vi);
  EXPECT_EQ(AppL10nX::downloadMetadataError(vi, AccessorStyleError(ErrorCode::htmlPage, std::nullopt)),
            vi.errHtmlPage());
}

TEST(AppL10nX, DownloadAddedSuffixFromTheNotes) {
  // With no notes the parentheses disappear as well, not just their content.
  EXPECT_EQ(AppL10nX::downloadAdded(en, "a.iso", {}), "Added a.iso to the queue");
  // Notes are joined in list order with a comma and a space inside one pair of parentheses.
  EXPECT_EQ(AppL10nX::downloadAdded(en, "a.iso", {en.noResumeNote(), en.unknownSizeNote()}),
            "Added a.iso to the queue (no resume, unknown size)");
  EXPECT_EQ(AppL10nX::downloadAdded(en, "a.iso", {"x"}), "Added a.iso to the queue (x)");
}

TEST(AppL10nX, BatchAddedAppendsTheSkippedCountOnlyWhenThereIsOne) {
  EXPECT_EQ(AppL10nX::batchDownloadAdded(en, 3, 0), "Added 3 links to the queue");
  // The added count alone picks singular or plural: 1 gives "link" although 2 were skipped.
  EXPECT_EQ(AppL10nX::batchDownloadAdded(en, 1, 2), "Added 1 link to the queue, skipped 2");
  // Nothing added is still reported as 0 links, so the skipped part has a sentence to follow.
  EXPECT_EQ(AppL10nX::batchDownloadAdded(en, 0, 1), "Added 0 links to the queue, skipped 1");
  const AppL10n zh(L10nLanguage::zh);
  // The separator belongs to the translated suffix, which is why Chinese shows its full-width
  // comma here and not the English one.
  EXPECT_EQ(AppL10nX::batchDownloadAdded(zh, 4, 1), QString::fromUtf8("已将 4 个链接添加到队列，跳过 1 个"));
}

TEST(AppL10nX, ThreadPreferenceSavedIsAutomaticForZero) {
  // 0 stands for the automatic choice and is never shown as a count; 8 is shown as an upper limit.
  EXPECT_EQ(AppL10nX::threadPreferenceSaved(en, 0), "This file is set to Smart Auto. Resume to apply it.");
  EXPECT_EQ(AppL10nX::threadPreferenceSaved(en, 8),
            "This file is set to up to 8 threads. Resume to apply it.");
}

}  // namespace
