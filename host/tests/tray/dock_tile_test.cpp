// The badge painted over the program's icon, checked by pixel probes and saved as PNGs.
#include "dock_tile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPixmapCache>

#include <iterator>
#include <string>

using namespace kestrin::host;

namespace {

// The cases paint the program's icon with and without a badge and count red pixels in fixed
// rectangles of the 64-pixel image. Others go through WindowIconDockTile, which puts the badged
// icon on the application, and read it back from there. The application's window icon and the
// pixmap cache belong to the whole process, so the cases that touch them reset them at both ends.
const QString kScreenshotDir = QStringLiteral(KESTRIN_TRAY_SCREENSHOT_DIR);

// The limits leave out blended edge pixels: red mixed half with white is about (255, 128, 128),
// and its green is over 80.
bool isBadgeRed(QRgb pixel) { return qRed(pixel) > 180 && qGreen(pixel) < 80 && qBlue(pixel) < 80; }

// The bottom() and right() of a QRect are inclusive, hence the <= in both loops: QRect(40, 2, 22,
// 22) covers x 40 to 61 and y 2 to 23. The area has to lie inside the image.
int redPixelsIn(const QImage& image, const QRect& area) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) count += isBadgeRed(image.pixel(x, y)) ? 1 : 0;
  }
  return count;
}

void save(const QImage& image, const QString& name) {
  QDir().mkpath(kScreenshotDir);
  ASSERT_TRUE(image.save(QDir(kScreenshotDir).filePath(name)));
}

TEST(DockTile, TheBadgeSitsInTheUpperRightAndGrowsLeftWithItsText) {
  const QIcon base = kestrinAppIcon();
  const QImage plain = paintBadgedIcon(base, {}, 64);
  const QImage percent = paintBadgedIcon(base, QStringLiteral("42%"), 64);
  const QImage speed = paintBadgedIcon(base, QStringLiteral("1.5M/s"), 64);
  save(percent, "badged-icon-64-progress.png");
  save(speed, "badged-icon-64-speed.png");

  // This area has 22 * 22 = 484 pixels, so the 150 asked for below is nearly a third of it and
  // leaves room for the white text and rounded corners.
  const QRect upperRight(40, 2, 22, 22);
  const QRect upperLeft(2, 2, 20, 22);
  const QRect lowerHalf(0, 34, 64, 30);
  // The bare icon must have no red of its own, or the counts below would not measure the badge.
  EXPECT_EQ(redPixelsIn(plain, QRect(0, 0, 64, 64)), 0);
  EXPECT_GT(redPixelsIn(percent, upperRight), 150);
  EXPECT_GT(redPixelsIn(speed, upperRight), 150);
  EXPECT_GT(redPixelsIn(speed, upperLeft), redPixelsIn(percent, upperLeft))
      << "the longer text's badge is wider";
  // The icon stays recognisable: its lower half is untouched by the badge.
  EXPECT_EQ(percent.copy(lowerHalf), plain.copy(lowerHalf));
  EXPECT_EQ(speed.copy(lowerHalf), plain.copy(lowerHalf));
}

TEST(DockTile, WindowIconTileBadgesTheApplicationIconAndClearsItBack) {
  // Starting without an icon shows that the one read below was put there by the tile's
  // constructor.
  QGuiApplication::setWindowIcon(QIcon());
  WindowIconDockTile tile;
  // The key identifies the icon's contents, so finding it again after clear() means the same icon
  // came back, not a newly painted lookalike.
  const qint64 plainKey = QGuiApplication::windowIcon().cacheKey();
  const QImage plain = QGuiApplication::windowIcon().pixmap(64, 64).toImage();
  EXPECT_FALSE(plain.isNull()) << "the program shows its own icon even before a badge";
  EXPECT_EQ(redPixelsIn(plain, plain.rect()), 0);

  tile.setBadgeLabel(QStringLiteral("42%"));
  const QImage badged = QGuiApplication::windowIcon().pixmap(64, 64).toImage();
  EXPECT_GT(redPixelsIn(badged, QRect(40, 2, 22, 22)), 150);
  // Every size a task bar may ask for carries the badge.
  for (const int size : kDockTileIconSizes) {
    EXPECT_TRUE(QGuiApplication::windowIcon().availableSizes().contains(QSize(size, size))) << size;
  }

  tile.clear();
  EXPECT_EQ(QGuiApplication::windowIcon().cacheKey(), plainKey);
  QGuiApplication::setWindowIcon(QIcon());
}

TEST(DockTile, ManyBadgeTextsLeaveNothingBehindInThePixmapCache) {
  QGuiApplication::setWindowIcon(QIcon());
  // The limit, in kilobytes, applies to the whole process and is put back at the end.
  const int savedLimit = QPixmapCache::cacheLimit();
  QPixmapCache::clear();
  // Room for about twenty badged icons at every size.
  QPixmapCache::setCacheLimit(2048);
  // This small pixmap goes in first and is not used again until the end, so it is the first to be
  // evicted if badged icons fill the cache.
  QPixmap older(16, 16);
  older.fill(Qt::green);
  const QPixmapCache::Key olderKey = QPixmapCache::insert(older);

  {
    WindowIconDockTile tile;
    for (int i = 0; i < 300; ++i) {
      // Each pass has a new text, from "0.5M/s" to "299.5M/s", so no badge can be reused. 300 of
      // them are far more than the cache could hold.
      tile.setBadgeLabel(QStringLiteral("%1.5M/s").arg(i));
      // What a task bar does with a new window icon: it asks for every size the icon offers.
      const QIcon shown = QGuiApplication::windowIcon();
      ASSERT_EQ(shown.availableSizes().size(), static_cast<qsizetype>(std::size(kDockTileIconSizes)));
      for (const QSize& size : shown.availableSizes()) ASSERT_EQ(shown.pixmap(size).size(), size);
    }
    EXPECT_EQ(tile.badgeLabel(), QStringLiteral("299.5M/s"));
    tile.clear();
  }
  QPixmap found;
  EXPECT_TRUE(QPixmapCache::find(olderKey, &found)) << "badged icons filled the cache and pushed it out";

  QPixmapCache::clear();
  QPixmapCache::setCacheLimit(savedLimit);
  QGuiApplication::setWindowIcon(QIcon());
}

}  // namespace
