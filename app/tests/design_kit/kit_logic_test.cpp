/*
 * Checks the kit's arithmetic with fixed numbers: packed ARGB colours, palette choice, icon
 * glyphs, and the rectangles and widths that widgets are drawn with. No widget or application
 * object is created, so a failure here points at a calculation and not at painting. Where one
 * function has several cases they sit in a table, and the input is streamed into the failure
 * message to tell which row broke.
 */
#include "kit/kit_geometry.h"
#include "kit/kit_icons.h"
#include "kit/kit_palettes.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cmath>
#include <limits>

using namespace kestrin;

TEST(KitColors, WithOpacityReplacesTheAlphaOnly) {
  EXPECT_EQ(withOpacity(0xFF0F172A, 0.12), 0x1F0F172Au);  // 30.6 rounds to 31
  // The alpha is replaced, not multiplied: a fully transparent input comes out opaque. Opacities
  // outside 0 to 1 are clamped, so 7.0 gives FF and -1.0 gives 00.
  EXPECT_EQ(withOpacity(0x00ABCDEF, 1.0), 0xFFABCDEFu);
  EXPECT_EQ(withOpacity(0xFF123456, 0.0), 0x00123456u);
  EXPECT_EQ(withOpacity(0xFF123456, 7.0), 0xFF123456u);
  EXPECT_EQ(withOpacity(0xFF123456, -1.0), 0x00123456u);
}

TEST(KitColors, BadgeColoursFollowTheFileFamilyAndThePalette) {
  struct Case {
    const char* ext;
    Argb dark;
    Argb light;
  } cases[] = {
      {"ZIP", 0xFF4ADE80, 0xFF15803D}, {"XZ", 0xFF4ADE80, 0xFF15803D},   {"MKV", 0xFFFBBF24, 0xFFB45309},
      {"M4V", 0xFFFBBF24, 0xFFB45309}, {"DOCX", 0xFFF87171, 0xFFB91C1C}, {"ODT", 0xFFF87171, 0xFFB91C1C},
      {"EXE", 0xFFA5B4FC, 0xFF4F46E5}, {"PKG", 0xFFA5B4FC, 0xFF4F46E5},  {"FILE", 0xFFA8A29E, 0xFF78716C},
      {"MP3", 0xFFA8A29E, 0xFF78716C}, {"zip", 0xFFA8A29E, 0xFF78716C},  {"", 0xFFA8A29E, 0xFF78716C},
  };
  // The lookup is case-sensitive: "zip" gets the same neutral colour as an unknown or empty
  // extension, so callers must pass upper case.
  for (const auto& c : cases) {
    const auto dark = ksBadgeColors(c.ext, kKsDarkPalette);
    const auto light = ksBadgeColors(c.ext, kKsLightPalette);
    EXPECT_EQ(dark.text, c.dark) << c.ext;
    EXPECT_EQ(light.text, c.light) << c.ext;
    // 20 % of the base in the dark palette, 12 % in the light one.
    EXPECT_EQ(dark.fill, (0x33u << 24) | (c.dark & 0xFFFFFF)) << c.ext;
    // The fill keeps the low 24 bits of the text colour and changes the alpha: 0.20 × 255 = 51 =
    // 0x33, and 0.12 × 255 = 30.6, rounded to 31 = 0x1F.
    EXPECT_EQ(light.fill, (0x1Fu << 24) | (c.light & 0xFFFFFF)) << c.ext;
  }
}

TEST(KitColors, PalettesAreChosenByTheDarkFlag) {
  EXPECT_EQ(pixelPaletteFor(false).background, 0xFFFFFFFFu);
  EXPECT_EQ(pixelPaletteFor(true).background, 0xFF090D16u);
  EXPECT_EQ(pixelPaletteFor(true).accentTint, 0x1534D399u);
  EXPECT_FALSE(ksPaletteFor(false).isDark);
  EXPECT_TRUE(ksPaletteFor(true).isDark);
  EXPECT_EQ(ksPaletteFor(true).accent, 0xFFFB923Cu);
}

TEST(KitIcons, EveryRoleHasAGlyphInThePrivateUseArea) {
  // Walks the raw enum values from 0 up to closeWindow, so a role placed after closeWindow would
  // not be checked here.
  for (int i = 0; i <= static_cast<int>(KitIcon::closeWindow); ++i) {
    const auto glyph = kitIconGlyph(static_cast<KitIcon>(i));
    // Must stop the test on failure, since at(0) below needs a non-empty string.
    ASSERT_EQ(glyph.size(), 1) << i;
    EXPECT_GE(glyph.at(0).unicode(), 0xF000) << i;
    EXPECT_LE(glyph.at(0).unicode(), 0xF8FF) << i;
  }
  // The four notice types must be told apart at a glance.
  QSet<QString> notices{kitIconGlyph(KitIcon::info), kitIconGlyph(KitIcon::success),
                        kitIconGlyph(KitIcon::warning), kitIconGlyph(KitIcon::error)};
  EXPECT_EQ(notices.size(), 4);
}

TEST(KitGeometry, FilePageFoldsItsTopRightCorner) {
  const auto page = pixelFilePageGeometry(50, 60);
  const std::array<QPointF, 5> outline{QPointF(0, 0), QPointF(34, 0), QPointF(50, 16), QPointF(50, 60),
                                       QPointF(0, 60)};
  const std::array<QPointF, 3> fold{QPointF(34, 0), QPointF(34, 16), QPointF(50, 16)};
  // The corner is cut by 16 both ways: 50 - 16 = 34 along the top edge and 16 down the right one.
  EXPECT_EQ(page.outline, outline);
  EXPECT_EQ(page.fold, fold);
}

TEST(KitGeometry, FileIconBandSitsAboveTheFootOfThePage) {
  const QRectF band = pixelFileIconBand(100);
  EXPECT_DOUBLE_EQ(band.left(), 14);
  EXPECT_DOUBLE_EQ(band.width(), 72);
  EXPECT_DOUBLE_EQ(band.bottom(), 104);  // 120 high, 16 above the bottom
  EXPECT_DOUBLE_EQ(band.height(), 29);

  struct Case {
    double size, font;
  } cases[] = {{10, 6}, {30, 6}, {40, 8}, {55, 11}, {80, 11}};
  // The rows fit a fifth of the icon size held between 6 and 11: 40 gives 8, 30 gives 6, while 10
  // and 80 hit the two limits.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(pixelFileIconBandFontSize(c.size), c.font) << c.size;
}

TEST(KitGeometry, IconButtonDefaultsFollowThePaletteAndOtherColoursStay) {
  const auto darkDefaults =
      resolveIconButtonColors(kIconButtonDefaultColor, kIconButtonDefaultBackground, true, kPixelDarkPalette);
  // The two default constants act as markers: they are swapped for the palette's text and surface,
  // while other colours pass through unchanged.
  EXPECT_EQ(darkDefaults, (IconButtonColors{kPixelDarkPalette.text, kPixelDarkPalette.surface, true}));

  const auto custom = resolveIconButtonColors(0xFF10B981, 0xFF4F46E5, true, kPixelDarkPalette);
  EXPECT_EQ(custom, (IconButtonColors{0xFF10B981, 0xFF4F46E5, true}));

  const auto disabled = resolveIconButtonColors(0xFF10B981, 0xFF4F46E5, false, kPixelLightPalette);
  // A disabled button drops the requested fill for a faded border colour, yet keeps its
  // foreground.
  EXPECT_EQ(disabled.fill, withOpacity(kPixelLightPalette.border, 0.45));
  EXPECT_FALSE(disabled.shadow);
  EXPECT_EQ(disabled.foreground, 0xFF10B981u);
}

TEST(KitGeometry, ProgressFillIsClampedToTheTrack) {
  struct Case {
    double value, width;
  } cases[] = {{-0.5, 0},
               {0, 0},
               {0.25, 50},
               {1, 200},
               {1.5, 200},
               {std::nan(""), 0},
               {std::numeric_limits<double>::infinity(), 200}};
  // NaN has to end as 0; an ordinary clamp would let it through, because comparisons with NaN are
  // false.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ksProgressFillWidth(c.value, 200), c.width) << c.value;
}

TEST(KitGeometry, IndeterminateSegmentSweepsAcrossTheTrack) {
  const auto start = ksIndeterminateSegment(0, 100);
  EXPECT_DOUBLE_EQ(start.width, 0);
  const auto middle = ksIndeterminateSegment(0.5, 100);
  // A segment 40 % of the track wide runs from -40 to 100 and is clipped to the track. At 0.5 it
  // starts at -40 + 70 = 30; at 0.1 it spans -26 to 14, so 14 remain visible from the left edge.
  EXPECT_DOUBLE_EQ(middle.left, 30);
  EXPECT_DOUBLE_EQ(middle.width, 40);
  const auto end = ksIndeterminateSegment(1, 100);
  EXPECT_DOUBLE_EQ(end.width, 0);
  const auto entering = ksIndeterminateSegment(0.1, 100);
  EXPECT_DOUBLE_EQ(entering.left, 0);
  EXPECT_NEAR(entering.width, 14, 1e-9);
}

TEST(KitGeometry, ConstrainedContentIsCentredAtTheTop) {
  // Spare width is split evenly, (1200 - 920) / 2 = 140. Width and height are each capped by the
  // window, so the narrow and the low window below shrink the rectangle.
  EXPECT_EQ(constrainedContentRect(QSize(1200, 800), 920, 300), QRect(140, 0, 920, 300));
  EXPECT_EQ(constrainedContentRect(QSize(600, 800), 920, 300), QRect(0, 0, 600, 300));
  EXPECT_EQ(constrainedContentRect(QSize(600, 200), 560, 300), QRect(20, 0, 560, 200));
}
