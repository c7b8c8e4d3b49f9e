/*
 * Turns the controller's file listing and the download history into the page's state, and carries
 * out the actions on a listed file. A new listing or a changed query leads to rebuild(), which
 * filters by name, groups by category and publishes the result when it differs from the current
 * state. Redownload and delete run as coroutines on copies of the entry's data, since the listing
 * can change while they wait. A deletion reaches the page through a refresh of the controller, not
 * by editing the state here.
 */
#include "file_manager/file_manager_page.h"

#include "core/async.h"
#include "download/application/download_controller.h"
#include "download/application/download_file_actions.h"
#include "download/screen/byte_format.h"
#include "download/screen/download_error_messages.h"

#include <QUrl>

#include <array>

namespace kestrin::file_manager {

namespace {

// groupManagedFiles walks these values and nothing else, so files of a category missing here would
// vanish from the page.
constexpr std::array kCategoryOrder{FileCategory::video,    FileCategory::audio,   FileCategory::image,
                                    FileCategory::document, FileCategory::archive, FileCategory::apk,
                                    FileCategory::other};

}  // namespace

QString localFilePath(const QString& uri) {
  if (uri.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)) return QUrl(uri).toLocalFile();
  return uri;
}

// Text made of nothing but spaces becomes empty, which filterManagedFiles takes as no filter.
QString normalizedFileQuery(const QString& text) { return text.trimmed().toLower(); }

// The query must come in normalized: a capital letter in it could not match a lower-cased name.
std::vector<ManagedFile> filterManagedFiles(const std::vector<ManagedFile>& files, const QString& query) {
  if (query.isEmpty()) return files;
  std::vector<ManagedFile> kept;
  for (const auto& file : files)
    if (file.name.toLower().contains(query)) kept.push_back(file);
  return kept;
}

QString categoryLabel(const AppL10n& l10n, FileCategory category) {
  switch (category) {
    case FileCategory::video:
      return l10n.categoryVideo();
    case FileCategory::audio:
      return l10n.categoryAudio();
    case FileCategory::image:
      return l10n.categoryImage();
    case FileCategory::document:
      return l10n.categoryDocument();
    case FileCategory::archive:
      return l10n.categoryArchive();
    case FileCategory::apk:
      return QStringLiteral("APK");  // the same in every language
    // Leaves the switch, so the last return also covers a value outside the enumerators.
    case FileCategory::other:
      break;
  }
  return l10n.categoryOther();
}

QString fileSubtitle(const ManagedFile& file) {
  // The day depends on the zone: a change at 23:30 UTC shows as the next day at UTC+2.
  const QDateTime local = file.modifiedAt.toLocalTime();
  return formatByteSize(file.size) + QStringLiteral(" · ") + local.toString(QStringLiteral("yyyy-MM-dd"));
}

QString FileSection::header() const {
  return label + QStringLiteral(" (") + QString::number(entries.size()) + QLatin1Char(')');
}

std::vector<FileSection> groupManagedFiles(const std::vector<ManagedFile>& files,
                                           const std::vector<DownloadItem>& history, const AppL10n& l10n) {
  std::vector<FileSection> sections;
  for (const FileCategory category : kCategoryOrder) {
    FileSection section{category, categoryLabel(l10n, category), {}};
    // One pass over the files per category keeps their incoming order within the section.
    for (const auto& file : files) {
      if (file.category != category) continue;
      // Of the matched download the id alone is kept, so changes to its other fields do not make
      // two page states differ.
      const auto match = matchManagedFileToHistory(file, history);
      section.entries.push_back({file, match ? std::optional<QString>(match->id()) : std::nullopt});
    }
    if (!section.entries.empty()) sections.push_back(std::move(section));
  }
  return sections;
}

std::vector<FileMenuEntry> fileMenuEntries(const FileEntry& entry, const AppL10n& l10n) {
  std::vector<FileMenuEntry> entries{{QStringLiteral("open"), l10n.open()},
                                     {QStringLiteral("share"), l10n.share()}};
  // Needs a history match, because redownload() works from the id. The values in this list must
  // agree with the strings runMenuEntry() compares.
  if (entry.downloadId) entries.push_back({QStringLiteral("redownload"), l10n.fileManagerRedownload()});
  entries.push_back({QStringLiteral("delete"), l10n.deleteAction()});
  return entries;
}

FileManagerPageModel::FileManagerPageModel(Deps deps)
    : StateNotifier(FileManagerPageState{}), _d(std::move(deps)), _context(std::make_unique<QObject>()) {
  _files = _d.files.listen([this](const FileManagerState&) { rebuild(); });
  // Fills the state from the present listing instead of waiting for the controller's next change.
  rebuild();
}

FileManagerPageModel::~FileManagerPageModel() = default;

void FileManagerPageModel::setQuery(const QString& text) {
  const QString query = normalizedFileQuery(text);
  // Compared after normalizing, so going from "mp4" to "MP4 " causes no rebuild.
  if (query == _query) return;
  _query = query;
  rebuild();
}

// In the loading and error phases the sections stay empty, so an earlier list leaves the state.
void FileManagerPageModel::rebuild() {
  const FileManagerState& files = _d.files.state();
  FileManagerPageState next;
  next.query = _query;
  switch (files.phase) {
    case FileManagerState::Phase::loading:
      next.body = FileManagerBody::loading;
      break;
    case FileManagerState::Phase::error:
      next.body = FileManagerBody::failed;
      break;
    case FileManagerState::Phase::loaded: {
      const auto kept = filterManagedFiles(files.files, _query);
      // The history is read, not followed: a finished download shows on the next listing.
      next.sections = groupManagedFiles(kept, _d.downloads.state(), _d.l10n());
      // Empty covers both a listing without files and a query that matches none.
      next.body = next.sections.empty() ? FileManagerBody::empty : FileManagerBody::list;
      break;
    }
  }
  // An equal state is not published, which spares the screen from recreating its rows for nothing.
  if (next == state()) return;
  setState(std::move(next));
}

QFuture<void> FileManagerPageModel::refresh() { return _d.files.refresh(); }

void FileManagerPageModel::open(const ManagedFile& file) {
  if (_d.openFile) _d.openFile(localFilePath(file.uri));
}

void FileManagerPageModel::share(const ManagedFile&) {
  // This desktop has no share sheet for local files yet; the downloads screen says the same.
  if (_d.notify) _d.notify(_d.l10n().sharePathPending(), KestrinNoticeType::info);
}

namespace {

// The id, callback and texts are taken by value because the coroutine can still be waiting after
// its caller has returned. The try block covers both starting the download and waiting for it.
Async<void> runRedownload(QObject* context, DownloadController* downloads, QString id,
                          FileManagerPageModel::Notify notify, AppL10n l10n) {
  std::exception_ptr failure;
  try {
    QFuture<void> adding = downloads->redownload(id);
    co_await awaitOn(context, adding);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && notify) notify(redownloadFailedMessage(l10n, failure), KestrinNoticeType::error);
}

Async<void> runDelete(QObject* context, FileManagerPageModel* self, ManagedFile file,
                      FileManagerPageModel::ConfirmDelete confirm,
                      std::shared_ptr<DownloadFileActions> actions, FileManagerPageModel::Notify notify,
                      QString failedText) {
  if (!confirm) co_return;
  QFuture<std::optional<bool>> asking = confirm(file);
  const std::optional<bool> answer = co_await awaitOn(context, asking);
  // An empty answer and a false one both differ from true, so either keeps the file.
  if (answer != true) co_return;
  bool deleted = true;
  try {
    if (actions) actions->deleteFile(localFilePath(file.uri));
  } catch (...) {
    deleted = false;
  }
  // A failed deletion ends with the notice; the files are not listed again.
  if (!deleted) {
    if (notify) notify(failedText, KestrinNoticeType::error);
    co_return;
  }
  QFuture<void> listing = self->refresh();
  co_await awaitOn(context, listing);
}

}  // namespace

QFuture<void> FileManagerPageModel::redownload(const FileEntry& entry) {
  // Without a matched download there is nothing to fetch, and the caller still gets a finished
  // future to wait on.
  if (!entry.downloadId) return QtFuture::makeReadyFuture();
  return runRedownload(_context.get(), &_d.downloads, *entry.downloadId, _d.notify, _d.l10n());
}

QFuture<void> FileManagerPageModel::confirmDelete(const ManagedFile& file) {
  return runDelete(_context.get(), this, file, _d.confirmDelete, _d.fileActions, _d.notify,
                   _d.l10n().fileManagerDeleteFailed());
}

// An unknown value does nothing. The futures are dropped because a menu has nothing to wait for.
void FileManagerPageModel::runMenuEntry(const FileEntry& entry, const QString& value) {
  if (value == QLatin1String("open")) {
    open(entry.file);
  } else if (value == QLatin1String("share")) {
    share(entry.file);
  } else if (value == QLatin1String("redownload")) {
    (void)redownload(entry);
  } else if (value == QLatin1String("delete")) {
    (void)confirmDelete(entry.file);
  }
}

}  // namespace kestrin::file_manager
