/*
 * Assembles the running program and takes it down again. runHost builds the channels, the bridges
 * on them and then the main window, loads the app library, hands it a context that points at these
 * objects, and enters the event loop. They are all locals of that one function, so their order of
 * declaration is also their lifetime: what is declared later is destroyed earlier and may refer to
 * what stands above it. A store that cannot be opened only costs the browser hand-offs, while a
 * missing app library ends the start.
 */
#include "host_application.h"

#include "app_library.h"
#include "background_download_bridge.h"
#include "dock_tile.h"
#include "download_files_bridge.h"
#include "first_frame_reporter.h"
#include "host_links.h"
#include "incoming_link_bridge.h"
#include "main_window.h"
#include "menu_bar_bridge.h"
#include "quit_signals.h"
#include "taskbar_progress_bridge.h"
#include "window_control_bridge.h"

#include <kestrin/channels/method_channel.h>
#include <kestrin/shared_store/shared_store.h>

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QPointer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

namespace kestrin::host {

namespace {

constexpr int kExitNoAppLibrary = 1;

// On the offscreen and minimal platforms nobody can see a message box or click it away, so a modal
// one would block the process for good.
bool hasDisplay() {
  const QString platform = QGuiApplication::platformName();
  return !platform.isEmpty() && platform != QLatin1String("offscreen") &&
         platform != QLatin1String("minimal");
}

// Writes to standard error first and flushes, because the message box holds up the program until
// the user dismisses it.
void reportFatal(const QString& reason) {
  std::fprintf(stderr, "Kestrin cannot start: %s\n", reason.toLocal8Bit().constData());
  std::fflush(stderr);
  if (hasDisplay()) {
    QMessageBox::critical(nullptr, QStringLiteral("Kestrin"),
                          QStringLiteral("Kestrin cannot start.\n\n") + reason);
  }
}

// Returns null on failure. The link bridge and markAppRunning both accept that, so the app still
// starts.
std::unique_ptr<SharedStore> openSharedStore() {
  try {
    return std::make_unique<SharedStore>(SharedStore::defaultFolder(), kAppGroupSuite);
  } catch (const std::exception& e) {
    qWarning().noquote() << "[Kestrin] no shared store, the browser extension cannot reach the app:"
                         << e.what();
    return nullptr;
  }
}

// The extension only reports the flag; a store that cannot be written leaves it as it was.
void markAppRunning(SharedStore* store, bool running) {
  if (store == nullptr) return;
  try {
    store->setAppRunning(running);
  } catch (const std::exception& e) {
    qWarning().noquote() << "[Kestrin] cannot mark the app as" << (running ? "running:" : "stopped:")
                         << e.what();
  }
}

}  // namespace

// Keeps order and duplicates. For example, {"kestrin", "--flag", "", "magnet:?a"} gives only
// "magnet:?a": index 0 is the program, the second starts with a dash and the third is empty.
QStringList linksFromArguments(const QStringList& arguments) {
  QStringList links;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    if (!argument.isEmpty() && !argument.startsWith(QLatin1Char('-'))) links << argument;
  }
  return links;
}

int runHost(QApplication& app, int argc, char** argv, InstanceServer* instance) {
  // Declared first, destroyed last: every channel below lives on it.
  channels::Messenger messenger;
  const std::unique_ptr<SharedStore> store = openSharedStore();

  QPointer<MainPlythWindow> mainWindow;
  // The bridges are built before the window exists, so they get a function to ask for it instead
  // of a pointer. It gives null until mainWindow is set below, and again once the window is
  // destroyed.
  const auto window = [&mainWindow]() -> QWidget* { return mainWindow.data(); };

  // Every host bridge exists before the app can call it.
  IncomingLinkBridge incomingLinks(messenger.host(), store.get());
  DownloadFilesBridge downloadFiles(messenger.host(), window);
  WindowControlBridge::Environment windowEnvironment;
  windowEnvironment.window = window;
  WindowControlBridge windowControl(messenger.host(), std::move(windowEnvironment));
  TaskbarProgressBridge::Environment taskbarEnvironment;
  taskbarEnvironment.window = window;
  // The tile sets the application's window icon as it is constructed, so the icon is in place
  // before the main window is created.
  taskbarEnvironment.dockTile = std::make_shared<WindowIconDockTile>();
  TaskbarProgressBridge taskbarProgress(messenger.host(), std::move(taskbarEnvironment));
  MenuBarBridge menuBar(messenger.host(), {.window = window});
  BackgroundDownloadBridge backgroundDownloads(messenger.host());
  QuitSignals quitSignals({SIGTERM, SIGINT, SIGHUP}, [](int) { WindowControlBridge::quitApplication(); });
  HostLinks hostLinks(messenger.host(), instance, incomingLinks, windowControl);

  MainPlythWindow mainWindowObject;
  mainWindow = &mainWindowObject;
  // The handler refers to windowControl, which is declared above the window and therefore outlives
  // it.
  mainWindowObject.setCloseRequestHandler([&windowControl] { windowControl.sendCloseRequested(); });
  // This runs before the app library is loaded, so a link is already stored when the app asks for
  // "initialUrl".
  for (const QString& link : linksFromArguments(QCoreApplication::arguments())) incomingLinks.open(link);

  std::optional<AppLibrary> appLibrary;
  try {
    appLibrary.emplace(
        AppLibrary::open(appLibraryCandidates(QCoreApplication::applicationDirPath(), compiledDevLibDir())));
  } catch (const std::exception& e) {
    reportFatal(QString::fromUtf8(e.what()));
    return kExitNoAppLibrary;
  }
  // The pointers lead to locals of this function and are valid only until it returns.
  const KestrinHostContext context{
      .structSize = sizeof(KestrinHostContext),
      .messenger = &messenger,
      .window = &mainWindowObject,
      .argc = argc,
      .argv = argv,
  };
  // A nonzero code becomes the exit code. The window has not been shown and the store not marked
  // yet, so there is nothing to undo.
  if (const int failed = appLibrary->start(context); failed != 0) return failed;

  // Forces the native window into existence. Without it windowHandle() could be null, and the
  // reporter has to be watching before show() brings the first expose event.
  mainWindowObject.winId();
  FirstFrameReporter firstFrame(mainWindowObject.windowHandle(), [] {
    std::fputs(kWindowExposedLine, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  SheetShownReporter sheets([](const QString& name) {
    std::fputs(kSheetShownPrefix, stdout);
    std::fputs(name.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  });
  if (qEnvironmentVariable("KESTRIN_REPORT_SHEETS") == QLatin1String("1")) app.installEventFilter(&sheets);
  mainWindowObject.show();
  markAppRunning(store.get(), true);

  const int exitCode = app.exec();
  // Clears the flag whatever the exit code is; the early returns above happen before it is set.
  markAppRunning(store.get(), false);
  return exitCode;
}

}  // namespace kestrin::host
