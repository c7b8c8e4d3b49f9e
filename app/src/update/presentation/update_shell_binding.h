#pragma once

#include "l10n/app_l10n.h"
#include "update/app_update_controller.h"
#include "update/presentation/forced_update_gate.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace kestrin {

class Clock;
class SidebarUpdateCard;

// Opens the prompt for an optional release whose archive is on disk. onInstall runs after the
// prompt has closed by its install button; onClosed runs once it has closed in any way.
void openDownloadedUpdatePrompt(QWidget* host, const AppL10n& l10n, const QString& version,
                                std::function<void()> onInstall, std::function<void()> onClosed);

// The sidebar's card for the controller: shown while an optional release is on offer.
SidebarUpdateCard* makeSidebarUpdateCard(AppUpdateController& updates, bool compact,
                                         std::function<AppL10n()> l10n, Clock* clock = nullptr);

// The update's presence in the main window: failures as error notices, the prompt once an
// optional release has been downloaded, and the gate over the whole window while a mandatory
// release is pending.
class UpdateShellBinding : public QObject {
 public:
  struct Deps {
    AppUpdateController& updates;
    QWidget* window;
    std::function<AppL10n()> l10n;
    // The gate's quit action; default: the app's normal quit path.
    std::function<void()> quit;
    Clock* clock = nullptr;
  };
  explicit UpdateShellBinding(Deps deps);

  bool downloadedPromptOpen() const { return _downloadedPromptOpen; }
  ForcedUpdateGate* gate() const { return _gate; }
  // Texts follow a change of language.
  void retranslate();

 private:
  void onState(const AppUpdateState& state);
  void syncGate(const AppUpdateState& state);

  Deps _d;
  AppUpdateStatus _previous = AppUpdateStatus::idle;
  bool _downloadedPromptOpen = false;
  QPointer<ForcedUpdateGate> _gate;
};

}  // namespace kestrin
