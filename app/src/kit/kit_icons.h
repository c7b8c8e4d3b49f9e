#pragma once

#include <QString>

namespace kestrin {

// The family of the icon font every view draws its glyphs with.
inline constexpr const char* kKitIconFontFamily = "Material Design Icons";

// What an icon stands for. Views ask for a role, never for a glyph, so the font can change
// without touching them.
enum class KitIcon {
  // notices
  info,
  success,
  warning,
  error,
  // destinations of the shell
  downloads,
  video,
  torrent,
  linkGrabber,
  settings,
  layoutToggle,
  // download actions and states
  pause,
  resume,
  open,
  openFolder,
  more,
  scheduled,
  unschedule,
  processing,
  completed,
  failed,
  pausing,
  cancel,
  remove,
  removeAll,
  share,
  copyLink,
  rename,
  speedLimit,
  verify,
  redownload,
  // tool bars and panels
  add,
  search,
  calendar,
  lightning,
  rocket,
  code,
  allItems,
  list,
  checkedList,
  layers,
  sort,
  darkMode,
  lightMode,
  power,
  update,
  install,
  extension,
  speed,
  threads,
  selection,
  scrollToTop,
  chevronDown,
  file,
  clipboard,
  web,
  check,
  // window frame
  minimizeWindow,
  fullScreen,
  closeWindow,
};

// The glyph of a role in the icon font, as one-character text.
QString kitIconGlyph(KitIcon icon);

}  // namespace kestrin
