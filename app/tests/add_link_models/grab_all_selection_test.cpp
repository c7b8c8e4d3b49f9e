/*
 * Exercises the selection model behind the sheet that lists links found on a page, from the
 * default ticks through filtering and toggling to the list handed back for download. The model is
 * a template, tested with its own link type and with the scanner's. Selection is keyed by URL and
 * is separate from the filter: the filter decides which rows a select-all touches, while the
 * counter and result cover the whole page. Edits return a new selection, so tests can branch from
 * one sheet.
 */
#include "download/screen/add_link/grab_all_selection.h"
#include "download/application/page_link_scanner.h"
#include "l10n/lookup_app_l10n.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

// The trailing field is left empty because no test here depends on it.
GrabAllLink link(const QString& url, GrabAllKind kind, std::optional<QString> name = std::nullopt) {
  return {url, kind, std::move(name), std::nullopt};
}

// A page with 3 videos and 5 images, interleaved as a page lists them.
std::vector<GrabAllLink> page() {
  // The kinds are mixed on purpose: grouped input could not show that results keep page order
  // instead of being sorted by kind.
  return {link("https://v.example/1.mp4", GrabAllKind::video, QString("First")),
          link("https://i.example/1.jpg", GrabAllKind::image),
          link("https://i.example/2.jpg", GrabAllKind::image),
          link("https://v.example/2.mp4", GrabAllKind::video),
          link("https://i.example/3.jpg", GrabAllKind::image),
          link("https://i.example/4.jpg", GrabAllKind::image),
          link("https://v.example/3.mp4", GrabAllKind::video),
          link("https://i.example/5.jpg", GrabAllKind::image)};
}

// Reduces links to their URLs so that comparisons check membership and order together.
std::vector<QString> urls(const std::vector<GrabAllLink>& links) {
  std::vector<QString> result;
  for (const GrabAllLink& l : links) result.push_back(l.url);
  return result;
}

class GrabAllSelectionTest : public ::testing::Test {
 protected:
  AppL10n l10n = lookupAppL10n("en");
  GrabAllSelection<GrabAllLink> sheet{page()};
};

TEST_F(GrabAllSelectionTest, OpensWithTheVideosSelected) {
  EXPECT_EQ(sheet.counterText(), "3/8");
  EXPECT_EQ(sheet.downloadButtonLabel(l10n), "Download 3");
  EXPECT_TRUE(sheet.canAct());
  // A chip's number is the count of links of that kind, not of ticked ones, so Image shows 5 while
  // none is selected. The All chip has no kind index.
  EXPECT_EQ(sheet.chips(l10n),
            (std::vector<GrabKindChip>{
                {std::nullopt, "All (8)", true}, {0, "Video (3)", false}, {2, "Image (5)", false}}));
}

TEST_F(GrabAllSelectionTest, FilterScopesSelectAllAndSelectNoneButNeverTheSelection) {
  const auto images = sheet.withFilter(GrabAllKind::image);
  EXPECT_EQ(images.visible().size(), 5u);
  EXPECT_EQ(images.visibleCount(), 5);
  EXPECT_EQ(sheet.visibleCount(), 8);
  EXPECT_EQ(images.counterText(), "3/8");  // the filter alone changes nothing
  EXPECT_TRUE(images.chips(l10n)[2].selected);
  EXPECT_FALSE(images.chips(l10n)[0].selected);

  // Selecting all under the image filter adds 5 images to the 3 videos already ticked, giving 8.
  // Clearing under the same filter removes only those 5, so the hidden videos stay.
  const auto allImages = images.withAllVisible(true);
  EXPECT_EQ(allImages.counterText(), "8/8");
  EXPECT_EQ(allImages.withFilter(std::nullopt).counterText(), "8/8");

  const auto noImages = allImages.withAllVisible(false);
  EXPECT_EQ(noImages.counterText(), "3/8");
  EXPECT_EQ(urls(noImages.result(DownloadStartMode::downloadNow).links),
            (std::vector<QString>{"https://v.example/1.mp4", "https://v.example/2.mp4",
                                  "https://v.example/3.mp4"}));
}

TEST_F(GrabAllSelectionTest, NothingSelectedDisablesBothActions) {
  // Without a filter every row is visible, so this clears the whole selection. The button then
  // drops its number instead of showing 0.
  const auto none = sheet.withAllVisible(false);
  EXPECT_FALSE(none.canAct());
  EXPECT_EQ(none.downloadButtonLabel(l10n), "Download");
  EXPECT_EQ(none.counterText(), "0/8");
  // Toggling an image on the untouched sheet makes 4, since clearing produced a separate
  // selection.
  EXPECT_EQ(sheet.toggled("https://i.example/1.jpg").downloadButtonLabel(l10n), "Download 4");
}

TEST_F(GrabAllSelectionTest, QueueReturnsSelectedLinksInGivenOrderAcrossHiddenKinds) {
  // The first toggle adds an image and the second removes a video that was ticked by default. The
  // filter then hides the added image, which must still be returned, in its page position between
  // the two remaining videos.
  const auto chosen = sheet.toggled("https://i.example/4.jpg")
                          .toggled("https://v.example/2.mp4")
                          .withFilter(GrabAllKind::video);
  const auto result = chosen.result(DownloadStartMode::queueOnly);
  EXPECT_EQ(result.startMode, DownloadStartMode::queueOnly);
  EXPECT_EQ(urls(result.links), (std::vector<QString>{"https://v.example/1.mp4", "https://i.example/4.jpg",
                                                      "https://v.example/3.mp4"}));
}

TEST(GrabAllSelection, LinksSharingAUrlAreSelectedAndCountedTogether) {
  // Archives and documents start ticked like videos, so both distinct URLs are selected.
  const GrabAllSelection<GrabAllLink> sheet({link("https://a.example/x.zip", GrabAllKind::archive),
                                             link("https://a.example/x.zip", GrabAllKind::other),
                                             link("https://a.example/y.pdf", GrabAllKind::document)});
  // The archive's URL is selected, so the "other" row with the same URL is ticked too.
  EXPECT_EQ(sheet.counterText(), "2/3");
  // The counter's left side counts distinct selected URLs while its right side counts rows, hence
  // 2/3. The result returns rows, so both x.zip entries come back and its size is 3. Toggling
  // x.zip removes one URL and leaves 1/3.
  const auto result = sheet.result(DownloadStartMode::downloadNow);
  EXPECT_EQ(result.links.size(), 3u);
  EXPECT_EQ(sheet.toggled("https://a.example/x.zip").counterText(), "1/3");
}

TEST(GrabAllSelection, OneKindGivesTheAllChipAndOneKindChip) {
  const AppL10n l10n = lookupAppL10n("en");
  const GrabAllSelection<GrabAllLink> sheet({link("https://a.example/1.mp3", GrabAllKind::audio),
                                             link("https://a.example/2.mp3", GrabAllKind::audio)});
  // The All chip stays even when it covers the same links as the only kind chip.
  EXPECT_EQ(sheet.chips(l10n),
            (std::vector<GrabKindChip>{{std::nullopt, "All (2)", true}, {1, "Audio (2)", false}}));
}

TEST(GrabAllSelection, RowTitleAndHost) {
  EXPECT_EQ(grabLinkTitle(std::nullopt, "https://a.example/f.zip"), "https://a.example/f.zip");
  EXPECT_EQ(grabLinkTitle(QString("Nice file"), "https://a.example/f.zip"), "Nice file");
  // The port is not part of the host. Text that yields no host gives an empty string rather than
  // an error.
  EXPECT_EQ(grabLinkHost("https://cdn.a.example:8443/f.zip"), "cdn.a.example");
  EXPECT_EQ(grabLinkHost("http://[broken"), "");
  EXPECT_EQ(grabLinkHost("not a url"), "");
}

TEST(GrabAllSelection, TakesTheScannersLinksAsTheyAre) {
  const AppL10n l10n = lookupAppL10n("en");
  // Passing the scanner's own type checks that the template needs no conversion step. Rows without
  // a name rely on that field's default.
  const GrabAllSelection<GrabbedLink> sheet({{"https://a.example/clip.mp4", GrabKind::video, QString("Clip")},
                                             {"https://a.example/pic.png", GrabKind::image},
                                             {"https://a.example/page", GrabKind::other},
                                             {"https://a.example/set.7z", GrabKind::archive}});
  // The video and the archive start ticked. The image and the link of kind other do not.
  EXPECT_EQ(sheet.counterText(), "2/4");
  // Kinds with no links get no chip, so the indexes skip from 0 to 2 and from 3 to 5. They
  // identify the kind and are not positions in the row of chips.
  EXPECT_EQ(sheet.chips(l10n), (std::vector<GrabKindChip>{{std::nullopt, "All (4)", true},
                                                          {0, "Video (1)", false},
                                                          {2, "Image (1)", false},
                                                          {3, "Archive (1)", false},
                                                          {5, "Other (1)", false}}));
  const auto result =
      sheet.withFilter(GrabKind::image).withAllVisible(true).result(DownloadStartMode::queueOnly);
  // Ticking the image adds it to the two defaults. It comes second because the result follows
  // input order, not the order of selection.
  ASSERT_EQ(result.links.size(), 3u);
  EXPECT_EQ(result.links[1].url, "https://a.example/pic.png");
}

}  // namespace
}  // namespace kestrin
