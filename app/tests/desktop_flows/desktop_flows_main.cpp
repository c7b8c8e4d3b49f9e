// GoogleTest inside a QApplication: the dialogs and the drop target need one, and the offscreen
// platform lets them lay out and paint without a display.
#include "kit/views/kestrin_theme.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // The app's style sheet, so that dialogs are laid out and painted as in the running app.
  kestrin::applyTheme(app, false);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
