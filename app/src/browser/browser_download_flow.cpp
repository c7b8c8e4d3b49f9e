/*
 * Takes a link from the page to the download list through a chain of coroutines. A single link is
 * probed with the page's headers, falls back to metadata guessed from the link when the probe
 * fails, is confirmed, and then goes through the add dialog and a possible duplicate question.
 * Grabbing the whole page skips the probe and queues the chosen links as a batch. Both share the
 * folder lookup. After a wait the runs look again at whether the page is shown before they open a
 * dialog or show a notice, since it may have gone meanwhile.
 */
#include "browser/browser_download_flow.h"

#include "browser/browser_address.h"
#include "core/async.h"
#include "core/curl_http_client.h"
#include "core/log_redaction.h"
#include "download/application/download_metadata_resolver.h"
#include "download/application/proxied_client.h"
#include "download/application/proxy_route.h"
#include "download/data/archive_extractor.h"
#include "download/domain/download_filename.h"
#include "download/screen/add_link/add_link_dialogs.h"
#include "download/screen/add_link/dialog_folder.h"
#include "download/screen/add_link/download_request_selection.h"
#include "download/screen/download_error_messages.h"
#include "download/screen/downloads_screen_actions.h"
#include "l10n/app_l10n_x.h"
#include "settings/diagnostic_log_controller.h"

#include <QStringList>
#include <QUrl>

namespace kestrin {

namespace {

using Notice = KestrinNoticeType;

// Scheme, host and port: what a browser sends a cookie to.
QString originOf(const QUrl& url) {
  return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
         QString::number(
             url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80));
}

// Names only: the values, such as cookies, stay out of the diagnostic log.
QString headerNames(const HeaderMap& headers) {
  QStringList names;
  for (const auto& [name, value] : headers) names.push_back(name);
  return names.join(QLatin1Char(','));
}

}  // namespace

BrowserDownloadFlow::BrowserDownloadFlow(Services services)
    : _s(std::move(services)), _context(std::make_unique<QObject>()) {
  // Both defaults are filled in here, so the runs can use the resolver and the factory without
  // testing for them.
  if (!_s.directories) {
    _s.directories = std::make_shared<DownloadDirectoryResolver>(DownloadDirectoryResolver::standardLookups(
        [] { return QtFuture::makeReadyFuture(std::optional<QString>()); }));
  }
  if (!_s.clientFactory) {
    _s.clientFactory = [](const std::optional<ProxyConfig>& proxy) {
      return std::shared_ptr<HttpClient>(buildProxiedClient(proxy));
    };
  }
}

BrowserDownloadFlow::~BrowserDownloadFlow() = default;

// A flow built without a page counts as shown, otherwise each run would stop at its first check.
bool BrowserDownloadFlow::shown() const { return _s.page == nullptr || _s.page->isShown(); }

std::shared_ptr<HttpClient> BrowserDownloadFlow::probeClient() const {
  // The settings are read on each call, so a changed proxy takes effect with the next probe. A
  // blocked route gets a client built from the refusal, which makes the probe fail and sends
  // runConfirm down its error path.
  const ProxyRoute route = ProxyRoute::of(settings());
  // A proxy the user switched on but that cannot be used must not turn into a direct route.
  if (route.blocked()) return std::make_shared<FailingHttpClient>(route.refusal());
  return _s.clientFactory(route.proxy());
}

void BrowserDownloadFlow::notify(const QString& message, KestrinNoticeType type) const {
  if (_s.notices) _s.notices->showNotice(message, type);
}

void BrowserDownloadFlow::log(const QString& source, const std::exception_ptr& error,
                              const QString& context) const {
  recordFailure(_s.diagnosticLog, source, error, context);
}

std::optional<DownloadMetadata> BrowserDownloadFlow::fallbackMetadata(
    const QString& url, const std::optional<QString>& contentDisposition,
    const std::optional<QString>& mimeType, const HeaderMap& headers, bool allowGeneric) {
  const QUrl uri(url, QUrl::StrictMode);
  if (!uri.isValid() || uri.isRelative()) return std::nullopt;
  if (!contentDisposition && !mimeType && !looksLikeBrowserDownload(uri) && !allowGeneric)
    return std::nullopt;
  const QString fileName = suggestFileName(uri, contentDisposition.value_or(QString()));
  // A size of 0 stands for unknown here; runAdd treats anything below 1 that way and adds a note
  // to its notice. Resuming is taken as unsupported because no server has confirmed it.
  return DownloadMetadata{
      .url = url,
      .finalUrl = url,
      .fileName = fileName,
      .mimeType = suggestMimeType(fileName, mimeType.value_or(QString())),
      .totalBytes = 0,
      .supportsResume = false,
      .requestHeaders = headers,
      .contentDisposition = contentDisposition,
      .kind = DownloadKind::file,
  };
}

QFuture<void> BrowserDownloadFlow::confirmDownload(const QString& url,
                                                   const std::optional<QString>& contentDisposition,
                                                   const std::optional<QString>& mimeType, bool autoStart) {
  return runConfirm(this, url, contentDisposition, mimeType, autoStart);
}

QFuture<void> BrowserDownloadFlow::grabAll() { return runGrabAll(this); }

// The strings come by value because the run outlives the call: references to the caller's strings
// could dangle after the first suspension.
Async<void> BrowserDownloadFlow::runConfirm(BrowserDownloadFlow* self, QString url,
                                            std::optional<QString> contentDisposition,
                                            std::optional<QString> mimeType, bool autoStart) {
  QObject* ctx = self->context();
  const QUrl uri(url.trimmed(), QUrl::StrictMode);
  // Links of other schemes end here without a notice, before anything is read or probed.
  if (!isHttpAddress(uri) || uri.isRelative()) co_return;
  url = url.trimmed();
  self->notify(self->l10n().preparingDownload(), Notice::info);

  auto reading = self->_s.page->requestHeaders(url);
  const HeaderMap headers = co_await awaitOn(ctx, reading);
  // Made before the probe and without allowGeneric, so a value here means that the link itself
  // hints at a file. The error handling below depends on that difference.
  std::optional<DownloadMetadata> fallback = fallbackMetadata(url, contentDisposition, mimeType, headers);

  std::optional<DownloadMetadata> metadata;
  {
    const DownloadMetadataResolver resolver(self->probeClient(), self->_s.probeTimeout);
    DownloadMetadataResolver::Options options;
    options.contentDisposition = contentDisposition;
    options.mimeType = mimeType;
    options.requestHeaders = headers;
    auto probing = resolver.resolve(url, options);
    // The handlers only record the failure, which is sorted out after the try block. The typed
    // copy gives the reason and code, the exception pointer goes to the log.
    std::optional<DownloadMetadataException> probeError;
    std::exception_ptr probeFailure;
    try {
      metadata = co_await awaitOn(ctx, probing);
    } catch (const DownloadMetadataException& e) {
      probeError = e;
      probeFailure = std::current_exception();
    } catch (...) {
      probeFailure = std::current_exception();
    }
    if (probeError) {
      const QString reason = AppL10nX::downloadMetadataError(self->l10n(), *probeError);
      self->log(QStringLiteral("Browser metadata"), probeFailure,
                QStringLiteral("reason=") + reason + QStringLiteral(" | url=") + redactForLog(url) +
                    QStringLiteral(" | headers=") + headerNames(headers));
      const auto code = probeError->code();
      // With these codes the server did answer, but not with the file. Unless the link hints at a
      // file, the run ends with the reason; other codes go on to generic metadata.
      const bool contentError = code == DownloadMetadataErrorCode::htmlPage ||
                                code == DownloadMetadataErrorCode::googleDriveConfirmation ||
                                code == DownloadMetadataErrorCode::quotaExceeded;
      if (contentError && !fallback) {
        if (self->shown()) self->notify(reason, Notice::error);
        co_return;
      }
      if (!fallback) fallback = fallbackMetadata(url, contentDisposition, mimeType, headers, true);
      if (!fallback) {
        if (self->shown()) self->notify(reason, Notice::error);
        co_return;
      }
      metadata = fallback;
      // This skips the detected-download sheet only; the add dialog in runAdd still asks before
      // anything is queued.
      autoStart = true;
    } else if (probeFailure) {
      // An exception of another type is neither logged nor shown. The run goes on only with a
      // hinted fallback, and autoStart keeps its value, so the sheet may still be asked.
      if (!fallback) co_return;
      metadata = fallback;
    }
  }
  if (!self->shown()) co_return;

  // The page's cookies belong to the host that set them. When the probe was redirected to
  // another origin, the download goes there directly, so it carries what the browser would
  // send that origin instead.
  const QUrl finalUri(metadata->finalUrl, QUrl::StrictMode);
  if (finalUri.isValid() && originOf(finalUri) != originOf(uri)) {
    auto rereading = self->_s.page->requestHeaders(metadata->finalUrl);
    HeaderMap finalHeaders = co_await awaitOn(ctx, rereading);
    HeaderMap kept;
    // Headers other than the two tied to the first origin are carried over, then those read for
    // the final address are added.
    for (const auto& [name, value] : metadata->requestHeaders) {
      if (name.compare(QLatin1String("Cookie"), Qt::CaseInsensitive) == 0 ||
          name.compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0) {
        continue;
      }
      kept.insert(name, value);
    }
    for (const auto& [name, value] : finalHeaders) kept.insert(name, value);
    metadata->requestHeaders = kept;
    if (!self->shown()) co_return;
  }

  // autoStart stands in for the answer. With neither autoStart nor a sheet to ask, nothing is
  // confirmed and the run ends.
  bool confirmed = autoStart;
  if (!confirmed && self->_s.detectedDownload) {
    auto asking = self->_s.detectedDownload(*metadata);
    confirmed = co_await awaitOn(ctx, asking);
  }
  if (!confirmed || !self->shown()) co_return;
  auto adding = runAdd(self, *metadata);
  co_await awaitOn(ctx, adding);
}

Async<std::optional<QString>> BrowserDownloadFlow::runResolveFolder(BrowserDownloadFlow* self) {
  auto resolving =
      dialogDefaultFolder(self->context(), self->settings().defaultDownloadDirectory(), self->_s.directories);
  std::optional<QString> folder = co_await awaitOn(self->context(), resolving);
  // The notice is given here, so callers just stop when they get no folder.
  if (!folder && self->shown()) self->notify(self->l10n().downloadFolderUnavailable(), Notice::error);
  co_return folder;
}

Async<void> BrowserDownloadFlow::runAdd(BrowserDownloadFlow* self, DownloadMetadata metadata) {
  QObject* ctx = self->context();
  // One copy of the settings serves the whole run, so a change made while a dialog is open cannot
  // mix old and new values.
  const AppSettings s = self->settings();
  auto temporaryResolving = self->_s.directories->temporaryDirectory(s.defaultDownloadDirectory());
  QString temporary;
  try {
    temporary = co_await awaitOn(ctx, temporaryResolving);
  } catch (...) {
    // A missing temporary folder does not stop the add: the dialog gets an empty path. A missing
    // download folder does stop it.
    temporary.clear();
  }
  auto folderResolving = runResolveFolder(self);
  const std::optional<QString> folder = co_await awaitOn(ctx, folderResolving);
  if (!folder || !self->shown()) co_return;

  // Without a page the width counts as 0. The compact dialog needs both enough width and the
  // user's setting.
  const int width = self->_s.page ? self->_s.page->windowWidth() : 0;
  DownloadRequestDialogParams params{
      .fileName = metadata.fileName,
      .url = metadata.finalUrl,
      .defaultDirectory = *folder,
      .totalBytes = metadata.totalBytes,
      .supportsResume = metadata.supportsResume,
      .allowConnectionChoice = metadata.kind == DownloadKind::file && metadata.supportsResume,
      .temporaryDirectory = temporary,
      .tempRetentionDays = s.tempRetentionDays(),
      .isArchive = isExtractableArchive(metadata.fileName),
      .initialAutoExtract = s.autoExtractArchives(),
      .compact = width >= kCompactDialogMinWindowWidth && s.compactDownloadsUi(),
  };
  // The labels come from whichever task is present, the media task first; a plain file has neither
  // and shows no source or quality.
  if (metadata.mediaTask) {
    params.sourceLabel = metadata.mediaTask->source;
    params.qualityLabel = metadata.mediaTask->quality;
  } else if (metadata.hlsTask) {
    params.sourceLabel = metadata.hlsTask->source;
    params.qualityLabel = metadata.hlsTask->quality;
  }
  auto asking = self->_s.dialogs->showDownloadRequestDialog(params);
  const std::optional<DownloadRequestSelection> selection = co_await awaitOn(ctx, asking);
  if (!selection || !self->shown()) co_return;

  const AddDownloadOptions options = addDownloadOptionsFor(*selection, std::nullopt);
  // A duplicate is a question for the user and not a failure, so it is caught by its own type
  // ahead of the catch-all. The question has to wait until after the handlers, because co_await is
  // not allowed inside one.
  std::optional<DuplicateDownloadConflict> conflict;
  std::exception_ptr failure;
  try {
    auto adding = self->_s.controller->addMetadata(metadata, options);
    co_await awaitOn(ctx, adding);
  } catch (const DuplicateDownloadConflict& e) {
    conflict = e;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The failure is logged even when the page has gone; only the notice depends on it.
    self->log(QStringLiteral("Browser add download"), failure,
              QStringLiteral("url=") + redactForLog(metadata.finalUrl));
    if (self->shown()) self->notify(cannotAddDownloadMessage(self->l10n(), failure), Notice::error);
    co_return;
  }
  if (!conflict) {
    if (!self->shown()) co_return;
    const AppL10n l = self->l10n();
    QStringList notes;
    // Each note warns of something the download lacks, so a file of known size that can resume
    // gets a plain success notice.
    if (metadata.totalBytes < 1) notes.push_back(l.unknownSizeNote());
    if (!metadata.supportsResume) notes.push_back(l.noResumeNote());
    self->notify(AppL10nX::downloadAdded(l, metadata.fileName, notes), Notice::success);
    co_return;
  }

  if (!self->shown()) co_return;
  auto confirming = self->_s.dialogs->confirmDuplicateDownload(*conflict);
  const bool again = co_await awaitOn(ctx, confirming);
  if (!again || !self->shown()) co_return;
  // The user's choices from the dialog are kept, and only the answer to the duplicate question
  // changes. The metadata now comes from the conflict.
  AddDownloadOptions redo = options;
  redo.duplicateAction = DuplicateDownloadAction::redownload;
  const DownloadMetadata conflictMetadata = conflict->metadata();
  std::exception_ptr redoFailure;
  try {
    auto adding = self->_s.controller->addMetadata(conflictMetadata, redo);
    co_await awaitOn(ctx, adding);
  } catch (...) {
    // A second conflict would land here as well and be reported as a failure, so the question is
    // asked only once.
    redoFailure = std::current_exception();
  }
  if (redoFailure) {
    self->log(QStringLiteral("Browser redownload"), redoFailure,
              QStringLiteral("url=") + redactForLog(conflictMetadata.finalUrl));
    if (self->shown()) self->notify(redownloadFailedMessage(self->l10n(), redoFailure), Notice::error);
    co_return;
  }
  if (self->shown()) self->notify(self->l10n().redownloadQueued(), Notice::success);
}

Async<void> BrowserDownloadFlow::runGrabAll(BrowserDownloadFlow* self) {
  QObject* ctx = self->context();
  if (!self->_s.page || !self->_s.page->hasWebView()) co_return;
  self->notify(self->l10n().grabAllScanning(), Notice::info);
  auto scanning = self->_s.page->scanLinks();
  QList<GrabbedLink> links;
  try {
    links = co_await awaitOn(ctx, scanning);
  } catch (...) {
    // A failed scan is treated like a page without links and leads to the same notice.
    links.clear();
  }
  if (!self->shown()) co_return;
  if (links.isEmpty()) {
    self->notify(self->l10n().grabAllNoneFound(), Notice::info);
    co_return;
  }
  auto asking = self->_s.dialogs->showGrabAllSheet(std::vector<GrabbedLink>(links.begin(), links.end()));
  const std::optional<GrabAllResult> result = co_await awaitOn(ctx, asking);
  // Closing the sheet and choosing no links both end the run before a folder is looked up.
  if (!result || result->links.empty()) co_return;
  auto folderResolving = runResolveFolder(self);
  const std::optional<QString> folder = co_await awaitOn(ctx, folderResolving);
  if (!folder || !self->shown()) co_return;
  std::vector<BatchDownloadEntry> entries;
  for (const GrabbedLink& link : result->links) {
    // Headers are read per link, one after another, because the links may lead to different hosts
    // with different cookies.
    auto reading = self->_s.page->requestHeaders(link.url);
    HeaderMap headers = co_await awaitOn(ctx, reading);
    entries.push_back({.url = link.url, .headers = std::move(headers)});
  }
  auto adding = self->_s.controller->addManyUrls(entries, result->startMode, folder);
  // The notice shows the controller's count and not the number of entries handed over. The batch
  // is queued even if the page went away during the loop; only the notice is then left out.
  const int count = co_await awaitOn(ctx, adding);
  if (self->shown()) self->notify(self->l10n().grabAllQueued(count), Notice::success);
}

}  // namespace kestrin
