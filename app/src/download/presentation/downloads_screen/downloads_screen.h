#pragma once

#include "core/state_notifier.h"
#include "l10n/app_l10n.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QMenu;
class QVariantAnimation;

namespace kestrin::channels {
class Endpoint;
}

namespace kestrin {

class Clock;
class DebridAccounts;
class DebridResolver;
class DownloadController;
class DownloadListModel;
class DownloadListView;
class DownloadsScreenActions;
class DownloadsScreenDesktop;
class DownloadsScreenDialogs;
class DownloadsScreenState;
class SettingsController;
class ShellState;
class SpeedHistoryNotifier;

// The first destination of the shell: every download, in the dashboard or the workbench
// layout. It shows DownloadsScreenState and forwards what the user does to it and to
// DownloadsScreenActions; it derives nothing of its own.
class DownloadsScreen : public QWidget {
  Q_OBJECT

 public:
  struct Deps {
    DownloadController& downloads;
    SettingsController& settings;
    Clock& clock;
    std::function<AppL10n()> l10n;
    SpeedHistoryNotifier* speedHistory = nullptr;
    // Absent: no menu-bar requests or dropped links reach the screen.
    ShellState* shell = nullptr;
    std::function<void()> onOpenSettings;
    // Absent: the clipboard, the default application and the file manager of this desktop.
    DownloadsScreenDesktop* desktop = nullptr;
    // Absent: the overlay dialogs of this window.
    DownloadsScreenDialogs* dialogs = nullptr;
    // Reroutes added hoster links through the user's debrid accounts; absent: none is rerouted.
    std::shared_ptr<DebridResolver> debrid;
    // The user's debrid accounts: the empty view invites a first one while none is connected.
    // Absent: the invitation always shows.
    StateNotifier<DebridAccounts>* debridAccounts = nullptr;
    // The app's end of the host channels; absent: the add-download dialog offers no folder
    // chooser.
    channels::Endpoint* host = nullptr;
  };

  explicit DownloadsScreen(Deps deps, QWidget* parent = nullptr);
  ~DownloadsScreen() override;

  DownloadsScreenState& state();
  DownloadsScreenActions& actions();
  DownloadListModel* listModel() const;
  DownloadListView* listView() const;
  QLineEdit* searchField() const;
  // The row menu last opened, while it is open.
  QMenu* openRowMenu() const;
  // The running scroll back to the top, if any.
  QVariantAnimation* scrollToTopAnimation() const;
  // The shell's current page is this one.
  bool isActive() const;
  // Reads the texts of the current language again.
  void retranslate();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> _d;
};

}  // namespace kestrin
