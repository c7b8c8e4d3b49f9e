#pragma once

#include "core/state_notifier.h"
#include "download/application/file_manager_data.h"
#include "kit/notice_center.h"
#include "l10n/app_l10n.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

class DownloadController;
class DownloadFileActions;

namespace file_manager {

// The local path a listed file's uri names: a file URL's path, anything else as it is.
QString localFilePath(const QString& uri);

// The search text as the filter reads it: trimmed and lower-cased.
QString normalizedFileQuery(const QString& text);
// The files whose lower-cased name contains the query; all of them for an empty query.
std::vector<ManagedFile> filterManagedFiles(const std::vector<ManagedFile>& files, const QString& query);

// The section label of a category.
QString categoryLabel(const AppL10n& l10n, FileCategory category);
// "1.5 MB · 2024-01-31": the size, then the day of the last change in local time.
QString fileSubtitle(const ManagedFile& file);

// One listed file with the completed download it came from, when there is one.
struct FileEntry {
  ManagedFile file;
  std::optional<QString> downloadId;

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

// The files of one category, in the controller's order (newest first).
struct FileSection {
  FileCategory category = FileCategory::other;
  QString label;
  std::vector<FileEntry> entries;

  // "Video (3)".
  QString header() const;
  friend bool operator==(const FileSection&, const FileSection&) = default;
};

// Sections in category order (video, audio, image, document, archive, apk, other); a category
// without files has none.
std::vector<FileSection> groupManagedFiles(const std::vector<ManagedFile>& files,
                                           const std::vector<DownloadItem>& history, const AppL10n& l10n);

// The entries of a file's menu, in order, as value and label.
struct FileMenuEntry {
  QString value;
  QString label;

  friend bool operator==(const FileMenuEntry&, const FileMenuEntry&) = default;
};
std::vector<FileMenuEntry> fileMenuEntries(const FileEntry& entry, const AppL10n& l10n);

// What the body shows.
enum class FileManagerBody { loading, failed, empty, list };

struct FileManagerPageState {
  QString query;
  FileManagerBody body = FileManagerBody::loading;
  std::vector<FileSection> sections;

  friend bool operator==(const FileManagerPageState&, const FileManagerPageState&) = default;
};

// The file manager's behaviour without its widgets: the query, the grouped list derived from the
// controller's files and the history, and the actions of each file.
class FileManagerPageModel : public StateNotifier<FileManagerPageState> {
 public:
  using Notify = std::function<void(const QString& message, KestrinNoticeType type)>;
  // Opens a file with its default application.
  using OpenFile = std::function<void(const QString& path)>;
  // Asks whether to delete the file: true to delete, false or none to keep it.
  using ConfirmDelete = std::function<QFuture<std::optional<bool>>(const ManagedFile& file)>;

  struct Deps {
    FileManagerController& files;
    DownloadController& downloads;
    std::shared_ptr<DownloadFileActions> fileActions;
    std::function<AppL10n()> l10n;
    OpenFile openFile;
    ConfirmDelete confirmDelete;
    Notify notify;
  };

  explicit FileManagerPageModel(Deps deps);
  ~FileManagerPageModel() override;

  void setQuery(const QString& text);
  // Builds the list anew from the controller's files and the history of the moment.
  void rebuild();

  QFuture<void> refresh();
  void open(const ManagedFile& file);
  void share(const ManagedFile& file);
  QFuture<void> redownload(const FileEntry& entry);
  // Asks first; deletes only on a yes, then lists the files again.
  QFuture<void> confirmDelete(const ManagedFile& file);

  // Runs a menu entry's value ("open", "share", "redownload", "delete").
  void runMenuEntry(const FileEntry& entry, const QString& value);

 private:
  Deps _d;
  std::unique_ptr<QObject> _context;
  Subscription _files;
  QString _query;
};

}  // namespace file_manager
}  // namespace kestrin
