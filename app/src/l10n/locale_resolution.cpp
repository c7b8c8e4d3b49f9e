/*
 * Chooses the shown language from the setting or, failing that, the system's list.
 */
#include "l10n/locale_resolution.h"

#include <QLocale>

L10nLanguage resolveAppLanguage(const std::optional<QString>& languageCode,
                                const QStringList& systemPreferredLocales) {
  if (languageCode && !languageCode->trimmed().isEmpty()) {
    // An unsupported setting ends here in English; the system's locales are not consulted.
    return supportedLanguageOf(*languageCode).value_or(L10nLanguage::en);
  }
  for (const QString& locale : systemPreferredLocales) {
    if (const auto language = supportedLanguageOf(locale)) return *language;
  }
  return L10nLanguage::en;
}

QStringList systemPreferredLocales() { return QLocale::system().uiLanguages(); }
