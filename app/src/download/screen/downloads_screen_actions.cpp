/*
 * Carries out what the controls of the downloads screen ask for: it puts questions through the
 * dialogs, hands the work to the controller, desktop or settings, and reports the outcome as a
 * notice. An action that waits is a coroutine that resumes through the shared context object, so
 * its later steps run only while this object lives. Simple actions pass the controller's own
 * future straight back. Single-row actions work on the item they are given, while bulk and
 * selection actions read the screen state at the moment they are called. Shell requests arrive
 * through subscriptions made by listenToShell and lead to the same dialogs.
 */
#include "download/screen/downloads_screen_actions.h"

#include "core/async.h"
#include "core/error_text.h"
#include "download/application/download_controller.h"
#include "download/application/download_metadata.h"
#include "download/application/reveal_in_folder.h"
#include "download/screen/checksum_input.h"
#include "download/screen/download_error_messages.h"
#include "download/screen/downloads_screen_state.h"
#include "download/screen/schedule_picker_model.h"
#include "l10n/app_l10n_x.h"
#include "settings/settings_controller.h"

#include <QStringList>

#include <exception>
#include <utility>

namespace kestrin {

namespace {

using Notice = KestrinNoticeType;

// What a failed reveal said about itself: the tool's error output, or why it could not start.
QString revealFailureText(const ChildProcessResult& result) {
  // The most specific explanation wins: error output first, then the start error, then the
  // timeout, then the exit code. Output of only whitespace counts as empty after trimming, so a
  // tool that printed just a newline and returned 4 is reported as "exit code 4".
  const QString output = QString::fromUtf8(result.standardError).trimmed();
  if (!output.isEmpty()) return output;
  if (!result.errorText.isEmpty()) return result.errorText;
  if (result.timedOut) return QStringLiteral("timed out");
  return QStringLiteral("exit code %1").arg(result.exitCode);
}

// Every status other than completed counts as unfinished. An empty list gives false.
bool hasUnfinished(const std::vector<DownloadItem>& all) {
  for (const auto& item : all)
    if (item.status() != DownloadStatus::completed) return true;
  return false;
}

}  // namespace

// The context is a bare QObject that belongs to the constructing thread; it only serves as the
// target that awaitOn resumes on.
DownloadsScreenActions::DownloadsScreenActions(Services services)
    : _s(std::move(services)), _context(std::make_unique<QObject>()) {}

// Subscriptions go first, so no shell event can open a dialog during teardown. Dropping the
// context then stops waiting coroutines from resuming, which matters because they hold a raw
// pointer to this object.
DownloadsScreenActions::~DownloadsScreenActions() {
  _shellSubscriptions.clear();
  _context.reset();
}

// The notice sink is optional: without one the message is dropped and the action itself goes on
// unchanged.
void DownloadsScreenActions::notify(const QString& message, KestrinNoticeType type) const {
  if (_s.notices) _s.notices->showNotice(message, type);
}

// --- one download ---------------------------------------------------------------------------

QFuture<void> DownloadsScreenActions::openFile(const DownloadItem& item) {
  // The lambda captures nothing and takes its data as parameters, because parameters are copied
  // into the coroutine frame while captures would die with the temporary lambda at the first
  // suspension. The path is copied for the same reason: the caller's item may be gone when the
  // desktop answers. The other coroutines here follow this pattern.
  return [](DownloadsScreenActions* self, QString path) -> Async<void> {
    FileOpenOutcome outcome;
    // The try block spans both the call and the wait, so an exception from either becomes a failed
    // outcome and ends in the same notice as an ordinary refusal.
    try {
      auto opening = self->_s.desktop->openFile(path);
      outcome = co_await awaitOn(self->context(), opening);
    } catch (...) {
      outcome = {false, errorText(std::current_exception())};
    }
    if (!outcome.success)
      self->notify(self->l10n().cannotOpenFileWithPath(outcome.reason, path), Notice::error);
  }(this, item.destinationPath());
}

// Failure comes in two forms, a process result judged unsuccessful and an exception. Both fill the
// optional, and leaving it empty means success, which is not announced.
QFuture<void> DownloadsScreenActions::openFolder(const DownloadItem& item) {
  return [](DownloadsScreenActions* self, QString path) -> Async<void> {
    std::optional<QString> failure;
    try {
      auto revealing = self->_s.desktop->openContainingFolder(path);
      const ChildProcessResult result = co_await awaitOn(self->context(), revealing);
      if (!isOpenContainingFolderResultSuccessful(result)) failure = revealFailureText(result);
    } catch (...) {
      failure = errorText(std::current_exception());
    }
    if (failure)
      self->notify(self->l10n().cannotOpenFolder() + QStringLiteral(": ") + *failure, Notice::error);
  }(this, item.destinationPath());
}

void DownloadsScreenActions::copyLink(const DownloadItem& item) {
  _s.desktop->setClipboardText(item.url());
  notify(l10n().linkCopied(), Notice::info);
}

void DownloadsScreenActions::shareFile() { notify(l10n().sharePathPending(), Notice::info); }

// The whole item is copied because the list may change while the dialog is open; the id used
// afterwards comes from that copy. Dismissing the dialog ends quietly.
QFuture<void> DownloadsScreenActions::renameFile(const DownloadItem& item) {
  return [](DownloadsScreenActions* self, DownloadItem item) -> Async<void> {
    auto asking = self->_s.dialogs->askFileName(item.fileName());
    const std::optional<QString> name = co_await awaitOn(self->context(), asking);
    if (!name) co_return;
    bool renamed = false;
    try {
      auto renaming = self->_s.controller->renameFile(item.id(), *name);
      renamed = co_await awaitOn(self->context(), renaming);
    } catch (...) {
      // A thrown error and a false result are treated alike, so the user sees one general message
      // without the reason.
      renamed = false;
    }
    if (!renamed) self->notify(self->l10n().renameFailed(), Notice::error);
  }(this, item);
}

QFuture<void> DownloadsScreenActions::redownload(const DownloadItem& item) {
  return [](DownloadsScreenActions* self, QString id) -> Async<void> {
    // The exception is kept, not just a flag, because redownloadFailedMessage builds its text from
    // it.
    std::exception_ptr failure;
    try {
      auto restarting = self->_s.controller->redownload(id);
      co_await awaitOn(self->context(), restarting);
    } catch (...) {
      failure = std::current_exception();
    }
    // The texts are fetched after the wait, so the notice uses the language in force when the
    // operation ends.
    const AppL10n l = self->l10n();
    if (failure) {
      self->notify(redownloadFailedMessage(l, failure), Notice::error);
    } else {
      self->notify(l.redownloadQueued(), Notice::success);
    }
  }(this, item.id());
}

QFuture<void> DownloadsScreenActions::setSpeedLimit(const DownloadItem& item) {
  return [](DownloadsScreenActions* self, DownloadItem item) -> Async<void> {
    auto picking =
        self->_s.dialogs->pickSpeedLimit(speedLimitChoicesFor(self->l10n(), item.speedLimitBytesPerSecond()));
    const std::optional<qint64> limit = co_await awaitOn(self->context(), picking);
    // This tests whether there was an answer, not its value: a chosen limit of 0 is still passed
    // to the controller.
    if (!limit) co_return;
    auto applying = self->_s.controller->setDownloadSpeedLimit(item.id(), *limit);
    co_await awaitOn(self->context(), applying);
  }(this, item);
}

QFuture<void> DownloadsScreenActions::scheduleDownload(const DownloadItem& item) {
  return [](DownloadsScreenActions* self, DownloadItem item) -> Async<void> {
    // An existing schedule is offered again for editing; otherwise the picker opens on the current
    // time plus the preset lead.
    const QDateTime preset =
        item.scheduledAt().value_or(self->_s.clock->now().addSecs(kSchedulePresetLeadSeconds));
    auto picking = self->_s.dialogs->pickScheduleTime(preset);
    const std::optional<QDateTime> at = co_await awaitOn(self->context(), picking);
    if (!at) co_return;
    // The clock is read again because time passes while the picker is open. If 10:05 is chosen but
    // confirmed at 10:06, it is refused with a notice; a time exactly equal to now is accepted.
    if (*at < self->_s.clock->now()) {
      self->notify(self->l10n().scheduledTimeMustBeFuture(), Notice::error);
      co_return;
    }
    auto scheduling = self->_s.controller->scheduleDownload(item.id(), *at);
    co_await awaitOn(self->context(), scheduling);
    self->notify(self->l10n().downloadScheduledSuccess(), Notice::success);
  }(this, item);
}

// Passing no time to the call that scheduleDownload uses clears the schedule. There is no question
// and no notice here, unlike unscheduleAllDownloads.
QFuture<void> DownloadsScreenActions::unscheduleDownload(const DownloadItem& item) {
  return _s.controller->scheduleDownload(item.id(), std::nullopt);
}

QFuture<void> DownloadsScreenActions::verifyChecksum(const DownloadItem& item) {
  return [](DownloadsScreenActions* self, DownloadItem item) -> Async<void> {
    auto asking = self->_s.dialogs->askExpectedChecksum(item.expectedChecksum().value_or(QString()));
    const std::optional<QString> answer = co_await awaitOn(self->context(), asking);
    // A dismissed dialog is handed on as an empty optional, so checkChecksumInput alone decides
    // between silence, an error notice and a check. Only the verify outcome leaves the switch, and
    // the hash passed on is the one from the decision, not the raw answer.
    const ChecksumInputDecision decision = checkChecksumInput(answer);
    switch (decision.outcome) {
      case ChecksumInputOutcome::nothing:
        co_return;
      case ChecksumInputOutcome::invalid:
        self->notify(self->l10n().checksumInvalid(), Notice::error);
        co_return;
      case ChecksumInputOutcome::verify:
        break;
    }
    // The controller shows progress and result on the item itself.
    auto verifying = self->_s.controller->verifyChecksum(item.id(), decision.hash);
    co_await awaitOn(self->context(), verifying);
  }(this, item);
}

// The future gives false on dismissal and true only after the controller's removal has completed,
// so a caller can wait for it before acting on the row being gone.
QFuture<bool> DownloadsScreenActions::deleteWithConfirmation(const DownloadItem& item) {
  return [](DownloadsScreenActions* self, DownloadItem item) -> Async<bool> {
    auto asking = self->_s.dialogs->confirmDeleteFile(item);
    const bool confirmed = co_await awaitOn(self->context(), asking);
    if (!confirmed) co_return false;
    auto removing = self->_s.controller->remove(item.id(), /*deleteCompletedFile=*/true);
    co_await awaitOn(self->context(), removing);
    co_return true;
  }(this, item);
}

// Pause, resume and cancel do not look at the item's status themselves; runRowMenuEntry tests its
// flags before calling them.
QFuture<void> DownloadsScreenActions::pause(const DownloadItem& item) {
  return _s.controller->pause(item.id());
}
QFuture<void> DownloadsScreenActions::resume(const DownloadItem& item) {
  return _s.controller->resume(item.id());
}
QFuture<void> DownloadsScreenActions::cancel(const DownloadItem& item) {
  return _s.controller->cancel(item.id());
}

QFuture<void> DownloadsScreenActions::showDetails(const QString& id) { return _s.dialogs->showDetails(id); }

QFuture<void> DownloadsScreenActions::setConnectionPreference(const QString& id, qint64 connectionCount) {
  return [](DownloadsScreenActions* self, QString id, qint64 count) -> Async<void> {
    auto storing = self->_s.controller->updateConnectionPreference(id, count);
    co_await awaitOn(self->context(), storing);
    self->notify(AppL10nX::threadPreferenceSaved(self->l10n(), count), Notice::success);
  }(this, id, connectionCount);
}

// The flags are worked out from the item passed in, and guarded entries do nothing when their flag
// is off. Details, schedule, unschedule, copy link, speed limit, checksum and remove have no flag
// test here. The returned futures are dropped on purpose of the void signature: dropping a QFuture
// does not cancel the work.
void DownloadsScreenActions::runRowMenuEntry(RowMenuEntry entry, const DownloadItem& item) {
  const DownloadRowActions a = downloadRowActionsFor(item);
  switch (entry) {
    case RowMenuEntry::details:
      showDetails(item.id());
      break;
    case RowMenuEntry::open:
      if (a.open) openFile(item);
      break;
    case RowMenuEntry::openFolder:
      if (a.openFolder) openFolder(item);
      break;
    case RowMenuEntry::pause:
      if (a.pause) pause(item);
      break;
    case RowMenuEntry::resume:
      if (a.resume) resume(item);
      break;
    case RowMenuEntry::schedule:
      scheduleDownload(item);
      break;
    case RowMenuEntry::unschedule:
      unscheduleDownload(item);
      break;
    case RowMenuEntry::cancel:
      if (a.cancel) cancel(item);
      break;
    case RowMenuEntry::share:
      if (a.share) shareFile();
      break;
    case RowMenuEntry::copyLink:
      copyLink(item);
      break;
    case RowMenuEntry::rename:
      if (a.rename) renameFile(item);
      break;
    case RowMenuEntry::speedLimit:
      setSpeedLimit(item);
      break;
    case RowMenuEntry::verifyChecksum:
      verifyChecksum(item);
      break;
    case RowMenuEntry::redownload:
      if (a.redownload) redownload(item);
      break;
    case RowMenuEntry::remove:
      deleteWithConfirmation(item);
      break;
  }
}

// --- the whole list -------------------------------------------------------------------------

void DownloadsScreenActions::addLink() { _s.dialogs->openAddUrlDialog(); }

QFuture<void> DownloadsScreenActions::startOrResumeAll() { return _s.controller->startOrResumeAll(); }
QFuture<void> DownloadsScreenActions::stopAll() { return _s.controller->stopAllDownloads(); }
QFuture<void> DownloadsScreenActions::pauseAll() { return _s.controller->pauseAll(); }
QFuture<void> DownloadsScreenActions::resumeAll() { return _s.controller->resumeAll(); }

// The work is passed as a function rather than a future, so nothing starts before the user agrees.
// The success notice is optional and is shown only after the work's future has completed.
QFuture<void> DownloadsScreenActions::confirmThen(BulkConfirmation texts, std::function<QFuture<void>()> run,
                                                  std::optional<QString> successNotice) {
  return [](DownloadsScreenActions* self, BulkConfirmation texts, std::function<QFuture<void>()> run,
            std::optional<QString> successNotice) -> Async<void> {
    auto asking = self->_s.dialogs->confirmBulk(texts);
    const std::optional<bool> confirmed = co_await awaitOn(self->context(), asking);
    // An optional holding false and an empty one both differ from true, so refusal and dismissal
    // stop here. Testing only whether a value is present would let an explicit false through.
    if (confirmed != true) co_return;
    auto running = run();
    co_await awaitOn(self->context(), running);
    if (successNotice) self->notify(*successNotice, Notice::success);
  }(this, std::move(texts), std::move(run), std::move(successNotice));
}

QFuture<void> DownloadsScreenActions::cancelAllWithConfirmation() {
  const AppL10n l = l10n();
  // The function given to confirmThen captures the controller pointer by value, so it does not
  // depend on this method's locals, which are gone by the time the dialog is answered.
  DownloadController* controller = _s.controller;
  return confirmThen(
      {l.cancelAllConfirmTitle(), l.cancelAllConfirmBody(), l.cancelAll()},
      [controller] { return controller->cancelAll(); }, std::nullopt);
}

// The total in the text is fixed when the dialog is requested, while the removal call takes no
// list or count, so the two can differ if the list changes in between.
QFuture<void> DownloadsScreenActions::deleteAllWithConfirmation() {
  const AppL10n l = l10n();
  DownloadController* controller = _s.controller;
  return confirmThen(
      {l.deleteAllTitle(), l.deleteAllBody(_s.screen->state().counts.total), l.deleteAllConfirm()},
      [controller] { return controller->removeAllDownloads(); }, l.deleteAllSuccess());
}

QFuture<void> DownloadsScreenActions::deleteCompletedWithConfirmation() {
  const AppL10n l = l10n();
  DownloadController* controller = _s.controller;
  // Counts completed items only, matching what removeCompletedDownloads is asked to clear.
  const qint64 completed = _s.screen->state().counts.of(DownloadStatus::completed);
  return confirmThen(
      {l.clearCompletedTitle(), l.clearCompletedBody(completed), l.clearListConfirm()},
      [controller] { return controller->removeCompletedDownloads(); }, l.clearCompletedSuccess());
}

QFuture<void> DownloadsScreenActions::scheduleAllDownloads() {
  return [](DownloadsScreenActions* self) -> Async<void> {
    // Checked before the picker opens, so the user is not asked for a time that would apply to
    // nothing. An empty list and one with only completed items both end here with a notice.
    if (!hasUnfinished(self->_s.screen->state().all)) {
      self->notify(self->l10n().noActiveDownloadsToSchedule(), Notice::error);
      co_return;
    }
    auto picking =
        self->_s.dialogs->pickScheduleTime(self->_s.clock->now().addSecs(kSchedulePresetLeadSeconds));
    const std::optional<QDateTime> at = co_await awaitOn(self->context(), picking);
    if (!at) co_return;
    // The same late check as in scheduleDownload, against a fresh reading of the clock.
    if (*at < self->_s.clock->now()) {
      self->notify(self->l10n().scheduledTimeMustBeFuture(), Notice::error);
      co_return;
    }
    auto scheduling = self->_s.controller->scheduleAllDownloads(*at);
    co_await awaitOn(self->context(), scheduling);
    self->notify(self->l10n().allDownloadsScheduledSuccess(), Notice::success);
  }(this);
}

QFuture<void> DownloadsScreenActions::unscheduleAllDownloads() {
  return [](DownloadsScreenActions* self) -> Async<void> {
    auto clearing = self->_s.controller->scheduleAllDownloads(std::nullopt);
    co_await awaitOn(self->context(), clearing);
    self->notify(self->l10n().allDownloadsUnscheduledSuccess(), Notice::success);
  }(this);
}

// Without settings the control does nothing. Only exceptions derived from std::exception are
// absorbed; others reach the caller.
void DownloadsScreenActions::setMaxConcurrentDownloads(qint64 count) {
  if (!_s.settings) return;
  try {
    _s.settings->setMaxConcurrentDownloads(count);
  } catch (const std::exception&) {
    // The record changed before the write failed; the settings controller logs the write.
  }
}

// Handles absent settings and failed writes in the same way as setMaxConcurrentDownloads.
void DownloadsScreenActions::setMaxConnectionsPerDownload(qint64 count) {
  if (!_s.settings) return;
  try {
    _s.settings->setMaxConnectionsPerDownload(count);
  } catch (const std::exception&) {
  }
}

void DownloadsScreenActions::setDarkMode(bool dark) {
  if (!_s.settings) return;
  try {
    _s.settings->setDarkMode(dark);
  } catch (const std::exception&) {
  }
}

QFuture<void> DownloadsScreenActions::setGlobalSpeedLimit(qint64 bytesPerSecond) {
  // A finished future is returned so that callers can wait on the result whether or not settings
  // exist.
  if (!_s.settings) return readyFuture();
  try {
    _s.settings->setSpeedLimitBytesPerSecond(bytesPerSecond);
  } catch (const std::exception&) {
    // The new limit is in force for this session even when it could not be stored; the
    // downloads must follow what the screen now shows.
  }
  // The limit is read back from the settings instead of taken from the parameter, so the downloads
  // get the value the settings actually hold. This must come after the setter.
  return _s.controller->applySpeedLimitToDownloads(_s.settings->state().speedLimitBytesPerSecond());
}

// --- the selected rows ----------------------------------------------------------------------

QFuture<void> DownloadsScreenActions::resumeSelected() {
  // The selected rows are copied into the coroutine, so later selection changes do not disturb the
  // loop. Rows are handled one after another, and each status test uses the copy made at the call,
  // not the item's present state.
  return [](DownloadsScreenActions* self, std::vector<DownloadItem> rows) -> Async<void> {
    for (const DownloadItem& row : rows) {
      if (!canResumeDownload(row.status())) continue;
      auto step = self->_s.controller->resume(row.id());
      co_await awaitOn(self->context(), step);
    }
  }(this, _s.screen->state().selectedRows);
}

QFuture<void> DownloadsScreenActions::pauseSelected() {
  return [](DownloadsScreenActions* self, std::vector<DownloadItem> rows) -> Async<void> {
    for (const DownloadItem& row : rows) {
      // Only rows in the downloading status are paused. With rows that are downloading, completed
      // and downloading, the controller is called for the first and third.
      if (row.status() != DownloadStatus::downloading) continue;
      auto step = self->_s.controller->pause(row.id());
      co_await awaitOn(self->context(), step);
    }
  }(this, _s.screen->state().selectedRows);
}

QFuture<void> DownloadsScreenActions::cancelSelected() {
  return [](DownloadsScreenActions* self, std::vector<DownloadItem> rows) -> Async<void> {
    for (const DownloadItem& row : rows) {
      // Rows that cannot be cancelled are skipped silently, so a mixed selection needs no sorting
      // out beforehand.
      if (!canCancelDownload(row.status())) continue;
      auto step = self->_s.controller->cancel(row.id());
      co_await awaitOn(self->context(), step);
    }
  }(this, _s.screen->state().selectedRows);
}

void DownloadsScreenActions::copySelectedLinks() {
  const auto& rows = _s.screen->state().selectedRows;
  // An empty selection leaves the clipboard as it was and shows no notice.
  if (rows.empty()) return;
  QStringList links;
  for (const DownloadItem& row : rows) links << row.url();
  // Links go in selection-list order, one per line with no newline at the end: two rows give two
  // lines.
  _s.desktop->setClipboardText(links.join(QLatin1Char('\n')));
  notify(l10n().linksCopied(static_cast<qint64>(rows.size())), Notice::info);
}

// Works on a copy of the rows taken at the call, so the number in the question matches the rows
// that are then removed, even if the selection changes while the dialog is open.
QFuture<void> DownloadsScreenActions::deleteSelectedWithConfirmation() {
  return [](DownloadsScreenActions* self, std::vector<DownloadItem> rows) -> Async<void> {
    if (rows.empty()) co_return;
    const AppL10n l = self->l10n();
    auto asking = self->_s.dialogs->confirmBulk(
        {l.deleteSelectedTitle(), l.deleteSelectedBody(static_cast<qint64>(rows.size())), l.deleteAction()});
    const std::optional<bool> confirmed = co_await awaitOn(self->context(), asking);
    if (confirmed != true) co_return;
    for (const DownloadItem& row : rows) {
      // The file-deletion argument is left at its default here, whereas deleteWithConfirmation
      // passes true.
      auto step = self->_s.controller->remove(row.id());
      co_await awaitOn(self->context(), step);
    }
    // Reached only after the removals, so a dismissed dialog leaves the selection in place.
    self->_s.screen->clearSelection();
  }(this, _s.screen->state().selectedRows);
}

// --- the shell ------------------------------------------------------------------------------

void DownloadsScreenActions::listenToShell(ShellState& shell) {
  // The listeners capture these raw pointers instead of this object, so the shell and the dialogs
  // must outlive the subscriptions. Each call adds another pair of listeners; calling twice would
  // open the add-link dialog twice for one request.
  AppShellIndexProvider* index = &shell.appShellIndex();
  DownloadsScreenDialogs* dialogs = _s.dialogs;
  _shellSubscriptions.push_back(
      shell.menuBarAddLinkRequest().listenChanges([index, dialogs](int previous, int next) {
        // Only a change of the number counts as a request: going from 3 to 4 opens the dialog,
        // while a report of 4 to 4 is ignored.
        if (previous == next) return;
        // The downloads page is selected before the dialog opens, so the dialog appears over the
        // screen it belongs to.
        index->set(static_cast<int>(ShellDestination::downloads));
        dialogs->openAddUrlDialog();
      }));
  PendingDropBatchProvider* drops = &shell.pendingDropBatch();
  _shellSubscriptions.push_back(
      drops->listen([drops, index, dialogs](const std::optional<QStringList>& value) {
        if (!value || value->isEmpty()) return;
        // Taken once, so a second listener or a later rebuild does not open the review again.
        const auto taken = drops->take();
        // Tested again because take() has its own result, which may be empty even though the
        // announced value was not.
        if (!taken || taken->isEmpty()) return;
        index->set(static_cast<int>(ShellDestination::downloads));
        // Joined with newlines because openBatchAdd expects one address per line.
        dialogs->openBatchAdd(taken->join(QLatin1Char('\n')));
      }));
}

}  // namespace kestrin
