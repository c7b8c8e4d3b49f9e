/*
 * Wires the browser page to the app's services and returns it as a plain widget. Settings and
 * texts are passed as functions, so the page reads them at the moment of use, while the browser
 * settings are read once here. Both services and locale are captured by reference and must outlive
 * the page.
 */
#include "browser/presentation/browser_screen_factory.h"

#include "browser/browser_history_controller.h"
#include "browser/browser_page_services.h"
#include "browser/presentation/browser_screen.h"
#include "core/app_folders.h"
#include "l10n/locale_controller.h"
#include "settings/settings_controller.h"

#include <QDir>

namespace kestrin {

QWidget* createBrowserScreen(BrowserPageServices& services, LocaleController& locale, QWidget* parent) {
  // The page is built once and kept, so the history it owns lives as long as the shell.
  auto* history = new BrowserHistoryController(services.preferences(), services.clock());
  auto* screen = new BrowserScreen(
      {
          .downloads = services.downloads(),
          .settings = [&services] { return services.settings().state(); },
          .diagnosticLog = services.diagnosticLog(),
          .history = *history,
          .l10n = [&locale] { return locale.l10n(); },
          .profileStoragePath =
              QDir(services.folders().applicationSupport).filePath(QStringLiteral("browser")),
          .browser = BrowserSettings::from(services.preferences()),
          .shell = &services.shell(),
      },
      parent);
  // destroyed is emitted from the QObject destructor, after BrowserScreen's own destructor has
  // run, so the screen can still use its history reference while it shuts down.
  QObject::connect(screen, &QObject::destroyed, [history] { delete history; });
  QObject::connect(&locale, &LocaleController::l10nChanged, screen, &BrowserScreen::retranslate);
  return screen;
}

}  // namespace kestrin
