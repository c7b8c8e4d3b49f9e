/*
 * Derives colours from the palettes: one function swaps a colour's alpha, the other picks a
 * badge's text colour by extension and washes the same colour for its fill.
 */
#include "kit/kit_palettes.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kestrin {

Argb withOpacity(Argb color, double opacity) {
  // Rounded, not truncated: 0.45 gives 114.75, stored as 115.
  const auto alpha = static_cast<Argb>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0));
  return (alpha << 24) | (color & 0x00FFFFFFu);
}

namespace {

struct BadgeFamily {
  // Upper case and at most 4 characters, as ksFileExt delivers them; a longer entry would never
  // match. Shorter families are padded with nullptr, which the lookup must skip.
  std::array<const char*, 7> extensions;
  Argb dark;
  Argb light;
};

constexpr std::array<BadgeFamily, 4> kBadgeFamilies{{
    {{"ZIP", "RAR", "7Z", "TAR", "GZ", "BZ2", "XZ"}, 0xFF4ADE80, 0xFF15803D},
    {{"MP4", "MKV", "MOV", "AVI", "WEBM", "FLV", "M4V"}, 0xFFFBBF24, 0xFFB45309},
    {{"PDF", "DOC", "DOCX", "TXT", "RTF", "ODT", nullptr}, 0xFFF87171, 0xFFB91C1C},
    {{"BIN", "ISO", "DMG", "EXE", "APK", "MSI", "PKG"}, 0xFFA5B4FC, 0xFF4F46E5},
}};

// Badge fills are faint washes of the text colour; the dark palette needs a stronger one.
constexpr double kDarkBadgeFillOpacity = 0.20;
constexpr double kLightBadgeFillOpacity = 0.12;

}  // namespace

KsBadgeColors ksBadgeColors(const QString& extension, const KsPalette& palette) {
  // Stays in force when no family matches, "FILE" included.
  Argb base = palette.mutedText;
  for (const auto& family : kBadgeFamilies) {
    const bool member = std::any_of(family.extensions.begin(), family.extensions.end(),
                                    [&](const char* e) { return e && extension == QLatin1String(e); });
    if (member) {
      base = palette.isDark ? family.dark : family.light;
      break;
    }
  }
  return {.text = base,
          .fill = withOpacity(base, palette.isDark ? kDarkBadgeFillOpacity : kLightBadgeFillOpacity)};
}

}  // namespace kestrin
