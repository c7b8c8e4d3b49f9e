// GoogleTest inside a QApplication with the app's fonts and light theme, as the screen runs.
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kestrin::ensureKitFonts();
  kestrin::applyTheme(app, false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
