#pragma once

#include <QString>

#include <stdexcept>

#include "l10n/app_l10n.h"

// Raised for a locale whose language the table does not have. Callers check
// isSupportedLocale first, so this marks a programming error.
class UnsupportedLocaleError : public std::runtime_error {
 public:
  explicit UnsupportedLocaleError(const QString& localeName);
};

// True when the locale's language (after mapping retired codes) is one of the seven;
// country and script are ignored.
bool isSupportedLocale(const QString& localeName);

// The texts of the locale's language, with localeName the bare language code.
// Throws UnsupportedLocaleError for any other language.
AppL10n lookupAppL10n(const QString& localeName);
