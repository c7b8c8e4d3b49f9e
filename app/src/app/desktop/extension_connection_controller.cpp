/*
 * Keeps the "extension has connected" flag as observable state backed by the preferences. The
 * constructor loads it, and markConnected stores it before telling listeners.
 */
#include "app/desktop/extension_connection_controller.h"

#include "core/preferences_store.h"

#include <QDebug>

#include <exception>

namespace kestrin {

ExtensionConnectionController::ExtensionConnectionController(PreferencesStore& preferences)
    : StateNotifier(false), _preferences(preferences) {
  load();
}

void ExtensionConnectionController::load() {
  bool stored = false;
  try {
    // A missing key and a value of another type both read as not connected.
    stored = _preferences.getBool(QString::fromLatin1(kExtensionEverConnectedKey)).value_or(false);
  } catch (const PreferencesTypeError&) {
    stored = false;
  }
  if (stored != state()) setState(stored);
}

void ExtensionConnectionController::markConnected() {
  // Once the state is true, further calls neither write nor notify.
  if (state()) return;
  try {
    _preferences.setBool(QString::fromLatin1(kExtensionEverConnectedKey), true);
  } catch (const std::exception& error) {
    // The guide still shows the connection for this run.
    qDebug().noquote() << QStringLiteral("[onboarding] extension flag not stored: ") +
                              QString::fromUtf8(error.what());
  }
  setState(true);
}

}  // namespace kestrin
