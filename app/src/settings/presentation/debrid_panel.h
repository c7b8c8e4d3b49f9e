#pragma once

#include "l10n/app_l10n.h"

#include <QWidget>

#include <functional>

namespace kestrin {

class SettingsController;
class SettingsSwitchRow;

// The content of the settings screen's debrid tab.
class DebridPanel : public QWidget {
 public:
  using QWidget::QWidget;
  virtual void retranslate(const AppL10n& l10n) = 0;
};

using DebridPanelFactory = std::function<DebridPanel*()>;

// Until accounts can be connected, the panel holds the two debrid switches of the settings and
// lists the four services, each not connected.
class DebridPanelStandIn final : public DebridPanel {
 public:
  DebridPanelStandIn(SettingsController& settings, const AppL10n& l10n, QWidget* parent = nullptr);
  void retranslate(const AppL10n& l10n) override;

 private:
  void sync();

  SettingsController& _settings;
  SettingsSwitchRow* _master;
  SettingsSwitchRow* _viaDebrid;
  QWidget* _services;
  std::vector<QWidget*> _statusLabels;
};

}  // namespace kestrin
