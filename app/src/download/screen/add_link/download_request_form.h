#pragma once

#include "download/application/download_directories.h"
#include "download/screen/add_link/download_request_selection.h"
#include "l10n/app_l10n.h"

#include <QDateTime>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace kestrin {

// The categories in the order the dialog's menu lists them.
inline constexpr std::array<DownloadCategory, 7> kDownloadCategoryMenuOrder = {
    DownloadCategory::videos,    DownloadCategory::music,      DownloadCategory::pictures,
    DownloadCategory::documents, DownloadCategory::compressed, DownloadCategory::programs,
    DownloadCategory::other};
// The fixed connection counts offered beside Smart Auto (0).
inline constexpr std::array<qint64, 6> kThreadPresetCounts = {1, 2, 4, 8, 16, 32};
inline constexpr qint64 kMaxThreadPreset = 32;

// The category's label in the current language; it is also the tag of the download.
QString downloadCategoryLabel(const AppL10n& l10n, DownloadCategory category);

// A preset connection count as the dialog starts with it: none or 0 is Smart Auto, anything
// else is held to 1..32.
qint64 normalizedThreadPreset(const std::optional<qint64>& preset);

// The add-download confirmation dialog without its view. Each change gives a new form; the
// dialog shows the form it holds and hands the selection of submit() to its caller.
class DownloadRequestForm {
 public:
  static DownloadRequestForm opening(DownloadRequestDialogParams params);

  const DownloadRequestDialogParams& params() const { return _params; }
  const QString& fileNameText() const { return _fileNameText; }
  const QString& directoryText() const { return _directoryText; }
  DownloadCategory category() const { return _category; }
  qint64 selectedThreads() const { return _selectedThreads; }
  DownloadStartMode startMode() const { return _startMode; }
  const std::optional<QDateTime>& scheduledAt() const { return _scheduledAt; }
  bool pickingFolder() const { return _pickingFolder; }
  const std::optional<QString>& fileNameError() const { return _fileNameError; }
  bool temporary() const { return _temporary; }
  bool autoExtract() const { return _autoExtract; }
  const std::optional<QString>& savedDirectory() const { return _savedDirectory; }
  bool directoryEdited() const { return _directoryEdited; }

  bool canSelectThreads() const { return _params.allowConnectionChoice && _params.supportsResume; }
  bool canSaveTemporary() const { return !_params.temporaryDirectory.trimmed().isEmpty(); }
  // The folder field takes edits and offers the chooser only outside temporary mode.
  bool directoryEditable() const { return !_temporary; }
  bool folderButtonEnabled() const { return directoryEditable() && !_pickingFolder; }

  // What the details card and the target line show; they follow the name field.
  QString shownFileName() const;
  QString targetPath() const;
  QString sizeLabel(const AppL10n& l10n) const;
  QString resumeLabel(const AppL10n& l10n) const;
  QString extensionLabel() const;
  // The amber strip; empty when the size is known and the server resumes.
  QString noticeText(const AppL10n& l10n) const;
  // The temporary-mode notice; empty outside temporary mode.
  QString temporaryNotice(const AppL10n& l10n) const;
  // "Pick Time", or the chosen time as 2026-03-07 09:05.
  QString scheduleLabel(const AppL10n& l10n) const;
  // The preset pill that is lit, if any (0 is Smart Auto); a count such as 3 lights none.
  std::optional<qint64> selectedThreadPill() const;
  // The header subtitle and the primary button follow the start mode.
  QString startModeLabel(const AppL10n& l10n) const;
  QString primaryButtonLabel(const AppL10n& l10n) const;

  DownloadRequestForm withFileNameText(const QString& text) const;
  // Ignored in temporary mode, where the field is read-only.
  DownloadRequestForm withDirectoryText(const QString& text) const;
  // Moves the folder to the category's own folder until the user has chosen one themselves.
  DownloadRequestForm withCategory(DownloadCategory category) const;
  DownloadRequestForm withTemporary(bool temporary) const;
  DownloadRequestForm withStartMode(DownloadStartMode mode) const;
  DownloadRequestForm withAutoExtract(bool autoExtract) const;
  DownloadRequestForm withThreads(qint64 count) const;
  DownloadRequestForm withScheduleCleared() const;

  DownloadRequestForm folderPickStarted() const;
  // Ends the chooser whatever it answered; a failure or a cancel passes none.
  DownloadRequestForm folderPickEnded(const std::optional<QString>& path) const;

  struct SchedulePick;
  // A time before now is refused and the previous choice stays; none changes nothing.
  SchedulePick withPickedTime(const std::optional<QDateTime>& picked, const QDateTime& now) const;

  struct Submit;
  Submit submit(const AppL10n& l10n) const;

  friend bool operator==(const DownloadRequestForm&, const DownloadRequestForm&) = default;

 private:
  DownloadRequestForm() = default;
  QString categoryDirectory(DownloadCategory category) const;
  DownloadRequestForm edited() const;

  DownloadRequestDialogParams _params;
  QString _fileNameText;
  DownloadCategory _category = DownloadCategory::other;
  QString _directoryText;
  qint64 _selectedThreads = 0;
  DownloadStartMode _startMode = DownloadStartMode::downloadNow;
  std::optional<QDateTime> _scheduledAt;
  bool _pickingFolder = false;
  std::optional<QString> _fileNameError;
  bool _temporary = false;
  bool _autoExtract = false;
  std::optional<QString> _savedDirectory;
  bool _directoryEdited = false;
};

struct DownloadRequestForm::SchedulePick {
  DownloadRequestForm form;
  bool rejectedAsPast = false;  // show scheduledTimeMustBeFuture
};

// Either the dialog stays open with the form it shows next, or it closes with the selection.
struct DownloadRequestForm::Submit {
  DownloadRequestForm form;
  std::optional<DownloadRequestSelection> selection;
};

}  // namespace kestrin
