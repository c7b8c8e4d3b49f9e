#pragma once

#include "core/state_notifier.h"
#include "kit/notice_center.h"
#include "l10n/locale_controller.h"
#include "settings/app_settings.h"

#include <QPointer>
#include <QWidget>

namespace kestrin {

class AppServices;
class NoticeOverlay;

// The root view: fills the main window with the app shell and keeps the whole app in the theme
// and the language that the settings ask for. A change of either re-themes and re-localizes
// every open view in place; the shell and its state are built once and kept.
class KestrinApp : public QWidget {
  Q_OBJECT

 public:
  // The window's title is "Kestrin".
  KestrinApp(AppServices& services, QWidget* window);
  ~KestrinApp() override;

  LocaleController& locale() { return _locale; }
  // The one page: the app shell.
  QWidget* page() const { return _page; }
  // The window's notices, shown at its bottom edge.
  NoticeCenter& notices() { return _notices; }

 private:
  void apply(bool darkMode, const std::optional<QString>& languageCode);

  AppServices& _services;
  LocaleController _locale;
  NoticeCenter _notices;
  QWidget* _page = nullptr;
  QPointer<NoticeOverlay> _noticeOverlay;
  Subscription _settings;
  Subscription _historyNotice;
};

}  // namespace kestrin
