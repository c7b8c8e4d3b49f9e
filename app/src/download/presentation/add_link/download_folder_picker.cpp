/*
 * Asks the host for a folder over a method channel and turns its reply into an optional path.
 */
#include "download/presentation/add_link/download_folder_picker.h"

namespace kestrin {

namespace {
constexpr auto kDownloadFilesChannelName = "pellmoor/download_files";
}  // namespace

DownloadFolderPicker::DownloadFolderPicker(channels::Endpoint& app)
    : _channel(app, kDownloadFilesChannelName) {}

QFuture<std::optional<QString>> DownloadFolderPicker::pickFolder(
    const std::optional<QString>& initialDirectory) const {
  channels::Value arguments = channels::Value::object();
  if (initialDirectory) arguments["initialDirectory"] = initialDirectory->toStdString();
  return _channel.invokeMethod("pickFolder", std::move(arguments))
      .then([](const channels::Value& answer) -> std::optional<QString> {
        // Any reply that is not a string counts as no choice, not as an error; an empty string is
        // still passed on as a path.
        if (!answer.is_string()) return std::nullopt;
        return QString::fromStdString(answer.get<std::string>());
      });
}

}  // namespace kestrin
