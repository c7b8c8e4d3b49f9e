#pragma once

#include <QString>

#include <optional>

namespace kestrin {

// The keys the shortcuts tell apart, by the key the keyboard layout produces (not by position).
enum class ShortcutKey { controlLeft, controlRight, metaLeft, metaRight, f, n, a, escape, slash, other };
enum class ShortcutKeyPhase { down, repeat, up };

// One key event as the shortcuts see it.
struct ShortcutKeyEvent {
  ShortcutKeyPhase phase = ShortcutKeyPhase::down;
  ShortcutKey key = ShortcutKey::other;
  QString characterText;  // what the key types, empty for none
  QString keyLabel;       // the logical key's label ("K", "Escape")
  // The platform keyboard's own view of the modifiers at this event.
  bool metaPressed = false;
  bool controlPressed = false;
  bool altPressed = false;
  bool shiftPressed = false;
};

// Whether a Control or a Command key is held, as seen in the key events that reached the screen.
struct ShortcutModifiers {
  bool controlKeyDown = false;
  bool metaKeyDown = false;
  friend bool operator==(const ShortcutModifiers&, const ShortcutModifiers&) = default;
};
// A down or repeat event means held, an up event not held; only the Control and Command keys
// themselves change anything.
ShortcutModifiers updateShortcutModifierState(ShortcutModifiers modifiers, const ShortcutKeyEvent& event);

// Where the focus is and what the screen holds when the key arrives.
struct ShortcutContext {
  bool searchHasFocus = false;
  // Another text field of the screen (a dialog's, say) has the focus.
  bool otherEditableFocusActive = false;
  // The raw selection set, hidden ids included.
  bool selectionEmpty = true;
  bool queryEmpty = true;
};

enum class ShortcutAction {
  ignore,
  focusSearch,
  openAddLink,
  clearSelection,
  clearQuery,
  unfocusSearch,
  selectAllVisible,
  // Focus the search field and replace the search text with the character.
  typeIntoSearch,
};

struct ShortcutDecision {
  ShortcutAction action = ShortcutAction::ignore;
  QString character;  // typeIntoSearch only, lower-cased
  bool handled() const { return action != ShortcutAction::ignore; }
  friend bool operator==(const ShortcutDecision&, const ShortcutDecision&) = default;
};

struct ShortcutOutcome {
  ShortcutModifiers modifiers;  // to keep for the next event
  ShortcutDecision decision;
};

// The screen's shortcut rules, in their order; the first that applies decides.
ShortcutOutcome handleDesktopShortcutKey(ShortcutModifiers modifiers, const ShortcutKeyEvent& event,
                                         const ShortcutContext& context);

// One letter or digit of any script, lower-cased; failing that a one-character Latin letter or
// digit label, lower-cased; otherwise none.
std::optional<QString> shortcutCharacter(const ShortcutKeyEvent& event);

// True when a focus exists, is neither the search field nor inside it, and belongs to an
// editable text.
bool isOtherEditableFocusActive(bool primaryFocusExists, bool focusIsSearchField, bool searchFieldHasFocus,
                                bool focusedViewIsEditable);

// The application-wide key entry only acts for a shown, active screen in a wide window with no
// dialog, sheet or page above it; the focus entry inside the screen has none of these limits.
bool globalShortcutEntryAccepts(bool mounted, bool isActive, double windowWidth, bool isCurrentRoute);

}  // namespace kestrin
