#pragma once

#include <QFont>

namespace kestrin {

// Makes the kit's families available: installed ones are used as they are; where a family is
// missing, its files are registered from the usual Debian font folders. Safe to call again.
void ensureKitFonts();

// Sizes are in logical pixels, weights on the CSS scale (100..900).

// The desktop kit's text: Inter, then any sans-serif.
QFont kitBaseFont(qreal pixelSize = 14, int weight = 400);
// Labels, badges and figures: bold monospace (JetBrains Mono standing in for Space Mono).
QFont monoLabelFont(qreal pixelSize, int weight = 700);
// The rounded kit's monospace: JetBrains Mono at medium weight.
QFont ksMonoFont(qreal pixelSize, int weight = 500);
// The rounded kit's text: Manrope, then the system's sans-serif.
QFont mobileBaseFont(qreal pixelSize = 14, int weight = 400);
// The icon font at a glyph size.
QFont kitIconFont(qreal pixelSize);

}  // namespace kestrin
