/*
 * Puts each link that reaches the app into one queue and works it off as a chain of coroutines on
 * the UI loop. start() connects the sources and firstFrameDrawn() opens the queue; both must have
 * run before a link is handled. From then on enqueueIncomingLink() wakes drain(), which hands one
 * link at a time to handle() for parsing, the duplicate check, routing and, for ordinary files,
 * the dialog and the add. The runs share _active, which they test again after waits because stop()
 * may have come meanwhile, and _pending, which take() also reads to decide how long a taken key
 * must be remembered.
 */
#include "incoming/incoming_download_link_listener.h"

#include "core/curl_http_client.h"
#include "core/parsed_url.h"
#include "download/application/proxied_client.h"
#include "download/application/proxy_route.h"
#include "download/data/archive_extractor.h"
#include "download/screen/add_link/dialog_folder.h"
#include "download/screen/download_error_messages.h"
#include "incoming/local_handoff_link.h"
#include "l10n/app_l10n_x.h"
#include "shell_api/window_control_service.h"

#include <QLoggingCategory>
#include <QUrl>

#include <algorithm>
#include <array>
#include <utility>

namespace kestrin {

namespace {

Q_LOGGING_CATEGORY(lcIncoming, "kestrin.incoming")

using Notice = KestrinNoticeType;

const QString kDetectedVideoAdded = QStringLiteral("Detected video added to the Video tab.");

// Registrable domains only, as isVideoSiteUrl() also accepts their subdomains. The array size is
// written out, so a new entry needs the count raised with it.
constexpr std::array<const char*, 21> kVideoSiteDomains{
    "youtube.com",    "youtu.be",   "vimeo.com",     "dailymotion.com", "twitch.tv",      "tiktok.com",
    "facebook.com",   "fb.watch",   "instagram.com", "twitter.com",     "x.com",          "bilibili.com",
    "nicovideo.jp",   "reddit.com", "vk.com",        "rumble.com",      "soundcloud.com", "bandcamp.com",
    "streamable.com", "odysee.com", "ok.ru",
};

// A page, a Drive warning or a used-up quota is the answer itself unless the sender told us
// enough to go on without the probe.
bool endsTheRun(DownloadMetadataErrorCode code) {
  return code == DownloadMetadataErrorCode::htmlPage ||
         code == DownloadMetadataErrorCode::googleDriveConfirmation ||
         code == DownloadMetadataErrorCode::quotaExceeded;
}

QString urlWithoutQuery(const QString& text) {
  const QUrl url(text);
  if (!url.isValid() || url.scheme().isEmpty()) {
    const qsizetype cut = text.indexOf(QLatin1Char('?'));
    return cut < 0 ? text : text.left(cut) + QStringLiteral("?…");
  }
  QString kept = url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
  if (url.hasQuery()) kept += QStringLiteral("?…");
  return kept;
}

}  // namespace

QString incomingAddDownloadLogContext(const QString& url, const QString& destination,
                                      const std::optional<QString>& tag) {
  QString context =
      QStringLiteral("url=") + urlWithoutQuery(url) + QStringLiteral(" | destination=") + destination;
  // A tag of blanks alone counts as no tag, so the log text has no empty "tag=" part.
  const QString trimmedTag = tag.value_or(QString()).trimmed();
  if (!trimmedTag.isEmpty()) context += QStringLiteral(" | tag=") + trimmedTag;
  return context;
}

bool isVideoSiteUrl(const QString& url) {
  // Strict parsing turns malformed text into an invalid URL, which is then simply no video site.
  const QUrl parsed = parsedUrl(url.trimmed(), QUrl::StrictMode);
  if (!parsed.isValid()) return false;
  const QString host = parsed.host().toLower();
  if (host.isEmpty()) return false;
  for (const char* domain : kVideoSiteDomains) {
    const QLatin1String d(domain);
    // The added dot makes the match stop at a label boundary: "m.youtube.com" matches
    // "youtube.com", while "notyoutube.com" does not.
    if (host == d || host.endsWith(QLatin1Char('.') + d)) return true;
  }
  return false;
}

// The initialisers read _s, not the services parameter, which has been moved from by then. They
// also rely on the member order in the header: _s comes first, and _ownClock comes before the
// _clock that may point into it.
IncomingDownloadLinkListener::IncomingDownloadLinkListener(Services services, QObject* parent)
    : QObject(parent),
      _s(std::move(services)),
      _ownClock(_s.clock ? nullptr : std::make_unique<SystemClock>()),
      _clock(_s.clock ? _s.clock : _ownClock.get()),
      _server(_s.handoffPort, _s.serverLimits),
      _context(std::make_unique<QObject>()) {
  // With the defaults filled in here, the runs can use youtube, directories and clientFactory
  // without testing them for null.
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
  // The lambda holds a plain pointer to the service that _windowControl owns, so it may be called
  // only while this listener lives. With neither a callback nor an endpoint, showAndFocus stays
  // empty, which is why enqueueIncomingLink() tests it.
  if (!_s.showAndFocus && _s.endpoint) {
    _windowControl = std::make_unique<WindowControlService>(*_s.endpoint);
    _s.showAndFocus = [control = _windowControl.get()] { control->showAndFocus(); };
  }
}

IncomingDownloadLinkListener::~IncomingDownloadLinkListener() {
  stop();
  _context.reset();
}

void IncomingDownloadLinkListener::start() {
  // A second start() without a stop() between them does nothing, so handler, server and inbox are
  // not registered twice.
  if (_active) return;
  _active = true;
  if (_s.endpoint) {
    _channel.emplace(*_s.endpoint, kChannelName);
    _channel->setMethodCallHandler([this](const channels::MethodCall& call, channels::MethodReply reply) {
      onChannelCall(call, std::move(reply));
    });
  }
  try {
    _server.start([this](const QString& link) { handleHandoffLink(link); });
  } catch (const std::exception& e) {
    qCWarning(lcIncoming) << "hand-off server not started:" << e.what();
    if (_s.diagnosticLog) {
      // Writing the log entry can throw as well. Catching that here keeps a failed log from
      // skipping the inbox subscription below.
      try {
        _s.diagnosticLog->add(QStringLiteral("Local handoff server start"), e, std::nullopt,
                              QStringLiteral("port=%1").arg(_s.handoffPort));
      } catch (const std::exception& logFailure) {
        qCWarning(lcIncoming) << "diagnostic log not saved:" << logFailure.what();
      }
    }
  }
  if (_s.shell) {
    _inbox =
        _s.shell->incomingLinkInbox().subscribe([this](const QString& link) { enqueueIncomingLink(link); });
  }
}

void IncomingDownloadLinkListener::firstFrameDrawn() {
  // Called before start(), this does nothing and leaves _ready false, so it has to be called again
  // afterwards. stop() does not reset _ready, so the starting link is asked for at most once in
  // the life of a listener.
  if (!_active || _ready) return;
  _ready = true;
  askInitialUrl(this);
  drainPendingHandoffs(this);
  // None of the three runs is waited for. Links already queued need not wait for the host's
  // answers, which join the queue through enqueueIncomingLink() when they come.
  drain(this);
}

void IncomingDownloadLinkListener::stop() {
  if (!_active) return;
  // Cleared first, as this flag is what ends the runs: drain() takes no further link once it is
  // false. Links still waiting are left in _pending.
  _active = false;
  if (_channel) _channel->setMethodCallHandler({});
  _channel.reset();
  _server.stop();
  _inbox = Subscription();
}

void IncomingDownloadLinkListener::enqueueIncomingLink(const QString& text) {
  const QString link = text.trimmed();
  if (link.isEmpty()) return;
  // The window is asked for before the link is parsed or checked for a copy, so even a link that
  // is dropped later brings it forward.
  if (_s.showAndFocus) _s.showAndFocus();
  // The arrival time is noted here and not when the link's turn comes, because a link may wait a
  // long time behind an open dialog and take() has to judge it by when it came in.
  _pending.push_back({link, _clock->monotonic()});
  // If a run is already going, this call returns at once and that run's loop picks the new link
  // up.
  if (_ready) drain(this);
}

void IncomingDownloadLinkListener::handleHandoffLink(const QString& link) {
  // Only links from the loopback server and the host's hand-off queue pass through here. Those
  // from "openUrl", the starting link and the inbox go straight to enqueueIncomingLink() and do
  // not mark the extension as connected.
  if (_s.markConnected) _s.markConnected();
  enqueueIncomingLink(link);
}

void IncomingDownloadLinkListener::onChannelCall(const channels::MethodCall& call,
                                                 channels::MethodReply reply) {
  if (call.method == "openUrl") {
    // An argument that is not a string is ignored, yet the call is still answered with success.
    if (call.arguments.is_string())
      enqueueIncomingLink(QString::fromStdString(call.arguments.get<std::string>()));
    reply.success();
    return;
  }
  if (call.method == "handoffsAvailable") {
    // The reply goes out without waiting for the hand-offs to be fetched, so success means only
    // that the request was received.
    drainPendingHandoffs(this);
    reply.success();
    return;
  }
  channels::replyUnknownMethod(std::move(reply), call);
}

void IncomingDownloadLinkListener::notify(const QString& message, KestrinNoticeType type) const {
  if (_s.ui) _s.ui->showNotice(message, type);
}

void IncomingDownloadLinkListener::logFailure(const QString& source, const std::exception_ptr& error,
                                              const QString& context) const {
  if (_s.diagnosticLog && error && !recordFailure(_s.diagnosticLog, source, error, context))
    qCWarning(lcIncoming) << "diagnostic log not saved";
}

std::shared_ptr<HttpClient> IncomingDownloadLinkListener::probeClient() const {
  // The route is worked out from the current settings at each call, so a changed proxy applies
  // from the next probe on.
  const ProxyRoute route = ProxyRoute::of(settings());
  // A proxy the user switched on but that cannot be used must not turn into a direct route.
  if (route.blocked()) return std::make_shared<FailingHttpClient>(route.refusal());
  return _s.clientFactory(route.proxy());
}

// --- the runs -------------------------------------------------------------------------------

Async<void> IncomingDownloadLinkListener::drain(IncomingDownloadLinkListener* self) {
  // This flag is what keeps the handling to one link at a time. A plain bool is enough because the
  // runs all share the UI loop.
  if (self->_draining) co_return;
  self->_draining = true;
  QObject* ctx = self->context();
  while (self->_active && !self->_pending.empty()) {
    const PendingLink link = self->_pending.front();
    const QString text = link.text;
    // Removed before handle() runs, so that the front of _pending, as take() sees it, is the next
    // waiting link and not the one being handled.
    self->_pending.pop_front();
    auto handling = handle(self, link);
    try {
      co_await awaitOn(ctx, handling);
    } catch (...) {
      // The links still waiting go on with the next link that arrives.
      qCWarning(lcIncoming) << "an incoming link failed unexpectedly";
      // Reset before the signal, so that a slot which queues another link can start a new drain.
      self->_draining = false;
      emit self->incomingLinkFinished(text);
      co_return;
    }
    emit self->incomingLinkFinished(text);
  }
  self->_draining = false;
}

// Compares the arrival of this copy, not the present time, with the moment the key was taken. Say
// a key was taken at 10000 ms: a copy that arrived at 12000 is dropped even if a dialog held it up
// until 100000, since 12000 is below 10000 + 30000. One that arrived at 45000 is taken and
// restarts the window from now.
bool IncomingDownloadLinkListener::take(const QString& key, std::chrono::milliseconds arrived) {
  const std::chrono::milliseconds now = _clock->monotonic();
  if (const auto taken = _takenAt.constFind(key);
      taken != _takenAt.cend() && arrived < *taken + kDedupeWindow)
    return false;
  // A key can drop a copy only while a copy that arrived within its window may still be queued.
  const std::chrono::milliseconds horizon = _pending.empty() ? now : std::min(now, _pending.front().arrived);
  // Removing keys by the present time alone would forget too early. With a key taken at 10000, now
  // at 100000 and the front link arrived at 12000, the horizon is 12000 and the key stays, as its
  // window ends at 40000. With an empty queue the horizon is 100000 and it goes. Looking at the
  // front is enough because the queue is in arrival order.
  _takenAt.removeIf([&](const auto& entry) { return entry.value() + kDedupeWindow <= horizon; });
  // Makes room for the one insert below, so the table never exceeds kMaxTakenKeys. The key taken
  // longest ago goes first, and a later copy of it would be handled as new.
  while (_takenAt.size() >= kMaxTakenKeys) {
    const auto oldest = std::min_element(_takenAt.cbegin(), _takenAt.cend());
    _takenAt.erase(oldest);
  }
  _takenAt.insert(key, now);
  return true;
}

// Each branch that deals with the link ends the run itself, so the order of the tests decides
// where a link goes when several fit. The link is passed by value so that the coroutine keeps its
// own copy while suspended.
Async<void> IncomingDownloadLinkListener::handle(IncomingDownloadLinkListener* self, PendingLink link) {
  QObject* ctx = self->context();
  // The link arrives from the hand-off server or the inbox while they serve; reading a long one
  // waits for the next turn so that they can go on at once.
  {
    auto turning = nextTurn(ctx);
    co_await awaitOn(ctx, turning);
  }
  if (!self->_active) co_return;
  const std::optional<IncomingDownloadRequest> parsed = downloadRequestFromIncomingLink(link.text);
  // Text that yields no request ends here without a notice and without a taken key.
  if (!parsed) co_return;
  IncomingDownloadRequest request = *parsed;
  if (!self->take(request.dedupeKey(), link.arrived)) co_return;
  {
    auto turning = nextTurn(ctx);
    co_await awaitOn(ctx, turning);
  }
  if (!self->_active) co_return;

  if (request.torrentLink) {
    if (self->_s.shell) self->_s.shell->torrentIncomingLink().set(*request.torrentLink);
    co_return;
  }
  // This comes before the test for media and HLS tasks, so such a hand-off whose own URL lies on a
  // listed site goes to the video screen. A request with a ytdlpTask skips both this and the
  // YouTube handler and goes on to the dialog.
  if (!request.ytdlpTask && isVideoSiteUrl(request.url)) {
    if (self->_s.shell) self->_s.shell->videoScreenIncomingUrl().set(request.url);
    co_return;
  }
  if (!request.ytdlpTask) {
    auto asking = self->_s.youtube->maybeHandleYoutubeDownload(request.url);
    bool taken = false;
    try {
      taken = co_await awaitOn(ctx, asking);
    } catch (...) {
      // A handler that fails counts as one that declined, so the link goes on along the usual
      // route.
      taken = false;
    }
    if (taken || !self->_active) co_return;
  }
  if (request.mediaTask || request.hlsTask) {
    if (self->_s.detectedVideos) self->_s.detectedVideos->addMetadata(request.toFallbackMetadata());
    self->notify(kDetectedVideoAdded, Notice::success);
    co_return;
  }

  std::optional<DownloadMetadata> metadata;
  {
    auto resolving = metadataForConfirmation(self, request);
    metadata = co_await awaitOn(ctx, resolving);
  }
  // No metadata means the run is over: metadataForConfirmation() has already shown its notice, or
  // the listener has stopped.
  if (!metadata) co_return;
  if (!self->_active) co_return;

  // One copy of the settings serves the whole dialog, so its values agree with each other even if
  // the user changes something during the waits below.
  const AppSettings settings = self->settings();
  QString temporaryFolder;
  {
    auto resolving = self->_s.directories->temporaryDirectory(settings.defaultDownloadDirectory());
    try {
      temporaryFolder = co_await awaitOn(ctx, resolving);
    } catch (...) {
      temporaryFolder.clear();  // the dialog then offers no temporary save
    }
  }
  if (!self->_active) co_return;
  std::optional<QString> folder;
  {
    auto resolving = defaultFolder(self);
    folder = co_await awaitOn(ctx, resolving);
  }
  if (!folder || !self->_active) co_return;

  DownloadRequestDialogParams params;
  params.defaultDirectory = *folder;
  params.fileName = metadata->fileName;
  params.totalBytes = metadata->totalBytes;
  // The address the probe ended at, which can differ from the one handed in after a redirect or a
  // debrid unlock.
  params.url = metadata->finalUrl;
  params.supportsResume = metadata->supportsResume;
  // Both conditions are needed: a resumable item of another kind, or a file that cannot be
  // resumed, gets no choice of connections.
  params.allowConnectionChoice = metadata->kind == DownloadKind::file && metadata->supportsResume;
  params.initialAutoExtract = settings.autoExtractArchives();
  params.isArchive = isExtractableArchive(metadata->fileName);
  const int width = self->_s.ui ? self->_s.ui->windowWidth() : 0;
  // In a window narrower than the minimum the full dialog is used even when the compact one is
  // switched on.
  params.compact = settings.compactDownloadsUi() && width >= kCompactDialogMinWindowWidth;
  params.temporaryDirectory = temporaryFolder;
  params.tempRetentionDays = settings.tempRetentionDays();
  if (metadata->mediaTask) {
    params.sourceLabel = metadata->mediaTask->source;
    params.qualityLabel = metadata->mediaTask->quality;
  } else if (metadata->hlsTask) {
    params.sourceLabel = metadata->hlsTask->source;
    params.qualityLabel = metadata->hlsTask->quality;
  }
  std::optional<DownloadRequestSelection> selection;
  {
    auto asking = self->_s.ui->showDownloadRequestDialog(params);
    selection = co_await awaitOn(ctx, asking);
  }
  // A cancelled dialog ends the run without a notice. The key stays taken, so a second copy of the
  // same click does not open the dialog again.
  if (!selection || !self->_active) co_return;

  const AddDownloadOptions options = addDownloadOptionsFor(*selection, std::nullopt);
  // The outcome is kept in variables because C++ does not allow co_await inside a catch handler,
  // and the duplicate case has to wait for the user's answer.
  std::exception_ptr failure;
  std::optional<DuplicateDownloadConflict> conflict;
  {
    auto adding = self->_s.addMetadata(*metadata, options);
    try {
      co_await awaitOn(ctx, adding);
    } catch (const DuplicateDownloadConflict& c) {
      conflict = c;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!failure && !conflict) {
    if (self->_active) {
      const AppL10n l = self->l10n();
      QStringList notes;
      // Zero and negative sizes both count as unknown.
      if (metadata->totalBytes < 1) notes << l.unknownSizeNote();
      if (!metadata->supportsResume) notes << l.noResumeNote();
      self->notify(AppL10nX::downloadAdded(l, metadata->fileName, notes), Notice::success);
    }
    co_return;
  }
  if (failure) {
    // The log entry is written even if the listener has stopped meanwhile; only the notice depends
    // on _active.
    self->logFailure(
        QStringLiteral("Incoming link add download"), failure,
        incomingAddDownloadLogContext(metadata->finalUrl, selection->destinationDirectory, selection->tag));
    if (self->_active) self->notify(cannotAddDownloadMessage(self->l10n(), failure), Notice::error);
    co_return;
  }

  if (!self->_active) co_return;
  bool again = false;
  {
    auto asking = self->_s.ui->confirmDuplicateDownload(*conflict);
    again = co_await awaitOn(ctx, asking);
  }
  if (!again || !self->_active) co_return;
  // A copy of the first options with just the duplicate action changed, so the folder and tag
  // chosen in the dialog still apply without asking again.
  AddDownloadOptions redownload = options;
  redownload.duplicateAction = DuplicateDownloadAction::redownload;
  std::exception_ptr redownloadFailure;
  {
    // Uses the metadata carried by the conflict, not the probe's. Should this add report a
    // conflict too, it is treated as an ordinary failure, so the user is asked only once.
    auto adding = self->_s.addMetadata(conflict->metadata(), redownload);
    try {
      co_await awaitOn(ctx, adding);
    } catch (...) {
      redownloadFailure = std::current_exception();
    }
  }
  if (!redownloadFailure) {
    if (self->_active) self->notify(self->l10n().redownloadQueued(), Notice::success);
    co_return;
  }
  self->logFailure(QStringLiteral("Incoming link redownload"), redownloadFailure,
                   incomingAddDownloadLogContext(conflict->metadata().finalUrl,
                                                 selection->destinationDirectory, selection->tag));
  if (self->_active) self->notify(redownloadFailedMessage(self->l10n(), redownloadFailure), Notice::error);
}

// Gives the metadata for the dialog, or nothing when the run should end; the caller then shows no
// notice of its own. The request comes by value because a debrid unlock rewrites it here.
Async<std::optional<DownloadMetadata>> IncomingDownloadLinkListener::metadataForConfirmation(
    IncomingDownloadLinkListener* self, IncomingDownloadRequest request) {
  QObject* ctx = self->context();
  std::optional<QString> provider;
  bool supportedButFailed = false;
  const bool plain = !request.mediaTask && !request.hlsTask && !request.ytdlpTask;
  // The local shared pointer keeps the resolver alive through the wait, even if the app switches
  // to another one meanwhile.
  const std::shared_ptr<DebridResolver> debrid = self->_s.debrid ? self->_s.debrid() : nullptr;
  if (plain && debrid) {
    auto resolving = debrid->resolve(request.url);
    std::optional<DebridResolution> resolution;
    try {
      resolution = co_await awaitOn(ctx, resolving);
    } catch (...) {
      resolution.reset();  // a failing step leaves the request as it is
    }
    if (resolution && resolution->unlock) {
      const DebridApplied applied =
          applyDebrid(request.requestHeaders, resolution->providerName, request.url, resolution->unlock);
      // From here on the probe and the fallback both work with the unlocked address and headers.
      // The file name sent with the link is kept when the unlock supplies none.
      request = request.copyWith(applied.url, applied.requestHeaders,
                                 applied.fileName ? applied.fileName : request.filename);
      provider = applied.providerName;
    } else if (resolution) {
      // Three outcomes remain without an unlock: attempted and failed ends the run with a warning,
      // while not attempted or an exception lets the original link go on to the probe.
      supportedButFailed = resolution->attempted;
    }
  }
  if (supportedButFailed) {
    if (self->_active) self->notify(self->l10n().debridSupportedButFailed(), Notice::warning);
    co_return std::nullopt;
  }
  if (!self->_active) co_return std::nullopt;

  std::optional<DownloadMetadata> metadata;
  std::exception_ptr error;
  // The handlers below store the error or fall back instead of leaving the function, so
  // closePreparing() still runs after a failed probe. It does not depend on _active either, so a
  // stop during the probe does not leave the spinner open.
  self->_s.ui->openPreparing();
  if (request.ytdlpTask) {
    metadata = request.toFallbackMetadata();
  } else {
    const DownloadMetadataResolver resolver(self->probeClient(), self->_s.probeTimeout);
    DownloadMetadataResolver::Options options;
    options.contentDisposition = request.contentDisposition();
    options.mimeType = request.mimeType;
    options.requestHeaders = request.requestHeaders;
    auto probing = resolver.resolve(request.url, options);
    try {
      metadata = co_await awaitOn(ctx, probing);
    } catch (const DownloadMetadataException& e) {
      // For example, htmlPage without fallback hints becomes an error notice, htmlPage with hints
      // goes on with the sender's data, and a code outside endsTheRun() goes on with that data in
      // either case.
      if (endsTheRun(e.code()) && !request.hasFallbackHints()) {
        error = std::current_exception();
      } else {
        metadata = request.toFallbackMetadata();
      }
    } catch (...) {
      metadata = request.toFallbackMetadata();
    }
  }
  self->_s.ui->closePreparing();
  if (error) {
    if (self->_active) self->notify(cannotAddDownloadMessage(self->l10n(), error), Notice::error);
    co_return std::nullopt;
  }
  // The provider is set only after an unlock, so links that were not rerouted carry no provider
  // name.
  if (metadata && provider) metadata = metadata->copyWith({.debridProvider = provider});
  co_return metadata;
}

Async<std::optional<QString>> IncomingDownloadLinkListener::defaultFolder(
    IncomingDownloadLinkListener* self) {
  auto resolving =
      dialogDefaultFolder(self->context(), self->settings().defaultDownloadDirectory(), self->_s.directories);
  std::optional<QString> folder = co_await awaitOn(self->context(), resolving);
  // The notice is shown here, which is why handle() just returns when it gets no folder.
  if (!folder && self->_active) self->notify(self->l10n().downloadFolderUnavailable(), Notice::error);
  co_return folder;
}

Async<void> IncomingDownloadLinkListener::askInitialUrl(IncomingDownloadLinkListener* self) {
  if (!self->_channel) co_return;
  auto asking = self->_channel->invokeMethod("initialUrl");
  channels::Value answer;
  try {
    answer = co_await awaitOn(self->context(), asking);
  } catch (...) {
    co_return;  // no starting link; it is not asked again
  }
  // The listener may have stopped during the wait, and an answer that is not a string means there
  // is no starting link.
  if (self->_active && answer.is_string())
    self->enqueueIncomingLink(QString::fromStdString(answer.get<std::string>()));
}

Async<void> IncomingDownloadLinkListener::drainPendingHandoffs(IncomingDownloadLinkListener* self) {
  if (!self->_channel) co_return;
  auto asking = self->_channel->invokeMethod("pendingHandoffs");
  channels::Value answer;
  try {
    answer = co_await awaitOn(self->context(), asking);
  } catch (...) {
    co_return;
  }
  if (!self->_active || !answer.is_array()) co_return;
  // Entries are judged one by one: one that is no object, or that localHandoffDownloadLink()
  // rejects by throwing, is skipped and the rest still go through.
  for (const channels::Value& entry : answer) {
    if (!entry.is_object()) continue;
    QString link;
    try {
      link = localHandoffDownloadLink(entry);
    } catch (...) {
      continue;
    }
    // Takes the same way as a link from the loopback server, so a click that reached the app by
    // both is recognised as a copy in take().
    self->handleHandoffLink(link);
  }
}

}  // namespace kestrin
