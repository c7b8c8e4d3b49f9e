#include "download/screen/add_link/add_link_pipeline.h"

#include "core/async.h"
#include "core/curl_http_client.h"
#include "core/freed_elsewhere.h"
#include "core/log_redaction.h"
#include "core/process/background.h"
#include "download/application/download_metadata_resolver.h"
#include "download/application/proxied_client.h"
#include "download/application/proxy_route.h"
#include "download/application/video_url_tests.h"
#include "download/data/checksum.h"
#include "download/data/disk_space.h"
#include "download/data/header_parser.h"
#include "download/domain/download_filename.h"
#include "download/screen/add_link/add_link_decisions.h"
#include "download/screen/add_link/dialog_folder.h"
#include "download/screen/download_error_messages.h"
#include "l10n/app_l10n_x.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPromise>
#include <QUrl>

#include <exception>
#include <utility>

namespace kestrin {

namespace {

Q_LOGGING_CATEGORY(lcAddLink, "kestrin.addlink")

using Notice = KestrinNoticeType;

// Stands in for a link that cannot name a file itself; its empty path gives the default name.
constexpr const char* kNameFallbackAddress = "https://kestrin.invalid/";
// A prefill past this many characters took the clipboard a noticeable while to hand over.
constexpr qsizetype kLongPrefillChars = 64 * 1024;

template <class T>
QFuture<T> readyValue(T value) {
  QPromise<T> promise;
  promise.start();
  promise.addResult(std::move(value));
  promise.finish();
  return promise.future();
}

// A page, a Drive warning or a used-up quota is the answer itself; other probe failures only
// mean the dialog opens without facts about the file.
bool endsTheRun(DownloadMetadataErrorCode code) {
  return code == DownloadMetadataErrorCode::htmlPage ||
         code == DownloadMetadataErrorCode::googleDriveConfirmation ||
         code == DownloadMetadataErrorCode::quotaExceeded;
}

QString connectionChipLabel(const AppL10n& l10n, qint64 maxConnectionsPerDownload) {
  if (maxConnectionsPerDownload == 0) return l10n.smartAuto();
  return QString::number(maxConnectionsPerDownload) + QStringLiteral("× threads");
}

}  // namespace

QFuture<bool> DecliningYoutubeDownloadHandler::maybeHandleYoutubeDownload(const QString&) {
  return readyValue(false);
}

// The "Preparing download link..." overlay of one run: closed at most once, and on every way
// out of the run that did not close it already.
class AddLinkPipeline::PreparingDialog {
 public:
  explicit PreparingDialog(AddLinkDialogs* dialogs) : _dialogs(dialogs) {}
  ~PreparingDialog() { close(); }
  PreparingDialog(const PreparingDialog&) = delete;
  PreparingDialog& operator=(const PreparingDialog&) = delete;

  void open() {
    if (_open) return;
    _open = true;
    _dialogs->openPreparing();
  }
  void close() {
    if (!_open) return;
    _open = false;
    _dialogs->closePreparing();
  }

 private:
  AddLinkDialogs* _dialogs;
  bool _open = false;
};

// The download that started while the dialog was open. Unless the add confirmed it, it is
// removed with its files when the run ends, however it ends.
class AddLinkPipeline::Predownload {
 public:
  explicit Predownload(AddLinkPipeline* pipeline) : _pipeline(pipeline) {}
  ~Predownload() { cancel(); }
  Predownload(const Predownload&) = delete;
  Predownload& operator=(const Predownload&) = delete;

  const std::optional<QString>& id() const { return _id; }
  void hold(const QString& id) {
    _id = id;
    _pipeline->_heldPredownloads.insert(id);
  }
  // The add took it over.
  void release() {
    if (_id) _pipeline->_heldPredownloads.remove(*_id);
    _id.reset();
  }
  // Removes it now; the returned future completes when its files are gone.
  QFuture<void> cancel() {
    if (!_id) return readyFuture();
    const QString id = *std::exchange(_id, std::nullopt);
    _pipeline->_heldPredownloads.remove(id);
    return _pipeline->_s.controller->cancelPredownload(id);
  }

 private:
  AddLinkPipeline* _pipeline;
  std::optional<QString> _id;
};

AddLinkPipeline::AddLinkPipeline(Services services)
    : _s(std::move(services)), _context(std::make_unique<QObject>()) {
  if (!_s.youtube) _s.youtube = std::make_shared<DecliningYoutubeDownloadHandler>();
  if (!_s.directories) {
    _s.directories =
        std::make_shared<DownloadDirectoryResolver>(DownloadDirectoryResolver::standardLookups({}));
  }
  if (!_s.clientFactory) {
    _s.clientFactory = [](const std::optional<ProxyConfig>& proxy) {
      return std::shared_ptr<HttpClient>(buildProxiedClient(proxy));
    };
  }
  if (!_s.freeSpace) _s.freeSpace = [](const QString& folder) { return freeDiskSpaceBytes(folder); };
}

AddLinkPipeline::~AddLinkPipeline() {
  // The runs never resume once their context is gone, so their early starts would stay behind
  // as downloads nobody confirmed.
  _context.reset();
  for (const QString& id : std::as_const(_heldPredownloads)) _s.controller->cancelPredownload(id);
}

std::optional<QString> AddLinkPipeline::clipboard() const {
  if (!_s.clipboardText) return std::nullopt;
  return _s.clipboardText();
}

std::optional<ProxyConfig> AddLinkPipeline::proxy() const { return ProxyRoute::of(settings()).proxy(); }

bool AddLinkPipeline::proxyUnusable() const { return ProxyRoute::of(settings()).blocked(); }

std::shared_ptr<HttpClient> AddLinkPipeline::probeClient() const {
  const ProxyRoute route = ProxyRoute::of(settings());
  // A proxy the user switched on but that cannot be used must not turn into a direct route.
  if (route.blocked()) return std::make_shared<FailingHttpClient>(route.refusal());
  return _s.clientFactory(route.proxy());
}

void AddLinkPipeline::notify(const QString& message, KestrinNoticeType type) const {
  if (_s.notices) _s.notices->showNotice(message, type);
}

QFuture<void> AddLinkPipeline::showAddUrlDialog() { return runAddUrlDialog(this); }

QFuture<void> AddLinkPipeline::beginAddFromRawInput(const AddUrlRequest& request) {
  return runRawInput(this, request);
}

QFuture<void> AddLinkPipeline::showBatchAddDialog(const std::vector<ParsedDownloadInput>& inputs) {
  return runBatch(this, inputs);
}

QFuture<void> AddLinkPipeline::batchAddFromLines(const QString& linesOfLinks) {
  std::vector<ParsedDownloadInput> valid;
  for (const ParsedDownloadInput& input : parseDownloadInputs(linesOfLinks))
    if (input.valid) valid.push_back(input);
  if (valid.empty()) return readyFuture();
  return runBatch(this, std::move(valid));
}

QFuture<void> AddLinkPipeline::grabFromPage() { return runGrabFromPage(this); }

QFuture<std::optional<QString>> AddLinkPipeline::resolveDefaultDownloadDirectoryForDialog() {
  return runResolveFolder(this);
}

// --- the runs -------------------------------------------------------------------------------

Async<std::optional<QString>> AddLinkPipeline::runResolveFolder(AddLinkPipeline* self) {
  auto resolving =
      dialogDefaultFolder(self->context(), self->settings().defaultDownloadDirectory(), self->_s.directories);
  std::optional<QString> folder = co_await awaitOn(self->context(), resolving);
  if (!folder && self->active()) self->notify(self->l10n().downloadFolderUnavailable(), Notice::error);
  co_return folder;
}

Async<void> AddLinkPipeline::runAddUrlDialog(AddLinkPipeline* self) {
  const AppSettings s = self->settings();
  const AppL10n l = self->l10n();
  AddUrlDialogOpening opening;
  opening.linkPrefill = addUrlDialogPrefill(self->clipboard());
  if (opening.linkPrefill.size() > kLongPrefillChars) {
    // Reading a clipboard of several megabytes held the window for a while already; it answers
    // once before the dialog is built.
    auto turning = nextTurn(self->context());
    co_await awaitOn(self->context(), turning);
    if (!self->active()) co_return;
  }
  opening.connectionChip = connectionChipLabel(l, s.maxConnectionsPerDownload());
  opening.folderChip = addUrlFolderChipLabel(l, s.defaultDownloadDirectory());
  auto showing = self->_s.dialogs->showAddUrlDialog(opening);
  const AddUrlDialogOutcome outcome = co_await awaitOn(self->context(), showing);
  if (!self->active()) co_return;
  if (outcome.grabFromPage) {
    auto grabbing = runGrabFromPage(self);
    co_await awaitOn(self->context(), grabbing);
    co_return;
  }
  if (!outcome.request || outcome.request->rawInput.trimmed().isEmpty()) co_return;
  auto adding = runRawInput(self, *outcome.request);
  co_await awaitOn(self->context(), adding);
}

Async<void> AddLinkPipeline::runRawInput(AddLinkPipeline* self, AddUrlRequest request) {
  const std::optional<QString> checksum = normalizeHash(request.checksum);
  // A field of many thousands of links takes a while to name; the window goes on meanwhile.
  auto planning = runInBackground([rawInput = request.rawInput] { return planRawInput(rawInput); });
  RawInputPlan plan = co_await awaitOn(self->context(), planning);
  if (!self->active()) co_return;
  if (plan.isBatch()) {
    // Moved, not copied: a copy of a long batch is a pause of its own.
    auto reviewing = runBatch(self, std::move(plan.batch));
    co_await awaitOn(self->context(), reviewing);
    co_return;
  }
  auto single = runSingleLink(self, request, plan.link.trimmed(), plan.parsedName, checksum);
  co_await awaitOn(self->context(), single);
}

Async<void> AddLinkPipeline::runSingleLink(AddLinkPipeline* self, AddUrlRequest request, QString link,
                                           std::optional<QString> parsedName,
                                           std::optional<QString> checksum) {
  QObject* ctx = self->context();
  DownloadController* controller = self->_s.controller;
  AddLinkDialogs* dialogs = self->_s.dialogs;

  // A video page is the video screen's to fetch; a playlist on such a site is a file.
  if (self->_s.shell && !link.toLower().contains(QStringLiteral(".m3u8")) && looksLikeVideoHostUrl(link)) {
    self->_s.shell->videoScreenIncomingUrl().set(link);
    co_return;
  }

  {
    auto asking = self->_s.youtube->maybeHandleYoutubeDownload(link);
    bool taken = false;
    try {
      taken = co_await awaitOn(ctx, asking);
    } catch (...) {
      taken = false;
    }
    if (taken || !self->active()) co_return;
  }

  QUrl fallbackAddress(link);
  if (!fallbackAddress.isValid() || fallbackAddress.scheme().isEmpty())
    fallbackAddress = QUrl(QString::fromLatin1(kNameFallbackAddress));

  std::optional<QString> folder;
  {
    auto resolving = runResolveFolder(self);
    folder = co_await awaitOn(ctx, resolving);
  }
  if (!folder || !self->active()) co_return;

  PreparingDialog preparing(dialogs);
  preparing.open();

  const HeaderMap headers =
      buildRequestHeaders(request.customHeaderLines, request.referer, request.userAgent);

  QString address = link;
  std::optional<QString> provider;
  if (self->_s.debrid) {
    auto resolving = self->_s.debrid->resolve(link);
    std::optional<DebridResolution> resolution;
    try {
      resolution = co_await awaitOn(ctx, resolving);
    } catch (...) {
      resolution.reset();  // a resolver that fails counts as no debrid
    }
    if (!self->active()) co_return;
    if (resolution && !resolution->unlock && resolution->attempted) {
      preparing.close();
      self->notify(self->l10n().debridSupportedButFailed(), Notice::warning);
      co_return;
    }
    if (resolution && resolution->unlock) {
      address = resolution->unlock->url;
      provider = resolution->providerName;
    }
  }

  const AppSettings settings = self->settings();
  std::optional<DownloadMetadata> metadata;
  std::exception_ptr probeStop;
  {
    const DownloadMetadataResolver resolver(self->probeClient(), kProbeTimeout);
    DownloadMetadataResolver::Options options;
    options.requestHeaders = mergeRequestHeaders(headers);
    auto probing = resolver.resolve(address, options);
    try {
      metadata = co_await awaitOn(ctx, probing);
    } catch (const DownloadMetadataException& e) {
      if (endsTheRun(e.code())) probeStop = std::current_exception();
    } catch (...) {
      metadata.reset();
    }
  }
  if (probeStop) {
    preparing.close();
    if (self->active()) self->notify(cannotAddDownloadMessage(self->l10n(), probeStop), Notice::error);
    co_return;
  }
  if (metadata && provider) metadata = metadata->copyWith({.debridProvider = provider});
  if (!self->active()) co_return;

  QString fileName;
  if (metadata && !metadata->fileName.isEmpty()) {
    fileName = metadata->fileName;
  } else if (parsedName && !parsedName->isEmpty()) {
    fileName = *parsedName;
  } else {
    fileName = suggestFileName(fallbackAddress);
  }
  qCDebug(lcAddLink).noquote() << redactForLog(
      QStringLiteral("[AddLink] dialog filename parsed=\"%1\" probed=\"%2\" chosen=\"%3\"")
          .arg(parsedName.value_or(QString()), metadata ? metadata->fileName : QString(), fileName));

  Predownload predownload(self);
  if (shouldPredownload(metadata)) {
    auto starting = controller->startPredownloadMetadata(*metadata, *folder, fileName);
    try {
      const DownloadItem started = co_await awaitOn(ctx, starting);
      predownload.hold(started.id());
    } catch (...) {
      // Without an early start the add below starts the download as usual.
    }
  }

  QString temporaryFolder;
  {
    auto resolving = self->_s.directories->temporaryDirectory(settings.defaultDownloadDirectory());
    try {
      temporaryFolder = co_await awaitOn(ctx, resolving);
    } catch (...) {
      temporaryFolder.clear();  // the dialog then offers no temporary save
    }
  }
  if (!self->active()) co_return;
  preparing.close();
  if (!self->active()) co_return;

  AddLinkDialogInputs inputs;
  inputs.metadata = metadata;
  inputs.downloadAddress = address;
  inputs.trimmedLink = link;
  inputs.fileName = fileName;
  inputs.defaultDirectory = *folder;
  inputs.temporaryDirectory = temporaryFolder;
  inputs.windowWidth = self->_s.windowWidth ? self->_s.windowWidth() : 0;
  const DownloadRequestDialogParams params = addLinkDialogParams(inputs, settings);
  std::optional<DownloadRequestSelection> selection;
  {
    auto asking = dialogs->showDownloadRequestDialog(params);
    selection = co_await awaitOn(ctx, asking);
  }
  if (!selection || !self->active()) co_return;

  {
    const qint64 size = metadata ? metadata->totalBytes : 0;
    auto reading = self->_s.freeSpace(selection->destinationDirectory);
    std::optional<qint64> freeBytes;
    try {
      freeBytes = co_await awaitOn(ctx, reading);
    } catch (...) {
      freeBytes.reset();
    }
    if (!self->active()) co_return;
    if (needsLowDiskConfirmation(size, freeBytes)) {
      auto asking = dialogs->confirmLowDiskSpace(size, *freeBytes);
      const bool anyway = co_await awaitOn(ctx, asking);
      if (!anyway || !self->active()) co_return;
    }
  }

  std::exception_ptr failure;
  std::optional<DuplicateDownloadConflict> conflict;
  try {
    if (predownload.id()) {
      auto confirming =
          controller->confirmPredownload(*predownload.id(), predownloadChoicesFor(*selection, checksum));
      co_await awaitOn(ctx, confirming);
    } else if (!metadata) {
      AddDownloadOptions options = addDownloadOptionsFor(*selection, checksum);
      options.requestHeaders = headers;
      options.knownDebridProvider = provider;
      auto adding = controller->addUrl(address, options);
      co_await awaitOn(ctx, adding);
    } else {
      auto adding = controller->addMetadata(*metadata, addDownloadOptionsFor(*selection, checksum));
      co_await awaitOn(ctx, adding);
    }
  } catch (const DuplicateDownloadConflict& c) {
    conflict = c;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && !conflict) {
    predownload.release();
    co_return;
  }
  if (failure) {
    {
      auto removing = predownload.cancel();
      co_await awaitOn(ctx, removing);
    }
    if (self->active()) self->notify(cannotAddDownloadMessage(self->l10n(), failure), Notice::error);
    co_return;
  }

  // The early start could not move onto the file the user already has. Whatever the answer, it
  // is not the download that goes on: "Download again" adds the file afresh.
  {
    auto removing = predownload.cancel();
    co_await awaitOn(ctx, removing);
  }
  if (!self->active()) co_return;
  bool again = false;
  {
    auto asking = dialogs->confirmDuplicateDownload(*conflict);
    again = co_await awaitOn(ctx, asking);
  }
  if (!again || !self->active()) co_return;
  AddDownloadOptions options = addDownloadOptionsFor(*selection, checksum);
  options.duplicateAction = DuplicateDownloadAction::redownload;
  std::exception_ptr redownloadFailure;
  {
    auto adding = controller->addMetadata(conflict->metadata(), options);
    try {
      co_await awaitOn(ctx, adding);
    } catch (...) {
      redownloadFailure = std::current_exception();
    }
  }
  if (!self->active()) co_return;
  if (redownloadFailure) {
    self->notify(cannotAddDownloadMessage(self->l10n(), redownloadFailure), Notice::error);
  } else {
    self->notify(self->l10n().redownloadQueued(), Notice::success);
  }
}

Async<void> AddLinkPipeline::runBatch(AddLinkPipeline* self, std::vector<ParsedDownloadInput> inputs) {
  QObject* ctx = self->context();
  std::optional<QString> folder;
  {
    auto resolving = runResolveFolder(self);
    folder = co_await awaitOn(ctx, resolving);
  }
  if (!folder || !self->active()) co_return;
  std::optional<BatchDownloadSelection> selection;
  {
    auto reviewing = self->_s.dialogs->showBatchReview(inputs, *folder);
    selection = co_await awaitOn(ctx, reviewing);
  }
  // What the review was opened with is done with; a hundred thousand links freed when the batch
  // ends stalled its last turn.
  if (inputs.size() >= kFreedElsewhereFromItems) freeElsewhere(std::move(inputs));
  if (!selection || !self->active()) co_return;
  std::vector<OrderedUrlAdd> adds;
  adds.reserve(selection->items.size());
  {
    // In slices with the window's turns between them: the options of a hundred thousand links,
    // each link parsed, held the window for a tenth of a second. The turn that read the review's
    // rows ends first.
    constexpr qint64 kSliceMillis = 16;
    auto pressed = nextTurn(ctx);
    co_await awaitOn(ctx, pressed);
    QElapsedTimer slice;
    slice.start();
    for (BatchDownloadItem& item : selection->items) {
      AddDownloadOptions options = batchAddOptions(*selection, item);
      adds.push_back({std::move(item.link), std::move(options)});
      item = {};  // let go of here rather than all at once when the batch ends
      if (slice.elapsed() < kSliceMillis) continue;
      auto turn = nextTurn(ctx);
      co_await awaitOn(ctx, turn);
      slice.restart();
    }
  }
  if (selection->items.size() >= kFreedElsewhereFromItems)
    freeElsewhere(*std::exchange(selection, std::nullopt));
  BatchAddCounts counts;
  {
    // One after another, so the links reach the list in the order of the review.
    auto adding = self->_s.controller->addUrlsInOrder(std::move(adds));
    counts = co_await awaitOn(ctx, adding);
  }
  if (!self->active()) co_return;
  const BatchAddNotice notice = batchAddNotice(self->l10n(), counts.added, counts.skipped);
  self->notify(notice.text, notice.type);
}

Async<void> AddLinkPipeline::runGrabFromPage(AddLinkPipeline* self) {
  QObject* ctx = self->context();
  std::optional<QString> address;
  {
    auto asking = self->_s.dialogs->promptForPageUrl(grabPageInitialAddress(self->clipboard()));
    address = co_await awaitOn(ctx, asking);
  }
  if (!address || address->trimmed().isEmpty() || !self->active()) co_return;
  self->notify(self->l10n().grabAllScanning(), Notice::info);
  QList<GrabbedLink> links;
  // Without a usable route the page is not fetched at all rather than fetched directly.
  if (!self->proxyUnusable()) {
    auto grabbing =
        PageLinkScannerService::grabFromPageUrl(address->trimmed(), self->proxy(), self->_s.pageFetchTimeout);
    try {
      links = co_await awaitOn(ctx, grabbing);
    } catch (...) {
      links.clear();
    }
  }
  if (!self->active()) co_return;
  if (links.isEmpty()) {
    self->notify(self->l10n().grabAllNoneFound(), Notice::info);
    co_return;
  }
  std::optional<GrabAllResult> result;
  {
    const std::vector<GrabbedLink> offered(links.cbegin(), links.cend());
    auto choosing = self->_s.dialogs->showGrabAllSheet(offered);
    result = co_await awaitOn(ctx, choosing);
  }
  if (!result || result->links.empty() || !self->active()) co_return;
  std::vector<BatchDownloadEntry> entries;
  entries.reserve(result->links.size());
  for (const GrabbedLink& link : result->links) entries.push_back(BatchDownloadEntry{link.url, {}});
  auto adding = self->_s.controller->addManyUrls(entries, result->startMode);
  int count = 0;
  std::exception_ptr failure;
  try {
    count = co_await awaitOn(ctx, adding);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self->active()) co_return;
  if (failure) {
    self->notify(cannotAddDownloadMessage(self->l10n(), failure), Notice::error);
  } else {
    self->notify(self->l10n().grabAllQueued(count), Notice::success);
  }
}

}  // namespace kestrin
