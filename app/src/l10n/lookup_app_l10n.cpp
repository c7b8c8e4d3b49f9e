/*
 * Gives the texts for a locale name, throwing when its language is not supported.
 */
#include "l10n/lookup_app_l10n.h"

UnsupportedLocaleError::UnsupportedLocaleError(const QString& localeName)
    : std::runtime_error(
          (QStringLiteral("AppL10n.delegate failed to load unsupported locale \"") + localeName +
           QStringLiteral("\". This is likely an issue with the localizations generation. Please report "
                          "it with a reproducible sample."))
              .toStdString()) {}

bool isSupportedLocale(const QString& localeName) { return supportedLanguageOf(localeName).has_value(); }

AppL10n lookupAppL10n(const QString& localeName) {
  const auto language = supportedLanguageOf(localeName);
  // Unlike resolveAppLanguage(), this has no English fallback: "fr_FR" throws, and the message
  // carries the name as given.
  if (!language) throw UnsupportedLocaleError(localeName);
  return AppL10n(*language);
}
