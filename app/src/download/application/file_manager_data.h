#pragma once

#include "core/state_notifier.h"
#include "download/domain/download_item.h"
#include "kestrin/channels/method_channel.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrin {

inline constexpr auto kDownloadFilesChannel = "pellmoor/download_files";

// One file the host lists in its downloads area.
struct ManagedFile {
  QString name;
  QString uri;
  QString mimeType;
  qint64 size = 0;
  QDateTime modifiedAt;  // local time
  FileCategory category = FileCategory::other;

  friend bool operator==(const ManagedFile&, const ManagedFile&) = default;
};

// The host's file list could not be read: a wrong answer or a value of the wrong type.
class FileListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the listed files come from. Each entry is a JSON object, one per file.
class AndroidFilesBridge {
 public:
  virtual ~AndroidFilesBridge() = default;
  // Fails with the channel's error, or FileListError when the answer is not a list.
  virtual QFuture<std::vector<channels::Value>> listDownloads() = 0;
};

// The file list of the host, over the download-files channel.
class AndroidDownloadFiles final : public AndroidFilesBridge {
 public:
  explicit AndroidDownloadFiles(channels::Endpoint& app);
  // No answer gives an empty list; elements that are not objects are left out.
  QFuture<std::vector<channels::Value>> listDownloads() override;

 private:
  channels::MethodChannel _channel;
};

// One listed file from its entry; FileListError when a value has the wrong type. Missing values
// give empty texts and zeros.
ManagedFile managedFileFromEntry(const channels::Value& entry);

// The completed download the file came from: by destination first, then by file name, the first
// match in list order.
std::optional<DownloadItem> matchManagedFileToHistory(const ManagedFile& file,
                                                      const std::vector<DownloadItem>& items);

struct FileManagerState {
  enum class Phase { loading, error, loaded };

  Phase phase = Phase::loading;
  std::exception_ptr error;        // when phase is error
  QString errorMessage;            // its text, for the error view
  std::vector<ManagedFile> files;  // when loaded, newest first

  static FileManagerState loading() { return {}; }
  static FileManagerState failed(std::exception_ptr error);
  static FileManagerState loaded(std::vector<ManagedFile> files);
};

// The files of the file-manager screen. Loading starts when the controller is built.
class FileManagerController : public StateNotifier<FileManagerState> {
 public:
  // The bridge must outlive the controller.
  explicit FileManagerController(AndroidFilesBridge& bridge);
  ~FileManagerController() override;

  // Loading again, then the list or the error. Completes when this load's outcome is the state;
  // a later refresh wins over an earlier one that finishes after it.
  QFuture<void> refresh();

 private:
  QFuture<void> load();

  AndroidFilesBridge& _bridge;
  // Owns the watchers of running loads, so no outcome arrives after the controller is gone.
  std::unique_ptr<QObject> _context;
  quint64 _generation = 0;
};

}  // namespace kestrin
