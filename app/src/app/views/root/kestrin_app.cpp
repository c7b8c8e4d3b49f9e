#include "app/views/root/kestrin_app.h"

#include "app/app_services.h"
#include "app/startup/stored_appearance.h"
#include "app/views/root/incoming_link_listener_view.h"
#include "app/views/shell/app_shell_view.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/notice_overlay.h"
#include "shell_api/app_quit.h"

#include <QApplication>
#include <QLocale>
#include <QVBoxLayout>

namespace kestrin {

namespace {

constexpr const char* kWindowTitle = "Kestrin";

}  // namespace

KestrinApp::KestrinApp(AppServices& services, QWidget* window)
    : QWidget(window), _services(services), _notices(services.clock()) {
  setObjectName(QStringLiteral("kestrin-app"));
  window->setWindowTitle(QString::fromLatin1(kWindowTitle));
  const StoredAppearance stored = readStoredAppearance(services.preferences());
  apply(stored.darkMode, stored.languageCode);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The incoming-link listener is the home; the shell is its only child.
  auto* home = new IncomingLinkListenerView(services, _locale, this);
  AppShellView* shell = home->shell();
  // Closing the window asks whether to hide to the tray or quit.
  shell->setCloseFlow(shell->desktopCloseFlow());
  _page = shell;
  layout->addWidget(home);

  if (window->layout() == nullptr) {
    auto* windowLayout = new QVBoxLayout(window);
    windowLayout->setContentsMargins(0, 0, 0, 0);
    windowLayout->setSpacing(0);
  }
  window->layout()->addWidget(this);
  // A direct child of the window, above everything else in it, where showKestrinNotice finds it.
  _noticeOverlay = new NoticeOverlay(window, _notices);
  _noticeOverlay->raise();

  _settings = services.settings().listen(
      [this](const AppSettings& settings) { apply(settings.darkMode(), settings.languageCode()); });
  _historyNotice = services.shell().historyLoadNotice().listen(
      [this](const std::optional<HistoryLoadNotice>& notice) {
        if (!notice) return;
        _services.shell().historyLoadNotice().take();
        const AppL10n l10n = _locale.l10n();
        if (notice->setAsidePath) {
          _notices.show(l10n.historySetAside(*notice->setAsidePath), KestrinNoticeType::warning);
        } else {
          _notices.show(l10n.historyUnreadable(), KestrinNoticeType::error);
        }
      },
      true);
}

KestrinApp::~KestrinApp() { delete _noticeOverlay.data(); }

void KestrinApp::apply(bool darkMode, const std::optional<QString>& languageCode) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) applyTheme(*app, darkMode);
  _locale.setLanguageCode(languageCode);
  // The toolkit's own controls (dialog buttons, number fields) follow the shown language.
  QLocale::setDefault(_locale.locale());
}

}  // namespace kestrin
