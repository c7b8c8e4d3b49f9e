#pragma once

#include "app/services/status_snapshots.h"
#include "download/domain/download_item.h"

#include <kestrin/channels/method_channel.h>

#include <QFuture>

#include <functional>
#include <vector>

namespace kestrin {

// The menu-bar item: the app sends its status, the host sends back the user's menu commands.
class MenuBarService {
 public:
  static constexpr const char* kChannelName = "pellmoor/menu_bar";
  using CommandHandler = std::function<QFuture<void>(MenuBarCommand)>;

  explicit MenuBarService(channels::Endpoint& endpoint);

  // Sends the status of the list; a host without a menu-bar item counts as done.
  QFuture<void> sync(const std::vector<DownloadItem>& items) const;
  QFuture<void> sync(const DownloadListSummary& list) const;
  QFuture<void> clear() const;

  // Answers each menu command when the handler's future completes; an empty handler removes it.
  // A method outside the six commands is refused as unknown.
  void setCommandHandler(CommandHandler handler);

 private:
  channels::MethodChannel _channel;
};

}  // namespace kestrin
