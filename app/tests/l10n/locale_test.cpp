// Which language the app shows: lookup by locale name and the choice from the setting and
// the system's preferred locales.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <optional>

#include "l10n/locale_resolution.h"
#include "l10n/lookup_app_l10n.h"

namespace {

TEST(LookupAppL10n, IgnoresCountryScriptAndEncodingAndMapsRetiredCodes) {
  struct Case {
    const char* locale;
    const char* localeName;
  };
  const Case cases[] = {
      {"en", "en"},    {"es_MX", "es"}, {"hi-IN", "hi"}, {"in", "id"},          {"in_ID", "id"},
      {"id", "id"},    {"pt_BR", "pt"}, {"pt-PT", "pt"}, {"vi_VN.UTF-8", "vi"}, {"zh-Hant-TW", "zh"},
      {"zh_CN", "zh"}, {"ZH", "zh"},    {" es ", "es"},  {"en@euro", "en"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(isSupportedLocale(c.locale)) << c.locale;
    EXPECT_EQ(lookupAppL10n(c.locale).localeName(), c.localeName) << c.locale;
  }
  EXPECT_EQ(lookupAppL10n("in").pause(), lookupAppL10n("id").pause());
}

TEST(LookupAppL10n, RefusesOtherLanguages) {
  for (const char* locale : {"fr", "de_DE", "iw", "he", "", "C", "POSIX", "e", "eng", "esp"}) {
    EXPECT_FALSE(isSupportedLocale(locale)) << locale;
    EXPECT_THROW(lookupAppL10n(locale), UnsupportedLocaleError) << locale;
  }
  try {
    lookupAppL10n("fr_CA");
    FAIL();
  } catch (const UnsupportedLocaleError& e) {
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(
        "AppL10n.delegate failed to load unsupported locale \"fr_CA\""))
        << e.what();
  }
}

TEST(ResolveAppLanguage, SettingFirstThenSystemThenEnglish) {
  struct Case {
    std::optional<QString> setting;
    QStringList system;
    L10nLanguage expected;
  };
  const Case cases[] = {
      // No setting: the first preferred system locale the table has.
      {std::nullopt, {"fr-FR", "es-ES"}, L10nLanguage::es},
      {std::nullopt, {"fr"}, L10nLanguage::en},
      {std::nullopt, {}, L10nLanguage::en},
      {std::nullopt, {"C"}, L10nLanguage::en},
      {std::nullopt, {"de", "in-ID", "vi"}, L10nLanguage::id},
      {std::nullopt, {"zh-Hant-HK", "en"}, L10nLanguage::zh},
      // A blank setting follows the system like an absent one.
      {QString(""), {"vi_VN"}, L10nLanguage::vi},
      {QString("  "), {"hi"}, L10nLanguage::hi},
      // A setting wins over the system.
      {QString("pt"), {"pt-BR"}, L10nLanguage::pt},
      {QString("pt"), {"es"}, L10nLanguage::pt},
      {QString("zh"), {}, L10nLanguage::zh},
      {QString("in"), {"en"}, L10nLanguage::id},
      // A stored code outside the seven gives English, not the system language.
      {QString("fr"), {"es"}, L10nLanguage::en},
      {QString("xx-YY"), {"hi"}, L10nLanguage::en},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolveAppLanguage(c.setting, c.system), c.expected)
        << (c.setting ? c.setting->toStdString() : "(absent)") << " / " << c.system.join(',').toStdString();
  }
}

}  // namespace
