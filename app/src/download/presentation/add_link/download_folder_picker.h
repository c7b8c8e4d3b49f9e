#pragma once

#include <kestrin/channels/method_channel.h>

#include <QFuture>
#include <QString>

#include <optional>

namespace kestrin {

// The host's folder chooser on the download-files channel. It keeps nothing between calls.
class DownloadFolderPicker {
 public:
  explicit DownloadFolderPicker(channels::Endpoint& app);

  // The chosen folder, or none when the user cancelled. initialDirectory travels only when it
  // is given. A failing channel call (no handler, an error) fails the future.
  QFuture<std::optional<QString>> pickFolder(const std::optional<QString>& initialDirectory) const;

 private:
  channels::MethodChannel _channel;
};

}  // namespace kestrin
