#pragma once

#include <QString>

#include <cstdint>

namespace kestrin {

// Colours are 0xAARRGGBB values so that the palettes stay free of the GUI library; views turn
// them into QColor with QColor::fromRgba.
using Argb = std::uint32_t;

// Brand colours that keep their value in both modes.
inline constexpr Argb kBrandPrimary = 0xFF4F46E5;    // indigo
inline constexpr Argb kBrandSecondary = 0xFF10B981;  // emerald
inline constexpr Argb kBrandError = 0xFFDC2626;
inline constexpr Argb kBrandWarning = 0xFFF59E0B;
inline constexpr Argb kBrandInfo = 0xFF2563EB;

// The colour with its alpha replaced by opacity (0..1, rounded to the nearest step of 255).
Argb withOpacity(Argb color, double opacity);

// The desktop kit's colours.
struct PixelPalette {
  Argb background;
  Argb surface;
  Argb text;
  Argb mutedText;
  Argb border;
  Argb shadow;  // only ever painted with an opacity
  Argb accentTint;

  friend bool operator==(const PixelPalette&, const PixelPalette&) = default;
};

inline constexpr PixelPalette kPixelLightPalette{
    .background = 0xFFFFFFFF,
    .surface = 0xFFFFFFFF,
    .text = 0xFF0F172A,
    .mutedText = 0xFF64748B,
    .border = 0xFFE2E8F0,
    .shadow = 0xFF0F172A,
    .accentTint = 0x086366F1,
};

inline constexpr PixelPalette kPixelDarkPalette{
    .background = 0xFF090D16,
    .surface = 0xFF0B1329,
    .text = 0xFFF1F5F9,
    .mutedText = 0xFF94A3B8,
    .border = 0xFF1E293B,
    .shadow = 0xFF020617,
    .accentTint = 0x1534D399,
};

// The rounded kit's colours (browser and file manager).
struct KsPalette {
  Argb background;
  Argb surface;
  Argb raisedSurface;
  Argb text;
  Argb secondaryText;
  Argb mutedText;
  Argb faintText;
  Argb border;
  Argb strongBorder;
  Argb subtleFill;
  Argb inputFill;
  Argb accent;
  Argb accentSoft;
  Argb success;
  Argb successSoft;
  bool isDark;

  friend bool operator==(const KsPalette&, const KsPalette&) = default;
};

inline constexpr KsPalette kKsLightPalette{
    .background = 0xFFFAFAF9,
    .surface = 0xFFFFFFFF,
    .raisedSurface = 0xFFFFFFFF,
    .text = 0xFF1C1917,
    .secondaryText = 0xFF57534E,
    .mutedText = 0xFF78716C,
    .faintText = 0xFFA8A29E,
    .border = 0xFFF0EEEC,
    .strongBorder = 0xFFE7E5E4,
    .subtleFill = 0xFFF5F5F4,
    .inputFill = 0xFFFFFFFF,
    .accent = 0xFFEA580C,
    .accentSoft = 0xFFFFF4ED,
    .success = 0xFF16A34A,
    .successSoft = 0xFFDCFCE7,
    .isDark = false,
};

inline constexpr KsPalette kKsDarkPalette{
    .background = 0xFF171412,
    .surface = 0xFF201C19,
    .raisedSurface = 0xFF1C1815,
    .text = 0xFFFAFAF9,
    .secondaryText = 0xFFD6D3D1,
    .mutedText = 0xFFA8A29E,
    .faintText = 0xFF78716C,
    .border = 0xFF2A2521,
    .strongBorder = 0xFF322C28,
    .subtleFill = 0xFF2A2521,
    .inputFill = 0xFF221E1B,
    .accent = 0xFFFB923C,
    .accentSoft = 0xFF3A2415,
    .success = 0xFF4ADE80,
    .successSoft = 0xFF14321F,
    .isDark = true,
};

constexpr const PixelPalette& pixelPaletteFor(bool dark) {
  return dark ? kPixelDarkPalette : kPixelLightPalette;
}
constexpr const KsPalette& ksPaletteFor(bool dark) { return dark ? kKsDarkPalette : kKsLightPalette; }

// The rounded kit's orange, fixed in both modes where a view asks for "the" accent.
inline constexpr Argb kKsOrange = 0xFFEA580C;
inline constexpr Argb kKsOrangeLight = 0xFFFF8A3D;

// Text and fill of a file-type badge.
struct KsBadgeColors {
  Argb text;
  Argb fill;

  friend bool operator==(const KsBadgeColors&, const KsBadgeColors&) = default;
};

// Colours of the badge for an extension text as ksFileExt gives it; families of archives,
// videos, documents and programs have their own colour, everything else is muted.
KsBadgeColors ksBadgeColors(const QString& extension, const KsPalette& palette);

}  // namespace kestrin
