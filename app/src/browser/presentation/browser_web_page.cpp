/*
 * Checks each navigation request first: an address that looks like a file goes to the callback and
 * is refused, while others get the base class's answer.
 */
#include "browser/presentation/browser_web_page.h"

#include "browser/browser_address.h"

namespace kestrin {

BrowserWebPage::BrowserWebPage(QWebEngineProfile* profile, std::function<void(const QUrl&)> onDownload,
                               QObject* parent)
    : QWebEnginePage(profile, parent), _onDownload(std::move(onDownload)) {}

bool BrowserWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  if (!url.isEmpty() && looksLikeBrowserDownload(url)) {
    // The navigation is refused even when no callback was given.
    if (_onDownload) _onDownload(url);
    return false;
  }
  return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
}

QWebEnginePage* BrowserWebPage::createWindow(WebWindowType) { return this; }

}  // namespace kestrin
