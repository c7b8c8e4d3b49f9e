#pragma once

#include "app/services/download_window_layout_service.h"
#include "app/services/menu_bar_service.h"
#include "app/services/safari_extension_service.h"
#include "app/services/taskbar_progress_service.h"
#include "shell_api/window_control_service.h"

#include <kestrin/channels/method_channel.h>

namespace kestrin {

// The app's side of the desktop channels, one service per channel, all on the app's endpoint.
struct DesktopServices {
  explicit DesktopServices(channels::Endpoint& appEndpoint)
      : windowControlService(appEndpoint),
        menuBarService(appEndpoint),
        taskbarProgressService(appEndpoint),
        downloadWindowLayoutService(appEndpoint),
        safariExtensionService(appEndpoint) {}

  WindowControlService windowControlService;
  MenuBarService menuBarService;
  TaskbarProgressService taskbarProgressService;
  DownloadWindowLayoutService downloadWindowLayoutService;
  SafariExtensionService safariExtensionService;
};

}  // namespace kestrin
