#pragma once

#include "core/state_notifier.h"

namespace kestrin {

class PreferencesStore;

inline constexpr const char* kExtensionEverConnectedKey = "extension_ever_connected";

// True once a browser extension has delivered a link; it never goes back to false.
class ExtensionConnectionController : public StateNotifier<bool> {
 public:
  // Loads the stored flag at once.
  explicit ExtensionConnectionController(PreferencesStore& preferences);

  void load();
  void markConnected();

 private:
  PreferencesStore& _preferences;
};

}  // namespace kestrin
