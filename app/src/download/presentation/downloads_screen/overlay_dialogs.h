#pragma once

#include "download/presentation/details/download_details_sheet.h"
#include "download/screen/downloads_screen_actions.h"
#include "l10n/app_l10n.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace kestrin {

class AddLinkPipeline;

// The dialogs of the downloads screen's actions, each an overlay sheet in the host's window.
class OverlayDownloadsDialogs final : public DownloadsScreenDialogs {
 public:
  OverlayDownloadsDialogs(QWidget* host, std::function<AppL10n()> l10n, std::function<QDateTime()> now);

  QFuture<bool> confirmDeleteFile(const DownloadItem& item) override;
  QFuture<std::optional<bool>> confirmBulk(const BulkConfirmation& texts) override;
  QFuture<std::optional<QString>> askFileName(const QString& currentName) override;
  QFuture<std::optional<qint64>> pickSpeedLimit(const std::vector<SpeedLimitChoice>& choices) override;
  QFuture<std::optional<QString>> askExpectedChecksum(const QString& current) override;
  QFuture<std::optional<QDateTime>> pickScheduleTime(const QDateTime& preset) override;
  void openAddUrlDialog() override;
  void openBatchAdd(const QString& linesOfLinks) override;
  QFuture<void> showDetails(const QString& id) override;
  // The road the add-link entries take; until it is given, they open nothing.
  void setAddLinkPipeline(AddLinkPipeline* pipeline) { _addLink = pipeline; }
  // What the details sheet watches and whose actions its buttons run; until it is given, the
  // details entry opens nothing.
  void setDetailsSheet(DetailsSheetServices services) { _details = std::move(services); }

 private:
  QPointer<QWidget> _host;
  std::function<AppL10n()> _l10n;
  std::function<QDateTime()> _now;
  AddLinkPipeline* _addLink = nullptr;
  DetailsSheetServices _details;
};

}  // namespace kestrin
