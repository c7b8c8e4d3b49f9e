// Plural categories and the form each count takes, for the seven languages.
#include <gtest/gtest.h>

#include <QString>

#include "l10n/app_l10n.h"
#include "l10n/plural_rules.h"

namespace {

using C = PluralCategory;

TEST(PluralRules, CategoriesOfIntegerCounts) {
  struct Case {
    L10nLanguage language;
    qint64 count;
    PluralCategory expected;
  };
  // The rows sit where the rules could go wrong. 21 ends in 1 but is not "one", so the whole
  // number counts and not its last digit. -1 is "one", so the sign is ignored. A million in
  // Spanish and Portuguese stays in "other", with no category of its own. The smallest qint64 has
  // no positive counterpart, so a rule that simply negated it would overflow.
  const Case cases[] = {
      {L10nLanguage::en, 0, C::other},
      {L10nLanguage::en, 1, C::one},
      {L10nLanguage::en, 2, C::other},
      {L10nLanguage::en, 21, C::other},
      {L10nLanguage::en, -1, C::one},
      {L10nLanguage::es, 0, C::other},
      {L10nLanguage::es, 1, C::one},
      {L10nLanguage::es, 1000000, C::other},
      {L10nLanguage::pt, 0, C::one},
      {L10nLanguage::pt, 1, C::one},
      {L10nLanguage::pt, 2, C::other},
      {L10nLanguage::pt, 1000000, C::other},
      {L10nLanguage::hi, 0, C::one},
      {L10nLanguage::hi, 1, C::one},
      {L10nLanguage::hi, 2, C::other},
      {L10nLanguage::hi, 21, C::other},
      {L10nLanguage::id, 1, C::other},
      {L10nLanguage::vi, 1, C::other},
      {L10nLanguage::zh, 1, C::other},
      {L10nLanguage::zh, 0, C::other},
      {L10nLanguage::en, std::numeric_limits<qint64>::min(), C::other},
  };
  // The language and count are printed because a failure inside the loop would otherwise not tell
  // which row it came from.
  for (const Case& c : cases) {
    EXPECT_EQ(pluralCategory(c.language, c.count), c.expected)
        << languageCodeOf(c.language).toStdString() << " " << c.count;
  }
}

// The texts one language shows for a plural key. texts[i] belongs to kCounts[i], so the two arrays
// have to change together.
struct Expected {
  L10nLanguage language;
  std::array<const char*, 5> texts;  // for the counts 0, 1, 2, 5, 21
};
// 0 and 1 reach the zero and one forms, 2 and 5 are ordinary plurals, and 21 catches a rule that
// looks only at the last digit.
constexpr std::array<qint64, 5> kCounts = {0, 1, 2, 5, 21};

// Takes the key as a member pointer, so one loop serves every text method whose only argument is a
// count. The temporary AppL10n lives until the end of the full expression, long enough for the
// call made on it.
void expectForms(QString (AppL10n::*key)(qint64) const, const Expected& e) {
  for (std::size_t i = 0; i < kCounts.size(); ++i) {
    EXPECT_EQ((AppL10n(e.language).*key)(kCounts[i]), QString::fromUtf8(e.texts[i]))
        << languageCodeOf(e.language).toStdString() << " count " << kCounts[i];
  }
}

// One and other forms: English and Spanish put 0 in other, Portuguese and Hindi in one;
// Indonesian, Vietnamese and Chinese have one form for every count.
TEST(PluralRules, BatchAddedNoticeTakesTheFormOfEachCount) {
  // In Portuguese and Hindi the one form is also used for 0, and here it inserts the count:
  // "Adicionado 0 link", not "Adicionado 1 link". The verb changes along with the noun in Spanish
  // and Portuguese, so the whole sentence needs its own form.
  const Expected cases[] = {
      {L10nLanguage::en,
       {"Added 0 links to the queue", "Added 1 link to the queue", "Added 2 links to the queue",
        "Added 5 links to the queue", "Added 21 links to the queue"}},
      {L10nLanguage::es,
       {"Se agregaron 0 enlaces a la cola", "Se agregó 1 enlace a la cola",
        "Se agregaron 2 enlaces a la cola", "Se agregaron 5 enlaces a la cola",
        "Se agregaron 21 enlaces a la cola"}},
      {L10nLanguage::hi,
       {"queue में 0 लिंक जोड़ा", "queue में 1 लिंक जोड़ा", "queue में 2 लिंक जोड़े", "queue में 5 लिंक जोड़े",
        "queue में 21 लिंक जोड़े"}},
      {L10nLanguage::id,
       {"Menambahkan 0 tautan ke antrean", "Menambahkan 1 tautan ke antrean",
        "Menambahkan 2 tautan ke antrean", "Menambahkan 5 tautan ke antrean",
        "Menambahkan 21 tautan ke antrean"}},
      {L10nLanguage::pt,
       {"Adicionado 0 link à fila", "Adicionado 1 link à fila", "Adicionados 2 links à fila",
        "Adicionados 5 links à fila", "Adicionados 21 links à fila"}},
      {L10nLanguage::vi,
       {"Đã thêm 0 link vào hàng đợi", "Đã thêm 1 link vào hàng đợi", "Đã thêm 2 link vào hàng đợi",
        "Đã thêm 5 link vào hàng đợi", "Đã thêm 21 link vào hàng đợi"}},
      {L10nLanguage::zh,
       {"已将 0 个链接添加到队列", "已将 1 个链接添加到队列", "已将 2 个链接添加到队列",
        "已将 5 个链接添加到队列", "已将 21 个链接添加到队列"}},
  };
  // This key is only the first part of the notice; the skipped count is a separate text.
  for (const Expected& e : cases) expectForms(&AppL10n::batchDownloadAddedBase, e);
}

// Zero, one and other forms: 0 always takes the zero form; the one form has its digit.
TEST(PluralRules, GrabAllButtonTakesTheZeroOneAndOtherForms) {
  // The zero form has to be tried before the category. 0 falls into "one" in Portuguese, so going
  // by category first would give "Baixar 0" instead of "Baixar". Vietnamese shows that the zero
  // form is a text of its own: "Tải xuống", not "Tải" with the number removed.
  const Expected cases[] = {
      {L10nLanguage::en, {"Download", "Download 1", "Download 2", "Download 5", "Download 21"}},
      {L10nLanguage::es, {"Descargar", "Descargar 1", "Descargar 2", "Descargar 5", "Descargar 21"}},
      {L10nLanguage::hi, {"डाउनलोड", "1 डाउनलोड करें", "2 डाउनलोड करें", "5 डाउनलोड करें", "21 डाउनलोड करें"}},
      {L10nLanguage::id, {"Unduh", "Unduh 1", "Unduh 2", "Unduh 5", "Unduh 21"}},
      {L10nLanguage::pt, {"Baixar", "Baixar 1", "Baixar 2", "Baixar 5", "Baixar 21"}},
      {L10nLanguage::vi, {"Tải xuống", "Tải 1", "Tải 2", "Tải 5", "Tải 21"}},
      {L10nLanguage::zh, {"下载", "下载 1 个", "下载 2 个", "下载 5 个", "下载 21 个"}},
  };
  for (const Expected& e : cases) expectForms(&AppL10n::grabAllDownloadSelected, e);
}

// A one form without the count: 0 goes to the one form in Portuguese and Hindi and still
// reads "1", which is why the one form is only taken for 0 where the category says so.
TEST(PluralRules, QueuedNoticeWithALiteralOneForm) {
  // Portuguese and Hindi are not in this table because their text for 0 shows a 1; they are
  // checked one by one after the loop.
  const Expected cases[] = {
      {L10nLanguage::en,
       {"0 downloads queued", "1 download queued", "2 downloads queued", "5 downloads queued",
        "21 downloads queued"}},
      {L10nLanguage::es,
       {"0 descargas en cola", "1 descarga en cola", "2 descargas en cola", "5 descargas en cola",
        "21 descargas en cola"}},
      {L10nLanguage::id,
       {"0 unduhan dalam antrean", "1 unduhan dalam antrean", "2 unduhan dalam antrean",
        "5 unduhan dalam antrean", "21 unduhan dalam antrean"}},
      {L10nLanguage::vi,
       {"Đã thêm 0 lượt tải", "Đã thêm 1 lượt tải", "Đã thêm 2 lượt tải", "Đã thêm 5 lượt tải",
        "Đã thêm 21 lượt tải"}},
      {L10nLanguage::zh,
       {"已加入 0 个下载", "已加入 1 个下载", "已加入 2 个下载", "已加入 5 个下载", "已加入 21 个下载"}},
  };
  for (const Expected& e : cases) expectForms(&AppL10n::grabAllQueued, e);
  // The common data puts 0 in the one category here; the one form shows its literal 1.
  EXPECT_EQ(AppL10n(L10nLanguage::pt).grabAllQueued(0), "1 download na fila");
  EXPECT_EQ(AppL10n(L10nLanguage::hi).grabAllQueued(0), QString::fromUtf8("1 डाउनलोड कतार में"));
  // 5 leaves the one form, so the real count is shown again.
  EXPECT_EQ(AppL10n(L10nLanguage::pt).grabAllQueued(5), "5 downloads na fila");
}

TEST(PluralRules, OtherPluralKeysFollowTheSameChoice) {
  EXPECT_EQ(AppL10n(L10nLanguage::en).connectionCount(1), "1 thread");
  // English has no special zero text for this key, so 0 takes the other form and its plural noun.
  EXPECT_EQ(AppL10n(L10nLanguage::en).connectionCount(0), "0 threads");
  EXPECT_EQ(AppL10n(L10nLanguage::es).maxConnections(1), "Hasta 1 hilo");
  EXPECT_EQ(AppL10n(L10nLanguage::es).maxConnections(32), "Hasta 32 hilos");
  // 0 takes the one form as in grabAllQueued, but this form inserts its argument and so still
  // shows 0.
  EXPECT_EQ(AppL10n(L10nLanguage::pt).closeAppActiveCount(0), "0 download ativo");
  EXPECT_EQ(AppL10n(L10nLanguage::pt).closeAppActiveCount(3), "3 downloads ativos");
  // Vietnamese has a single form, so 1 reads like any other count.
  EXPECT_EQ(AppL10n(L10nLanguage::vi).closeAppActiveCount(1), QString::fromUtf8("1 file đang tải"));
  EXPECT_EQ(AppL10n(L10nLanguage::zh).maxConnections(1), QString::fromUtf8("最多 1 个线程"));
  EXPECT_EQ(AppL10n(L10nLanguage::id).connectionCount(1), "1 utas");
}

}  // namespace
