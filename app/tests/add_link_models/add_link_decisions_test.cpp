/*
 * Checks the free decision functions behind the add-link screen: whether to fetch a file before
 * the user confirms, whether to warn about disk space, which dialog options a link allows, and
 * which text counts as a page address. Most tests walk a table of labelled cases and print the
 * label on failure. Metadata is optional throughout, so the unprobed state is tested beside the
 * probed one.
 */
#include "download/screen/add_link/add_link_decisions.h"
#include "l10n/lookup_app_l10n.h"

#include <gtest/gtest.h>

#include <limits>

namespace kestrin {
namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Fills only the fields these decisions vary. The kind defaults to a plain file, so playlist cases
// must ask for hls explicitly.
DownloadMetadata fileMetadata(qint64 totalBytes, bool resumes, DownloadKind kind = DownloadKind::file) {
  DownloadMetadata metadata;
  metadata.url = metadata.finalUrl = "https://a.example/f.bin";
  metadata.fileName = "f.bin";
  metadata.totalBytes = totalBytes;
  metadata.supportsResume = resumes;
  metadata.kind = kind;
  return metadata;
}

TEST(Predownload, StartsSmallOrNonResumablePlainFilesOnly) {
  struct Case {
    const char* label;
    std::optional<DownloadMetadata> metadata;
    bool predownload;
  };
  // A resumable file is fetched early only when its size is known and at most 128 MiB, so one
  // extra byte flips the answer. A size of 0 means unknown. Without resume support size no longer
  // matters, hence 50 GiB passes, while a playlist is refused even at 10 bytes.
  const Case cases[] = {
      {"exactly 128 MiB", fileMetadata(128 * kMiB, true), true},
      {"one byte more", fileMetadata(128 * kMiB + 1, true), false},
      {"unknown size that resumes", fileMetadata(0, true), false},
      {"no resume, any size", fileMetadata(50LL * 1024 * kMiB, false), true},
      {"no resume, unknown size", fileMetadata(0, false), true},
      {"playlist", fileMetadata(10, false, DownloadKind::hls), false},
      {"no metadata", std::nullopt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(shouldPredownload(c.metadata), c.predownload) << c.label;
}

TEST(LowDisk, AsksOnlyWhenTheDownloadWouldLeaveLessThanTheHeadroom) {
  struct Case {
    const char* label;
    qint64 needed;
    std::optional<qint64> free;
    bool ask;
  };
  // The headroom is 64 MiB: 164 free minus 100 needed leaves exactly 64 and does not ask, while
  // one byte less does. An unknown size or unknown free space never asks. With the largest qint64
  // as the size, adding the headroom to it would overflow, so the comparison has to avoid that
  // sum.
  const Case cases[] = {
      {"100 MiB into 150 MiB", 100 * kMiB, 150 * kMiB, true},
      {"100 MiB into 200 MiB", 100 * kMiB, 200 * kMiB, false},
      {"exactly the headroom left", 100 * kMiB, 164 * kMiB, false},
      {"one byte short of it", 100 * kMiB, 164 * kMiB - 1, true},
      {"free space unknown", 100 * kMiB, std::nullopt, false},
      {"size unknown", 0, 1, false},
      {"a size no drive holds", std::numeric_limits<qint64>::max(), 500 * kMiB, true},
  };
  for (const Case& c : cases) EXPECT_EQ(needsLowDiskConfirmation(c.needed, c.free), c.ask) << c.label;
}

TEST(LowDisk, PromptNamesBothSizes) {
  const LowDiskPrompt prompt = lowDiskPrompt(lookupAppL10n("en"), 100 * kMiB, 150 * kMiB);
  EXPECT_EQ(prompt.title, "Low disk space");
  EXPECT_EQ(prompt.body, "This download needs 100 MB, but only 150 MB is free on the selected drive.");
  EXPECT_EQ(prompt.cancel, "Cancel");
  EXPECT_EQ(prompt.confirm, "Download anyway");
}

TEST(DialogFlags, ProbeAnswersElsePlaylistsNeitherResumeNorSplit) {
  // The surrounding spaces are deliberate: an untrimmed link must still be recognised as a
  // playlist.
  const QString playlist = " https://a.example/live/index.m3u8 ";
  const QString file = "https://a.example/a.zip";
  EXPECT_FALSE(addLinkSupportsResume(std::nullopt, playlist));
  EXPECT_TRUE(addLinkSupportsResume(std::nullopt, file));
  EXPECT_FALSE(addLinkAllowsConnectionChoice(std::nullopt, playlist));
  EXPECT_TRUE(addLinkAllowsConnectionChoice(std::nullopt, file));
  EXPECT_FALSE(addLinkSupportsResume(fileMetadata(1, false), file));
  EXPECT_FALSE(addLinkAllowsConnectionChoice(fileMetadata(1, true, DownloadKind::hls), file));
  // Metadata outranks the address, so a probe that reports a plain resumable file allows splitting
  // even though the link ends in .m3u8.
  EXPECT_TRUE(addLinkAllowsConnectionChoice(fileMetadata(1, true), playlist));
}

TEST(GrabFromPage, ClipboardPrefillsThePromptOnlyWithAWebAddress) {
  struct Case {
    std::optional<QString> clipboard;
    QString initial;
  };
  // Only http and https addresses are offered, trimmed of spaces and newlines. Ordinary words, ftp
  // links and an absent clipboard all give an empty prompt.
  for (const Case& c :
       {Case{std::nullopt, ""}, Case{QString("just some words"), ""},
        Case{QString("  https://a.example/page \n"), "https://a.example/page"},
        Case{QString("http://a.example"), "http://a.example"}, Case{QString("ftp://a.example/"), ""}}) {
    EXPECT_EQ(grabPageInitialAddress(c.clipboard), c.initial) << c.clipboard.value_or("(none)").toStdString();
  }
  EXPECT_EQ(grabPageAddressFromField("   "), std::nullopt);
  EXPECT_EQ(grabPageAddressFromField(" https://a.example/p "), QString("https://a.example/p"));
}

}  // namespace
}  // namespace kestrin
