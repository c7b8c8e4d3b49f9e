#pragma once

#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "l10n/app_l10n.h"

// Holds the string table of the language the app currently shows. The settings feed it
// the language code; views read l10n() when they build and again on l10nChanged(), so a
// new language reaches every open view without a restart.
class LocaleController : public QObject {
  Q_OBJECT

 public:
  // Gives the system's preferred locales, most preferred first.
  using SystemLocalesSource = std::function<QStringList()>;

  explicit LocaleController(std::optional<QString> languageCode = std::nullopt,
                            SystemLocalesSource systemLocales = {}, QObject* parent = nullptr);

  AppL10n l10n() const { return _l10n; }
  L10nLanguage language() const { return _l10n.tableLanguage(); }
  // The locale of the shown language, without a country, for the toolkit's own controls.
  QLocale locale() const;
  const std::optional<QString>& languageCode() const { return _languageCode; }

  // The language setting: absent follows the system.
  void setLanguageCode(std::optional<QString> languageCode);
  // Reads the system's preferred locales again (after the desktop changed them).
  void refreshSystemLocales();

 signals:
  // The shown language changed; l10n() already gives the new texts.
  void l10nChanged();

 private:
  void resolve();

  SystemLocalesSource _systemLocales;
  std::optional<QString> _languageCode;
  AppL10n _l10n{L10nLanguage::en};
};
