#pragma once

#include "app/desktop/after_downloads_runner.h"
#include "app/desktop/close_app_flow.h"
#include "app/desktop/shell_commands.h"
#include "app/shell/shell_collaborators.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class LocaleController;

namespace kestrin {

class AppServices;

// The desktop flows of the running app, built over its services with their dialogs shown in
// the window of the host widget set later (the shell, once it exists).
class DesktopShellParts {
 public:
  DesktopShellParts(AppServices& services, LocaleController& locale, PowerTools powerTools = {});
  ~DesktopShellParts();

  void setHost(QWidget* host) { _host = host; }
  QWidget* host() const { return _host; }

  // The shell's collaborators with these flows in them.
  ShellCollaborators collaborators() const;
  CloseAppFlow& closeFlow() { return *_closeFlow; }
  std::shared_ptr<DesktopShellCommands> commands() const { return _commands; }
  std::shared_ptr<DesktopAfterDownloadsRunner> afterDownloads() const { return _afterDownloads; }
  // Once, after the shell's first frame: the welcome dialog and the clipboard offer.
  void onFirstFrame();

 private:
  AppServices& _services;
  LocaleController& _locale;
  QPointer<QWidget> _host;
  std::unique_ptr<CloseAppFlow> _closeFlow;
  std::shared_ptr<DesktopShellCommands> _commands;
  std::shared_ptr<DesktopAfterDownloadsRunner> _afterDownloads;
};

}  // namespace kestrin
