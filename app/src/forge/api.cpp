/*
 * Forwards the download calls to the API object held by the process-wide ForgeLib and keeps no
 * state; ForgeLib::init must have succeeded first.
 */
#include "forge/api.h"

#include "forge/wyr_generated.h"

namespace kestrin {

ForgeStream<ForgeDownloadProgress> startDownload(const ForgeDownloadTask& task) {
  return ForgeLib::instance().api().crateApiStartDownload(task);
}

QFuture<void> pauseDownload(const QString& id) {
  return ForgeLib::instance().api().crateApiPauseDownload(id);
}

QFuture<void> cancelDownload(const QString& id) {
  return ForgeLib::instance().api().crateApiCancelDownload(id);
}

}  // namespace kestrin
