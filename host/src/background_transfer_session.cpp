/*
 * Downloads http and https files with one curl multi handle driven by one worker thread. The
 * public calls only queue a Command under the mutex and wake the worker; run() applies the
 * commands, lets curl work and reports to the delegates, so a queued Transfer is touched by that
 * thread alone. begin() opens the body file and the request, onHeader() and onBody() take in the
 * response, and finish() or stop() ends it. A stopped transfer may yield resume data, a JSON text
 * naming its body file, byte count and validator, from which resume() goes on.
 */
#include "background_transfer_session.h"

#include "background_private_files.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <system_error>

namespace kestrin::host {

namespace fs = std::filesystem;

namespace {

constexpr const char* kResumeDataFormat = "kestrin-resume-data";
// parseResumeData accepts exactly this number, so raising it makes resume data stored earlier
// unreadable.
constexpr int kResumeDataVersion = 1;
// isBodyFileName checks this prefix and the suffix below. Changing either makes the session refuse
// the body files named in resume data that is already stored.
constexpr std::string_view kBodyPrefix = "transfer-";
constexpr std::string_view kBodySuffix = ".part";
// While transfers run curl shortens the wait to its own next timer; with none the thread sleeps
// until a command wakes it (curl_multi_wakeup), however long that takes.
constexpr int kBusyWaitMs = 1000;
constexpr int kIdleWaitMs = std::numeric_limits<int>::max();

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  // The lambda takes an unsigned char because std::tolower is undefined for negative char values,
  // which bytes above 127 can be.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Line ends are cut at the back only: curl hands over header lines with their closing CR and LF.
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Only names this session made, so resume data cannot point the session at another file.
bool isBodyFileName(std::string_view name) {
  // At least one character must stand between prefix and suffix, so "transfer-.part" is refused.
  if (name.size() <= kBodyPrefix.size() + kBodySuffix.size()) return false;
  if (name.substr(0, kBodyPrefix.size()) != kBodyPrefix) return false;
  if (name.substr(name.size() - kBodySuffix.size()) != kBodySuffix) return false;
  const std::string_view middle =
      name.substr(kBodyPrefix.size(), name.size() - kBodyPrefix.size() - kBodySuffix.size());
  // Lower-case hex digits are what std::hex prints, and they leave no room for a "/" or ".." that
  // would lead out of the work folder.
  return std::all_of(middle.begin(), middle.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string newBodyFileName() {
  std::random_device device;
  std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device());
  std::ostringstream name;
  // The two numbers are printed without leading zeros, so names differ in length and
  // isBodyFileName cannot test for a fixed one.
  name << kBodyPrefix << std::hex << random() << random() << kBodySuffix;
  return name.str();
}

// A weak ETag cannot validate a byte range (If-Range compares strongly).
std::optional<std::string> rangeValidator(const std::optional<std::string>& etag,
                                          const std::optional<std::string>& lastModified) {
  // W/"abc" with a Last-Modified date gives the date; W/"abc" alone gives none, and the download
  // then cannot go on from its bytes.
  if (etag && !etag->empty() && etag->rfind("W/", 0) != 0) return etag;
  if (lastModified && !lastModified->empty()) return lastModified;
  return std::nullopt;
}

// begin() writes both headers itself from the bytes on disk, so those of a caller or of resume
// data are dropped rather than sent twice.
bool isOwnedRangeHeader(std::string_view name) {
  const std::string lower = lowerAscii(name);
  return lower == "range" || lower == "if-range";
}

std::string errnoText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

void ensureCurlInitialised() {
  // The flag is shared by all sessions of the process, so two of them made at the same time still
  // initialise curl once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Headers of these names are sent but kept out of resume data: makeTransfer, serializeResumeData
// and parseResumeData each skip them. A download that needs them again must get them through the
// extraHeaders of resume().
bool isCredentialHeader(std::string_view name) {
  const std::string lower = lowerAscii(name);
  return lower == "authorization" || lower == "cookie" || lower == "proxy-authorization";
}

std::optional<ResumeData> parseResumeData(std::string_view bytes) {
  // Without exceptions, broken JSON comes back as a discarded value, which is not an object and so
  // gives none.
  const auto json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  // The pointer leads into `json` and is valid only while that lives, hence the copies made below.
  const auto text = [&json](const char* key) -> const nlohmann::json* {
    const auto entry = json.find(key);
    return entry != json.end() && entry->is_string() ? &*entry : nullptr;
  };
  const auto format = text("format");
  const auto version = json.find("version");
  if (format == nullptr || format->get<std::string>() != kResumeDataFormat || version == json.end() ||
      !version->is_number_integer() || version->get<int>() != kResumeDataVersion) {
    return std::nullopt;
  }
  const auto id = text("id");
  const auto url = text("url");
  const auto partialFile = text("partialFile");
  const auto bytesEntry = json.find("bytes");
  const auto headers = json.find("headers");
  if (id == nullptr || url == nullptr || partialFile == nullptr || bytesEntry == json.end() ||
      !bytesEntry->is_number_integer() || headers == json.end() || !headers->is_array()) {
    return std::nullopt;
  }
  ResumeData data;
  data.downloadId = id->get<std::string>();
  data.url = url->get<std::string>();
  data.partialFile = partialFile->get<std::string>();
  // begin() opens and discard deletes the file of this name in the work folder, so a foreign name
  // has to end the parsing here.
  if (!isBodyFileName(data.partialFile)) return std::nullopt;
  data.bytes = bytesEntry->get<std::int64_t>();
  // A negative count would become the length that begin() cuts the file to.
  if (data.bytes < 0) return std::nullopt;
  for (const auto& header : *headers) {
    // A malformed entry rejects the whole data, while a well-formed header that must not be reused
    // is merely skipped.
    if (!header.is_array() || header.size() != 2 || !header[0].is_string() || !header[1].is_string()) {
      return std::nullopt;
    }
    const std::string name = header[0].get<std::string>();
    if (isCredentialHeader(name) || isOwnedRangeHeader(name)) continue;
    data.headers.emplace_back(name, header[1].get<std::string>());
  }
  if (const auto etag = text("etag")) data.etag = etag->get<std::string>();
  if (const auto lastModified = text("lastModified")) data.lastModified = lastModified->get<std::string>();
  return data;
}

std::string serializeResumeData(const ResumeData& data) {
  // The ordered variant writes the keys in the order they are set here; the plain json type would
  // sort them.
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["format"] = kResumeDataFormat;
  json["version"] = kResumeDataVersion;
  json["id"] = data.downloadId;
  json["url"] = data.url;
  nlohmann::ordered_json headers = nlohmann::ordered_json::array();
  for (const auto& [name, value] : data.headers) {
    if (isCredentialHeader(name)) continue;
    // Each header is an array of name and value, not a key of an object, so the order and repeated
    // names survive.
    headers.push_back({name, value});
  }
  json["headers"] = std::move(headers);
  json["partialFile"] = data.partialFile;
  json["bytes"] = data.bytes;
  if (data.etag) json["etag"] = *data.etag;
  if (data.lastModified) json["lastModified"] = *data.lastModified;
  // Invalid UTF-8 in a header or an id must not make the pause fail.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The headers of the response that is arriving; a new status line (a redirect was followed)
// starts them afresh.
struct ResponseHeaders {
  // 0 until a status line has been read, which resumeDataOf takes as "the server has not
  // answered".
  long status = 0;
  std::optional<std::string> etag;
  std::optional<std::string> lastModified;
  std::optional<std::string> contentRange;
  bool acceptsByteRanges = false;
};

// One download from begin() to stop(). curl holds the address of this object and of errorText, so
// it must not move in memory; it is therefore held by unique_ptr, and only the pointer moves.
struct BackgroundTransferSession::Transfer {
  TransferId id = 0;
  BackgroundTransferSession* session = nullptr;
  std::shared_ptr<TransferDelegate> delegate;

  std::string url;
  TransferHeaders keptHeaders;  // what resume data may keep
  // Everything in keptHeaders plus the credentials, which go to the server but not into resume
  // data.
  TransferHeaders sentHeaders;
  std::optional<std::string> proxyUrl;
  std::string downloadId;
  std::optional<ResumeData> origin;  // the resume data it was started from

  std::string bodyName;
  fs::path bodyPath;
  // A body of resume data outlives the transfer; only a fresh transfer deletes its own.
  bool ownsBody = true;
  int fd = -1;

  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  // Starts as an empty text, so finish() can tell whether curl wrote a message of its own.
  char errorText[CURL_ERROR_SIZE] = {};

  std::int64_t rangeStart = 0;  // > 0: Range and If-Range were sent
  std::optional<std::string> ifRange;

  ResponseHeaders response;
  // Set as soon as startBody() runs, whether it accepts the response or not, so that the decision
  // is made once.
  bool bodyStarted = false;
  std::int64_t bodyOffset = 0;   // where this response's body starts in the file
  std::int64_t bodyWritten = 0;  // of this response's body
  // The size of the whole file including bytes kept from before, or -1 while it is unknown.
  std::int64_t expected = -1;
  // A reason found inside a callback. finish() prefers it to curl's text, which would only say
  // that writing failed.
  std::optional<std::string> failure;
  std::chrono::steady_clock::time_point lastReport{};

  // The easy handle goes before the header list because it still refers to the list. stop() has
  // already taken the handle out of the multi handle by then.
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headerList != nullptr) curl_slist_free_all(headerList);
    if (fd >= 0) ::close(fd);
  }

  TransferResponse report() const { return {response.status, response.etag, response.lastModified}; }
  std::int64_t fileBytes() const { return bodyOffset + bodyWritten; }

  // Decides, once per final response, where its body goes in the file.
  bool startBody() {
    bodyStarted = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    response.status = code;
    // False makes onBody() abort the transfer, so an error page never overwrites the bytes kept
    // from an earlier attempt.
    if (code >= 400) return false;
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (rangeStart > 0 && code == 206) {
      std::int64_t first = -1;
      std::int64_t total = -1;
      if (response.contentRange) parseContentRange(*response.contentRange, first, total);
      // Writing another part at this position would corrupt the file. A missing or unreadable
      // Content-Range leaves `first` at -1 and ends here too.
      if (first != rangeStart) {
        failure = "the server sent another part of the file than was asked for";
        return false;
      }
      bodyOffset = rangeStart;
      // With 1000 bytes kept, "bytes 1000-4999/5000" gives 5000. If the total is "*", the
      // Content-Length of 4000 counts only the part, so 1000 + 4000 gives the same.
      expected = total > 0 ? total : (length >= 0 ? rangeStart + length : -1);
      return true;
    }
    // The file changed on the server, or the server ignores ranges: the whole body comes again.
    if (rangeStart > 0 && (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) < 0)) {
      failure = errnoText("cannot write the download", errno);
      return false;
    }
    // The kept bytes no longer count: after a full answer to a range request, progress starts
    // again at 0.
    bodyOffset = 0;
    expected = length >= 0 ? length : -1;
    return true;
  }

  // Leaves `first` and `total` as they were for whatever it cannot read, so the caller's -1 means
  // unknown.
  static void parseContentRange(std::string_view value, std::int64_t& first, std::int64_t& total) {
    // "bytes first-last/total", total may be "*".
    value = trimmed(value);
    if (lowerAscii(value.substr(0, 6)) != "bytes ") return;
    value.remove_prefix(6);
    const auto dash = value.find('-');
    const auto slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return;
    std::int64_t parsedFirst = -1;
    const auto firstText = trimmed(value.substr(0, dash));
    if (std::from_chars(firstText.data(), firstText.data() + firstText.size(), parsedFirst).ec != std::errc())
      return;
    first = parsedFirst;
    const auto totalText = trimmed(value.substr(slash + 1));
    std::int64_t parsedTotal = -1;
    // "*" is no number, so the total stays unknown and startBody() falls back on the
    // Content-Length.
    if (std::from_chars(totalText.data(), totalText.data() + totalText.size(), parsedTotal).ec == std::errc())
      total = parsedTotal;
  }

  // Reports at most once per progress interval unless `always` is set, as finish() does so that
  // the last count is not swallowed.
  void reportProgress(bool always) {
    const auto now = std::chrono::steady_clock::now();
    if (!always && now - lastReport < session->_options.progressInterval) return;
    lastReport = now;
    // fileBytes() includes the bytes kept from before: 1000 kept and 250 received are reported as
    // 1250.
    delegate->transferProgress(id, fileBytes(), expected, report());
  }
};

// One message to the worker. `transfer` is filled for start, `done` for cancelProducingResumeData
// and `resumeData` for discard; the other fields keep their defaults.
struct BackgroundTransferSession::Command {
  enum class Kind { start, cancel, cancelProducingResumeData, discard };
  Kind kind = Kind::start;
  std::unique_ptr<Transfer> transfer;
  TransferId id = 0;
  std::function<void(std::optional<std::string>)> done;
  std::string resumeData;
};

BackgroundTransferSession::BackgroundTransferSession(Options options) : _options(std::move(options)) {
  ensureCurlInitialised();
  _multi = curl_multi_init();
  // Started after the multi handle exists, since run() uses it at once.
  _worker = std::thread([this] { run(); });
  // Linux accepts at most 15 characters for a thread name.
  pthread_setname_np(_worker.native_handle(), kBackgroundTransferThreadName);
}

// The worker must have ended before the multi handle is cleaned up, because run() still removes
// its transfers on the way out. Commands it has not taken by then are dropped, so a `done` among
// them is not called.
BackgroundTransferSession::~BackgroundTransferSession() {
  {
    std::lock_guard lock(_mutex);
    _stopping = true;
  }
  curl_multi_wakeup(static_cast<CURLM*>(_multi));
  _worker.join();
  curl_multi_cleanup(static_cast<CURLM*>(_multi));
}

void BackgroundTransferSession::enqueue(Command command) {
  {
    std::lock_guard lock(_mutex);
    _commands.push_back(std::move(command));
  }
  // curl allows this call from another thread, unlike its other calls on a multi handle. The mutex
  // is already free, so the woken worker need not wait for it.
  curl_multi_wakeup(static_cast<CURLM*>(_multi));
}

// Returns before anything is opened or connected; a bad address or a full disk is reported later
// through the delegate.
TransferId BackgroundTransferSession::start(TransferRequest request,
                                            std::shared_ptr<TransferDelegate> delegate) {
  return enqueueStart(makeTransfer(std::move(request), std::move(delegate)));
}

TransferId BackgroundTransferSession::resume(const ResumeData& data, TransferHeaders extraHeaders,
                                             std::optional<std::string> proxyUrl,
                                             std::shared_ptr<TransferDelegate> delegate) {
  // The stored headers come first and the extra ones after them; equal names are not merged.
  TransferHeaders headers = data.headers;
  for (auto& header : extraHeaders) headers.push_back(std::move(header));
  auto transfer =
      makeTransfer({data.url, std::move(headers), std::move(proxyUrl), data.downloadId}, std::move(delegate));
  transfer->origin = data;
  // The body file belongs to the resume data, so cancelling or failing leaves it for another
  // attempt. It is removed only once the download has finished.
  transfer->ownsBody = false;
  return enqueueStart(std::move(transfer));
}

std::unique_ptr<BackgroundTransferSession::Transfer> BackgroundTransferSession::makeTransfer(
    TransferRequest request, std::shared_ptr<TransferDelegate> delegate) {
  auto transfer = std::make_unique<Transfer>();
  transfer->session = this;
  transfer->delegate = std::move(delegate);
  transfer->url = std::move(request.url);
  for (auto& [name, value] : request.headers) {
    if (isOwnedRangeHeader(name)) continue;
    // The copy has to be made before the next line moves name and value away.
    if (!isCredentialHeader(name)) transfer->keptHeaders.emplace_back(name, value);
    transfer->sentHeaders.emplace_back(std::move(name), std::move(value));
  }
  transfer->proxyUrl = std::move(request.proxyUrl);
  transfer->downloadId = std::move(request.downloadId);
  return transfer;
}

TransferId BackgroundTransferSession::enqueueStart(std::unique_ptr<Transfer> transfer) {
  TransferId id = 0;
  {
    std::lock_guard lock(_mutex);
    id = ++_lastId;
  }
  // Set before queueing, because the worker owns the transfer from then on. It may even report
  // under this id before the caller has received it.
  transfer->id = id;
  Command command;
  command.kind = Command::Kind::start;
  command.id = id;
  command.transfer = std::move(transfer);
  enqueue(std::move(command));
  return id;
}

// No transferCompleted follows from a cancel, and an id that has already ended is ignored. A
// report can still arrive if the transfer ends before the worker takes the command.
void BackgroundTransferSession::cancel(TransferId id) {
  Command command;
  command.kind = Command::Kind::cancel;
  command.id = id;
  enqueue(std::move(command));
}

// `done` runs on the worker thread, with none when the id is unknown or the download cannot go on
// from its bytes.
void BackgroundTransferSession::cancelProducingResumeData(
    TransferId id, std::function<void(std::optional<std::string>)> done) {
  Command command;
  command.kind = Command::Kind::cancelProducingResumeData;
  command.id = id;
  command.done = std::move(done);
  enqueue(std::move(command));
}

// Goes through the queue so that the deletion keeps its place among the starts: a resume() queued
// earlier is already running when the file is checked for use.
void BackgroundTransferSession::discardResumeData(std::string resumeData) {
  Command command;
  command.kind = Command::Kind::discard;
  command.resumeData = std::move(resumeData);
  enqueue(std::move(command));
}

// The pointer is good only until stop() erases the transfer.
BackgroundTransferSession::Transfer* BackgroundTransferSession::find(TransferId id) {
  for (const auto& transfer : _transfers) {
    if (transfer->id == id) return transfer.get();
  }
  return nullptr;
}

void BackgroundTransferSession::run() {
  auto* multi = static_cast<CURLM*>(_multi);
  while (true) {
    std::vector<Command> commands;
    {
      std::lock_guard lock(_mutex);
      if (_stopping) break;
      // Taking the whole queue at once lets the commands run without the lock, so callers are not
      // held up by file work and a `done` may itself call the session.
      commands.swap(_commands);
    }
    for (Command& command : commands) apply(command);

    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      void* user = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
      // Read before finish(), which removes the handle from the multi handle and with it makes the
      // message invalid.
      const int result = message->data.result;
      finish(*static_cast<Transfer*>(user), result);
    }
    // A wakeup sent before this call is not lost: curl remembers it and the poll returns at once.
    // A command queued after the swap above therefore does not wait.
    curl_multi_poll(multi, nullptr, 0, _transfers.empty() ? kIdleWaitMs : kBusyWaitMs, nullptr);
  }
  // Shutting down: no reports; the bodies of fresh transfers go, those of resume data stay.
  while (!_transfers.empty()) stop(*_transfers.back(), !_transfers.back()->ownsBody);
}

void BackgroundTransferSession::apply(Command& command) {
  switch (command.kind) {
    case Command::Kind::start:
      begin(std::move(command.transfer));
      return;
    case Command::Kind::cancel:
      if (Transfer* transfer = find(command.id)) stop(*transfer, !transfer->ownsBody);
      return;
    case Command::Kind::cancelProducingResumeData: {
      Transfer* transfer = find(command.id);
      std::optional<std::string> data;
      if (transfer != nullptr) {
        // Read while the transfer still exists, as stop() destroys it.
        data = resumeDataOf(*transfer);
        // The body stays when the new resume data names it or when it came from resume data;
        // otherwise nothing refers to it any more.
        stop(*transfer, data.has_value() || !transfer->ownsBody);
      }
      // Called for an unknown id as well, so the caller gets an answer either way. The body file
      // is closed by now.
      command.done(std::move(data));
      return;
    }
    case Command::Kind::discard: {
      const auto data = parseResumeData(command.resumeData);
      if (!data) return;
      // A resumed download writes to the very file its resume data names, so old data must not
      // delete it while that transfer runs.
      const bool inUse = std::any_of(_transfers.begin(), _transfers.end(), [&data](const auto& transfer) {
        return transfer->bodyName == data->partialFile;
      });
      if (inUse) return;
      std::error_code ignored;
      fs::remove(_options.workFolder / data->partialFile, ignored);
      return;
    }
  }
}

// Opens the body file, works out how much of it to keep and hands the request to curl. Each early
// return destroys `owned`, which closes the file and the handle; until the last line the transfer
// is not in _transfers.
void BackgroundTransferSession::begin(std::unique_ptr<Transfer> owned) {
  Transfer& t = *owned;
  const auto fail = [&t](const std::string& error) { t.delegate->transferCompleted(t.id, error); };

  const std::string scheme = lowerAscii(t.url.substr(0, t.url.find(':')));
  if (t.url.find("://") == std::string::npos || (scheme != "http" && scheme != "https")) {
    fail("unsupported URL: only http and https addresses can be downloaded");
    return;
  }
  // Done for each transfer, so a folder removed in the meantime is made again.
  if (const auto error = makePrivateFolder(_options.workFolder)) {
    fail(*error);
    return;
  }
  t.bodyName = t.origin ? t.origin->partialFile : newBodyFileName();
  t.bodyPath = _options.workFolder / t.bodyName;
  // A fresh name must not exist yet. A resumed file may have disappeared; it is then created empty
  // and the download starts from 0.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (t.origin ? 0 : O_EXCL);
  t.fd = ::open(t.bodyPath.c_str(), flags, 0600);
  if (t.fd < 0) {
    fail(errnoText("cannot create " + t.bodyPath.string(), errno));
    return;
  }
  ::fchmod(t.fd, 0600);
  std::int64_t keep = 0;
  if (t.origin) {
    struct stat info {};
    const std::int64_t onDisk = ::fstat(t.fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
    // With 1000 bytes recorded, a file of 1500 is cut to 1000 and one of 600 keeps 600. Without a
    // usable validator nothing is kept, since the bytes could belong to an older file.
    t.ifRange = rangeValidator(t.origin->etag, t.origin->lastModified);
    // Bytes past the recorded count came from a transfer that failed later; they are not vouched for.
    if (t.ifRange) keep = std::min(onDisk, t.origin->bytes);
  }
  // The cut drops the surplus and the seek sets where onBody() goes on writing, as the file is not
  // opened for appending.
  if (::ftruncate(t.fd, keep) != 0 || ::lseek(t.fd, keep, SEEK_SET) < 0) {
    fail(errnoText("cannot write " + t.bodyPath.string(), errno));
    if (t.ownsBody) ::unlink(t.bodyPath.c_str());
    return;
  }
  t.rangeStart = keep;

  t.easy = curl_easy_init();
  if (t.easy == nullptr) {
    fail("cannot create a connection");
    if (t.ownsBody) ::unlink(t.bodyPath.c_str());
    return;
  }
  CURL* easy = t.easy;
  curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str());
  // run() gets from curl's finished handle back to the transfer through this pointer.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
  // Keeps curl from using signals for its timeouts, which would disturb the other threads of the
  // program.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  // The scheme check above sees only the first address; this holds redirects to the same two
  // schemes.
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, _options.maxRedirects);
  // Only connecting and idling are limited. There is no limit on the whole duration, so a large
  // file may take as long as it needs.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(_options.connectLimit.count()));
  // Nothing received for the idle limit ends the transfer.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(_options.idleLimit.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  // Otherwise the answer of a proxy to CONNECT would reach onHeader() and be taken for a response
  // of the server.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &BackgroundTransferSession::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &BackgroundTransferSession::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  // Without this option curl follows the proxy variables of the environment.
  if (t.proxyUrl) curl_easy_setopt(easy, CURLOPT_PROXY, t.proxyUrl->c_str());
  for (const auto& [name, value] : t.sentHeaders) {
    // "Name;" is how curl sends a header without a value; "Name:" would remove it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    // curl copies the text, so `line` may go out of scope.
    t.headerList = curl_slist_append(t.headerList, line.c_str());
  }
  // 1000 kept bytes ask for "bytes=1000-". If-Range makes the server send the whole file instead
  // when it has changed. rangeStart is above 0 only if ifRange was set, so the dereference holds.
  if (t.rangeStart > 0) {
    const std::string range = std::to_string(t.rangeStart) + "-";
    curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    t.headerList = curl_slist_append(t.headerList, ("If-Range: " + *t.ifRange).c_str());
  }
  // curl does not copy the list, so the transfer keeps it until its handle is gone.
  if (t.headerList != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);

  if (curl_multi_add_handle(static_cast<CURLM*>(_multi), easy) != CURLM_OK) {
    fail("cannot start the transfer");
    if (t.ownsBody) ::unlink(t.bodyPath.c_str());
    return;
  }
  _transfers.push_back(std::move(owned));
}

// Gives none when the download could only start again from the beginning. Must run before stop(),
// while the response and the counters still exist.
std::optional<std::string> BackgroundTransferSession::resumeDataOf(const Transfer& t) const {
  ResumeData data;
  data.downloadId = t.downloadId;
  data.url = t.url;
  data.headers = t.keptHeaders;
  data.partialFile = t.bodyName;
  const long status = t.response.status;
  if (status == 200 || status == 206) {
    // The final response has begun: it decides whether and from where the file can go on.
    data.etag = t.response.etag;
    data.lastModified = t.response.lastModified;
    // A part sent under If-Range is the file the old validator names, even when the server does
    // not repeat it.
    if (status == 206 && t.origin && !rangeValidator(data.etag, data.lastModified)) {
      data.etag = t.origin->etag;
      data.lastModified = t.origin->lastModified;
    }
    if (!rangeValidator(data.etag, data.lastModified)) return std::nullopt;
    // A 206 proves that the server serves ranges; a 200 has to say so with Accept-Ranges.
    if (!t.response.acceptsByteRanges && status != 206) return std::nullopt;
    // Before the first body byte a 206 still stands on the kept bytes, whereas a 200 replaces
    // them, so 0 is recorded and the next begin() empties the file.
    data.bytes = t.bodyStarted ? t.fileBytes() : (status == 206 ? t.rangeStart : 0);
    return serializeResumeData(data);
  }
  // Stopped before the server answered: what it was started from still holds.
  if (t.origin && t.rangeStart > 0) {
    data.etag = t.origin->etag;
    data.lastModified = t.origin->lastModified;
    data.bytes = t.rangeStart;
    return serializeResumeData(data);
  }
  return std::nullopt;
}

// Ends a transfer without reporting anything; that is left to the caller. The reference is dead
// afterwards, so whatever is needed later must be copied first.
void BackgroundTransferSession::stop(Transfer& transfer, bool keepBody) {
  // curl requires a handle to leave the multi handle before it is cleaned up, which the erase
  // below triggers through the destructor.
  curl_multi_remove_handle(static_cast<CURLM*>(_multi), transfer.easy);
  if (transfer.fd >= 0) {
    ::close(transfer.fd);
    transfer.fd = -1;
  }
  if (!keepBody) ::unlink(transfer.bodyPath.c_str());
  const auto entry = std::find_if(_transfers.begin(), _transfers.end(),
                                  [&transfer](const auto& owned) { return owned.get() == &transfer; });
  if (entry != _transfers.end()) _transfers.erase(entry);
}

void BackgroundTransferSession::finish(Transfer& t, int result) {
  std::optional<std::string> error;
  // The status comes first because onBody() refuses an error page and curl then reports a write
  // error: a 404 with a page has to read "HTTP 404".
  if (t.response.status >= 400 && t.bodyStarted) {
    error = "HTTP " + std::to_string(t.response.status);
  } else if (t.failure) {
    error = t.failure;
  } else if (result != CURLE_OK) {
    const auto code = static_cast<CURLcode>(result);
    error = t.errorText[0] != '\0' ? std::string(t.errorText) : std::string(curl_easy_strerror(code));
  } else if (!t.bodyStarted && !t.startBody()) {
    // A response without a body: an error status, or a range the server did not honour.
    error = t.failure ? *t.failure : "HTTP " + std::to_string(t.response.status);
  }
  // Copied because stop() destroys the transfer before the last report goes out.
  const std::shared_ptr<TransferDelegate> delegate = t.delegate;
  const TransferId id = t.id;
  if (error) {
    stop(t, !t.ownsBody);
    delegate->transferCompleted(id, error);
    return;
  }
  t.reportProgress(/*always=*/true);
  ::close(t.fd);
  // Keeps stop() from closing the number again, which another file may have received by then.
  t.fd = -1;
  const fs::path body = t.bodyPath;
  // The delegate has to move or copy the file within this call, because the next line deletes
  // whatever is left at that path.
  delegate->transferFinished(id, body, t.report());
  stop(t, /*keepBody=*/false);
  delegate->transferCompleted(id, std::nullopt);
}

// curl calls this with one header line at a time, not closed by a zero byte. Returning anything
// but the full length would abort the transfer.
std::size_t BackgroundTransferSession::onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    // Without the reset, the ETag of a redirect could be taken for that of the file.
    t.response = ResponseHeaders{};
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // "HTTP/1.1 206 Partial Content" gives "206"; "HTTP/2 200" works the same way without a
      // version after a dot.
      const auto code = line.substr(space + 1, 3);
      long status = 0;
      if (std::from_chars(code.data(), code.data() + code.size(), status).ec == std::errc())
        t.response.status = status;
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string name = lowerAscii(trimmed(line.substr(0, colon)));
  const std::string value(trimmed(line.substr(colon + 1)));
  // An empty value is no validator and is passed over.
  if (name == "etag" && !value.empty()) {
    t.response.etag = value;
  } else if (name == "last-modified" && !value.empty()) {
    t.response.lastModified = value;
  } else if (name == "content-range") {
    t.response.contentRange = value;
  } else if (name == "accept-ranges") {
    t.response.acceptsByteRanges = lowerAscii(value).find("bytes") != std::string::npos;
  }
  return length;
}

// Any return other than `length` makes curl end the transfer with a write error, and finish() then
// finds the real reason in the status or in `failure`.
std::size_t BackgroundTransferSession::onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // An error page is never written: the transfer ends with its status.
  if (!t.bodyStarted && !t.startBody()) return 0;
  std::size_t written = 0;
  while (written < length) {
    // write() may take fewer bytes than it is given, so the rest is offered again.
    const ssize_t n = ::write(t.fd, data + written, length - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      t.failure = errnoText("cannot write the download", errno);
      return 0;
    }
    written += static_cast<std::size_t>(n);
  }
  // Counted only once the whole piece is written, so the count never exceeds what the file holds.
  // Bytes of a piece that failed halfway lie beyond it and are cut off by the next begin().
  t.bodyWritten += static_cast<std::int64_t>(length);
  t.reportProgress(/*always=*/false);
  return length;
}

}  // namespace kestrin::host
