#include "l10n/plural_rules.h"

PluralCategory pluralCategory(L10nLanguage language, qint64 count) {
  // Integer operands only: i = n = |count|, no visible fraction digits. Spanish and
  // Portuguese "many" applies to compact decimal forms (1.0M), never to plain integers.
  const quint64 n = count < 0 ? 0 - static_cast<quint64>(count) : static_cast<quint64>(count);
  switch (language) {
    case L10nLanguage::en:
    case L10nLanguage::es:
      return n == 1 ? PluralCategory::one : PluralCategory::other;
    case L10nLanguage::hi:  // i = 0 or n = 1
    case L10nLanguage::pt:  // i = 0..1
      return n <= 1 ? PluralCategory::one : PluralCategory::other;
    case L10nLanguage::id:
    case L10nLanguage::vi:
    case L10nLanguage::zh:
      return PluralCategory::other;
  }
  return PluralCategory::other;
}

PluralForm choosePluralForm(L10nLanguage language, qint64 count, bool hasZero, bool hasOne) {
  if (count == 0 && hasZero) return PluralForm::zero;
  if (count == 1 && hasOne) return PluralForm::one;
  switch (pluralCategory(language, count)) {
    case PluralCategory::zero:
      return hasZero ? PluralForm::zero : PluralForm::other;
    case PluralCategory::one:
      return hasOne ? PluralForm::one : PluralForm::other;
    default:
      return PluralForm::other;
  }
}
