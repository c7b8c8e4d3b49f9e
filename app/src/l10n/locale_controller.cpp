/*
 * Keeps the current string table in step with the language setting and the system's locales. Both
 * setters of change end in resolve(), which signals only when the resulting language differs.
 */
#include "l10n/locale_controller.h"

#include <utility>

#include "l10n/locale_resolution.h"

LocaleController::LocaleController(std::optional<QString> languageCode, SystemLocalesSource systemLocales,
                                   QObject* parent)
    : QObject(parent),
      _systemLocales(systemLocales ? std::move(systemLocales) : SystemLocalesSource(&systemPreferredLocales)),
      _languageCode(std::move(languageCode)) {
  _l10n = AppL10n(resolveAppLanguage(_languageCode, _systemLocales()));
}

QLocale LocaleController::locale() const { return QLocale(_l10n.localeName()); }

void LocaleController::setLanguageCode(std::optional<QString> languageCode) {
  _languageCode = std::move(languageCode);
  resolve();
}

void LocaleController::refreshSystemLocales() { resolve(); }

void LocaleController::resolve() {
  const L10nLanguage language = resolveAppLanguage(_languageCode, _systemLocales());
  // Going from "pt" to "pt_BR" stores the new code but emits nothing.
  if (language == _l10n.tableLanguage()) return;
  // Replaced before the signal, so slots already read the new texts.
  _l10n = AppL10n(language);
  emit l10nChanged();
}
