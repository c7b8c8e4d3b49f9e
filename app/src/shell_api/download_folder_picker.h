#pragma once

#include <kestrin/channels/method_channel.h>

#include <QFuture>
#include <QString>

#include <optional>

namespace kestrin {

// The host's native folder chooser.
class DownloadFolderPicker {
 public:
  virtual ~DownloadFolderPicker() = default;
  // The chosen folder, or none when the user cancelled; fails when the host cannot be asked.
  virtual QFuture<std::optional<QString>> pickFolder(const std::optional<QString>& initialDirectory) = 0;
};

// Asks the host over "pellmoor/download_files", method "pickFolder"; initialDirectory travels
// only when it is given.
class ChannelDownloadFolderPicker final : public DownloadFolderPicker {
 public:
  explicit ChannelDownloadFolderPicker(channels::Endpoint& app) : _app(app) {}
  QFuture<std::optional<QString>> pickFolder(const std::optional<QString>& initialDirectory) override;

 private:
  channels::Endpoint& _app;
};

}  // namespace kestrin
