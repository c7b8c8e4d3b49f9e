// Prints "X Y", the centre of the lowest solid bar of one colour on the X screen that is at least
// --min-width pixels wide, or exits with 1 when there is none:
//   kestrin-screen-spot RRGGBB [--min-width N]
// The program's primary buttons are such bars; Enter in a dialog moves between its fields.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrin-screen-spot RRGGBB [--min-width N]\n");
    return 2;
  }
  const QRgb colour = 0xff000000u | static_cast<QRgb>(std::strtoul(argv[1], nullptr, 16));
  int minWidth = 80;
  if (argc >= 4 && std::strcmp(argv[2], "--min-width") == 0) minWidth = std::atoi(argv[3]);
  const QImage screen =
      QGuiApplication::primaryScreen()->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  // The lowest row holding a long enough run, then the rows above it with a run over the same
  // columns: together they are the bar.
  int left = -1, right = -1, bottom = -1;
  for (int y = screen.height() - 1; y >= 0 && bottom < 0; --y) {
    const auto* row = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
    for (int x = 0, run = 0; x <= screen.width(); ++x) {
      if (x < screen.width() && row[x] == colour) {
        ++run;
        continue;
      }
      if (run >= minWidth) {
        left = x - run;
        right = x - 1;
        bottom = y;
        break;
      }
      run = 0;
    }
  }
  if (bottom < 0) return 1;
  int top = bottom;
  const int middle = (left + right) / 2;
  while (top > 0 && screen.pixel(middle, top - 1) == colour) --top;
  std::printf("%d %d\n", middle, (top + bottom) / 2);
  return 0;
}
