#pragma once

#include "download/presentation/add_link/add_link_view_services.h"
#include "download/screen/add_link/add_link_dialogs.h"
#include "settings/app_settings.h"

#include <kestrin/channels/method_channel.h>

#include <QPointer>
#include <QWidget>

namespace kestrin {

class OverlaySheet;

// The low-disk question over host's window: true for "Download anyway", false for Cancel or a
// dismissal. Other features that start large transfers ask the same.
QFuture<bool> showLowDiskSpacePrompt(QWidget* host, const AppL10n& l10n, qint64 neededBytes,
                                     qint64 freeBytes);

// The add paths' dialogs as overlay sheets in the host's window. None runs an event loop of its
// own; each answers through its future, with none (or false) for a dismissal. Without a host
// every question is answered as dismissed at once.
class OverlayAddLinkDialogs final : public AddLinkDialogs {
 public:
  OverlayAddLinkDialogs(QWidget* host, AddLinkViewServices services);
  ~OverlayAddLinkDialogs() override;

  QFuture<AddUrlDialogOutcome> showAddUrlDialog(const AddUrlDialogOpening& opening) override;
  QFuture<std::optional<BatchDownloadSelection>> showBatchReview(
      const std::vector<ParsedDownloadInput>& inputs, const QString& folder) override;
  void openPreparing() override;
  void closePreparing() override;
  QFuture<std::optional<DownloadRequestSelection>> showDownloadRequestDialog(
      const DownloadRequestDialogParams& params) override;
  QFuture<bool> confirmDuplicateDownload(const DuplicateDownloadConflict& conflict) override;
  QFuture<bool> confirmLowDiskSpace(qint64 neededBytes, qint64 freeBytes) override;
  QFuture<std::optional<QString>> promptForPageUrl(const QString& initialText) override;
  QFuture<std::optional<GrabAllResult>> showGrabAllSheet(const std::vector<GrabbedLink>& links) override;

  // The desktop's own services: the clipboard, a non-native file dialog for link files and a
  // direct poster client; the folder chooser and the proxied client come from the caller.
  static AddLinkViewServices::LinkFileChooser fileDialogLinkChooser();
  static std::function<QString()> systemClipboardText();
  // The host's folder chooser over the app's end of the channels, started in the field's folder.
  static AddLinkViewServices::FolderChooser hostFolderChooser(channels::Endpoint& app);
  // A poster client that follows the proxy setting of the moment: through the proxy while it
  // is enabled, direct otherwise. Without a usable proxy it still never goes direct.
  static AddLinkViewServices::PosterClientFactory proxiedPosterClient(std::function<AppSettings()> settings);

 private:
  QPointer<QWidget> _host;
  AddLinkViewServices _services;
  QPointer<OverlaySheet> _preparing;
};

}  // namespace kestrin
