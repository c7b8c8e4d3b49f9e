#pragma once

#include <QWebEnginePage>

#include <functional>

namespace kestrin {

// A page of the in-app browser: navigations to files are not followed but handed to onDownload
// (the page stays where it was), and links that ask for a new window open in this one.
class BrowserWebPage : public QWebEnginePage {
  Q_OBJECT

 public:
  BrowserWebPage(QWebEngineProfile* profile, std::function<void(const QUrl&)> onDownload,
                 QObject* parent = nullptr);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  std::function<void(const QUrl&)> _onDownload;
};

}  // namespace kestrin
