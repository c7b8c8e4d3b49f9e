#pragma once

#include "background_download_task.h"
#include "background_event_channel.h"
#include "background_transfer_session.h"

#include <kestrin/channels/method_channel.h>

#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kestrin::host {

// The host's background downloads of plain http and https files, for the app to use beside its
// own engine: "pellmoor/download_commands" takes "start", "pause" and "cancel"; every change
// of a download is one event map on "pellmoor/download_events". A paused download keeps its
// resume data in a file of its own (KestrinResumeData/<id>.resume, 0600 in a 0700 folder) and
// goes on from there at the next "start", also after a restart of the program; a finished file
// is moved to the path the app asked for.
//
// All state belongs to the thread that made the bridge; the transfers run on the session's
// worker thread, which posts everything it reports back here, in order.
class BackgroundDownloadBridge : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kCommandChannelName = "pellmoor/download_commands";
  static constexpr const char* kEventChannelName = "pellmoor/download_events";
  static constexpr const char* kResumeFolderName = "KestrinResumeData";
  // Bodies of paused and running transfers, beside the resume files.
  static constexpr const char* kTransferFolderName = "KestrinTransfers";
  // A request header of this name is not sent: its value is the proxy of the download.
  static constexpr const char* kProxyUrlHeader = "__kestrin_proxy_url";

  struct Options {
    QString baseFolder;  // empty: defaultBaseFolder()
    std::chrono::seconds idleLimit{60};
    std::chrono::milliseconds progressInterval{100};
  };

  explicit BackgroundDownloadBridge(channels::Endpoint& host);
  BackgroundDownloadBridge(channels::Endpoint& host, Options options);
  // Stops the running transfers; paused downloads keep their resume files.
  ~BackgroundDownloadBridge() override;

  // The user's cache folder for Kestrin ($XDG_CACHE_HOME/kestrin, ~/.cache/kestrin), else the
  // temporary folder.
  static QString defaultBaseFolder();
  std::filesystem::path resumeDataPath(const std::string& id) const;

 private:
  class TransferHandler;
  struct FinishOutcome {
    TransferResponse response;
    std::optional<std::string> error;
    std::optional<std::int64_t> size;
  };

  void handle(const channels::MethodCall& call, channels::MethodReply reply);
  void start(const channels::Value& arguments, channels::MethodReply reply);
  void pause(const channels::Value& arguments);
  void cancel(const channels::Value& arguments);

  // What the session reports, once it has reached this thread.
  void transferProgressed(TransferId transfer, std::int64_t written, std::int64_t expected,
                          const TransferResponse& response);
  void transferFinished(TransferId transfer, const FinishOutcome& outcome);
  void transferCompleted(TransferId transfer, const std::optional<std::string>& error);
  void resumeDataHandedOver(const std::string& id, TransferId transfer,
                            const std::optional<std::string>& bytes);

  std::optional<ResumeData> findResumeData(const std::string& id);
  void persistResumeData(const std::string& bytes, const std::string& id);
  void removePersistedResumeData(const std::string& id);
  void forget(TransferId transfer);
  static void captureValidators(const TransferResponse& response, DownloadTask& task);
  void send(const DownloadTask& task, const char* type, const char* status,
            const std::optional<std::string>& errorMessage = {});
  static std::string now();

  channels::MethodChannel _commandChannel;
  EventChannel _eventChannel;
  std::filesystem::path _resumeFolder;
  std::unique_ptr<BackgroundTransferSession> _session;
  std::map<std::string, TransferId> _tasksByDownloadId;
  std::map<TransferId, std::string> _downloadIdsByTaskId;
  // Every id started in this process; entries are never removed.
  std::map<std::string, DownloadTask> _metadataByDownloadId;
  // The resume data of paused downloads: the copy of their resume files.
  std::map<std::string, std::string> _resumeDataByDownloadId;
  // While a report of the session is handled: whether someone listened when it was queued.
  std::optional<bool> _listenerWhenQueued;
};

}  // namespace kestrin::host
