/*
 * Holds the video page's state and turns its rows into downloads. State changes pass through
 * update(), which replaces the whole VideoPageState. A fetch sends the input text and output mode
 * to the discovery service and stores the returned rows with their preselected options. Views read
 * displayedRows() and rowView(), which combine detected rows, fetched rows and the stored per-row
 * choices. Single and bulk downloads end in runQueue(), which finds or builds the metadata, hands
 * it to the controller and asks the user when that reports a duplicate.
 */
#include "video/video_page_model.h"

#include "download/screen/download_error_messages.h"
#include "kit/byte_labels.h"

namespace kestrin {
namespace {

constexpr const char* kAllAddedNotice = "Ready videos were added to Downloads.";

}  // namespace

// Negative input is clamped to zero and gives "0:00". 65 gives "1:05" because minutes are not
// padded below an hour; 3725 splits into 1 h, 2 min, 5 s and gives "1:02:05".
QString formatVideoDuration(qint64 seconds) {
  const qint64 s = std::max<qint64>(0, seconds);
  const qint64 hours = s / 3600;
  const qint64 minutes = (s % 3600) / 60;
  const QString secs = QStringLiteral("%1").arg(s % 60, 2, 10, QLatin1Char('0'));
  if (hours == 0) return QString::number(minutes) + QLatin1Char(':') + secs;
  return QString::number(hours) + QLatin1Char(':') +
         QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0')) + QLatin1Char(':') + secs;
}

// Matches on lower-cased text, so the case of the incoming message does not matter. Missing tools
// are tested before the sign-in markers, so a text containing both gets the install advice.
QString videoErrorMessage(const QString& text) {
  const QString lower = text.toLower();
  if (lower.contains(QLatin1String("ytdlpnotinstalled")) ||
      lower.contains(QLatin1String("media tools are missing"))) {
    return QStringLiteral("Install yt-dlp and ffmpeg from Settings.");
  }
  for (const char* marker : {"sign in", "cookies", "forbidden", "403"}) {
    if (lower.contains(QLatin1String(marker)))
      return QStringLiteral("Log in through the browser profile used by yt-dlp.");
  }
  return text;
}

QString videoSizeLabel(qint64 bytes) { return bytes > 0 ? formatBytes(bytes) : QStringLiteral("Auto"); }

VideoPageModel::VideoPageModel(Services services)
    : StateNotifier(VideoPageState{}), _s(std::move(services)), _context(std::make_unique<QObject>()) {
  if (_s.shell) {
    // Taken after the current event, as a page takes it after its frame, so the link is never
    // consumed in the middle of whoever handed it over.
    QObject* context = _context.get();
    _incoming = _s.shell->videoScreenIncomingUrl().listen(
        [this, context](const std::optional<QString>& link) {
          if (!link) return;
          // Bound to context rather than to this alone: Qt drops a queued call whose context
          // object is gone, so the lambda does not run on a destroyed model.
          QMetaObject::invokeMethod(
              context, [this] { consumeIncomingUrl(); }, Qt::QueuedConnection);
        },
        true);
  }
}

VideoPageModel::~VideoPageModel() = default;

void VideoPageModel::notify(const QString& message, KestrinNoticeType type) const {
  if (_s.notices) _s.notices->showNotice(message, type);
}

// Edits a copy and publishes it only if it differs, so setting a value that is already there does
// not reach setState(). Changes made in one call are published together.
void VideoPageModel::update(const std::function<void(VideoPageState&)>& change) {
  VideoPageState next = state();
  change(next);
  if (next == state()) return;
  setState(std::move(next));
}

void VideoPageModel::setInputText(const QString& text) {
  update([&](VideoPageState& s) { s.inputText = text; });
}

void VideoPageModel::setOutputMode(VideoOutputMode mode) {
  if (state().loading) return;
  // Worked out before the update, since afterwards the new mode and the state's mode would be
  // equal.
  const bool refetch = mode != state().outputMode && !state().rows.empty();
  update([&](VideoPageState& s) { s.outputMode = mode; });
  if (refetch) fetch();
}

// The choice is stored by row key outside the row itself. It lasts until a later fetch returns
// that key with a preselected option, which overwrites it.
void VideoPageModel::chooseOption(const QString& rowKey, const YtdlpFormatOption& option) {
  update([&](VideoPageState& s) { s.chosenOptions[rowKey] = option; });
}

void VideoPageModel::setSubtitles(const QString& rowKey, bool on) {
  update([&](VideoPageState& s) { s.subtitleChoices[rowKey] = on; });
}

QFuture<void> VideoPageModel::fetch() { return runFetch(this); }

Async<void> VideoPageModel::runFetch(VideoPageModel* self) {
  self->update([](VideoPageState& s) { s.loading = true; });
  // A copy taken after loading is set; text typed while the read runs changes the state but not
  // the request.
  const VideoPageState started = self->state();
  QFuture<std::vector<VideoDiscoveryRow>> reading =
      self->_s.discovery->fetchRows(started.inputText, started.outputMode);
  const std::vector<VideoDiscoveryRow> rows = co_await awaitOn(self->_context.get(), reading);
  if (!self->shown()) co_return;
  // Rows, the loading flag and the preselected options change in one update, so a listener does
  // not see new rows with the old loading flag. A row without a selected option leaves an earlier
  // choice under its key untouched.
  self->update([&](VideoPageState& s) {
    s.rows = rows;
    s.loading = false;
    for (const auto& row : rows) {
      if (row.selectedOption) s.chosenOptions[row.key] = *row.selectedOption;
    }
  });
}

bool VideoPageModel::consumeIncomingUrl() {
  // Checked before take(), so a hidden page does not take the link.
  if (!_s.shell || !shown()) return false;
  const std::optional<QString> link = _s.shell->videoScreenIncomingUrl().take();
  if (!link) return false;
  // Must come before fetch(), which reads its addresses from the state.
  setInputText(*link);
  fetch();
  return true;
}

std::vector<VideoDiscoveryRow> VideoPageModel::displayedRows() const {
  std::vector<VideoDiscoveryRow> rows;
  if (_s.detected) rows = _s.detected->state();
  rows.insert(rows.end(), state().rows.begin(), state().rows.end());
  return rows;
}

bool VideoPageModel::hasDownloadableRow() const {
  for (const auto& row : displayedRows()) {
    if (row.isDownloadable()) return true;
  }
  return false;
}

// The user's or last fetch's choice under this key wins over the option carried by the row. The
// result is empty when neither exists, as can happen for a detected row that has only metadata.
std::optional<YtdlpFormatOption> VideoPageModel::optionFor(const VideoDiscoveryRow& row) const {
  const auto it = state().chosenOptions.find(row.key);
  if (it != state().chosenOptions.end()) return it->second;
  return row.selectedOption;
}

bool VideoPageModel::subtitlesFor(const QString& rowKey) const {
  const auto it = state().subtitleChoices.find(rowKey);
  return it != state().subtitleChoices.end() && it->second;
}

// Builds the view from the row plus the stored choices, without changing state. A failed row
// returns early, so its download button, resolution choices and subtitles switch keep their off or
// empty defaults.
VideoRowView VideoPageModel::rowView(const VideoDiscoveryRow& row) const {
  VideoRowView view;
  view.title = row.title;
  view.failed = row.status == VideoDiscoveryRowStatus::failed;
  view.current = optionFor(row);
  view.audio = view.current && view.current->extractAudio;
  view.subtitlesOn = subtitlesFor(row.key);
  const QString separator = QString::fromUtf8(kVideoDetailsSeparator);
  if (view.failed) {
    view.details = QStringLiteral("FAILED") + separator + row.label.toUpper();
    if (row.error) view.errorText = videoErrorMessage(*row.error);
    return view;
  }
  // Missing parts are skipped instead of leaving a gap. Uploader "Demo", 65 seconds and quality
  // "720p" with no known size give DEMO, 1:05 and 720P joined by the separator.
  QStringList parts{row.uploader.value_or(row.label).toUpper()};
  if (row.durationSeconds) parts << formatVideoDuration(*row.durationSeconds);
  QString quality;
  // The current option describes what would be fetched, so it comes first; the metadata's media
  // task and then its HLS task serve rows without an option.
  if (view.current) {
    quality = view.current->quality;
  } else if (row.metadata && row.metadata->mediaTask) {
    quality = row.metadata->mediaTask->quality;
  } else if (row.metadata && row.metadata->hlsTask) {
    quality = row.metadata->hlsTask->quality;
  }
  if (!quality.isEmpty()) parts << quality.toUpper();
  if (view.current && view.current->bytes > 0) {
    parts << formatBytes(view.current->bytes).toUpper();
  } else if (row.metadata && row.metadata->totalBytes > 0) {
    parts << formatBytes(row.metadata->totalBytes).toUpper();
  }
  view.details = parts.join(separator);
  view.downloadEnabled = row.isDownloadable();
  // Audio rows get no resolution picker, and audio-only options are left out of it. The subtitles
  // switch needs at least one video choice as well as subtitles on the row.
  if (row.isDownloadable() && !view.audio) {
    for (const auto& option : row.options) {
      if (!option.extractAudio) view.resolutionChoices.push_back(option);
    }
    view.showSubtitlesSwitch = !view.resolutionChoices.empty() && row.hasSubtitles;
  }
  return view;
}

QFuture<void> VideoPageModel::downloadRow(const VideoDiscoveryRow& row) {
  return runQueue(this, row, subtitlesFor(row.key), optionFor(row), true);
}

QFuture<void> VideoPageModel::queueRow(const VideoDiscoveryRow& row, bool subtitles,
                                       const std::optional<YtdlpFormatOption>& option, bool showSuccess) {
  return runQueue(this, row, subtitles, option, showSuccess);
}

QFuture<void> VideoPageModel::downloadAll() { return runAll(this); }

Async<void> VideoPageModel::runAll(VideoPageModel* self) {
  // A copy, so rows detected or fetched while the loop waits do not disturb the iteration. Choices
  // are looked up when a row's turn comes, so a change made meanwhile still counts for later rows.
  std::vector<VideoDiscoveryRow> rows = self->displayedRows();
  for (const auto& row : rows) {
    if (!row.isDownloadable()) continue;
    QFuture<void> queued = runQueue(self, row, self->subtitlesFor(row.key), self->optionFor(row), false);
    // Waiting here also covers a duplicate question, so two rows of this run do not ask at once.
    co_await awaitOn(self->_context.get(), queued);
    if (!self->shown()) co_return;
  }
  if (self->shown()) self->notify(QString::fromUtf8(kAllAddedNotice), KestrinNoticeType::success);
}

// The row and option are taken by value because the coroutine outlives the call, and a reference
// could dangle after the first suspension.
Async<void> VideoPageModel::runQueue(VideoPageModel* self, VideoDiscoveryRow row, bool subtitles,
                                     std::optional<YtdlpFormatOption> option, bool showSuccess) {
  QObject* context = self->_context.get();
  std::optional<DownloadMetadata> metadata = row.metadata;
  // Metadata already on the row wins; otherwise it is built from the option. The subtitles choice
  // is applied only in the second case, and only if there is a yt-dlp task to carry it.
  if (!metadata && option) {
    metadata = VideoDiscoveryService::metadataFromOption(*option);
    if (metadata->ytdlpTask) {
      YtdlpTask task = *metadata->ytdlpTask;
      task.downloadSubtitles = subtitles;
      metadata->ytdlpTask = task;
    }
  }
  // With neither metadata nor an option there is nothing to add, and the call ends without a
  // notice.
  if (!metadata) co_return;
  const AppL10n l10n = self->_s.l10n();

  // Outcomes are kept in variables because C++ does not allow co_await inside a catch block, and
  // the duplicate question has to be awaited.
  std::optional<DuplicateDownloadConflict> conflict;
  std::exception_ptr failure;
  try {
    QFuture<void> adding = self->_s.controller->addMetadata(*metadata);
    co_await awaitOn(context, adding);
  } catch (const DuplicateDownloadConflict& c) {
    conflict = c;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!conflict) {
    if (!self->shown()) co_return;
    if (failure) {
      self->notify(cannotAddDownloadMessage(l10n, failure), KestrinNoticeType::error);
    } else if (showSuccess) {
      const QString what = option ? option->quality : row.label;
      self->notify(QStringLiteral("Added ") + what + QStringLiteral(" to Downloads."),
                   KestrinNoticeType::success);
    }
    co_return;
  }
  QFuture<bool> asked = self->_s.dialogs->confirmDuplicateDownload(*conflict);
  const bool again = co_await awaitOn(context, asked);
  if (!again || !self->shown()) co_return;
  // The second attempt uses the conflict's own metadata and tells the controller to download
  // again. Another conflict would land in the general catch and be reported as a failure, not
  // asked again.
  AddDownloadOptions redo;
  redo.duplicateAction = DuplicateDownloadAction::redownload;
  try {
    QFuture<void> readding = self->_s.controller->addMetadata(conflict->metadata(), redo);
    co_await awaitOn(context, readding);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && self->shown())
    self->notify(cannotAddDownloadMessage(l10n, failure), KestrinNoticeType::error);
}

}  // namespace kestrin
