/*
 * Turns entries of the string table into finished text for the current language. text() returns an
 * entry as stored, while format() and plural() send the chosen form through render() to fill in
 * arguments.
 */
#include "l10n/app_l10n.h"

#include "l10n/plural_rules.h"

namespace {

constexpr char16_t kFirstArgChar = 1;
constexpr char16_t kLastArgChar = 8;

// Joins the constant pieces of a compiled text with its arguments, in the order the
// language's text places them.
QString render(const char16_t* form, std::initializer_list<QString> args) {
  const QStringView source(form);
  QString out;
  out.reserve(source.size() + 16);
  for (const QChar c : source) {
    const char16_t u = c.unicode();
    // Code units 1 to 8 stand for arguments 0 to 7, so a 2 inserts the second argument. One
    // without a matching argument adds nothing.
    if (u >= kFirstArgChar && u <= kLastArgChar) {
      const auto index = static_cast<std::size_t>(u - kFirstArgChar);
      if (index < args.size()) out += *(args.begin() + index);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

QString AppL10n::text(L10nKey key) const { return QString::fromUtf16(l10nEntry(_language, key).other); }

QString AppL10n::format(L10nKey key, std::initializer_list<QString> args) const {
  return render(l10nEntry(_language, key).other, args);
}

QString AppL10n::plural(L10nKey key, qint64 count, std::initializer_list<QString> args) const {
  const L10nEntry& entry = l10nEntry(_language, key);
  // Passing which forms exist keeps a null form from being chosen. The count only selects the
  // form; a number to be shown must be in args.
  switch (choosePluralForm(_language, count, entry.zero != nullptr, entry.one != nullptr)) {
    case PluralForm::zero:
      return render(entry.zero, args);
    case PluralForm::one:
      return render(entry.one, args);
    case PluralForm::other:
      break;
  }
  return render(entry.other, args);
}
