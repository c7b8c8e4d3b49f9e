/*
 * Turns raw key events into destination indexes. Each event first updates the held-key flags, then
 * passes a series of filters before its key is matched. The flags live on between events, so the
 * caller has to reset them when key-ups may have been missed.
 */
#include "app/shell/shell_shortcuts.h"

#include "app/shell/app_destinations.h"

#include <Qt>

namespace kestrin {

ShellShortcutTracker::ShellShortcutTracker(int destinationCount) : _destinationCount(destinationCount) {}

bool ShellShortcutTracker::isControlKey(int key) { return key == Qt::Key_Control; }

bool ShellShortcutTracker::isCommandKey(int key) {
  return key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

void ShellShortcutTracker::track(const ShellKeyEvent& event) {
  const bool held = event.phase != ShellKeyEvent::Phase::up;
  if (isControlKey(event.key)) _controlHeld = held;
  if (isCommandKey(event.key)) _metaHeld = held;
}

std::optional<int> ShellShortcutTracker::handle(const ShellKeyEvent& event) {
  // Must come before the filters below: they return early on key-ups, which would leave a released
  // modifier marked as held.
  track(event);
  if (event.phase != ShellKeyEvent::Phase::down) return std::nullopt;
  if (isControlKey(event.key) || isCommandKey(event.key)) return std::nullopt;
  if (!_controlHeld && !_metaHeld && !event.commandOrControlReported) return std::nullopt;
  if (event.key == Qt::Key_Comma) return kSettingsDestination;
  if (event.key >= Qt::Key_1 && event.key <= Qt::Key_4) {
    const int index = event.key - Qt::Key_1;
    // With three destinations, the key 4 gives index 3 and is passed on.
    if (index < _destinationCount) return index;
  }
  return std::nullopt;
}

void ShellShortcutTracker::releaseAll() {
  _controlHeld = false;
  _metaHeld = false;
}

}  // namespace kestrin
