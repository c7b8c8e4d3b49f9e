#pragma once

#include <optional>

namespace kestrin {

// A key event as the shell's global key handler sees it, before any widget does.
struct ShellKeyEvent {
  enum class Phase { down, repeat, up };

  Phase phase = Phase::down;
  int key = 0;  // a Qt::Key
  // The keyboard reports Control or the command key (Meta) as pressed with this event.
  bool commandOrControlReported = false;
};

// The shell's keyboard shortcuts: with Control or the command key held, 1..4 pick the first four
// destinations and comma picks settings. The held keys are tracked from the key events
// themselves as well, since some keyboards report a modifier only on its own key events.
class ShellShortcutTracker {
 public:
  explicit ShellShortcutTracker(int destinationCount);

  // The destination the event selects; the event is then consumed. Modifier keys themselves,
  // repeats, key-ups and keys without a held modifier select nothing and pass on.
  std::optional<int> handle(const ShellKeyEvent& event);

  // Forgets the held keys. A key released while another window had the keyboard is never seen,
  // and a stale flag would turn plain digits typed later into page switches.
  void releaseAll();

  bool controlHeld() const { return _controlHeld; }
  bool metaHeld() const { return _metaHeld; }

  static bool isControlKey(int key);
  static bool isCommandKey(int key);

 private:
  void track(const ShellKeyEvent& event);

  int _destinationCount;
  bool _controlHeld = false;
  bool _metaHeld = false;
};

}  // namespace kestrin
