#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// The languages of the string table, in the order every list of them uses.
enum class L10nLanguage : int { en, es, hi, id, pt, vi, zh };

inline constexpr std::array<L10nLanguage, 7> kL10nLanguages = {
    L10nLanguage::en, L10nLanguage::es, L10nLanguage::hi, L10nLanguage::id,
    L10nLanguage::pt, L10nLanguage::vi, L10nLanguage::zh};

// "en", "es", "hi", "id", "pt", "vi" or "zh".
QString languageCodeOf(L10nLanguage language);

// The seven codes in list order.
QStringList supportedLanguageCodes();

// The language subtag of a locale name such as "pt_BR", "zh-Hant-TW" or "en_US.UTF-8",
// lower-cased, with a retired ISO 639 code replaced by its current one ("in" becomes "id").
QString normalizedLanguageCode(const QString& localeName);

// The table language of a locale name; country, script and encoding play no part.
std::optional<L10nLanguage> supportedLanguageOf(const QString& localeName);
