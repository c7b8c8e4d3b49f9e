#pragma once

#include "download/domain/download_item.h"

#include <QFuture>
#include <QString>

#include <exception>
#include <functional>

namespace kestrin {

// What every transfer engine of the app promises the download controller.
class DownloadEngine {
 public:
  using UpdateFn = std::function<void(const DownloadItem&)>;

  virtual ~DownloadEngine() = default;

  // Runs one transfer of the item to its end, reporting every change as a whole new item on the
  // calling thread. Completes when the transfer ended as completed (or, for plain files, paused
  // or cancelled: the last update then carries that status); fails with the transfer's error,
  // or with DownloadCancelled when a job stopped because of a pause or cancel.
  virtual QFuture<void> start(const DownloadItem& item, UpdateFn onUpdate) = 0;
  // Completes once the stop request has been passed on; the transfer ends through start().
  virtual QFuture<void> pause(const QString& id) = 0;
  // Stops the transfer for good; returns at once.
  virtual void cancel(const QString& id) = 0;
};

}  // namespace kestrin
