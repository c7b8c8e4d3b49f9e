#pragma once

class LocaleController;
class QWidget;

namespace kestrin {

class BrowserPageServices;

// The in-app browser page as the shell's page set builds it: the app's controllers, its
// browsing history and a web profile kept under the app's data folder.
QWidget* createBrowserScreen(BrowserPageServices& services, LocaleController& locale,
                             QWidget* parent = nullptr);

}  // namespace kestrin
