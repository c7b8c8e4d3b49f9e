#pragma once

#include "core/preferences_store.h"

#include <QString>

#include <optional>

namespace kestrin {

// The two settings the first frame is drawn with.
struct StoredAppearance {
  bool darkMode = false;
  std::optional<QString> languageCode;  // absent: the system language

  friend bool operator==(const StoredAppearance&, const StoredAppearance&) = default;
};

// The stored dark mode and language, read straight from the preferences: the settings record
// arrives only after the secure store has answered, and a dark-mode user must not see a light
// first frame meanwhile. A mistyped value reads as its default, as the settings load treats it.
StoredAppearance readStoredAppearance(const PreferencesStore& preferences);

}  // namespace kestrin
