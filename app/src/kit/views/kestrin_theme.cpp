/*
 * Builds the application's look from a palette and puts it in force. kestrinThemeFor bundles a Qt
 * palette, a font and a style sheet without touching the application; applyTheme installs that
 * bundle and then signals the change. The mode last applied is kept in one process-wide value,
 * which the PixelTheme and KsTheme accessors read, so views that paint themselves follow the same
 * mode as the style sheet.
 */
#include "kit/views/kestrin_theme.h"

#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QApplication>
#include <QStyleFactory>

#include <optional>

namespace kestrin {

namespace {

// Empty until the first applyTheme. That differs from false: it lets a first call with light mode
// do its work, and it marks the moment to install the style.
std::optional<bool> appliedDark;

// Style-sheet colour text: opaque colours as #rrggbb, others as rgba() with their alpha.
QString css(Argb argb) {
  // The alpha is written as an integer from 0 to 255, which Qt style sheets accept. The brand
  // indigo at opacity 0.40 becomes rgba(79, 70, 229, 102).
  const QColor c = toQColor(argb);
  if (c.alpha() == 255) return c.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Fills all three colour groups, so that no role set here falls back to a Qt default in one state.
// Disabled widgets differ in three ways: muted foreground text, a faint border wash as button
// colour, and the border colour as highlight.
QPalette qtPaletteOf(Argb window, Argb base, Argb text, Argb muted, Argb border, Argb shadow, Argb accent) {
  QPalette p;
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    const QColor foreground = toQColor(disabled ? muted : text);
    p.setColor(group, QPalette::Window, toQColor(window));
    p.setColor(group, QPalette::WindowText, foreground);
    p.setColor(group, QPalette::Base, toQColor(base));
    p.setColor(group, QPalette::AlternateBase, toQColor(window));
    p.setColor(group, QPalette::Text, foreground);
    p.setColor(group, QPalette::PlaceholderText, toQColor(muted));
    p.setColor(group, QPalette::Button, toQColor(disabled ? withOpacity(border, 0.45) : base));
    p.setColor(group, QPalette::ButtonText, foreground);
    p.setColor(group, QPalette::BrightText, Qt::white);
    p.setColor(group, QPalette::ToolTipBase, toQColor(base));
    p.setColor(group, QPalette::ToolTipText, toQColor(text));
    p.setColor(group, QPalette::Highlight, toQColor(disabled ? border : accent));
    p.setColor(group, QPalette::HighlightedText, Qt::white);
    p.setColor(group, QPalette::Link, toQColor(accent));
    p.setColor(group, QPalette::LinkVisited, toQColor(accent));
    p.setColor(group, QPalette::Light, toQColor(base));
    p.setColor(group, QPalette::Midlight, toQColor(border));
    p.setColor(group, QPalette::Mid, toQColor(border));
    p.setColor(group, QPalette::Dark, toQColor(muted));
    p.setColor(group, QPalette::Shadow, toQColor(shadow));
  }
  return p;
}

// The desktop design: indigo actions, 8 px corners, hairline outlines on the surface colour.
QString desktopStyleSheet(const PixelPalette& c, bool dark) {
  // The outline is stronger in dark mode, 0.80 against 0.40.
  const QString outline = css(withOpacity(kBrandPrimary, dark ? 0.80 : 0.40));
  // The numbered places are filled by the arg call below, in its argument order: %4 is muted text,
  // %5 the border, %6 the brand colour, %7 its faint wash and %8 the outline. A focused field gets
  // a 2 px border and 1 px less padding, so 1 + 6 and 2 + 5 both make 7 px and the text does not
  // shift when focus moves.
  QString sheet = QStringLiteral(R"(
QMainWindow, QDialog { background-color: %1; }
QToolBar[kitRole="appBar"] { background-color: %2; color: %3; border: none; border-bottom: 1px solid %5; }
QLabel[kitRole="appBarTitle"] { color: %3; font-size: 24px; font-weight: 900; }
QFrame[kitRole="card"] { background-color: %2; border: 1px solid %5; border-radius: 8px; }
QPushButton {
  background-color: %6; color: #ffffff; border: none; border-radius: 8px;
  padding: 8px 16px; font-size: 13px; font-weight: 800;
}
QPushButton:hover { background-color: #4338ca; }
QPushButton:pressed { background-color: #3730a3; }
QPushButton:disabled { background-color: %5; color: %4; }
QPushButton[kitVariant="text"] { background-color: transparent; color: %6; }
QPushButton[kitVariant="text"]:hover { background-color: %7; }
QPushButton[kitVariant="text"]:disabled { background-color: transparent; color: %4; }
QPushButton[kitVariant="outlined"] { background-color: transparent; color: %6; border: 1px solid %8; }
QPushButton[kitVariant="outlined"]:hover { background-color: %7; }
QPushButton[kitVariant="outlined"]:disabled { color: %4; border-color: %5; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QComboBox {
  background-color: %2; color: %3; border: 1px solid %5; border-radius: 8px; padding: 6px 10px;
  selection-background-color: %6; selection-color: #ffffff;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QComboBox:focus {
  border: 2px solid %6; padding: 5px 9px;
}
QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled { color: %4; }
QComboBox QAbstractItemView { background-color: %2; color: %3; border: 1px solid %5; }
QToolTip { background-color: %2; color: %3; border: 1px solid %5; padding: 4px 8px; }
QMenu { background-color: %2; color: %3; border: 1px solid %5; padding: 4px; }
QMenu::item { padding: 6px 18px; border-radius: 6px; }
QMenu::item:selected { background-color: %7; }
QMenu::item:disabled { color: %4; }
QMenu::separator { height: 1px; background: %5; margin: 4px 8px; }
)");
  // One arg call with all the texts replaces the places in a single pass, so the number of
  // arguments and their order must match the sheet.
  return sheet.arg(css(c.background), css(c.surface), css(c.text), css(c.mutedText), css(c.border),
                   css(kBrandPrimary), css(withOpacity(kBrandPrimary, 0.10)), outline);
}

// The rounded kit's design: orange accent, Manrope, orange switches.
QString mobileStyleSheet(const KsPalette& c) {
  // The numbering differs from the desktop sheet: %4 is the input fill here and %7 the strong
  // border, used for a switch that is off. Rules copied between the two sheets need renumbering.
  QString sheet = QStringLiteral(R"(
QMainWindow, QDialog { background-color: %1; }
QLabel { color: %3; }
QLineEdit, QPlainTextEdit, QTextEdit {
  background-color: %4; color: %3; border: 1px solid %5; border-radius: 12px; padding: 6px 10px;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus { border: 2px solid %6; padding: 5px 9px; }
QCheckBox[kitRole="switch"]::indicator { width: 36px; height: 20px; border-radius: 10px; background-color: %7; }
QCheckBox[kitRole="switch"]::indicator:checked { background-color: %6; }
QToolTip { background-color: %2; color: %3; border: 1px solid %5; padding: 4px 8px; }
)");
  return sheet.arg(css(c.background), css(c.surface), css(c.text), css(c.inputFill), css(c.border),
                   css(kKsOrange), css(c.strongBorder));
}

}  // namespace

// Light until a theme has been applied.
bool PixelTheme::dark() { return appliedDark.value_or(false); }
const PixelPalette& PixelTheme::of() { return pixelPaletteFor(dark()); }

bool KsTheme::dark() { return appliedDark.value_or(false); }
const KsPalette& KsTheme::of() { return ksPaletteFor(dark()); }

ThemeNotifier& ThemeNotifier::instance() {
  // Never deleted, so no static destructor runs for it at exit and late users still find a valid
  // object.
  static ThemeNotifier* notifier = new ThemeNotifier;  // lives as long as the process
  return *notifier;
}

KestrinTheme kestrinThemeFor(Brightness brightness, bool mobile) {
  const bool dark = brightness == Brightness::dark;
  if (mobile) {
    const auto& c = ksPaletteFor(dark);
    // KsPalette has no shadow colour, so opaque black is passed. The accent is the fixed orange,
    // not the palette's own accent, which is lighter in dark mode.
    return {
        .palette = qtPaletteOf(c.background, c.surface, c.text, c.mutedText, c.border, 0xFF000000, kKsOrange),
        .font = mobileBaseFont(14),
        .styleSheet = mobileStyleSheet(c)};
  }
  const auto& c = pixelPaletteFor(dark);
  return {
      .palette = qtPaletteOf(c.background, c.surface, c.text, c.mutedText, c.border, c.shadow, kBrandPrimary),
      .font = kitBaseFont(14),
      .styleSheet = desktopStyleSheet(c, dark)};
}

bool applyTheme(QApplication& app, bool dark) {
  // An empty optional equals neither true nor false, so the first call always passes; later calls
  // pass only when the mode changes.
  if (appliedDark == dark) return false;
  const bool firstTime = !appliedDark.has_value();
  // Recorded before the palette, font and sheet are set, because widgets may react to those at
  // once and ask PixelTheme or KsTheme for colours.
  appliedDark = dark;
  ensureKitFonts();
  // The style does not depend on the mode, so one installation is enough. QApplication takes
  // ownership of it.
  if (firstTime) app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  const auto theme = kestrinThemeFor(dark ? Brightness::dark : Brightness::light);
  app.setPalette(theme.palette);
  app.setFont(theme.font);
  app.setStyleSheet(theme.styleSheet);
  // Emitted last, so listeners find the new palette, font and style sheet already in place.
  emit ThemeNotifier::instance().darkChanged(dark);
  return true;
}

}  // namespace kestrin
