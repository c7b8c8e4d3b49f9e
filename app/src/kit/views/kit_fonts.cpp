/*
 * Builds the kit's QFont values from family lists, sizes and weights. The builders all go through
 * withFamilies, which first calls ensureKitFonts, so the first font asked for triggers the one
 * pass that registers missing families from files on disk. Each builder then adds only what sets
 * it apart, such as a style hint or a merging rule.
 */
#include "kit/views/kit_fonts.h"

#include "kit/kit_icons.h"

#include <QDir>
#include <QFontDatabase>
#include <QStringList>

#include <vector>

namespace kestrin {

namespace {

struct FamilySource {
  const char* family;
  const char* folder;
  const char* pattern;
};

// Where Debian's font packages put the files (fonts-inter, fonts-jetbrains-mono, fonts-manrope,
// fonts-materialdesignicons-webfont).
const std::vector<FamilySource>& familySources() {
  static const std::vector<FamilySource> sources{
      {"Inter", "/usr/share/fonts/opentype/inter", "Inter-*.otf"},
      {"JetBrains Mono", "/usr/share/fonts/truetype/jetbrains-mono", "JetBrainsMono-*.ttf"},
      {"Manrope", "/usr/share/fonts/truetype/manrope", "Manrope-*.ttf"},
      {kKitIconFontFamily, "/usr/share/fonts/truetype/materialdesignicons-webfont", "*.ttf"},
  };
  return sources;
}

QFont withFamilies(QStringList families, qreal pixelSize, int weight) {
  ensureKitFonts();
  QFont font(families.first());
  font.setFamilies(families);
  // QFont takes only pixel sizes above zero, and whole ones: 12.5 becomes 13, while 0.3 rounds to
  // 0 and is raised to 1.
  font.setPixelSize(qMax(1, qRound(pixelSize)));
  font.setWeight(static_cast<QFont::Weight>(qBound(100, weight, 900)));
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
  return font;
}

}  // namespace

// The font database needs a running QGuiApplication, so the first call, and with it the first font
// built here, must come after that exists.
void ensureKitFonts() {
  static bool done = false;
  if (done) return;
  // Set before the loop, so a family whose files are absent is not looked for again on every font
  // built.
  done = true;
  for (const auto& source : familySources()) {
    if (QFontDatabase::hasFamily(QString::fromLatin1(source.family))) continue;
    const QDir folder(QString::fromLatin1(source.folder));
    for (const auto& file : folder.entryList({QString::fromLatin1(source.pattern)}, QDir::Files)) {
      QFontDatabase::addApplicationFont(folder.filePath(file));
    }
  }
}

QFont kitBaseFont(qreal pixelSize, int weight) {
  return withFamilies({QStringLiteral("Inter"), QStringLiteral("sans-serif")}, pixelSize, weight);
}

QFont monoLabelFont(qreal pixelSize, int weight) {
  auto font =
      withFamilies({QStringLiteral("JetBrains Mono"), QStringLiteral("monospace")}, pixelSize, weight);
  font.setStyleHint(QFont::Monospace);
  return font;
}

QFont ksMonoFont(qreal pixelSize, int weight) { return monoLabelFont(pixelSize, weight); }

QFont mobileBaseFont(qreal pixelSize, int weight) {
  return withFamilies({QStringLiteral("Manrope"), QStringLiteral("system-ui"), QStringLiteral("sans-serif")},
                      pixelSize, weight);
}

QFont kitIconFont(qreal pixelSize) {
  auto font = withFamilies({QString::fromLatin1(kKitIconFontFamily)}, pixelSize, 400);
  // Without merging, a glyph the icon font lacks is not borrowed from another family.
  font.setStyleStrategy(QFont::NoFontMerging);
  return font;
}

}  // namespace kestrin
