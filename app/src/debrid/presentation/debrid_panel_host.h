#pragma once

#include "debrid/domain/debrid_account.h"
#include "l10n/app_l10n.h"
#include "settings/presentation/debrid_panel.h"

#include <QPointer>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;

namespace kestrin {

class DebridController;
class ExternalUrlOpener;
class SettingsController;
class SettingsToggle;

// What one service row shows under its name.
struct DebridRowStatus {
  enum class Tone { muted, green, amber, red };
  Tone dot = Tone::muted;
  Tone ink = Tone::muted;
  QString text;
  bool connected = false;
  bool dimmed = false;  // connected but paused
  friend bool operator==(const DebridRowStatus&, const DebridRowStatus&) = default;
};

// account: absent when the service has no entry. The expiry date is written in zone.
DebridRowStatus debridRowStatus(const DebridAccount* account, bool active, const AppL10n& l10n,
                                const QTimeZone& zone = QTimeZone::systemTimeZone());

// The sign-up page of a service.
QString debridSignUpAddress(DebridProviderId id);

// The settings screen's debrid tab: the two switches and one row per service, where accounts are
// connected with a token, refreshed, disconnected or paused. Holds no state of its own: it draws
// the settings and the accounts as they are.
class DebridPanelHost final : public DebridPanel {
 public:
  struct Deps {
    SettingsController& settings;
    DebridController& accounts;
    std::shared_ptr<ExternalUrlOpener> urlOpener;
    AppL10n l10n;
    // Where the connect dialog opens; absent: this panel's window.
    std::function<QWidget*()> dialogHost;
  };
  explicit DebridPanelHost(Deps deps, QWidget* parent = nullptr);
  ~DebridPanelHost() override;
  void retranslate(const AppL10n& l10n) override;

  // Opens the token dialog of a service; a non-blank answer is handed to connect.
  void showConnectDialog(DebridProviderId id);

 private:
  struct Row;
  enum class Operation { connect, refresh, disconnect };
  void sync();
  // Runs one account operation and tells the user when it failed.
  void report(Operation operation, DebridProviderId id, const QString& token = {});

  Deps _d;
  class SettingsSwitchRow* _master;
  class SettingsSwitchRow* _viaDebrid;
  QWidget* _services;
  std::vector<std::unique_ptr<Row>> _rows;
};

}  // namespace kestrin
