#pragma once

#include "kit/kit_palettes.h"

#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>

class QApplication;

namespace kestrin {

// The desktop kit's palette in force: dark or light for the whole app at once. Light until a
// theme was applied.
class PixelTheme {
 public:
  static bool dark();
  static const PixelPalette& of();
};

// The rounded kit's palette in force, by the same mode.
class KsTheme {
 public:
  static bool dark();
  static const KsPalette& of();
};

// Tells views that keep derived state (effects, cached pixmaps) that the mode changed. Only a
// change of the mode is announced; applying the mode in force again is not.
class ThemeNotifier : public QObject {
  Q_OBJECT
 public:
  static ThemeNotifier& instance();

 signals:
  void darkChanged(bool dark);

 private:
  ThemeNotifier() = default;
};

enum class Brightness { light, dark };

// Everything the app-wide theme sets: the Fusion style is implied.
struct KestrinTheme {
  QPalette palette;
  QFont font;
  QString styleSheet;
};

// The desktop theme of a brightness, or the rounded kit's theme when mobile is true.
KestrinTheme kestrinThemeFor(Brightness brightness, bool mobile = false);

// Switches the whole app to the dark or the light desktop theme: style, palette, font and the
// one application style sheet. Returns false when that mode was already in force.
bool applyTheme(QApplication& app, bool dark);

}  // namespace kestrin
