/*
 * Checks that an address is a plain web link before handing it to the desktop's opener.
 */
#include "app/desktop/external_link.h"

#include "settings/screen/settings_screen_services.h"

#include <QUrl>

namespace kestrin {

bool isOpenableExternalUrl(const QString& url) {
  const QString text = url.trimmed();
  if (text.isEmpty() || text != url) return false;
  const QUrl parsed(text, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.isRelative() || parsed.host().isEmpty()) return false;
  const QString scheme = parsed.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool openExternalUrlDesktop(const QString& url, ExternalUrlOpener& opener) {
  if (!isOpenableExternalUrl(url)) return false;
  try {
    opener.open(url);
  } catch (...) {
    // No browser, no opener: nothing the user can act on.
  }
  // True means handed on, even when the opener threw.
  return true;
}

bool openExternalUrlDesktop(const QString& url) {
  DesktopUrlOpener opener;
  return openExternalUrlDesktop(url, opener);
}

}  // namespace kestrin
