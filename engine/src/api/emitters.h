#pragma once

#include <memory>
#include <mutex>

#include "api/records.h"
#include "common/item_sink.h"

namespace api {

using ProgressSink = forge::ItemSink<ForgeDownloadProgress>;

// Sends each record to an app-side stream. The mutex keeps concurrent emits of the orchestrator
// and the ticker whole and in lock order; releasing the last emitter releases the sink, which
// ends the stream after the last record.
class WyrProgressEmitter final : public ProgressEmitter {
 public:
  explicit WyrProgressEmitter(std::shared_ptr<ProgressSink> sink) : _sink(std::move(sink)) {}

  // Always succeeds: a record that cannot be delivered is dropped.
  forge::Status emit(const ForgeDownloadProgress& progress) override;

 private:
  std::mutex _mutex;
  bool _broken = false;
  std::shared_ptr<ProgressSink> _sink;
};

// Keeps each record as its id's last progress, for callers that poll.
class RegistryProgressEmitter final : public ProgressEmitter {
 public:
  forge::Status emit(const ForgeDownloadProgress& progress) override;
};

}  // namespace api
