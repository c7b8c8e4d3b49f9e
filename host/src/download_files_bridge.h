#pragma once

#include <kestrin/channels/method_channel.h>

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrin::host {

// Lets the user choose one folder; done gets the folder's path, or none when the user cancels.
class FolderPanel {
 public:
  using Done = std::function<void(const std::optional<QString>& folder)>;
  virtual ~FolderPanel() = default;
  // initialDirectory empty: the panel's own default folder. Returns at once; done runs later.
  virtual void chooseFolder(QWidget* parent, const QString& initialDirectory, Done done) = 0;
};

// A folder dialog over the window, "Choose" on its confirm button; folders can be created in it.
class DialogFolderPanel final : public FolderPanel {
 public:
  static constexpr const char* kDialogObjectName = "download-folder-dialog";
  void chooseFolder(QWidget* parent, const QString& initialDirectory, Done done) override;
};

// The host's side of "pellmoor/download_files": the folder chooser and the user's Downloads
// folder. "listDownloads" and every other method are not implemented here.
class DownloadFilesBridge {
 public:
  static constexpr const char* kChannelName = "pellmoor/download_files";

  DownloadFilesBridge(channels::Endpoint& host, std::function<QWidget*()> window,
                      std::shared_ptr<FolderPanel> panel = std::make_shared<DialogFolderPanel>());

  // The desktop's download folder (XDG_DOWNLOAD_DIR of the XDG user dirs, as the app's own
  // screens read it), else "Downloads" in the home folder; then "Downloads" in the home folder
  // that the account database gives; none when there is no home folder at all.
  static std::optional<QString> userDownloadsDirectory();

 private:
  channels::MethodChannel _channel;
};

}  // namespace kestrin::host
