#pragma once

#include <QtGlobal>

#include "l10n/l10n_language.h"

// The cardinal plural categories of the common locale data.
enum class PluralCategory { zero, one, two, few, many, other };

// The cardinal category of an integer count in the language.
PluralCategory pluralCategory(L10nLanguage language, qint64 count);

// Which of a key's forms a count takes: exactly 0 takes the zero form and exactly 1 the
// one form where the key has them; otherwise the count's category picks, and a category
// the key has no form for takes the other form.
enum class PluralForm { zero, one, other };
PluralForm choosePluralForm(L10nLanguage language, qint64 count, bool hasZero, bool hasOne);
