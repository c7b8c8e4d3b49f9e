#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "l10n/l10n_language.h"

// The language the app shows. A set language code wins; a code outside the seven gives
// English. Without one (absent or blank), the first of the system's preferred locales
// whose language the table has; when none has, English.
L10nLanguage resolveAppLanguage(const std::optional<QString>& languageCode,
                                const QStringList& systemPreferredLocales);

// The system's preferred locales, most preferred first (the desktop's UI languages).
QStringList systemPreferredLocales();
