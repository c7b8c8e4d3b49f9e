// The compiled tables: every key in every language, placeholders intact, texts shared
// where they must be, arguments placed where each language puts them.
#include <gtest/gtest.h>

#include <QSet>
#include <QString>

#include "l10n/app_l10n.h"

namespace {

// A form that is absent is a null pointer and becomes an empty string, so callers can pass the
// zero and one forms without checking them first.
QString s(const char16_t* text) { return text ? QString::fromUtf16(text) : QString(); }

// Argument positions a compiled form inserts.
QSet<int> argsOf(const char16_t* text) {
  // A set, so an argument used twice counts once and its place in the text does not matter. That
  // lets languages reorder arguments and still compare equal.
  QSet<int> used;
  for (const QChar c : s(text)) {
    // Argument n is stored in the text as the character with code n + 1: U+0001 is argument 0 and
    // U+0008 is argument 7. Tab and newline have codes 9 and 10 and are not mistaken for
    // arguments.
    if (c.unicode() >= 1 && c.unicode() <= 8) used.insert(c.unicode() - 1);
  }
  return used;
}

// Builds the object for a language in place, so a member pointer can be called on it within one
// expression.
AppL10n in(L10nLanguage language) { return AppL10n(language); }

TEST(StringTable, EveryKeyHasTextsInEveryLanguageWithTheEnglishPlaceholders) {
  // Pins the size of the table, so adding or removing a key also means changing this number.
  ASSERT_EQ(kL10nKeyCount, 551);
  for (int k = 0; k < kL10nKeyCount; ++k) {
    const auto key = static_cast<L10nKey>(k);
    const L10nKeyInfo& info = l10nKeyInfo(key);
    const L10nEntry& en = l10nEntry(L10nLanguage::en, key);
    // The full set of positions the key declares: with an argCount of 3 it holds 0, 1 and 2.
    QSet<int> all;
    for (int a = 0; a < info.argCount; ++a) all.insert(a);
    // Only keys without plural forms must use every argument in English. For plural keys the
    // English forms are taken as they are and serve as the reference below.
    if (!info.plural) {
      EXPECT_EQ(argsOf(en.other), all) << info.name << " leaves out an argument in English";
    }
    for (L10nLanguage language : kL10nLanguages) {
      const L10nEntry& e = l10nEntry(language, key);
      const std::string where = std::string(info.name) + " (" + languageCodeOf(language).toStdString() + ")";
      // The other form is the one every language must have, since zero and one may be missing. The
      // ASSERT ends the whole test, so keys after the first gap are not checked until it is
      // filled.
      ASSERT_NE(e.other, nullptr) << where;
      EXPECT_FALSE(s(e.other).trimmed().isEmpty()) << where;
      // Compares which arguments appear, not their order: Hindi puts the total before the progress
      // in torrentProgressOf and still passes.
      EXPECT_EQ(argsOf(e.other), argsOf(en.other)) << where;
      // A key without a plural has one text, so a zero or one form on it would be a table entry
      // that does not match its declaration.
      if (!info.plural) {
        EXPECT_EQ(e.zero, nullptr) << where;
        EXPECT_EQ(e.one, nullptr) << where;
      }
      for (const char16_t* form : {e.zero, e.one}) {
        // An absent zero or one form is allowed, as a language with a single form for every count
        // has no need of it.
        if (!form) continue;
        EXPECT_FALSE(s(form).trimmed().isEmpty()) << where;
        // Each form is held against the same English form, or against the English other form where
        // English lacks it. This matters for a one form with a literal 1, such as "1 download na
        // fila": comparing it with the English other form would demand a count it rightly leaves
        // out.
        const char16_t* reference =
            form == e.zero ? (en.zero ? en.zero : en.other) : (en.one ? en.one : en.other);
        EXPECT_EQ(argsOf(form), argsOf(reference)) << where;
      }
    }
  }
}

TEST(StringTable, NoLanguageIsLeftInEnglish) {
  for (L10nLanguage language : kL10nLanguages) {
    if (language == L10nLanguage::en) continue;
    // Counts the keys whose text equals the English one. The limit below is an integer division,
    // 551 / 16 = 34, so a language passes with at most 33 such keys.
    int same = 0;
    for (int k = 0; k < kL10nKeyCount; ++k) {
      const auto key = static_cast<L10nKey>(k);
      // Only the other form is compared, since it is the one present for every key in every
      // language.
      if (s(l10nEntry(language, key).other) == s(l10nEntry(L10nLanguage::en, key).other)) ++same;
    }
    // Product names, protocol words and a few kept English terms stay; the rest is translated.
    EXPECT_LT(same, kL10nKeyCount / 16) << languageCodeOf(language).toStdString();
  }
}

// Chinese punctuation is full width, also next to arguments; ASCII marks stay only
// inside Latin runs such as "Authorization: Bearer abc" or an address.
TEST(StringTable, ChineseTextsUseFullWidthPunctuation) {
  // Covers the Han ideographs only. Full-width marks such as U+FF0C lie outside this range.
  const auto isHan = [](QChar c) { return c.unicode() >= 0x3400 && c.unicode() <= 0x9FFF; };
  // The same argument codes that argsOf reads. Without this test an ASCII parenthesis right beside
  // an inserted number would go unnoticed.
  const auto isArg = [](QChar c) { return c.unicode() >= 1 && c.unicode() <= 8; };
  for (int k = 0; k < kL10nKeyCount; ++k) {
    const L10nEntry& e = l10nEntry(L10nLanguage::zh, static_cast<L10nKey>(k));
    for (const char16_t* form : {e.zero, e.one, e.other}) {
      // An absent form gives an empty text, and the loop over it does nothing.
      const QString text = s(form);
      for (qsizetype i = 0; i < text.size(); ++i) {
        // The full stop is not in this list, so it is not checked here.
        if (!QStringLiteral(",;:!?()").contains(text[i])) continue;
        // At either end of the text the neighbour is a null character, which is neither Han nor an
        // argument; the tests on i below cover those two positions.
        const QChar before = i > 0 ? text[i - 1] : QChar();
        const QChar after = i + 1 < text.size() ? text[i + 1] : QChar();
        // An ASCII mark passes only with a neighbour on both sides, neither of them Han nor an
        // argument. The colon in "Authorization: Bearer abc" stands between a letter and a space
        // and passes; a "(" directly before an argument fails.
        EXPECT_FALSE(isHan(before) || isHan(after) || isArg(before) || isArg(after) || i == 0 ||
                     i + 1 == text.size())
            << l10nKeyInfo(static_cast<L10nKey>(k)).name << ": " << text.toStdString();
      }
    }
  }
}

TEST(StringTable, ProductNameIsTheSameEverywhere) {
  for (L10nLanguage language : kL10nLanguages) EXPECT_EQ(in(language).appName(), "Kestrin");
}

TEST(StringTable, LocaleNameIsTheBareLanguageCode) {
  // This also fixes the order of kL10nLanguages, on which the wording test further down relies
  // when it matches texts by index.
  const QStringList expected = {"en", "es", "hi", "id", "pt", "vi", "zh"};
  QStringList names;
  for (L10nLanguage language : kL10nLanguages) names << in(language).localeName();
  EXPECT_EQ(names, expected);
  // The types made for one language take no argument and must behave like AppL10n built with that
  // language.
  EXPECT_EQ(AppL10nPt().localeName(), "pt");
  EXPECT_EQ(AppL10nZh().pause(), AppL10n(L10nLanguage::zh).pause());
}

// Keys that show another key's texts outside English keep their own English text.
TEST(StringTable, SharedKeysShowTheTextsOfTheirPartnerOutsideEnglish) {
  struct Case {
    QString (AppL10n::*key)() const;
    QString (AppL10n::*partner)() const;
    const char* english;
  };
  // Pairs may form chains: torrentActionPause follows torrentPauseLabel, which follows pause, so
  // all three read "Pausar" in Spanish.
  const Case cases[] = {
      {&AppL10n::downloaded, &AppL10n::downloadedLabel, "Downloaded"},
      {&AppL10n::filterAll, &AppL10n::grabAllAll, "All"},
      {&AppL10n::openFolder, &AppL10n::torrentOpenFolder, "Open folder"},
      {&AppL10n::pauseAllLabel, &AppL10n::torrentPauseAll, "Pause all"},
      {&AppL10n::speed, &AppL10n::torrentColSpeed, "Speed"},
      {&AppL10n::categoryOther, &AppL10n::grabAllKindOther, "Other"},
      {&AppL10n::grabAllSelectAll, &AppL10n::selectAll, "Select all"},
      {&AppL10n::videoTab, &AppL10n::categoryVideo, "Video"},
      {&AppL10n::speedLimitSection, &AppL10n::speedLimitLabel, "Speed limit"},
      {&AppL10n::torrentCancel, &AppL10n::cancel, "Cancel"},
      {&AppL10n::torrentCatAll, &AppL10n::grabAllAll, "All"},
      {&AppL10n::torrentCatMusic, &AppL10n::categoryMusic, "Music"},
      {&AppL10n::torrentColPeers, &AppL10n::torrentChipPeers, "Peers"},
      {&AppL10n::torrentColStatus, &AppL10n::status, "Status"},
      {&AppL10n::torrentPauseLabel, &AppL10n::pause, "Pause"},
      {&AppL10n::torrentRatio, &AppL10n::torrentChipRatio, "Ratio"},
      {&AppL10n::torrentResumeLabel, &AppL10n::resume, "Resume"},
      {&AppL10n::torrentSelectAll, &AppL10n::selectAll, "Select all"},
      {&AppL10n::torrentSortSeeds, &AppL10n::torrentColSeeds, "Seeds"},
      {&AppL10n::torrentStateCompleted, &AppL10n::completedLabel, "Completed"},
      {&AppL10n::torrentStateDownloading, &AppL10n::statusDownloading, "Downloading"},
      {&AppL10n::torrentStatePaused, &AppL10n::debridPaused, "Paused"},
      // Other names of keys, in every language.
      {&AppL10n::torrentActionPause, &AppL10n::torrentPauseLabel, "Pause"},
      {&AppL10n::torrentActionResume, &AppL10n::torrentResumeLabel, "Resume"},
      {&AppL10n::torrentRatioLabel, &AppL10n::torrentRatio, "Ratio"},
  };
  for (const Case& c : cases) {
    // English is checked against the literal and not against the partner, because the two keys may
    // differ there.
    EXPECT_EQ((in(L10nLanguage::en).*c.key)(), c.english);
    for (L10nLanguage language : kL10nLanguages) {
      if (language == L10nLanguage::en) continue;
      EXPECT_EQ((in(language).*c.key)(), (in(language).*c.partner)())
          << c.english << " in " << languageCodeOf(language).toStdString();
    }
  }
}

// Texts the torrent screens rely on word for word, in en, es, hi, id, pt, vi, zh.
TEST(StringTable, TorrentScreenTextsMatchTheirAgreedWording) {
  // texts[i] belongs to kL10nLanguages[i]. A row with fewer than seven texts still compiles and
  // leaves null pointers at its end, so count the entries when adding one.
  struct Case {
    QString (AppL10n::*key)() const;
    std::array<const char*, 7> texts;
  };
  const Case cases[] = {
      {&AppL10n::torrentCatAll, {"All", "Todos", "सभी", "Semua", "Todos", "Tất cả", "全部"}},
      {&AppL10n::torrentCatMusic, {"Music", "Música", "संगीत", "Musik", "Música", "Nhạc", "音乐"}},
      {&AppL10n::torrentSortSeeds, {"Seeds", "Semillas", "सीड", "Seed", "Sementes", "Seeds", "做种"}},
      {&AppL10n::torrentColPeers, {"Peers", "Peers", "Peers", "Peers", "Peers", "Peers", "连接"}},
      {&AppL10n::torrentColStatus, {"Status", "Estado", "स्थिति", "Status", "Status", "Trạng thái", "状态"}},
      {&AppL10n::torrentActionPause, {"Pause", "Pausar", "रोकें", "Jeda", "Pausar", "Tạm dừng", "暂停"}},
      {&AppL10n::torrentActionResume,
       {"Resume", "Reanudar", "जारी रखें", "Lanjutkan", "Retomar", "Tiếp tục", "继续"}},
      {&AppL10n::torrentStateDownloading,
       {"Downloading", "Descargando", "डाउनलोड हो रहा है", "Mengunduh", "Baixando", "Đang tải", "下载中"}},
      {&AppL10n::torrentStatePaused,
       {"Paused", "En pausa", "रुका हुआ", "Dijeda", "Pausado", "Tạm dừng", "已暂停"}},
      {&AppL10n::torrentStateCompleted,
       {"Completed", "Completado", "पूर्ण", "Selesai", "Concluído", "Hoàn tất", "已完成"}},
      {&AppL10n::torrentSelectAll,
       {"Select all", "Seleccionar todo", "सभी चुनें", "Pilih semua", "Selecionar tudo", "Chọn tất cả", "全选"}},
      {&AppL10n::torrentRatioLabel, {"Ratio", "Ratio", "अनुपात", "Rasio", "Proporção", "Tỷ lệ", "比率"}},
      {&AppL10n::torrentFilterAll, {"All", "Todo", "सभी", "Semua", "Todos", "Tất cả", "全部"}},
  };
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < kL10nLanguages.size(); ++i) {
      EXPECT_EQ((in(kL10nLanguages[i]).*c.key)(), QString::fromUtf8(c.texts[i]))
          << c.texts[0] << " in " << languageCodeOf(kL10nLanguages[i]).toStdString();
    }
  }
}

TEST(StringTable, ArgumentsGoWhereEachLanguagePutsThem) {
  const AppL10n en(L10nLanguage::en), es(L10nLanguage::es), hi(L10nLanguage::hi), id(L10nLanguage::id),
      pt(L10nLanguage::pt), vi(L10nLanguage::vi), zh(L10nLanguage::zh);

  // Month and day are not padded; the time arrives formatted.
  EXPECT_EQ(en.scheduleSelectionLabel(3, 7, 2026, "09:05"), "3/7/2026 at 09:05");
  EXPECT_EQ(es.scheduleSelectionLabel(3, 7, 2026, "09:05"), "3/7/2026 a las 09:05");
  EXPECT_EQ(hi.scheduleSelectionLabel(3, 7, 2026, "09:05"), QString::fromUtf8("3/7/2026 को 09:05 बजे"));
  EXPECT_EQ(id.scheduleSelectionLabel(3, 7, 2026, "09:05"), "3/7/2026 pukul 09:05");
  // Portuguese and Vietnamese put the second argument first: the same call with 3 and 7 reads
  // 7/3/2026.
  EXPECT_EQ(pt.scheduleSelectionLabel(3, 7, 2026, "09:05"), QString::fromUtf8("7/3/2026 às 09:05"));
  EXPECT_EQ(vi.scheduleSelectionLabel(3, 7, 2026, "09:05"), QString::fromUtf8("7/3/2026 lúc 09:05"));
  EXPECT_EQ(zh.scheduleSelectionLabel(3, 7, 2026, "09:05"), "3/7/2026 09:05");

  EXPECT_EQ(en.afterDownloadsCountdownTitle(en.afterActionSleep(), 30), "Sleep computer in 30s");
  // A bare "X" shows where the action goes without depending on the wording of its label.
  EXPECT_EQ(es.afterDownloadsCountdownTitle("X", 30), "X en 30s");
  // Hindi and Chinese put the time first, so the second argument comes before the first in the
  // text.
  EXPECT_EQ(hi.afterDownloadsCountdownTitle(hi.afterActionSleep(), 30),
            QString::fromUtf8("30 सेकंड में ") + hi.afterActionSleep());
  // The unit is part of the translated text, here "d" where others have "s"; the caller passes
  // only the number.
  EXPECT_EQ(id.afterDownloadsCountdownTitle("X", 30), "X dalam 30d");
  EXPECT_EQ(pt.afterDownloadsCountdownTitle("X", 30), "X em 30s");
  EXPECT_EQ(vi.afterDownloadsCountdownTitle("X", 30), "X sau 30s");
  EXPECT_EQ(zh.afterDownloadsCountdownTitle(zh.afterActionSleep(), 30),
            QString::fromUtf8("30 秒后") + zh.afterActionSleep());

  EXPECT_EQ(en.torrentProgressOf("1 MB", "4 MB"), "1 MB of 4 MB");
  // The arguments are always given as done, then total; Hindi shows the total first.
  EXPECT_EQ(hi.torrentProgressOf("1 MB", "4 MB"), QString::fromUtf8("4 MB में से 1 MB"));
  EXPECT_EQ(id.torrentProgressOf("1 MB", "4 MB"), "1 MB dari 4 MB");
  EXPECT_EQ(es.torrentProgressOf("1 MB", "4 MB"), "1 MB de 4 MB");
  EXPECT_EQ(pt.torrentProgressOf("1 MB", "4 MB"), "1 MB de 4 MB");
  EXPECT_EQ(vi.torrentProgressOf("1 MB", "4 MB"), "1 MB / 4 MB");
  EXPECT_EQ(zh.torrentProgressOf("1 MB", "4 MB"), "1 MB / 4 MB");

  EXPECT_EQ(en.calendarMonthLabel(en.monthMarch(), 2026), "March 2026");
  // Vietnamese alone has a comma before the year; the loop below checks the plain space in the
  // others.
  EXPECT_EQ(vi.calendarMonthLabel(vi.monthMarch(), 2026), vi.monthMarch() + ", 2026");
  for (const AppL10n* l : {&es, &hi, &id, &pt, &zh}) {
    EXPECT_EQ(l->calendarMonthLabel(l->monthMarch(), 2026), l->monthMarch() + " 2026");
  }

  // No space is put around the argument in Chinese, so the label runs straight into the sentence.
  EXPECT_EQ(zh.emptyFilterTitle(QString::fromUtf8("已暂停")), QString::fromUtf8("无已暂停下载"));
  EXPECT_EQ(zh.cannotAddDownload("boom"), QString::fromUtf8("无法添加下载：boom"));
  EXPECT_EQ(zh.torrentSearchErrHttp(503), QString::fromUtf8("服务器错误（503）"));
  // The suffix starts with its own comma, so it can be appended directly to the base notice.
  EXPECT_EQ(zh.batchDownloadAddedSkipped(2), QString::fromUtf8("，跳过 2 个"));
  EXPECT_EQ(
      en.duplicateDownloadBody("a.zip"),
      "The link or file \"a.zip\" already exists. Do you want to download it again from the beginning or "
      "stop?");
}

TEST(StringTable, ArgumentTextFormsAreInsertedAsGiven) {
  // The message below holds three things that could pass for a placeholder: a name in braces, the
  // U+0001 that marks argument 0 in compiled texts, and Qt's %1. A second pass over the finished
  // text would replace one of them.
  const AppL10n en(L10nLanguage::en);
  // Text is inserted unchanged: no trimming, no second substitution of what it contains.
  EXPECT_EQ(en.cannotAddDownload(QString::fromUtf16(u"  {message} \u0001 %1 ")),
            QString::fromUtf16(u"Cannot add download:   {message} \u0001 %1 "));
  // A null string inserts nothing, and the space before it stays.
  EXPECT_EQ(en.cannotAddDownload(QString()), "Cannot add download: ");
  // Integers in plain digits: no grouping, a minus sign when negative.
  EXPECT_EQ(en.linksCopied(1234567), "1234567 links copied");
  EXPECT_EQ(en.linksCopied(-3), "-3 links copied");
  // Hindi also gets the digits 0 to 9 without grouping, so number formatting by locale must not be
  // applied here.
  EXPECT_EQ(AppL10n(L10nLanguage::hi).threadNumber(12345), QString::fromUtf8("थ्रेड 12345"));
  // Any value: its text form, a number or a text alike.
  EXPECT_EQ(en.torrentSearchErrHttp(503), "server error (503)");
  // The same key takes a number or a text, so a whole status line can stand where 503 did.
  EXPECT_EQ(en.torrentSearchErrHttp(QStringLiteral("503 Service Unavailable")),
            "server error (503 Service Unavailable)");
  // The percent sign comes from the translated text; the argument is only the number.
  EXPECT_EQ(en.torrentDebridPreparing(QStringLiteral("TorBox"), "42"),
            QString::fromUtf8("Preparing on TorBox · 42%"));
}

}  // namespace
