// GoogleTest inside a QApplication set up for Qt WebEngine, with the app's fonts and light theme.
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // The web engine shares its GL contexts with the window; it must be asked before the app exists.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  kestrin::ensureKitFonts();
  kestrin::applyTheme(app, false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
