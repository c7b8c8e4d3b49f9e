#pragma once

#include "browser/browser_address.h"
#include "browser/browser_download_flow.h"
#include "l10n/app_l10n.h"
#include "settings/app_settings.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QWebEngineProfile;
class QWebEngineView;

namespace kestrin {

class AddLinkDialogs;
class BrowserHistoryController;
class DiagnosticLogController;
class DownloadController;
class ShellState;

// The in-app browser: a web view over a bar of back, forward, reload, history, the address
// field, "Grab all from page" and "Download current URL". Links to files and the web view's
// downloads are caught and go through the add-download dialog with the page's cookies and user
// agent; the web view never saves or opens a file itself. Every page that finishes loading is
// written to the browsing history.
class BrowserScreen : public QWidget {
  Q_OBJECT

 public:
  struct Deps {
    DownloadController& downloads;
    std::function<AppSettings()> settings;
    DiagnosticLogController& diagnosticLog;
    BrowserHistoryController& history;
    std::function<AppL10n()> l10n;
    // Where the web view's profile keeps cookies, site data and its cache.
    QString profileStoragePath;
    BrowserSettings browser;
    // Absent: nobody is handed the back handler.
    ShellState* shell = nullptr;
    // Absent: the overlay dialogs of this window.
    AddLinkDialogs* dialogs = nullptr;
    // Absent: this machine's standard folders.
    std::shared_ptr<DownloadDirectoryResolver> directories;
    // Absent: a client through the proxy of the moment.
    BrowserDownloadFlow::ClientFactory clientFactory;
  };

  explicit BrowserScreen(Deps deps, QWidget* parent = nullptr);
  ~BrowserScreen() override;

  // None until the web view was created.
  QWebEngineView* webView() const;
  QWebEngineProfile* profile() const;
  QLineEdit* addressField() const;
  BrowserDownloadFlow& downloadFlow();

  // Loads what the address field holds.
  void go();
  void showHistory();
  // Completes when the flow has ended.
  QFuture<void> grabAll();
  QFuture<void> downloadCurrentUrl();
  void retranslate();

 signals:
  // The web view exists.
  void webViewCreated();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> _d;
};

}  // namespace kestrin
