#pragma once

// A small download session on libcurl for the host's background downloads: one worker thread
// runs every transfer, each into a body file of its own in the session's work folder. A transfer
// can be stopped into resume data (the session's own JSON) and started again from it with
// Range and If-Range, so the server sends the rest only when the file is still the same.
//
// Plain C++ without Qt: the caller posts what it hears to its own thread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kestrin::host {

using TransferHeaders = std::vector<std::pair<std::string, std::string>>;
using TransferId = std::uint64_t;

// Authorization, Cookie and Proxy-Authorization, in any letter case: never kept in resume data.
bool isCredentialHeader(std::string_view name);

// What resume data holds. The body so far lies in `partialFile` in the session's work folder.
struct ResumeData {
  std::string downloadId;  // whose resume data this is; the session does not read it
  std::string url;
  TransferHeaders headers;  // credential headers never among them
  std::string partialFile;  // a file name, never a path
  std::int64_t bytes = 0;
  std::optional<std::string> etag;
  std::optional<std::string> lastModified;
};

// None for bytes that are not resume data of this session, or that name a body outside the
// work folder.
std::optional<ResumeData> parseResumeData(std::string_view bytes);
std::string serializeResumeData(const ResumeData& data);

// The final response of a transfer (after redirects) as far as it has arrived.
struct TransferResponse {
  long status = 0;
  std::optional<std::string> etag;
  std::optional<std::string> lastModified;
};

// Everything a transfer reports, on the session's worker thread, one call at a time.
class TransferDelegate {
 public:
  virtual ~TransferDelegate() = default;
  // Bytes of the whole file so far (a resumed transfer counts the kept part) and the expected
  // size of the whole file, -1 when the server does not tell. Not more often than the session's
  // progress interval, and once more when the body is complete.
  virtual void transferProgress(TransferId id, std::int64_t totalBytesWritten,
                                std::int64_t totalBytesExpected, const TransferResponse& response) = 0;
  // The body is complete in `body`. The session deletes that file as soon as this returns, so
  // a delegate that wants the body moves it away here.
  virtual void transferFinished(TransferId id, const std::filesystem::path& body,
                                const TransferResponse& response) = 0;
  // The transfer has ended: with no error after transferFinished, else with the error's text
  // ("HTTP 404" for an error status; its body is never written). A transfer stopped by cancel
  // or cancelProducingResumeData reports nothing more.
  virtual void transferCompleted(TransferId id, const std::optional<std::string>& error) = 0;
};

struct TransferRequest {
  std::string url;  // http or https; any other scheme fails the transfer
  // Sent as given. The session owns Range and If-Range; leave them out.
  TransferHeaders headers;
  std::optional<std::string> proxyUrl;
  std::string downloadId;  // copied into the transfer's resume data
};

// The name of the session's worker thread, as the system lists it (at most 15 characters).
inline constexpr const char* kBackgroundTransferThreadName = "kestrin-bg-xfer";

class BackgroundTransferSession {
 public:
  struct Options {
    std::filesystem::path workFolder;       // bodies of unfinished transfers, made 0700
    std::chrono::seconds idleLimit{60};     // a transfer that receives nothing this long fails
    std::chrono::seconds connectLimit{60};  // to reach the server
    long maxRedirects = 10;                 // redirects followed, http and https only
    std::chrono::milliseconds progressInterval{100};
  };

  explicit BackgroundTransferSession(Options options);
  // Stops every transfer without a report; the bodies that resume data names stay.
  ~BackgroundTransferSession();
  BackgroundTransferSession(const BackgroundTransferSession&) = delete;
  BackgroundTransferSession& operator=(const BackgroundTransferSession&) = delete;

  // Starts a transfer from the first byte. Returns at once; the delegate hears the rest.
  TransferId start(TransferRequest request, std::shared_ptr<TransferDelegate> delegate);
  // Starts a transfer from resume data: its address and headers, plus `extraHeaders` (the
  // credentials, which resume data does not keep) and the proxy. Without its body or its
  // validators the transfer begins at the first byte.
  TransferId resume(const ResumeData& data, TransferHeaders extraHeaders, std::optional<std::string> proxyUrl,
                    std::shared_ptr<TransferDelegate> delegate);
  // Stops the transfer and deletes its body, unless that body belongs to the resume data it was
  // started from. Nothing for a transfer that has ended.
  void cancel(TransferId id);
  // Stops the transfer and hands its resume data to `done` on the worker thread, or none when
  // the server cannot resume it (no byte ranges, no validator) or the transfer has ended.
  void cancelProducingResumeData(TransferId id,
                                 std::function<void(std::optional<std::string> resumeData)> done);
  // Deletes the body that resume data names, unless a running transfer writes it.
  void discardResumeData(std::string resumeData);

  const std::filesystem::path& workFolder() const { return _options.workFolder; }

 private:
  struct Transfer;
  struct Command;

  std::unique_ptr<Transfer> makeTransfer(TransferRequest request, std::shared_ptr<TransferDelegate> delegate);
  TransferId enqueueStart(std::unique_ptr<Transfer> transfer);
  void enqueue(Command command);
  void run();
  void apply(Command& command);
  void begin(std::unique_ptr<Transfer> transfer);
  void finish(Transfer& transfer, int result);
  void stop(Transfer& transfer, bool keepBody);
  Transfer* find(TransferId id);
  std::optional<std::string> resumeDataOf(const Transfer& transfer) const;

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user);
  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user);

  Options _options;
  void* _multi = nullptr;
  std::mutex _mutex;
  std::vector<Command> _commands;
  bool _stopping = false;
  TransferId _lastId = 0;
  // Worker thread only.
  std::vector<std::unique_ptr<Transfer>> _transfers;
  std::thread _worker;
};

}  // namespace kestrin::host
