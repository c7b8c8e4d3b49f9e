#pragma once

#include "debrid/application/debrid_torrent_controller.h"
#include "debrid/domain/debrid_account.h"

#include <QFuture>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

class AppSettings;
class DebridServices;
class DiagnosticLogController;
class DownloadController;
class SettingsController;

// The text, trimmed and lower-cased, starts with "magnet:".
bool isMagnetUri(const QString& text);

// The service a new magnet goes to: the priority list first (unknown names dropped), then the
// fixed service order; the first connected one that is not paused.
std::optional<DebridProviderId> pickDebridProvider(const DebridAccounts& accounts,
                                                   const QStringList& disabledIds,
                                                   const QStringList& priorityIds);
std::optional<QString> pickConnectedDebridName(const DebridAccounts& accounts, const QStringList& disabledIds,
                                               const QStringList& priorityIds);
std::optional<QString> firstConnectedDebridName(const AppSettings& settings, const DebridAccounts& accounts);

// True when the debrid route took the link: a magnet, torrents via debrid on, an account
// connected (paused or not) and the controller gave an item for it. Errors other than a
// DebridException reach the caller.
QFuture<bool> maybeAddMagnetViaDebrid(DebridTorrentController& controller, const AppSettings& settings,
                                      const DebridAccounts& accounts, const QString& link);

// Queues one ready file as a plain download. Only an absolute http(s) link is handed on: a
// service that answers with anything else fails that file.
std::function<QFuture<void>(const DebridReadyDownload&)> debridReadyQueue(DownloadController& downloads);

// The application's one magnet controller over the debrid bundle, the settings of the moment
// and the download queue.
std::unique_ptr<DebridTorrentController> makeDebridTorrentController(DebridServices& debrid,
                                                                     SettingsController& settings,
                                                                     DownloadController& downloads,
                                                                     DiagnosticLogController* log,
                                                                     Clock& clock);

}  // namespace kestrin
