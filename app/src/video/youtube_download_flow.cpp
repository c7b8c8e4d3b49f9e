/*
 * Takes a YouTube link from recognition to a queued download. The steps run strictly in order:
 * read the video info behind a progress dialog, let the user pick a quality, find the folders,
 * confirm the request, then add it to the controller. A cancelled dialog or a failed required step
 * ends the flow early. The helper coroutines report their own errors, so run() only has to stop
 * when they return nothing.
 */
#include "video/youtube_download_flow.h"

#include "download/data/archive_extractor.h"
#include "download/screen/add_link/download_request_selection.h"
#include "download/screen/download_error_messages.h"
#include "video/video_discovery.h"

#include <QFutureWatcher>
#include <QPromise>

namespace kestrin {
namespace {

// Returns a future that is already finished, so a caller can treat the immediate answer like the
// one from the coroutine.
QFuture<bool> readyBool(bool value) {
  QPromise<bool> promise;
  promise.start();
  promise.addResult(value);
  promise.finish();
  return promise.future();
}

}  // namespace

// Rethrows the stored exception to sort it by type. Missing tools get their own text before the
// general yt-dlp case is tried, and an exception of unknown type gets the generic one. Remaining
// texts are searched in lower case for sign-in demands and otherwise shown as they are.
QString youtubeErrorMessage(const std::exception_ptr& error, const AppL10n& l10n) {
  QString text;
  try {
    std::rethrow_exception(error);
  } catch (const YtdlpNotInstalledException&) {
    return l10n.youtubeNeedsToolsDesktop();
  } catch (const YtdlpException& e) {
    text = e.message();
  } catch (const std::exception& e) {
    text = QString::fromUtf8(e.what());
  } catch (...) {
    return l10n.downloadErrorGeneric();
  }
  const QString lower = text.toLower();
  if (lower.contains(QLatin1String("not a bot")) || lower.contains(QLatin1String("sign in to confirm"))) {
    return l10n.youtubeSignInRequired();
  }
  return text;
}

YoutubeDownloadFlow::YoutubeDownloadFlow(Services services)
    : _s(std::move(services)), _context(std::make_unique<QObject>()) {
  // Fills in a yt-dlp service and a directory resolver when the caller gave none, so the later
  // steps can use both without a null check.
  if (!_s.ytdlp) _s.ytdlp = std::make_shared<YtdlpService>();
  if (!_s.directories) {
    _s.directories =
        std::make_shared<DownloadDirectoryResolver>(DownloadDirectoryResolver::standardLookups({}));
  }
}

YoutubeDownloadFlow::~YoutubeDownloadFlow() = default;

void YoutubeDownloadFlow::notify(const QString& message, KestrinNoticeType type) const {
  if (_s.notices) _s.notices->showNotice(message, type);
}

// False means the link is not a YouTube one and the caller should handle it. True means this flow
// took it over, even if the user cancels or a step fails, because run() returns true on its normal
// exits.
QFuture<bool> YoutubeDownloadFlow::maybeHandleYoutubeDownload(const QString& link) {
  if (!YtdlpService::isYoutubeUrl(link)) return readyBool(false);
  return run(this, link.trimmed());
}

Async<std::optional<YtdlpVideoInfo>> YoutubeDownloadFlow::fetchInfo(YoutubeDownloadFlow* self, QString url,
                                                                    AppL10n l10n) {
  QObject* context = self->context();
  const ProxyRoute route = ProxyRoute::of(self->_s.settings());
  // Refused before the dialog opens or yt-dlp starts, so a blocked proxy does not fall back to a
  // direct read.
  if (route.blocked()) {
    if (self->active()) self->notify(route.refusal().message, KestrinNoticeType::error);
    co_return std::nullopt;
  }
  const std::optional<ProxyConfig>& proxy = route.proxy();
  YoutubeFlowDialogs* dialogs = self->_s.flowDialogs;

  // Two futures run side by side: closed follows the dialog, read follows yt-dlp. When the read
  // finishes, the watcher closes the dialog, which lets the wait on closed end.
  QFuture<void> closed = dialogs->openFetchingProgress();
  QFuture<YtdlpVideoInfo> read = self->_s.ytdlp->fetchVideoInfo(url, proxy);
  // Parented to the context, so it is destroyed with the flow if the read has not finished by
  // then.
  auto* watcher = new QFutureWatcher<YtdlpVideoInfo>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, dialogs] {
    dialogs->closeFetchingProgress();
    watcher->deleteLater();
  });
  // Set after the connection, as a future that is already finished could otherwise signal before
  // anyone listens.
  watcher->setFuture(read);
  try {
    co_await awaitOn(context, closed);
  } catch (const AsyncCancelled&) {
    // A dialog torn down without an answer counts as closed.
  }
  // Closed early or not, the read already under way is the one to wait for: a second one would
  // run yt-dlp twice for the same answer.
  std::exception_ptr failure;
  std::optional<YtdlpVideoInfo> info;
  try {
    info = co_await awaitOn(context, read);
  } catch (...) {
    failure = std::current_exception();
  }
  // The info stays empty on failure, and the user is told here.
  if (failure && self->active()) self->notify(youtubeErrorMessage(failure, l10n), KestrinNoticeType::error);
  co_return info;
}

Async<std::optional<QString>> YoutubeDownloadFlow::resolveDefaultFolder(YoutubeDownloadFlow* self,
                                                                        AppSettings settings, AppL10n l10n) {
  const QString configured = settings.defaultDownloadDirectory().value_or(QString()).trimmed();
  // A folder set by the user is used as it stands after trimming, without asking the resolver. A
  // setting of only spaces counts as unset.
  if (!configured.isEmpty()) co_return configured;
  std::optional<QString> folder;
  try {
    QFuture<QString> resolved = self->_s.directories->resolve();
    folder = co_await awaitOn(self->context(), resolved);
  } catch (const std::exception&) {
    folder.reset();
  }
  if (!folder && self->active()) self->notify(l10n.downloadFolderUnavailable(), KestrinNoticeType::error);
  co_return folder;
}

Async<bool> YoutubeDownloadFlow::run(YoutubeDownloadFlow* self, QString url) {
  QObject* context = self->context();
  const AppL10n l10n = self->_s.l10n();

  QFuture<std::optional<YtdlpVideoInfo>> fetched = fetchInfo(self, url, l10n);
  const std::optional<YtdlpVideoInfo> info = co_await awaitOn(context, fetched);
  if (!info || !self->active()) co_return true;
  // A read can succeed and still offer nothing to download, so this case has its own warning
  // instead of an empty picker.
  if (info->formats.empty()) {
    self->notify(l10n.youtubeNoFormatFound(), KestrinNoticeType::warning);
    co_return true;
  }

  const YoutubeQualityPickerModel picker = YoutubeQualityPickerModel::build(*info, l10n);
  QFuture<std::optional<YtdlpFormatOption>> picked = self->_s.flowDialogs->showQualityPicker(picker);
  const std::optional<YtdlpFormatOption> option = co_await awaitOn(context, picked);
  if (!option || !self->active()) co_return true;

  // Read after the picker closes, so settings changed while it was open apply to the steps below.
  // The same copy then serves the folders and the dialog.
  const AppSettings settings = self->_s.settings();
  QString temporaryDirectory;
  try {
    QFuture<QString> temp = self->_s.directories->temporaryDirectory(settings.defaultDownloadDirectory());
    temporaryDirectory = co_await awaitOn(context, temp);
  } catch (const std::exception&) {
    // Without a temporary folder the dialog simply offers no temporary save.
    temporaryDirectory.clear();
  }
  QFuture<std::optional<QString>> folderLookup = resolveDefaultFolder(self, settings, l10n);
  const std::optional<QString> folder = co_await awaitOn(context, folderLookup);
  if (!folder || !self->active()) co_return true;

  DownloadRequestDialogParams params;
  params.fileName = option->fileName();
  params.url = option->webpageUrl;
  params.defaultDirectory = *folder;
  params.totalBytes = option->bytes;
  params.supportsResume = true;
  params.allowConnectionChoice = false;
  params.temporaryDirectory = temporaryDirectory;
  params.tempRetentionDays = settings.tempRetentionDays();
  params.isArchive = isExtractableArchive(params.fileName);
  params.initialAutoExtract = settings.autoExtractArchives();
  // A missing width callback counts as width 0. The compact layout needs both a window of at least
  // the minimum width and the user's setting.
  const int width = self->_s.windowWidth ? self->_s.windowWidth() : 0;
  params.compact = width >= kCompactDialogMinWindowWidth && settings.compactDownloadsUi();
  params.sourceLabel = QStringLiteral("YouTube");
  params.qualityLabel = option->quality;
  QFuture<std::optional<DownloadRequestSelection>> confirmed =
      self->_s.dialogs->showDownloadRequestDialog(params);
  const std::optional<DownloadRequestSelection> selection = co_await awaitOn(context, confirmed);
  if (!selection || !self->active()) co_return true;

  // Built from the picked option, while the user's answers in the dialog travel separately in the
  // add options.
  const DownloadMetadata metadata = VideoDiscoveryService::metadataFromOption(*option);
  const AddDownloadOptions options = addDownloadOptionsFor(*selection, std::nullopt);
  QFuture<void> added = add(self, metadata, options, option->quality, l10n);
  co_await awaitOn(context, added);
  co_return true;
}

// Parameters are by value so they survive the suspensions. A duplicate is recorded in the catch
// and handled after it, since co_await is not allowed in a handler.
Async<void> YoutubeDownloadFlow::add(YoutubeDownloadFlow* self, DownloadMetadata metadata,
                                     AddDownloadOptions options, QString quality, AppL10n l10n) {
  QObject* context = self->context();
  std::optional<DuplicateDownloadConflict> conflict;
  std::exception_ptr failure;
  try {
    QFuture<void> adding = self->_s.controller->addMetadata(metadata, options);
    co_await awaitOn(context, adding);
  } catch (const DuplicateDownloadConflict& c) {
    conflict = c;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!conflict) {
    if (!self->active()) co_return;
    if (failure) {
      self->notify(cannotAddDownloadMessage(l10n, failure), KestrinNoticeType::error);
    } else {
      self->notify(l10n.youtubeAddedToQueue(quality), KestrinNoticeType::success);
    }
    co_return;
  }

  QFuture<bool> asked = self->_s.dialogs->confirmDuplicateDownload(*conflict);
  const bool again = co_await awaitOn(context, asked);
  if (!again || !self->active()) co_return;
  // Starts from the confirmed options, so what the user chose in the request dialog carries over
  // and only the duplicate action changes.
  AddDownloadOptions redo = options;
  redo.duplicateAction = DuplicateDownloadAction::redownload;
  try {
    QFuture<void> readding = self->_s.controller->addMetadata(conflict->metadata(), redo);
    co_await awaitOn(context, readding);
  } catch (...) {
    failure = std::current_exception();
  }
  // A repeated download has its own success text, unlike the first attempt, which names the
  // quality. A second conflict counts as an ordinary failure here.
  if (!self->active()) co_return;
  if (failure) {
    self->notify(cannotAddDownloadMessage(l10n, failure), KestrinNoticeType::error);
  } else {
    self->notify(l10n.redownloadQueued(), KestrinNoticeType::success);
  }
}

}  // namespace kestrin
