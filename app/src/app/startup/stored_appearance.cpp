/*
 * Reads the two appearance settings independently, starting from the defaults.
 */
#include "app/startup/stored_appearance.h"

#include "settings/app_settings.h"

namespace kestrin {

StoredAppearance readStoredAppearance(const PreferencesStore& preferences) {
  StoredAppearance appearance;
  try {
    appearance.darkMode =
        preferences.getBool(QString::fromLatin1(settings_keys::darkMode)).value_or(appearance.darkMode);
  } catch (const PreferencesTypeError&) {
  }
  // A separate try block, so a mistyped dark mode does not keep the language from being read.
  try {
    appearance.languageCode = preferences.getString(QString::fromLatin1(settings_keys::languageCode));
  } catch (const PreferencesTypeError&) {
  }
  return appearance;
}

}  // namespace kestrin
