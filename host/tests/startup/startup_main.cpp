// GoogleTest inside a QApplication on the offscreen platform: the root view needs one, and the
// start-up steps continue on its event loop.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
