#pragma once

// The download functions of the engine bridge and the app-side copies of their wire records.
#include "forge/forge_stream.h"

#include <QFuture>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kestrin {

struct ForgeDownloadPart {
  int32_t index = 0;
  uint64_t startByte = 0;
  uint64_t endByte = 0;  // inclusive
  uint64_t downloadedBytes = 0;
  friend bool operator==(const ForgeDownloadPart&, const ForgeDownloadPart&) = default;
};

struct ForgeDownloadTask {
  QString id;
  QString url;
  QString destinationPath;
  QString tempPath;
  uint64_t totalBytes = 0;
  bool supportsResume = false;
  std::vector<ForgeDownloadPart> parts;
  uint64_t speedLimitBytesPerSecond = 0;  // 0: unlimited
  QString headersJson;
  friend bool operator==(const ForgeDownloadTask&, const ForgeDownloadTask&) = default;
};

struct ForgeDownloadProgress {
  QString id;
  QString status;  // "downloading", "paused", "cancelled", "failed" or "completed"
  uint64_t receivedBytes = 0;
  uint64_t networkReceivedBytes = 0;
  uint64_t totalBytes = 0;
  std::vector<ForgeDownloadPart> parts;
  std::optional<QString> errorMessage;
  friend bool operator==(const ForgeDownloadProgress&, const ForgeDownloadProgress&) = default;
};

// These go through ForgeLib::instance(); each throws ForgeBridgeStateError at once, before
// anything is sent, when the bridge is not initialised. Results arrive on the calling thread's
// event loop.

// The stream is returned before the engine starts; items that arrive before listen() are kept
// and delivered in order. The outcome of the download is read from the items only.
ForgeStream<ForgeDownloadProgress> startDownload(const ForgeDownloadTask& task);
// Fail with ForgeEngineError carrying exactly the engine's text.
QFuture<void> pauseDownload(const QString& id);
QFuture<void> cancelDownload(const QString& id);

}  // namespace kestrin
