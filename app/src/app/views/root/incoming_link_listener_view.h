#pragma once

#include "incoming/incoming_download_link_listener.h"

#include <QWidget>

#include <memory>

class LocaleController;

namespace kestrin {

class AppServices;
class AppShellView;

// The home of the app: the incoming-link listener with the app shell as its only child. It shows
// the listener's dialogs and notices over the window and tells it when the first frame is drawn.
class IncomingLinkListenerView : public QWidget {
  Q_OBJECT

 public:
  IncomingLinkListenerView(AppServices& services, LocaleController& locale, QWidget* parent = nullptr);
  ~IncomingLinkListenerView() override;

  AppShellView* shell() const;
  IncomingDownloadLinkListener& listener();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> _impl;
};

}  // namespace kestrin
