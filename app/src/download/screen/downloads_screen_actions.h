#pragma once

#include "core/clock.h"
#include "core/process/child_process.h"
#include "core/state_notifier.h"
#include "download/domain/download_item.h"
#include "download/screen/download_row_view.h"
#include "download/screen/speed_limit_choices.h"
#include "kit/notice_center.h"
#include "l10n/app_l10n.h"
#include "shell_api/shell_state.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

class DownloadController;
class DownloadsScreenState;
class SettingsController;

// Where the screen's transient feedback goes.
class DownloadsNoticeSink {
 public:
  virtual ~DownloadsNoticeSink() = default;
  virtual void showNotice(const QString& message, KestrinNoticeType type) = 0;
};

// Notices through the window's notice center.
class NoticeCenterNoticeSink final : public DownloadsNoticeSink {
 public:
  explicit NoticeCenterNoticeSink(NoticeCenter& center) : _center(center) {}
  void showNotice(const QString& message, KestrinNoticeType type) override { _center.show(message, type); }

 private:
  NoticeCenter& _center;
};

// The texts of a list-wide confirmation: a red confirming button carries the label.
struct BulkConfirmation {
  QString title;
  QString body;
  QString confirmLabel;
  friend bool operator==(const BulkConfirmation&, const BulkConfirmation&) = default;
};

// The dialogs, sheets and pages the actions open; the widget layer supplies them as overlays of
// the main window. Each completes with the user's answer: none (or false) is a dismissal.
class DownloadsScreenDialogs {
 public:
  virtual ~DownloadsScreenDialogs() = default;
  // "Delete file?" for one download; true only when confirmed.
  virtual QFuture<bool> confirmDeleteFile(const DownloadItem& item) = 0;
  virtual QFuture<std::optional<bool>> confirmBulk(const BulkConfirmation& texts) = 0;
  // The rename dialog, holding the current name; the text as typed.
  virtual QFuture<std::optional<QString>> askFileName(const QString& currentName) = 0;
  // The speed-limit dialog with its rows; the chosen value.
  virtual QFuture<std::optional<qint64>> pickSpeedLimit(const std::vector<SpeedLimitChoice>& choices) = 0;
  // The verify-checksum dialog, holding the expected hash so far; the text entered.
  virtual QFuture<std::optional<QString>> askExpectedChecksum(const QString& current) = 0;
  // The schedule picker opened on the preset (SchedulePickerModel::opening); the chosen time.
  virtual QFuture<std::optional<QDateTime>> pickScheduleTime(const QDateTime& preset) = 0;
  // The add-link dialog and its pipeline.
  virtual void openAddUrlDialog() = 0;
  // Dropped web addresses, one a line, for the batch review; it parses them and opens only when
  // a valid http or https link remains.
  virtual void openBatchAdd(const QString& linesOfLinks) = 0;
  // The details sheet of a download; completes when it closes.
  virtual QFuture<void> showDetails(const QString& id) = 0;
};

struct FileOpenOutcome {
  bool success = false;
  QString reason;  // why it failed
};

// What the actions need of the desktop.
class DownloadsScreenDesktop {
 public:
  virtual ~DownloadsScreenDesktop() = default;
  virtual void setClipboardText(const QString& text) = 0;
  // Opens a file with its default application.
  virtual QFuture<FileOpenOutcome> openFile(const QString& path) = 0;
  // Reveals a file in its folder (openContainingFolder).
  virtual QFuture<ChildProcessResult> openContainingFolder(const QString& path) = 0;
};

// The operations behind every control of the downloads screen: the widget layer only forwards
// to them. Each one that waits reports through notices afterwards only while this object lives;
// destroying it leaves an operation unfinished and silent.
class DownloadsScreenActions {
 public:
  struct Services {
    DownloadController* controller = nullptr;
    DownloadsScreenState* screen = nullptr;
    DownloadsNoticeSink* notices = nullptr;
    DownloadsScreenDialogs* dialogs = nullptr;
    DownloadsScreenDesktop* desktop = nullptr;
    // Absent: the concurrency and global speed-limit controls do nothing.
    SettingsController* settings = nullptr;
    Clock* clock = nullptr;
    // The texts of the current language, read at each use.
    std::function<AppL10n()> l10n;
  };

  explicit DownloadsScreenActions(Services services);
  ~DownloadsScreenActions();
  DownloadsScreenActions(const DownloadsScreenActions&) = delete;
  DownloadsScreenActions& operator=(const DownloadsScreenActions&) = delete;

  // --- one download; item is the row as last drawn ---
  QFuture<void> openFile(const DownloadItem& item);
  QFuture<void> openFolder(const DownloadItem& item);
  // The link as added, with its credentials: copying is for the user's own use.
  void copyLink(const DownloadItem& item);
  void shareFile();
  QFuture<void> renameFile(const DownloadItem& item);
  QFuture<void> redownload(const DownloadItem& item);
  QFuture<void> setSpeedLimit(const DownloadItem& item);
  QFuture<void> scheduleDownload(const DownloadItem& item);
  QFuture<void> unscheduleDownload(const DownloadItem& item);
  QFuture<void> verifyChecksum(const DownloadItem& item);
  // True when the user confirmed and the download (with its file, also a finished one) is gone.
  QFuture<bool> deleteWithConfirmation(const DownloadItem& item);
  QFuture<void> pause(const DownloadItem& item);
  QFuture<void> resume(const DownloadItem& item);
  QFuture<void> cancel(const DownloadItem& item);
  QFuture<void> showDetails(const QString& id);
  QFuture<void> setConnectionPreference(const QString& id, qint64 connectionCount);
  // Runs a row-menu entry; an entry whose action does not apply to the item does nothing.
  void runRowMenuEntry(RowMenuEntry entry, const DownloadItem& item);

  // --- the whole list ---
  void addLink();
  QFuture<void> startOrResumeAll();
  QFuture<void> stopAll();
  QFuture<void> pauseAll();
  QFuture<void> resumeAll();
  QFuture<void> cancelAllWithConfirmation();
  QFuture<void> deleteAllWithConfirmation();
  QFuture<void> deleteCompletedWithConfirmation();
  QFuture<void> scheduleAllDownloads();
  QFuture<void> unscheduleAllDownloads();
  void setMaxConcurrentDownloads(qint64 count);
  // The top bar's threads-per-file menu (0: Smart Auto) and its theme switch.
  void setMaxConnectionsPerDownload(qint64 count);
  void setDarkMode(bool dark);
  // Stores the limit, then applies it to every download that is not finished.
  QFuture<void> setGlobalSpeedLimit(qint64 bytesPerSecond);

  // --- the selected rows as last drawn ---
  QFuture<void> resumeSelected();
  QFuture<void> pauseSelected();
  QFuture<void> cancelSelected();
  void copySelectedLinks();
  // Removes the rows without deleting finished files, then clears the selection.
  QFuture<void> deleteSelectedWithConfirmation();

  // Listens to the menu bar's add-link requests and to dropped links while this object lives.
  void listenToShell(ShellState& shell);

 private:
  AppL10n l10n() const { return _s.l10n(); }
  QObject* context() const { return _context.get(); }
  void notify(const QString& message, KestrinNoticeType type) const;
  QFuture<void> confirmThen(BulkConfirmation texts, std::function<QFuture<void>()> run,
                            std::optional<QString> successNotice);

  Services _s;
  // Resumptions of the actions' coroutines are posted here; destroyed first, so none resumes
  // into a destroyed object.
  std::unique_ptr<QObject> _context;
  std::vector<Subscription> _shellSubscriptions;
};

}  // namespace kestrin
