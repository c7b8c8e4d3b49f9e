/*
 * Loads the downloaded files from the host and publishes them as controller state. The channel's
 * answer is reduced to map entries, each is converted to a ManagedFile, and the list is sorted
 * newest first before it reaches the state. Conversion errors travel through the future and end up
 * as the failed state. Each load takes a new generation number, so when loads overlap only the
 * latest sets the outcome. A separate lookup links a file to its completed download.
 */
#include "download/application/file_manager_data.h"

#include "core/error_text.h"
#include "download/domain/managed_file.h"

#include <QFutureWatcher>
#include <QPromise>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace kestrin {
namespace {

using channels::Value;

// A null value counts as missing, as it does on the host's side.
const Value* member(const Value& entry, const char* key) {
  // The returned pointer refers into the entry and is valid only while that entry lives unchanged.
  const auto it = entry.find(key);
  return it == entry.end() || it->is_null() ? nullptr : &*it;
}

QString textMember(const Value& entry, const char* key) {
  const Value* value = member(entry, key);
  if (!value) return {};
  if (!value->is_string()) {
    throw FileListError(std::string("The file entry's \"") + key + "\" is not a text: " + value->dump());
  }
  return QString::fromStdString(value->get<std::string>());
}

// Whole numbers as they are, others truncated towards zero.
qint64 integerMember(const Value& entry, const char* key) {
  const Value* value = member(entry, key);
  if (!value) return 0;
  if (value->is_number_integer()) {
    // The JSON library counts unsigned values as integers too, and 9223372036854775808 would turn
    // negative when read as qint64.
    if (value->is_number_unsigned() &&
        value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) {
      throw FileListError(std::string("The file entry's \"") + key + "\" is out of range: " + value->dump());
    }
    return value->get<qint64>();
  }
  if (value->is_number_float()) {
    const double number = std::trunc(value->get<double>());
    // 2^63 is the first double past the range; the lower bound -2^63 is exact.
    if (!std::isfinite(number) || number >= 9223372036854775808.0 || number < -9223372036854775808.0) {
      throw FileListError(std::string("The file entry's \"") + key + "\" is out of range: " + value->dump());
    }
    return static_cast<qint64>(number);
  }
  throw FileListError(std::string("The file entry's \"") + key + "\" is not a number: " + value->dump());
}

std::vector<ManagedFile> newestFirst(const std::vector<Value>& entries) {
  std::vector<ManagedFile> files;
  files.reserve(entries.size());
  // One malformed entry throws here and fails the whole list.
  for (const Value& entry : entries) files.push_back(managedFileFromEntry(entry));
  // Stable, so files with the same modification time keep the order they arrived in.
  std::stable_sort(files.begin(), files.end(),
                   [](const ManagedFile& a, const ManagedFile& b) { return a.modifiedAt > b.modifiedAt; });
  return files;
}

}  // namespace

AndroidDownloadFiles::AndroidDownloadFiles(channels::Endpoint& app) : _channel(app, kDownloadFilesChannel) {}

QFuture<std::vector<Value>> AndroidDownloadFiles::listDownloads() {
  return _channel.invokeMethod("listDownloads").then([](const Value& answer) {
    std::vector<Value> entries;
    // A null answer means an empty list, not an error.
    if (answer.is_null()) return entries;
    if (!answer.is_array()) {
      throw FileListError("listDownloads answered with something other than a list: " + answer.dump());
    }
    for (const Value& element : answer) {
      // Elements that are not maps are dropped silently, while a map with a wrongly typed member
      // fails later, during conversion.
      if (element.is_object()) entries.push_back(element);
    }
    return entries;
  });
}

ManagedFile managedFileFromEntry(const Value& entry) {
  if (!entry.is_object()) throw FileListError("A file entry is not a map: " + entry.dump());
  // Missing members become empty text or 0, so an entry without dateModified is dated to the 1970
  // epoch and sorts behind files with later dates.
  ManagedFile file{
      .name = textMember(entry, "name"),
      .uri = textMember(entry, "uri"),
      .mimeType = textMember(entry, "mimeType"),
      .size = integerMember(entry, "size"),
      .modifiedAt = QDateTime::fromMSecsSinceEpoch(integerMember(entry, "dateModified"), Qt::LocalTime),
  };
  file.category = fileCategoryFor(file.mimeType, file.name);
  return file;
}

std::optional<DownloadItem> matchManagedFileToHistory(const ManagedFile& file,
                                                      const std::vector<DownloadItem>& items) {
  // An empty uri or name says nothing about where a file came from, so it matches nothing.
  auto firstCompleted = [&](auto matches) -> std::optional<DownloadItem> {
    for (const DownloadItem& item : items) {
      if (item.status() == DownloadStatus::completed && matches(item)) return item;
    }
    return std::nullopt;
  };
  // The whole history is searched by path before any name is compared, so a path match far down
  // the list beats a name match at the top.
  if (!file.uri.isEmpty()) {
    if (auto byPath =
            firstCompleted([&](const DownloadItem& i) { return i.destinationPath() == file.uri; })) {
      return byPath;
    }
  }
  if (file.name.isEmpty()) return std::nullopt;
  return firstCompleted([&](const DownloadItem& i) { return i.fileName() == file.name; });
}

FileManagerState FileManagerState::failed(std::exception_ptr error) {
  FileManagerState state;
  state.phase = Phase::error;
  // The text must be taken before the exception pointer is moved away below.
  state.errorMessage = errorText(error, QStringLiteral("The file list could not be loaded"));
  state.error = std::move(error);
  return state;
}

FileManagerState FileManagerState::loaded(std::vector<ManagedFile> files) {
  FileManagerState state;
  state.phase = Phase::loaded;
  state.files = std::move(files);
  return state;
}

FileManagerController::FileManagerController(AndroidFilesBridge& bridge)
    : StateNotifier(FileManagerState::loading()), _bridge(bridge), _context(std::make_unique<QObject>()) {
  load();
}

FileManagerController::~FileManagerController() = default;

QFuture<void> FileManagerController::refresh() {
  // The constructor already starts in the loading state, and a refresh during a load leaves it as
  // it is.
  if (state().phase != FileManagerState::Phase::loading) setState(FileManagerState::loading());
  return load();
}

// The returned future finishes normally even when loading fails; the failure shows only in the
// state.
QFuture<void> FileManagerController::load() {
  // If a refresh starts load 2 while load 1 is running, load 1 later finds 1 != 2 and leaves the
  // state alone, but still finishes its own future.
  const quint64 generation = ++_generation;
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  QFuture<std::vector<ManagedFile>> files;
  try {
    // The call itself may throw before there is a future to watch, hence the separate catch.
    files =
        _bridge.listDownloads().then([](const std::vector<Value>& entries) { return newestFirst(entries); });
  } catch (...) {
    setState(FileManagerState::failed(std::current_exception()));
    done->finish();
    return done->future();
  }
  // The context object owns the watcher, so destroying it with the controller also removes the
  // callback that captures this.
  auto* watcher = new QFutureWatcher<std::vector<ManagedFile>>(_context.get());
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [this, watcher, generation, done] {
    watcher->deleteLater();
    // A newer load owns the state now; this outcome is stale.
    if (generation == _generation) {
      QFuture<std::vector<ManagedFile>> future = watcher->future();
      try {
        future.waitForFinished();  // rethrows the load's failure
        // A cancelled future can finish without a result, and calling result() on it would be
        // invalid.
        if (future.resultCount() == 0) throw FileListError("The file list was not delivered");
        setState(FileManagerState::loaded(future.result()));
      } catch (...) {
        setState(FileManagerState::failed(std::current_exception()));
      }
    }
    done->finish();
  });
  // Set after connecting, so that the finished signal cannot be missed.
  watcher->setFuture(files);
  return done->future();
}

}  // namespace kestrin
