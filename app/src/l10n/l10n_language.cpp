/*
 * Converts between the table's languages and their codes, and reduces free-form locale names to a
 * code that can be looked up. supportedLanguageOf() normalises the name first and then compares it
 * with each known code.
 */
#include "l10n/l10n_language.h"

#include <QRegularExpression>

#include <utility>

namespace {

// Retired language subtags that still turn up in system locales, with their current forms.
constexpr std::pair<const char*, const char*> kRetiredLanguageCodes[] = {
    {"in", "id"}, {"iw", "he"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"},
};

}  // namespace

QString languageCodeOf(L10nLanguage language) {
  switch (language) {
    case L10nLanguage::en:
      return QStringLiteral("en");
    case L10nLanguage::es:
      return QStringLiteral("es");
    case L10nLanguage::hi:
      return QStringLiteral("hi");
    case L10nLanguage::id:
      return QStringLiteral("id");
    case L10nLanguage::pt:
      return QStringLiteral("pt");
    case L10nLanguage::vi:
      return QStringLiteral("vi");
    case L10nLanguage::zh:
      return QStringLiteral("zh");
  }
  // Reached only by a value cast from outside the enumeration.
  return QStringLiteral("en");
}

QStringList supportedLanguageCodes() {
  QStringList codes;
  for (L10nLanguage language : kL10nLanguages) codes << languageCodeOf(language);
  return codes;
}

QString normalizedLanguageCode(const QString& localeName) {
  QString code = localeName.trimmed();
  const qsizetype end = code.indexOf(QRegularExpression(QStringLiteral("[-_.@]")));
  if (end >= 0) code.truncate(end);
  // Must come before the lookup, because the retired codes are stored in lower case: "IN_ID" is
  // cut to "IN", lowered to "in" and replaced by "id".
  code = code.toLower();
  for (const auto& [retired, current] : kRetiredLanguageCodes) {
    if (code == QLatin1String(retired)) return QString::fromLatin1(current);
  }
  return code;
}

std::optional<L10nLanguage> supportedLanguageOf(const QString& localeName) {
  const QString code = normalizedLanguageCode(localeName);
  // The match is exact, so a blank name or one such as "C" ends in nullopt.
  for (L10nLanguage language : kL10nLanguages) {
    if (languageCodeOf(language) == code) return language;
  }
  return std::nullopt;
}
