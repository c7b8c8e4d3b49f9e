#include "app/desktop/welcome_onboarding.h"

#include "core/preferences_store.h"

#include <QDebug>

#include <exception>

namespace kestrin {

bool maybeShowWelcomeOnboarding(PreferencesStore& preferences, const std::function<void()>& show) {
  const QString key = QString::fromLatin1(kHasShownWelcomeOnboardingKey);
  try {
    if (preferences.getBool(key).value_or(false)) return false;
  } catch (const PreferencesTypeError&) {
    // A value of another type was not written by this app; the dialog shows and the key is
    // written afresh.
  }
  try {
    preferences.setBool(key, true);
  } catch (const std::exception& error) {
    qDebug().noquote() << QStringLiteral("[onboarding] welcome flag not stored: ") +
                              QString::fromUtf8(error.what());
  }
  if (show) show();
  return true;
}

}  // namespace kestrin
