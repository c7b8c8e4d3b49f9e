// The shown language follows the setting and the system at run time.
#include <QSignalSpy>
#include <QTest>

#include "l10n/locale_controller.h"

class LocaleControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void followsTheSystemWithoutASetting() {
    // The controller's callable captures this list by reference, so assigning to it later changes
    // what the next read returns. It is declared first so that it outlives the controller. French
    // has no table, so the second entry, Spanish, is chosen.
    QStringList system = {"fr_FR", "es_ES"};
    LocaleController controller(std::nullopt, [&] { return system; });
    QCOMPARE(controller.language(), L10nLanguage::es);
    QCOMPARE(controller.l10n().pause(), QStringLiteral("Pausar"));

    QSignalSpy changed(&controller, &LocaleController::l10nChanged);
    system = {"vi"};
    // Assigning to a plain variable notifies nobody; this call makes the controller look at the
    // system list again.
    controller.refreshSystemLocales();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(controller.l10n().localeName(), QStringLiteral("vi"));
  }

  void aSettingChangeReachesListenersWithoutARestart() {
    LocaleController controller(std::nullopt, [] { return QStringList{"en_US"}; });
    QSignalSpy changed(&controller, &LocaleController::l10nChanged);
    QStringList seen;
    // The text is read inside the handler, which proves that the controller already serves the new
    // language while the signal is being emitted.
    connect(&controller, &LocaleController::l10nChanged, this, [&] { seen << controller.l10n().settings(); });

    controller.setLanguageCode(QStringLiteral("pt"));
    controller.setLanguageCode(QStringLiteral("zh"));
    QCOMPARE(seen, (QStringList{AppL10n(L10nLanguage::pt).settings(), AppL10n(L10nLanguage::zh).settings()}));
    QCOMPARE(controller.locale().language(), QLocale::Chinese);

    // Back to the system's language.
    controller.setLanguageCode(std::nullopt);
    // One signal each for Portuguese, Chinese and the return to English.
    QCOMPARE(changed.count(), 3);
    QCOMPARE(controller.language(), L10nLanguage::en);
  }

  void noSignalWhenTheShownLanguageStaysTheSame() {
    // The setting, the system and the later "hi-IN" all resolve to Hindi. The signal follows the
    // resolved language, not the stored code.
    LocaleController controller(QStringLiteral("hi"), [] { return QStringList{"hi_IN"}; });
    QSignalSpy changed(&controller, &LocaleController::l10nChanged);
    controller.setLanguageCode(std::nullopt);  // the system says Hindi too
    controller.setLanguageCode(QStringLiteral("hi-IN"));
    controller.refreshSystemLocales();
    QCOMPARE(changed.count(), 0);
    QCOMPARE(controller.language(), L10nLanguage::hi);
  }

  void anUnknownSettingShowsEnglish() {
    LocaleController controller(QStringLiteral("fr"), [] { return QStringList{"es"}; });
    QCOMPARE(controller.language(), L10nLanguage::en);
    // The unknown code is kept as stored even though English is shown.
    QCOMPARE(controller.languageCode(), std::optional<QString>(QStringLiteral("fr")));
  }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(LocaleControllerTest)
#include "locale_controller_test.moc"
