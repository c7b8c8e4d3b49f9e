/*
 * Keeps the state of a download confirmation dialog as a value: a change copies the form, alters
 * the copy and returns it, so the caller must keep what it gets back. opening() fills the fields
 * from the dialog's parameters, user actions then pass through the with and folderPick methods,
 * and submit() either keeps the form or builds the selection. Labels and paths are worked out from
 * the fields on each call. Category, typed text, temporary mode and the chooser all write the
 * folder field; _directoryEdited and _savedDirectory decide what it holds afterwards.
 */
#include "download/screen/add_link/download_request_form.h"

#include "download/domain/download_filename.h"
#include "kit/byte_labels.h"

#include <QDir>
#include <QStringList>

#include <algorithm>

namespace kestrin {

QString downloadCategoryLabel(const AppL10n& l10n, DownloadCategory category) {
  switch (category) {
    case DownloadCategory::videos:
      return l10n.categoryVideos();
    case DownloadCategory::music:
      return l10n.categoryMusic();
    case DownloadCategory::pictures:
      return l10n.categoryPictures();
    case DownloadCategory::documents:
      return l10n.categoryDocument();
    case DownloadCategory::compressed:
      return l10n.categoryCompressed();
    case DownloadCategory::programs:
      return l10n.categoryPrograms();
    // Leaves the switch for the return below, which also catches a value outside the enumeration.
    case DownloadCategory::other:
      break;
  }
  return l10n.categoryOther();
}

// 0 is taken out before the clamp, which would turn it into 1 and lose Smart Auto. A preset of -4
// becomes 1 and one of 100 becomes 32.
qint64 normalizedThreadPreset(const std::optional<qint64>& preset) {
  if (!preset || *preset == 0) return 0;
  return std::clamp<qint64>(*preset, 1, kMaxThreadPreset);
}

DownloadRequestForm DownloadRequestForm::opening(DownloadRequestDialogParams params) {
  DownloadRequestForm form;
  form._fileNameText = sanitizeFileName(params.fileName);
  form._category = detectDownloadCategory(params.fileName);
  form._selectedThreads = normalizedThreadPreset(params.initialPreferredConnectionCount);
  form._autoExtract = params.initialAutoExtract;
  // The move comes after the reads of params above and before categoryDirectory(), which reads
  // _params.defaultDirectory and would otherwise build the folder from an empty default.
  form._params = std::move(params);
  form._directoryText = form.categoryDirectory(form._category);
  return form;
}

QString DownloadRequestForm::categoryDirectory(DownloadCategory category) const {
  return categorySubdirectory(_params.defaultDirectory, category);
}

// Sanitises on each call instead of storing the result, so the field keeps exactly what the user
// typed.
QString DownloadRequestForm::shownFileName() const { return sanitizeFileName(_fileNameText); }

// With '/' as the separator, "/data/music" and "/data/music/" both give "/data/music/song.mp3". A
// blank folder gives the bare name, since a leading separator would point at the root.
QString DownloadRequestForm::targetPath() const {
  const QString folder = _directoryText.trimmed();
  const QChar separator = QDir::separator();
  if (folder.isEmpty() || folder.endsWith(separator)) return folder + shownFileName();
  return folder + separator + shownFileName();
}

QString DownloadRequestForm::sizeLabel(const AppL10n& l10n) const {
  return _params.totalBytes < 1 ? l10n.unknown() : formatBytes(_params.totalBytes);
}

QString DownloadRequestForm::resumeLabel(const AppL10n& l10n) const {
  return _params.supportsResume ? l10n.supported() : l10n.notSupported();
}

QString DownloadRequestForm::extensionLabel() const { return ksFileExt(shownFileName()); }

QString DownloadRequestForm::noticeText(const AppL10n& l10n) const {
  QStringList notes;
  if (_params.totalBytes < 1) notes.append(l10n.unknownSizeNote());
  if (!_params.supportsResume) notes.append(l10n.noResumeNote());
  return notes.join(QStringLiteral(" · "));
}

QString DownloadRequestForm::temporaryNotice(const AppL10n& l10n) const {
  return _temporary ? l10n.tempAutoDeleteIn(_params.tempRetentionDays) : QString();
}

QString DownloadRequestForm::scheduleLabel(const AppL10n& l10n) const {
  if (!_scheduledAt) return l10n.schedulePickTime();
  return _scheduledAt->toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// 0 is answered first because it is not in kThreadPresetCounts. A count such as 3 stays in
// _selectedThreads and is still submitted, although no pill stands for it.
std::optional<qint64> DownloadRequestForm::selectedThreadPill() const {
  if (_selectedThreads == 0) return 0;
  if (std::find(kThreadPresetCounts.begin(), kThreadPresetCounts.end(), _selectedThreads) ==
      kThreadPresetCounts.end()) {
    return std::nullopt;
  }
  return _selectedThreads;
}

QString DownloadRequestForm::startModeLabel(const AppL10n& l10n) const {
  return _startMode == DownloadStartMode::downloadNow ? l10n.downloadNowMode() : l10n.queueOnly();
}

QString DownloadRequestForm::primaryButtonLabel(const AppL10n& l10n) const {
  return _startMode == DownloadStartMode::downloadNow ? l10n.downloadNow() : l10n.queueOnly();
}

// The starting copy for edits of the two text fields: it drops the name error that submit() set,
// so the message goes once the user types. The other changes copy *this and leave the message
// standing.
DownloadRequestForm DownloadRequestForm::edited() const {
  DownloadRequestForm next = *this;
  next._fileNameError.reset();
  return next;
}

DownloadRequestForm DownloadRequestForm::withFileNameText(const QString& text) const {
  DownloadRequestForm next = edited();
  next._fileNameText = text;
  return next;
}

DownloadRequestForm DownloadRequestForm::withDirectoryText(const QString& text) const {
  if (!directoryEditable()) return *this;
  DownloadRequestForm next = edited();
  next._directoryText = text;
  // Set by any edit, even one that types the category's own folder again; from then on
  // withCategory() leaves the folder alone.
  next._directoryEdited = true;
  return next;
}

DownloadRequestForm DownloadRequestForm::withCategory(DownloadCategory category) const {
  DownloadRequestForm next = *this;
  next._category = category;
  if (!_directoryEdited && !_temporary) {
    next._directoryText = categoryDirectory(category);
    next._savedDirectory = next._directoryText;
  }
  return next;
}

// The test for an unchanged mode also protects _savedDirectory: switching on twice would save the
// temporary folder as the one to return to.
DownloadRequestForm DownloadRequestForm::withTemporary(bool temporary) const {
  // Without a temporary folder the choice is not offered; a stray call must not empty the folder.
  if (temporary == _temporary || (temporary && !canSaveTemporary())) return *this;
  DownloadRequestForm next = *this;
  if (temporary) {
    next._savedDirectory = _directoryText;
    next._directoryText = _params.temporaryDirectory;
  } else {
    next._directoryText = _savedDirectory.value_or(categoryDirectory(_category));
  }
  next._temporary = temporary;
  return next;
}

DownloadRequestForm DownloadRequestForm::withStartMode(DownloadStartMode mode) const {
  DownloadRequestForm next = *this;
  next._startMode = mode;
  return next;
}

DownloadRequestForm DownloadRequestForm::withAutoExtract(bool autoExtract) const {
  DownloadRequestForm next = *this;
  next._autoExtract = autoExtract;
  return next;
}

// The count passes through the same clamp as the initial preset, so _selectedThreads stays 0 or
// within 1 to 32.
DownloadRequestForm DownloadRequestForm::withThreads(qint64 count) const {
  if (!canSelectThreads()) return *this;
  DownloadRequestForm next = *this;
  next._selectedThreads = normalizedThreadPreset(count);
  return next;
}

DownloadRequestForm DownloadRequestForm::withScheduleCleared() const {
  DownloadRequestForm next = *this;
  next._scheduledAt.reset();
  return next;
}

// Turns folderButtonEnabled() off until folderPickEnded() runs, so each started pick must be
// ended, also after a cancel.
DownloadRequestForm DownloadRequestForm::folderPickStarted() const {
  DownloadRequestForm next = *this;
  next._pickingFolder = true;
  return next;
}

DownloadRequestForm DownloadRequestForm::folderPickEnded(const std::optional<QString>& path) const {
  DownloadRequestForm next = *this;
  next._pickingFolder = false;
  if (!path || path->isEmpty()) return next;
  // Set only after the cancel check, so a cancelled chooser does not stop the folder from
  // following the category.
  next._directoryEdited = true;
  if (_temporary) {
    // Temporary mode switched on while the chooser was open. Writing the pick into the field
    // would mark a folder of the user's choice for the temporary sweep; it becomes the folder
    // that normal mode returns to instead.
    next._savedDirectory = *path;
  } else {
    next._directoryText = *path;
  }
  return next;
}

// The second value of the result is true only for a refused time. With now at 10:00, a pick of
// 09:59 is refused and 10:00 itself is accepted.
DownloadRequestForm::SchedulePick DownloadRequestForm::withPickedTime(const std::optional<QDateTime>& picked,
                                                                      const QDateTime& now) const {
  if (!picked) return {*this, false};
  if (*picked < now) return {*this, true};
  DownloadRequestForm next = *this;
  next._scheduledAt = picked;
  return {next, false};
}

// The name is checked before the folder, so when both are blank the form comes back with the name
// error. Without a selection in the result the dialog stays open.
DownloadRequestForm::Submit DownloadRequestForm::submit(const AppL10n& l10n) const {
  const QString folder = _directoryText.trimmed();
  const QString rawName = _fileNameText.trimmed();
  if (rawName.isEmpty()) {
    DownloadRequestForm shown = *this;
    shown._fileNameError = l10n.invalidFileName();
    return {shown, std::nullopt};
  }
  if (folder.isEmpty()) return {*this, std::nullopt};
  DownloadRequestSelection selection;
  selection.destinationDirectory = folder;
  selection.fileName = sanitizeFileName(rawName);
  // A count chosen or preset earlier is ignored when the dialog offers no choice; one connection
  // is used then.
  selection.preferredConnectionCount = canSelectThreads() ? _selectedThreads : 1;
  selection.startMode = _startMode;
  selection.tag = downloadCategoryLabel(l10n, _category);
  selection.scheduledAt = _scheduledAt;
  selection.isTemporary = _temporary;
  // The initial setting may be on for a file that is no archive, so both conditions are needed
  // here.
  selection.autoExtract = _params.isArchive && _autoExtract;
  return {*this, selection};
}

}  // namespace kestrin
