#pragma once

#include <QString>

namespace kestrin {

class ExternalUrlOpener;

// Only an absolute http or https address with a host goes to the browser.
bool isOpenableExternalUrl(const QString& url);

// Opens the address in the default browser through the desktop's opener (its argument vector,
// never a shell). Anything but an absolute http(s) address is not handed on; every failure is
// silent. Gives whether the address was handed on.
bool openExternalUrlDesktop(const QString& url, ExternalUrlOpener& opener);
bool openExternalUrlDesktop(const QString& url);

}  // namespace kestrin
