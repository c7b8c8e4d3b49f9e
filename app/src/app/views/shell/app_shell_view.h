#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class LocaleController;

namespace kestrin {

class AppServices;

// The single page of the main window: the sidebar, the destination pages and, in a large
// enough window, the custom title bar with its window dots. Minimise and full screen go to the
// host through the window-control service; closing runs the close flow given here.
class AppShellView : public QWidget {
  Q_OBJECT

 public:
  using CloseFlow = std::function<void()>;

  AppShellView(AppServices& services, LocaleController& locale, QWidget* parent = nullptr);
  ~AppShellView() override;

  // Runs on the red dot and on the host's close request; without one those do nothing.
  void setCloseFlow(CloseFlow closeFlow);

 signals:
  // The red dot was pressed or the host asked to close the window, after the close flow ran.
  void closeRequested();

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace kestrin
