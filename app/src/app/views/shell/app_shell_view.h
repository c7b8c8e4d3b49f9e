#pragma once

#include "app/shell/shell_collaborators.h"

#include <QWidget>

#include <functional>
#include <memory>

class LocaleController;

namespace kestrin {

class AdaptiveNavigationRail;
class AppContent;
class AppServices;
class AppShellState;
class DesktopShellParts;
class DesktopWindowFrame;
class DropToDownload;

// The single page of the main window: the sidebar, the destination pages and, in a large
// enough window, the custom title bar with its window dots. Minimise and full screen go to the
// host through the window-control service; closing runs the close flow given here.
class AppShellView : public QWidget {
  Q_OBJECT

 public:
  using CloseFlow = std::function<void()>;

  AppShellView(AppServices& services, LocaleController& locale, QWidget* parent = nullptr);
  AppShellView(AppServices& services, LocaleController& locale, ShellCollaborators collaborators,
               QWidget* parent = nullptr);
  // Which page set the shell shows (pagesForPlatform) and the pages of the touch set that live in
  // libraries of their own; the app's window always shows the desktop set.
  struct PageSet {
    bool desktop = true;
    // Builds the in-app browser page; absent: a placeholder.
    std::function<QWidget*()> browserPage;
  };
  AppShellView(AppServices& services, LocaleController& locale, ShellCollaborators collaborators,
               PageSet pageSet, QWidget* parent = nullptr);
  ~AppShellView() override;

  // Runs on the red dot and on the host's close request, before closeRequested is emitted.
  void setCloseFlow(CloseFlow closeFlow);
  // The close dialog flow of the running app (hide to tray or exit); empty for a shell built
  // with its own collaborators.
  CloseFlow desktopCloseFlow() const;
  DesktopShellParts* desktop() const;
  DropToDownload* dropTarget() const;

  AppShellState& state();
  AdaptiveNavigationRail* rail() const;
  AppContent* content() const;
  DesktopWindowFrame* frame() const;

 signals:
  // The red dot was pressed or the host asked to close the window; the close flow has run.
  void closeRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void init(AppServices& services, LocaleController& locale, ShellCollaborators collaborators,
            std::shared_ptr<DesktopShellParts> desktop, PageSet pageSet);

  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace kestrin
