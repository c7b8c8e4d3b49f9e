// The kestrin program: the process, its main window, and the app loaded into it.
#include "host_application.h"

#include <QApplication>

int main(int argc, char** argv) {
  // Names the app's folders (~/.config/kestrin, ~/.local/share/kestrin) and its desktop entry.
  QApplication::setApplicationName(QStringLiteral("kestrin"));
  QApplication::setDesktopFileName(QStringLiteral("kestrin"));
  QApplication app(argc, argv);
  return kestrin::host::runHost(app, argc, argv);
}
