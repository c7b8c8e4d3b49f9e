/*
 * Turns start, pause and cancel calls from a command channel into transfers of a session, and the
 * session's reports into events on an event channel. The session reports to a TransferHandler,
 * which queues the report for the bridge's own thread, so the bridge's maps are changed there. Two
 * maps tie a download id to its current transfer and back; once a transfer has left them, its late
 * reports are dropped. Resume data from a pause is kept in memory and in a file until the download
 * completes or a running one is cancelled.
 */
#include "background_download_bridge.h"

#include "background_private_files.h"

#include <QDateTime>
#include <QDir>
#include <QMetaObject>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace kestrin::host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidArgsCode = "invalid_args";
constexpr const char* kInvalidArgsMessage = "Missing download task fields";
// Compared with a lowered name, so it must itself stay lower case.
constexpr std::string_view kReservedHeaderPrefix = "__kestrin_";

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  // std::tolower is undefined for a negative char, so the bytes pass through unsigned char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// The ranges are spelled out so that the answer does not depend on the locale. Space and colon are
// refused, so "X-A: b" does not pass as a name.
bool isHeaderNameCharacter(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A name that is not an HTTP token or a value with a line break would let the app's text write
// request lines of its own.
bool isSendable(const std::string& name, const std::string& value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return isHeaderNameCharacter(c); }))
    return false;
  // The length 3 is needed: without it the view would end before the NUL and a value holding one
  // would pass.
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// rfind with position 0 can only match at the start, so the prefix further inside a name does not
// count.
bool isReserved(const std::string& name) { return lowerAscii(name).rfind(kReservedHeaderPrefix, 0) == 0; }

// The first header with the proxy name decides. If its value is blank there is no proxy, even when
// a later header of that name has one.
std::optional<std::string> proxyOf(const HeaderList& headers) {
  for (const auto& [name, value] : headers) {
    if (lowerAscii(name) != BackgroundDownloadBridge::kProxyUrlHeader) continue;
    const auto first = value.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const auto last = value.find_last_not_of(" \t");
    // For " abc " first is 1 and last is 3, so three characters from index 1 are kept: "abc".
    return value.substr(first, last - first + 1);
  }
  return std::nullopt;
}

// The headers of a fresh request: the session owns Range, so the app's is never sent.
TransferHeaders requestHeadersOf(const HeaderList& headers) {
  TransferHeaders sent;
  for (const auto& [name, value] : headers) {
    // A refused header is left out without an error, and the download goes on without it.
    if (lowerAscii(name) == "range" || isReserved(name) || !isSendable(name, value)) continue;
    sent.emplace_back(name, value);
  }
  return sent;
}

// Resume data keeps no credentials, so a resumed request takes them from the latest start.
TransferHeaders credentialHeadersOf(const HeaderList& headers) {
  TransferHeaders sent;
  for (const auto& [name, value] : headers) {
    if (isCredentialHeader(name) && isSendable(name, value)) sent.emplace_back(name, value);
  }
  return sent;
}

// What a new file gets from open(): 0666 narrowed by the process's umask.
mode_t ordinaryFileMode() {
  // umask() can only tell the mask by setting a new one, which would change it for the other
  // threads for a moment; reading it from /proc leaves it alone.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    try {
      // "Umask:\t0022" leaves "\t0022"; stoul skips the tab and reads octal 022, and 0666 without
      // those bits is 0644. A mask of 0077 gives 0600.
      return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
    } catch (const std::exception&) {
      break;
    }
  }
  // Reached when the file cannot be read, has no such line or holds no number there; it equals the
  // result for a mask of 022.
  return 0644;
}

std::string describe(const std::string& what, const fs::path& path, const std::error_code& error) {
  return what + " " + path.string() + ": " + error.message();
}

}  // namespace

// Runs on the session's worker thread: moves a finished body before the session deletes it,
// and posts every report to the bridge's thread.
class BackgroundDownloadBridge::TransferHandler final : public TransferDelegate {
 public:
  TransferHandler(BackgroundDownloadBridge* bridge, fs::path destination)
      : _bridge(bridge), _destination(std::move(destination)) {}

  void transferProgress(TransferId id, std::int64_t written, std::int64_t expected,
                        const TransferResponse& response) override {
    // The response is captured by value because the work runs later, when the caller's reference
    // may be gone.
    post([id, written, expected, response](BackgroundDownloadBridge& bridge) {
      bridge.transferProgressed(id, written, expected, response);
    });
  }

  void transferFinished(TransferId id, const fs::path& body, const TransferResponse& response) override {
    // A failed move does not throw: its text travels in the outcome, and the bridge reports the
    // download as failed.
    FinishOutcome outcome = moveBody(body);
    outcome.response = response;
    post([id, outcome](BackgroundDownloadBridge& bridge) { bridge.transferFinished(id, outcome); });
  }

  void transferCompleted(TransferId id, const std::optional<std::string>& error) override {
    post([id, error](BackgroundDownloadBridge& bridge) { bridge.transferCompleted(id, error); });
  }

  void resumeDataHandedOver(const std::string& downloadId, TransferId id, std::optional<std::string> bytes) {
    post([downloadId, id, bytes = std::move(bytes)](BackgroundDownloadBridge& bridge) {
      bridge.resumeDataHandedOver(downloadId, id, bytes);
    });
  }

 private:
  // The bridge stops the session, and with it this thread, before it goes away; what is still
  // queued then is dropped with the bridge.
  // An event goes to the listener of the moment it was queued: one that starts listening while
  // the report is on its way does not get it.
  template <class Work>
  void post(Work work) {
    // The queued work holds the bridge and not this handler, which may be gone by the time the
    // work runs.
    BackgroundDownloadBridge* bridge = _bridge;
    const bool listening = bridge->_eventChannel.hasListener();
    // Calls queued from one thread run in the order they were posted, so a finished report is
    // handled before the completed one that follows it.
    QMetaObject::invokeMethod(
        bridge,
        [bridge, listening, work = std::move(work)] {
          // Set only while this work runs, so send() can tell a queued report from an event sent
          // directly by a channel call, where the value is empty.
          bridge->_listenerWhenQueued = listening;
          work(*bridge);
          bridge->_listenerWhenQueued.reset();
        },
        Qt::QueuedConnection);
  }

  // Puts the body in its final place: makes the folder, clears the destination, renames or copies,
  // then sets the mode and reads the size. Each failure up to the move returns at once with its
  // text in the outcome.
  FinishOutcome moveBody(const fs::path& body) const {
    FinishOutcome outcome;
    std::error_code error;
    const fs::path folder = _destination.parent_path();
    if (!folder.empty()) {
      // A folder that already exists is not an error here.
      fs::create_directories(folder, error);
      if (error) {
        outcome.error = describe("cannot create the folder", folder, error);
        return outcome;
      }
    }
    // symlink_status looks at a link itself, so a link at the destination is removed even when it
    // points nowhere, and its target is left untouched.
    if (fs::symlink_status(_destination, error).type() != fs::file_type::not_found) {
      fs::remove(_destination, error);
      if (error) {
        outcome.error = describe("cannot replace", _destination, error);
        return outcome;
      }
    }
    fs::rename(body, _destination, error);
    if (error == std::errc::cross_device_link) {
      // Another file system: the rename cannot move it, a copy has to.
      error.clear();
      fs::copy_file(body, _destination, error);
      if (error) {
        std::error_code ignored;
        // A copy that broke off may leave part of a file, which must not stay under the download's
        // name.
        fs::remove(_destination, ignored);
      }
    }
    if (error) {
      outcome.error = describe("cannot move the download to", _destination, error);
      return outcome;
    }
    // The body was private while it was unfinished; the download is an ordinary file of the user.
    ::chmod(_destination.c_str(), ordinaryFileMode());
    const auto size = fs::file_size(_destination, error);
    // An unreadable size does not fail the download; transferFinished() then falls back to the
    // expected total.
    if (!error) outcome.size = static_cast<std::int64_t>(size);
    return outcome;
  }

  BackgroundDownloadBridge* _bridge;
  const fs::path _destination;
};

BackgroundDownloadBridge::BackgroundDownloadBridge(channels::Endpoint& host)
    : BackgroundDownloadBridge(host, Options{}) {}

BackgroundDownloadBridge::BackgroundDownloadBridge(channels::Endpoint& host, Options options)
    : _commandChannel(host, kCommandChannelName), _eventChannel(host, kEventChannelName) {
  const QString base = options.baseFolder.isEmpty() ? defaultBaseFolder() : options.baseFolder;
  const fs::path baseFolder = fs::path(base.toStdString());
  _resumeFolder = baseFolder / kResumeFolderName;
  BackgroundTransferSession::Options sessionOptions;
  sessionOptions.workFolder = baseFolder / kTransferFolderName;
  sessionOptions.idleLimit = options.idleLimit;
  sessionOptions.progressInterval = options.progressInterval;
  _session = std::make_unique<BackgroundTransferSession>(std::move(sessionOptions));
  // Set last, because handle() needs the session and the folders to be in place.
  _commandChannel.setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodReply reply) {
    handle(call, std::move(reply));
  });
}

BackgroundDownloadBridge::~BackgroundDownloadBridge() {
  // The order matters: first no new call can reach handle(), then the session ends while the event
  // channel, which post() reads, still exists.
  _commandChannel.setMethodCallHandler({});
  _session.reset();
}

QString BackgroundDownloadBridge::defaultBaseFolder() {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (cache.isEmpty()) return QDir::tempPath();
  return cache + QStringLiteral("/kestrin");
}

fs::path BackgroundDownloadBridge::resumeDataPath(const std::string& id) const {
  return _resumeFolder / (safeFileName(id) + ".resume");
}

std::string BackgroundDownloadBridge::now() { return isoTimestamp(QDateTime::currentDateTimeUtc()); }

// Pause and cancel are answered with success at once, even for an unknown id or malformed
// arguments; their effect shows only as an event. start() gets the reply itself because it can
// refuse its arguments.
void BackgroundDownloadBridge::handle(const channels::MethodCall& call, channels::MethodReply reply) {
  if (call.method == "start") {
    start(call.arguments, std::move(reply));
  } else if (call.method == "pause") {
    pause(call.arguments);
    reply.success();
  } else if (call.method == "cancel") {
    cancel(call.arguments);
    reply.success();
  } else {
    reply.notImplemented();
  }
}

// Checks the arguments before it changes anything, so a refused start leaves a running transfer of
// the same id alone.
void BackgroundDownloadBridge::start(const channels::Value& arguments, channels::MethodReply reply) {
  std::optional<DownloadTask> parsed = downloadTask(arguments, now());
  if (!parsed) {
    reply.error(kInvalidArgsCode, kInvalidArgsMessage);
    return;
  }
  // StrictMode refuses a malformed address, where the default mode would try to mend it.
  const QUrl address(QString::fromStdString(parsed->finalUrl), QUrl::StrictMode);
  if (parsed->finalUrl.empty() || !address.isValid()) {
    reply.error(kInvalidArgsCode, kInvalidArgsMessage);
    return;
  }
  const DownloadTask task = std::move(*parsed);
  const std::string& id = task.id;
  _metadataByDownloadId[id] = task;

  // Two transfers writing one destination under one id would race; the newer start wins.
  if (const auto running = _tasksByDownloadId.find(id); running != _tasksByDownloadId.end()) {
    _session->cancel(running->second);
    // Cancelling does not call back reports that are already queued. With this entry gone they
    // find no id and are dropped, so they cannot be taken for the new transfer's.
    _downloadIdsByTaskId.erase(running->second);
    _tasksByDownloadId.erase(running);
  }

  const auto handler = std::make_shared<TransferHandler>(this, fs::path(task.destinationPath));
  const std::optional<std::string> proxy = proxyOf(task.requestHeaders);
  TransferId transfer = 0;
  if (const std::optional<ResumeData> resumeData = findResumeData(id)) {
    // A resumed transfer is given only credentials and the proxy from the new call; the new
    // address and the other headers are not passed on.
    transfer = _session->resume(*resumeData, credentialHeadersOf(task.requestHeaders), proxy, handler);
  } else {
    transfer = _session->start({task.finalUrl, requestHeadersOf(task.requestHeaders), proxy, id}, handler);
  }
  // Reports reach the bridge through its event queue, so both maps are filled before the first one
  // is handled, even if the transfer ends at once.
  _tasksByDownloadId[id] = transfer;
  _downloadIdsByTaskId[transfer] = id;
  send(task, "progress", "downloading");
  reply.success();
}

// Only asks for the pause. The transfer stays in the maps and keeps reporting progress until
// resumeDataHandedOver() runs and sends the paused event.
void BackgroundDownloadBridge::pause(const channels::Value& arguments) {
  if (!arguments.is_object()) return;
  const auto idEntry = arguments.find("id");
  if (idEntry == arguments.end() || !idEntry->is_string()) return;
  const std::string id = idEntry->get<std::string>();
  const auto running = _tasksByDownloadId.find(id);
  if (running == _tasksByDownloadId.end()) return;
  const TransferId transfer = running->second;
  // This handler serves only to queue the resume data for the bridge's thread. No body passes
  // through it, so its destination can be empty; the callback's copy of the pointer keeps it
  // alive.
  auto handler = std::make_shared<TransferHandler>(this, fs::path());
  _session->cancelProducingResumeData(transfer, [handler, id, transfer](std::optional<std::string> bytes) {
    handler->resumeDataHandedOver(id, transfer, std::move(bytes));
  });
}

void BackgroundDownloadBridge::cancel(const channels::Value& arguments) {
  if (!arguments.is_object()) return;
  const auto idEntry = arguments.find("id");
  if (idEntry == arguments.end() || !idEntry->is_string()) return;
  const std::string id = idEntry->get<std::string>();
  const auto running = _tasksByDownloadId.find(id);
  if (running == _tasksByDownloadId.end()) return;
  const TransferId transfer = running->second;
  _session->cancel(transfer);
  removePersistedResumeData(id);
  if (const auto record = _metadataByDownloadId.find(id); record != _metadataByDownloadId.end()) {
    send(record->second, "cancelled", "cancelled");
  }
  // From here on the session's own report about the stopped transfer finds no id, so no failed
  // event follows the cancelled one.
  forget(transfer);
}

void BackgroundDownloadBridge::resumeDataHandedOver(const std::string& id, TransferId transfer,
                                                    const std::optional<std::string>& bytes) {
  // The check goes by transfer and not by download id, because a newer start has the same id but
  // another transfer.
  if (!_downloadIdsByTaskId.contains(transfer)) {
    // The transfer ended, or a newer start replaced it, before the pause reached it: there is
    // nothing to report as paused and nobody to resume from this data.
    if (bytes) _session->discardResumeData(*bytes);
    return;
  }
  // Without bytes the download is still reported as paused, but nothing new is stored.
  if (bytes) persistResumeData(*bytes, id);
  if (const auto record = _metadataByDownloadId.find(id); record != _metadataByDownloadId.end()) {
    send(record->second, "paused", "paused");
  }
  forget(transfer);
}

void BackgroundDownloadBridge::transferProgressed(TransferId transfer, std::int64_t written,
                                                  std::int64_t expected, const TransferResponse& response) {
  const auto id = _downloadIdsByTaskId.find(transfer);
  if (id == _downloadIdsByTaskId.end()) return;
  const auto record = _metadataByDownloadId.find(id->second);
  if (record == _metadataByDownloadId.end()) return;
  DownloadTask& task = record->second;
  task.receivedBytes = written;
  // A length that is not positive leaves the total known so far in place.
  if (expected > 0) task.totalBytes = expected;
  captureValidators(response, task);
  task.updatedAt = now();
  send(task, "progress", "downloading");
}

// Reports the result of the move but leaves the maps alone; transferCompleted() clears them.
void BackgroundDownloadBridge::transferFinished(TransferId transfer, const FinishOutcome& outcome) {
  const auto id = _downloadIdsByTaskId.find(transfer);
  if (id == _downloadIdsByTaskId.end()) return;
  const auto record = _metadataByDownloadId.find(id->second);
  if (record == _metadataByDownloadId.end()) return;
  // Works on a copy, so a failed move leaves the stored record as the last progress report made
  // it.
  DownloadTask task = record->second;
  captureValidators(outcome.response, task);
  if (outcome.error) {
    send(task, "failed", "failed", outcome.error);
    return;
  }
  // With a size of 500 and no known total, both numbers become 500. With no size and a total of
  // 800, the received count becomes 800.
  task.receivedBytes = outcome.size.value_or(task.totalBytes);
  if (task.totalBytes <= 0) task.totalBytes = task.receivedBytes;
  task.updatedAt = now();
  record->second = task;
  removePersistedResumeData(task.id);
  send(task, "completed", "completed");
}

// Without an error this only tidies the maps, since transferFinished() has already reported the
// result.
void BackgroundDownloadBridge::transferCompleted(TransferId transfer,
                                                 const std::optional<std::string>& error) {
  const auto id = _downloadIdsByTaskId.find(transfer);
  if (id == _downloadIdsByTaskId.end()) return;
  if (error) {
    if (const auto record = _metadataByDownloadId.find(id->second); record != _metadataByDownloadId.end()) {
      send(record->second, "failed", "failed", error);
    }
  }
  forget(transfer);
}

// Drops the link between a transfer and its download id. The record in _metadataByDownloadId
// stays, and a second call for the same transfer does nothing.
void BackgroundDownloadBridge::forget(TransferId transfer) {
  const auto id = _downloadIdsByTaskId.find(transfer);
  if (id == _downloadIdsByTaskId.end()) return;
  if (const auto running = _tasksByDownloadId.find(id->second);
      running != _tasksByDownloadId.end() && running->second == transfer) {
    _tasksByDownloadId.erase(running);
  }
  // Erased last, because the lookup above reads the id out of this entry.
  _downloadIdsByTaskId.erase(id);
}

std::optional<ResumeData> BackgroundDownloadBridge::findResumeData(const std::string& id) {
  // The copy in memory decides alone; the file is read only when there is none, as after a restart
  // of the program.
  if (const auto kept = _resumeDataByDownloadId.find(id); kept != _resumeDataByDownloadId.end()) {
    auto data = parseResumeData(kept->second);
    if (data && data->downloadId == id) return data;
    return std::nullopt;
  }
  const std::optional<std::string> bytes = readWholeFile(resumeDataPath(id));
  if (!bytes) return std::nullopt;
  auto data = parseResumeData(*bytes);
  // Ids that differ only in characters a file name cannot hold share the file's name; the id
  // inside tells whose data it is.
  if (!data || data->downloadId != id) return std::nullopt;
  // Kept only after the id has matched, so another id's data never enters the map under this one.
  _resumeDataByDownloadId[id] = *bytes;
  return data;
}

void BackgroundDownloadBridge::persistResumeData(const std::string& bytes, const std::string& id) {
  // Memory comes first, so a later start in this process can resume even when writing the file
  // fails.
  _resumeDataByDownloadId[id] = bytes;
  std::optional<std::string> error = makePrivateFolder(_resumeFolder);
  // An empty error means success, so the file is written only once its folder is ready.
  if (!error) error = writePrivateFileAtomically(resumeDataPath(id), bytes);
  if (!error) return;
  if (const auto record = _metadataByDownloadId.find(id); record != _metadataByDownloadId.end()) {
    send(record->second, "failed", "failed", error);
  }
}

// Clears the copy in memory and the file separately, since either can exist without the other.
void BackgroundDownloadBridge::removePersistedResumeData(const std::string& id) {
  if (const auto kept = _resumeDataByDownloadId.find(id); kept != _resumeDataByDownloadId.end()) {
    _session->discardResumeData(kept->second);
    _resumeDataByDownloadId.erase(kept);
  }
  const fs::path file = resumeDataPath(id);
  const std::optional<std::string> bytes = readWholeFile(file);
  if (!bytes) return;
  const auto data = parseResumeData(*bytes);
  // A file that another id wrote under the shared name stays that id's.
  if (data && data->downloadId != id) return;
  std::error_code ignored;
  // A file that does not parse is removed too, but there is then no resume data to hand to the
  // session.
  fs::remove(file, ignored);
  if (data) _session->discardResumeData(*bytes);
}

// A missing or empty validator leaves the earlier one in place, so a response without them does
// not wipe what is known.
void BackgroundDownloadBridge::captureValidators(const TransferResponse& response, DownloadTask& task) {
  if (response.etag && !response.etag->empty()) task.etag = response.etag;
  if (response.lastModified && !response.lastModified->empty()) task.lastModified = response.lastModified;
}

void BackgroundDownloadBridge::send(const DownloadTask& task, const char* type, const char* status,
                                    const std::optional<std::string>& errorMessage) {
  // Only the event is dropped: the caller has already updated its records. An empty value means a
  // direct call, which goes straight to the channel.
  if (_listenerWhenQueued && !*_listenerWhenQueued) return;
  _eventChannel.send(eventMap(task, type, status, errorMessage));
}

}  // namespace kestrin::host
