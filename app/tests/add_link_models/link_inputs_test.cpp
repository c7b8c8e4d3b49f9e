/*
 * Runs the text handling behind adding downloads on plain strings and compares what comes back.
 * Pasted text is split into lines, and each line gives a link, a file name and a validity flag;
 * the clipboard prefill and the choice between batch and single link are checked against the same
 * kinds of input. The batch-file parser is tested apart, since it keeps lines that are not links
 * at all. The dialog tests submit field values and look at the outcome, and one of them feeds the
 * resulting raw input back into the line parser to show that the two agree on the name|link form.
 */
#include "download/screen/add_link/add_url_dialog_model.h"
#include "download/screen/add_link/download_link_inputs.h"
#include "l10n/lookup_app_l10n.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// One input line and what it should parse to. The label becomes the suffix of the test name, so it
// has to be unique in its suite and made of letters, digits or underscores.
struct ParseCase {
  const char* label;
  QString text;
  QString link;
  QString fileName;
  bool valid;
};

class ParseDownloadInputsTest : public ::testing::TestWithParam<ParseCase> {};

// The size is asserted before indexing, so each case must hold exactly one non-blank line.
TEST_P(ParseDownloadInputsTest, GivesLinkNameAndValidity) {
  const ParseCase& c = GetParam();
  const auto inputs = parseDownloadInputs(c.text);
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].link, c.link);
  EXPECT_EQ(inputs[0].fileName, c.fileName);
  EXPECT_EQ(inputs[0].valid, c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseDownloadInputsTest,
    ::testing::Values(
        ParseCase{"ParenthesisAndComma", "see (https://example.com/files/a.zip), then",
                  "https://example.com/files/a.zip", "a.zip", true},
        ParseCase{"BracketsAndIdeographicStop", QString::fromUtf8("[https://example.com/b.iso]\u3002"),
                  "https://example.com/b.iso", "b.iso", true},
        ParseCase{"UpperCaseScheme", "HTTPS://EXAMPLE.COM/Report.PDF", "HTTPS://EXAMPLE.COM/Report.PDF",
                  "Report.PDF", true},
        ParseCase{"FragmentIsNotAbsolute", "https://example.com/page#part", "https://example.com/page#part",
                  "https___example.com_page#part", false},
        ParseCase{"NamedWithoutExtensionTakesBin", "notes|https://example.com/get/file",
                  "https://example.com/get/file", "notes.bin", true},
        ParseCase{"NamedTakesTheLinksExtension", "notes|https://example.com/get/file.tar.gz",
                  "https://example.com/get/file.tar.gz", "notes.gz", true},
        ParseCase{"NamedWithExtensionIsKept", "notes.txt|https://example.com/get/file.zip",
                  "https://example.com/get/file.zip", "notes.txt", true},
        ParseCase{"LaterBarsBelongToTheLink", "n.txt|https://example.com/a|b", "https://example.com/a|b",
                  "n.txt", false},
        ParseCase{"HlsWithoutName", "https://cdn.example.com/live/index.m3u8",
                  "https://cdn.example.com/live/index.m3u8", "index.mp4", true},
        ParseCase{"HlsUpperCaseWithoutName", "https://cdn.example.com/live/INDEX.M3U8",
                  "https://cdn.example.com/live/INDEX.M3U8", "INDEX.mp4", true},
        ParseCase{"HlsWithName", "clip|https://cdn.example.com/live/index.m3u8",
                  "https://cdn.example.com/live/index.m3u8", "clip.mp4", true},
        ParseCase{"OtherSchemeIsInvalid", "ftp://example.com/a.zip", "ftp://example.com/a.zip",
                  "ftp___example.com_a.zip", false},
        ParseCase{"InvalidNamedUsesTheName", "my file|not a link", "not a link", "my file", false},
        ParseCase{"NoSlashInLinkTakesDefault", "https://example.com", "https://example.com", "download.bin",
                  true}),
    [](const auto& info) { return std::string(info.param.label); });

// Blank lines vanish whether they end in \n or \r\n, but a line that is no link stays in the
// result as invalid.
TEST(ParseDownloadInputs, SplitsLinesAndSkipsBlankOnes) {
  const auto inputs =
      parseDownloadInputs("\r\n  https://a.example/1.zip  \r\n\r\n\n https://a.example/1.zip\nword\n");
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_TRUE(inputs[0].valid);
  // The two source lines differ in their surrounding spaces and line endings, so equality also
  // shows that both are trimmed.
  EXPECT_EQ(inputs[1], inputs[0]);  // not de-duplicated
  EXPECT_FALSE(inputs[2].valid);
  EXPECT_EQ(inputs[2].fileName, "word");
}

// Of six non-blank lines four come back: the '#' line is dropped even though it holds a link, and
// "only-name|" because nothing follows the bar. A blank name before the bar counts as no name.
// Nothing is validated here, so "not even a link" passes through as a link.
TEST(ParseBatchLinks, SkipsCommentsBlanksAndEmptyUrls) {
  const auto links = parseBatchLinks(
      "# list|https://skip.example/x\n\n  https://a.example/1 \r\nname | https://a.example/2\n | "
      "https://a.example/3\nonly-name|\nnot even a link");
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0], (BatchLink{std::nullopt, "https://a.example/1"}));
  EXPECT_EQ(links[1], (BatchLink{QString("name"), "https://a.example/2"}));
  EXPECT_EQ(links[2], (BatchLink{std::nullopt, "https://a.example/3"}));
  EXPECT_EQ(links[3], (BatchLink{std::nullopt, "not even a link"}));
}

TEST(ImportLinks, CommentOnlyFileYieldsNothingAndLinksBecomeLines) {
  // Nothing to import is reported as nullopt, not as an empty string, so the caller can tell it
  // from text.
  EXPECT_EQ(linkFieldTextForImport(parseBatchLinks("# one|https://a.example/x\n\n#two\n")), std::nullopt);
  const auto text = linkFieldTextForImport(parseBatchLinks("a.zip|https://a.example/1\nhttps://a.example/2"));
  EXPECT_EQ(text, QString("a.zip|https://a.example/1\nhttps://a.example/2"));
  // The flag decides whether a line break goes in front; without one, the appended link would run
  // into the end of the line before it.
  EXPECT_EQ(linkFieldAppendix(true, "x"), "x");
  EXPECT_EQ(linkFieldAppendix(false, "x"), "\nx");
}

// A missing clipboard is nullopt, which is a different input from text that holds no link, yet
// both must give an empty prefill.
struct PrefillCase {
  const char* label;
  std::optional<QString> clipboard;
  QString prefill;
};

class ClipboardPrefillTest : public ::testing::TestWithParam<PrefillCase> {};

TEST_P(ClipboardPrefillTest, PrefillsTheLinkField) {
  EXPECT_EQ(addUrlDialogPrefill(GetParam().clipboard), GetParam().prefill);
}

// The trimmed clipboard is taken whole as soon as one of its lines is a valid link, so "some
// words" survives above the link in TwoLinesOneValid. Words on the same line as the link make that
// line invalid, and then nothing is filled in.
INSTANTIATE_TEST_SUITE_P(
    Clipboard, ClipboardPrefillTest,
    ::testing::Values(
        PrefillCase{"Empty", std::nullopt, ""},
        PrefillCase{"OneLink", QString("  https://example.com/a.zip \n"), "https://example.com/a.zip"},
        PrefillCase{"WordsAroundALink", QString("look at https://example.com/a.zip now"), ""},
        PrefillCase{"TwoLinesOneValid", QString("\nsome words\nhttps://example.com/a.zip\n"),
                    "some words\nhttps://example.com/a.zip"},
        PrefillCase{"TwoLinesNoneValid", QString("some\nwords"), ""},
        PrefillCase{"NamedLink", QString("a.zip|https://example.com/x"), "a.zip|https://example.com/x"},
        PrefillCase{"OtherScheme", QString("magnet:?xt=urn:btih:abc"), ""},
        PrefillCase{"Fragment", QString("https://example.com/#top"), ""}),
    [](const auto& info) { return std::string(info.param.label); });

// Only valid lines count towards a batch. With one valid line among three the others are dropped,
// and the name arrives already completed, "clip" with an .m3u8 link becoming clip.mp4. With no
// valid line the trimmed text itself becomes the link, without a name.
TEST(RawInputPlan, TwoValidLinksGoToTheBatchAndOneTakesTheSingleLinkPath) {
  const RawInputPlan batch = planRawInput("https://a.example/1.zip\nhttps://a.example/2.zip");
  EXPECT_TRUE(batch.isBatch());
  EXPECT_EQ(batch.batch.size(), 2u);

  const RawInputPlan single = planRawInput("a note\nclip|https://a.example/v/index.m3u8\nmore words");
  EXPECT_FALSE(single.isBatch());
  EXPECT_EQ(single.link, "https://a.example/v/index.m3u8");
  EXPECT_EQ(single.parsedName, QString("clip.mp4"));

  const RawInputPlan none = planRawInput("  magnet:?xt=urn:btih:abc  ");
  EXPECT_EQ(none.link, "magnet:?xt=urn:btih:abc");
  EXPECT_EQ(none.parsedName, std::nullopt);
}

// A dot counts only with characters on both sides of it, so ".bashrc" and "name." fall back to
// .bin. The extension is looked for after the last slash, which is why "a.b/c" has none. The HLS
// check ignores case and the query, but .m3u8 must end the path.
TEST(FileNameHelpers, ExtensionRules) {
  EXPECT_EQ(extensionOf("a.zip"), ".zip");
  EXPECT_EQ(extensionOf(".bashrc"), ".bin");
  EXPECT_EQ(extensionOf("name."), ".bin");
  EXPECT_EQ(extensionOf("name"), ".bin");
  EXPECT_TRUE(hasFileExtension("a.b/c.d"));
  EXPECT_FALSE(hasFileExtension("a.b/c"));
  EXPECT_FALSE(hasFileExtension("name."));
  EXPECT_TRUE(looksLikeHlsUrl("https://a.example/x/PLAY.M3U8?token=1"));
  EXPECT_FALSE(looksLikeHlsUrl("https://a.example/x.m3u8.zip"));
}

// The language is fixed to English because the tests compare literal texts.
class AddUrlDialogTest : public ::testing::Test {
 protected:
  AppL10n l10n = lookupAppL10n("en");
};

TEST_F(AddUrlDialogTest, InvalidChecksumKeepsTheDialogOpenWithAdvancedShown) {
  AddUrlDialogFields fields;
  fields.link = "https://example.com/a.zip";
  // Four characters after trimming, while the accepted hashes have 32, 40 or 64 hex digits.
  fields.checksum = " 1234 ";
  const auto outcome = submitAddUrlDialog(fields, l10n);
  EXPECT_FALSE(outcome.close);
  EXPECT_TRUE(outcome.fields.advancedOpen);
  EXPECT_EQ(outcome.fields.errorText, "Not a valid MD5/SHA-1/SHA-256 hash");
  EXPECT_EQ(outcome.request, std::nullopt);
}

TEST_F(AddUrlDialogTest, EmptyLinkClosesWithoutResultAndANameGoesInFront) {
  AddUrlDialogFields fields;
  // A blank link ends the dialog without a request even though a file name was typed.
  fields.link = "   ";
  fields.fileName = "x.bin";
  auto outcome = submitAddUrlDialog(fields, l10n);
  EXPECT_TRUE(outcome.close);
  EXPECT_EQ(outcome.request, std::nullopt);

  // The spaces around the link text and the name are both trimmed before they are joined with a
  // bar.
  fields.link = " https://a.example/1\nhttps://a.example/2 ";
  fields.fileName = " clip.mp4 ";
  fields.referer = "https://ref.example/";
  fields.checksum = "d41d8cd98f00b204e9800998ecf8427e";
  outcome = submitAddUrlDialog(fields, l10n);
  ASSERT_TRUE(outcome.request);
  EXPECT_EQ(outcome.request->rawInput, "clip.mp4|https://a.example/1\nhttps://a.example/2");
  EXPECT_EQ(outcome.request->referer, "https://ref.example/");
  // The name stands before the whole text, so only the first line's link is named by it.
  const auto inputs = parseDownloadInputs(outcome.request->rawInput);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0].fileName, "clip.mp4");
  EXPECT_EQ(inputs[1].fileName, "download.bin");
}

// The chip shows the last path component with either kind of separator, ignoring a trailing slash;
// a missing or blank folder reads "Downloads".
TEST_F(AddUrlDialogTest, FolderChipAndAdvancedDot) {
  EXPECT_EQ(addUrlFolderChipLabel(l10n, std::nullopt), "Downloads");
  EXPECT_EQ(addUrlFolderChipLabel(l10n, QString("  ")), "Downloads");
  EXPECT_EQ(addUrlFolderChipLabel(l10n, QString("/home/me/Fetched/")), "Fetched");
  EXPECT_EQ(addUrlFolderChipLabel(l10n, QString("C:\\Users\\me\\Stuff")), "Stuff");
  AddUrlDialogFields fields;
  EXPECT_FALSE(fields.advancedHasContent());
  fields.checksum = "abc";
  EXPECT_FALSE(fields.advancedHasContent());
  // The checksum is still set here, so the change from false to true comes from the user agent
  // alone.
  fields.userAgent = kBrowserUserAgent;
  EXPECT_TRUE(fields.advancedHasContent());
}

}  // namespace
}  // namespace kestrin
