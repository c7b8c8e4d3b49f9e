/*
 * Asks the host for a folder over a channel built for each call and turns the answer into an
 * optional path.
 */
#include "shell_api/download_folder_picker.h"

namespace kestrin {

QFuture<std::optional<QString>> ChannelDownloadFolderPicker::pickFolder(
    const std::optional<QString>& initialDirectory) {
  const channels::MethodChannel channel(_app, "pellmoor/download_files");
  channels::Value arguments = channels::Value::object();
  if (initialDirectory) arguments["initialDirectory"] = initialDirectory->toStdString();
  return channel.invokeMethod("pickFolder", std::move(arguments))
      .then([](const channels::Value& answer) -> std::optional<QString> {
        // Any answer other than a string, null included, counts as no choice; a failed call skips
        // this step and stays a failure.
        if (!answer.is_string()) return std::nullopt;
        return QString::fromStdString(answer.get<std::string>());
      });
}

}  // namespace kestrin
