// GoogleTest inside a QApplication: the dialogs and the drop target need one, and the offscreen
// platform lets them lay out and paint without a display.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
