/*
 * Decides what a key event means for the downloads screen without keeping any state of its own.
 * The caller passes in the modifiers from the last event and stores the returned ones for the
 * next, then carries out the decision. The rules run as a chain of early returns, so their order
 * is part of the behaviour.
 */
#include "download/screen/downloads_shortcuts.h"

#include "download/screen/download_list_summary.h"

namespace kestrin {

namespace {

bool isControl(ShortcutKey k) { return k == ShortcutKey::controlLeft || k == ShortcutKey::controlRight; }
bool isMeta(ShortcutKey k) { return k == ShortcutKey::metaLeft || k == ShortcutKey::metaRight; }

bool isAsciiLetterOrDigit(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
}

ShortcutDecision decide(ShortcutAction action, QString character = {}) {
  return {action, std::move(character)};
}

}  // namespace

ShortcutModifiers updateShortcutModifierState(ShortcutModifiers modifiers, const ShortcutKeyEvent& event) {
  const bool held = event.phase != ShortcutKeyPhase::up;
  if (isControl(event.key)) modifiers.controlKeyDown = held;
  if (isMeta(event.key)) modifiers.metaKeyDown = held;
  return modifiers;
}

ShortcutOutcome handleDesktopShortcutKey(ShortcutModifiers modifiers, const ShortcutKeyEvent& event,
                                         const ShortcutContext& context) {
  // The modifiers are updated before any return, so key releases and ignored keys still reach the
  // caller's stored state.
  ShortcutOutcome out{updateShortcutModifierState(modifiers, event), {}};
  // Repeats are not shortcuts: holding a letter must not retype the search text.
  if (event.phase != ShortcutKeyPhase::down) return out;
  // Either source is enough: the modifiers tracked from key events or the flags that came with
  // this one.
  const bool command =
      out.modifiers.metaKeyDown || out.modifiers.controlKeyDown || event.metaPressed || event.controlPressed;
  if (isControl(event.key) || isMeta(event.key)) return out;
  if (context.otherEditableFocusActive) return out;
  // Stands before the search focus test, so this and the add-link shortcut also work while the
  // user types in the search field.
  if (command && event.key == ShortcutKey::f) {
    out.decision = decide(ShortcutAction::focusSearch);
    return out;
  }
  if (command && event.key == ShortcutKey::n) {
    out.decision = decide(ShortcutAction::openAddLink);
    return out;
  }
  // Each press undoes one thing. With rows selected, a query set and the focus outside the search
  // field, the first press clears the selection, the next the query, and a third asks to unfocus.
  // Inside the search field the selection is passed over.
  if (event.key == ShortcutKey::escape) {
    if (!context.searchHasFocus && !context.selectionEmpty) {
      out.decision = decide(ShortcutAction::clearSelection);
    } else if (!context.queryEmpty) {
      out.decision = decide(ShortcutAction::clearQuery);
    } else {
      out.decision = decide(ShortcutAction::unfocusSearch);
    }
    return out;
  }
  // From here on the keys belong to the search field when it has the focus: a slash or a letter is
  // text there.
  if (context.searchHasFocus) return out;
  // Tested before Alt and Shift are ruled out, so a layout that needs Shift for the slash can
  // still use it.
  if (event.key == ShortcutKey::slash) {
    out.decision = decide(ShortcutAction::focusSearch);
    return out;
  }
  if (command && event.key == ShortcutKey::a) {
    out.decision = decide(ShortcutAction::selectAllVisible);
    return out;
  }
  // Keeps other command combinations from being typed into the search.
  if (command) return out;
  if (event.altPressed || event.shiftPressed) return out;
  if (const auto ch = shortcutCharacter(event)) out.decision = decide(ShortcutAction::typeIntoSearch, *ch);
  return out;
}

std::optional<QString> shortcutCharacter(const ShortcutKeyEvent& event) {
  // Size counts UTF-16 units, so a character stored as a surrogate pair does not match.
  if (event.characterText.size() == 1 && event.characterText.at(0).isLetterOrNumber()) {
    return event.characterText.toLower();
  }
  // Used when the typed text gives no letter or digit: the label "K" yields "k", while "Escape" is
  // too long and yields none.
  if (event.keyLabel.size() == 1 && isAsciiLetterOrDigit(event.keyLabel.at(0)))
    return event.keyLabel.toLower();
  return std::nullopt;
}

bool isOtherEditableFocusActive(bool primaryFocusExists, bool focusIsSearchField, bool searchFieldHasFocus,
                                bool focusedViewIsEditable) {
  return primaryFocusExists && !focusIsSearchField && !searchFieldHasFocus && focusedViewIsEditable;
}

bool globalShortcutEntryAccepts(bool mounted, bool isActive, double windowWidth, bool isCurrentRoute) {
  return mounted && isActive && isWideWindow(windowWidth) && isCurrentRoute;
}

}  // namespace kestrin
