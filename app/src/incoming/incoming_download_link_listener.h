#pragma once

#include "core/async.h"
#include "core/clock.h"
#include "core/http_client.h"
#include "core/state_notifier.h"
#include "debrid/application/debrid_resolver.h"
#include "download/application/download_controller.h"
#include "download/application/download_directories.h"
#include "download/application/download_metadata_resolver.h"
#include "download/application/proxy_config.h"
#include "download/screen/add_link/add_link_pipeline.h"
#include "download/screen/add_link/download_request_selection.h"
#include "incoming/incoming_download_request.h"
#include "incoming/local_handoff_server.h"
#include "kit/notice_center.h"
#include "l10n/app_l10n.h"
#include "settings/app_settings.h"
#include "settings/diagnostic_log_controller.h"
#include "shell_api/shell_state.h"
#include "video/video_discovery.h"

#include <kestrin/channels/method_channel.h>

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrin {

class WindowControlService;

// What the listener shows; the window's widget layer supplies it.
class IncomingLinkUi {
 public:
  virtual ~IncomingLinkUi() = default;
  // The add-download confirmation; none when cancelled or dismissed.
  virtual QFuture<std::optional<DownloadRequestSelection>> showDownloadRequestDialog(
      const DownloadRequestDialogParams& params) = 0;
  // True only when the user chose to download again.
  virtual QFuture<bool> confirmDuplicateDownload(const DuplicateDownloadConflict& conflict) = 0;
  // "Preparing download link..." with a spinner, not dismissible by a click beside it.
  virtual void openPreparing() = 0;
  virtual void closePreparing() = 0;
  virtual void showNotice(const QString& message, KestrinNoticeType type) = 0;
  // The main window's width in logical pixels.
  virtual int windowWidth() const = 0;
};

// "url=<url without its query> | destination=<folder>[ | tag=<tag>]": the query of a handed-in
// link often holds tokens, and this text is kept in the persisted diagnostic log.
QString incomingAddDownloadLogContext(const QString& url, const QString& destination,
                                      const std::optional<QString>& tag);

// Whether the link's host is one of the video sites whose pages the video screen reads.
bool isVideoSiteUrl(const QString& url);

// Receives every link from outside the downloads screen (the host's incoming-links channel, the
// loopback hand-off server it owns, the shell's inbox) and handles them one at a time in arrival
// order: torrents to the torrent page, video-site pages to the video screen, YouTube links to
// the YouTube flow, media and HLS hand-offs to the detected videos, everything else through a
// probe, the add-download dialog and the controller. One click may reach the app through two
// channels (the loopback server, the hand-off queue, a scheme link), so a link that arrives within
// kDedupeWindow of the same link being taken is dropped, whatever the user chose for the first;
// later it takes the usual path again.
//
// Links arriving before the window's first frame wait for it (firstFrameDrawn). Everything runs
// on the UI loop; after every wait a run ends quietly once the listener has stopped.
class IncomingDownloadLinkListener : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "pellmoor/incoming_links";
  static constexpr std::chrono::milliseconds kDedupeWindow{30000};
  // Taken keys kept at most, however many links arrive within the window.
  static constexpr int kMaxTakenKeys = 1000;

  using AddMetadata = std::function<QFuture<void>(const DownloadMetadata&, const AddDownloadOptions&)>;
  using ClientFactory = std::function<std::shared_ptr<HttpClient>(const std::optional<ProxyConfig>&)>;

  struct Services {
    // Required, like addMetadata, settings and l10n.
    IncomingLinkUi* ui = nullptr;
    // The app's end of the host channels; absent: no host links and no window requests.
    channels::Endpoint* endpoint = nullptr;
    ShellState* shell = nullptr;
    // The controller's addMetadata.
    AddMetadata addMetadata;
    DetectedVideoCandidatesController* detectedVideos = nullptr;
    DiagnosticLogController* diagnosticLog = nullptr;
    std::function<AppSettings()> settings;
    std::function<AppL10n()> l10n;
    // The debrid resolver of the moment; absent or null: no link is rerouted.
    std::function<std::shared_ptr<DebridResolver>()> debrid;
    // Absent: a handler that declines.
    std::shared_ptr<YoutubeDownloadHandler> youtube;
    // Absent: this machine's standard folders.
    std::shared_ptr<DownloadDirectoryResolver> directories;
    // The probe's client for the proxy of the moment; absent: buildProxiedClient.
    ClientFactory clientFactory;
    // Tells the extension-connection state that a browser extension reached the app; absent:
    // nothing.
    std::function<void()> markConnected;
    // Brings the main window forward; absent: asked over the window-control channel.
    std::function<void()> showAndFocus;
    quint16 handoffPort = LocalHandoffServer::kDefaultPort;
    LocalHandoffServer::Limits serverLimits;
    std::chrono::milliseconds probeTimeout = DownloadMetadataResolver::kDefaultTimeout;
    // Times the window of a taken link; absent: the system's clock.
    Clock* clock = nullptr;
  };

  explicit IncomingDownloadLinkListener(Services services, QObject* parent = nullptr);
  ~IncomingDownloadLinkListener() override;
  IncomingDownloadLinkListener(const IncomingDownloadLinkListener&) = delete;
  IncomingDownloadLinkListener& operator=(const IncomingDownloadLinkListener&) = delete;

  // Registers the channel handler, starts the hand-off server (a failure is logged and the
  // listener works on without it) and subscribes to the inbox.
  void start();
  // The window has drawn its first frame: asks the host for the starting link and the waiting
  // hand-offs, and handles what is queued.
  void firstFrameDrawn();
  // Removes the handler, stops the server and the inbox; a run in progress ends at its next step.
  void stop();

  // Trims the text and queues it (an empty text is ignored); the window is asked to come forward.
  void enqueueIncomingLink(const QString& text);

  bool isActive() const { return _active; }
  bool isReady() const { return _ready; }
  bool isDraining() const { return _draining; }
  const LocalHandoffServer& server() const { return _server; }
  // Keys of the links taken within the window, for tests of its bound.
  int takenKeys() const { return static_cast<int>(_takenAt.size()); }

 signals:
  // One queued link was dealt with, whatever the outcome.
  void incomingLinkFinished(const QString& text);

 private:
  static Async<void> drain(IncomingDownloadLinkListener* self);
  struct PendingLink {
    QString text;
    std::chrono::milliseconds arrived;
  };

  static Async<void> handle(IncomingDownloadLinkListener* self, PendingLink link);
  static Async<std::optional<DownloadMetadata>> metadataForConfirmation(IncomingDownloadLinkListener* self,
                                                                        IncomingDownloadRequest request);
  static Async<std::optional<QString>> defaultFolder(IncomingDownloadLinkListener* self);
  static Async<void> askInitialUrl(IncomingDownloadLinkListener* self);
  static Async<void> drainPendingHandoffs(IncomingDownloadLinkListener* self);

  void handleHandoffLink(const QString& link);
  void onChannelCall(const channels::MethodCall& call, channels::MethodReply reply);
  // False for a copy of a link taken within the window before this copy arrived; otherwise
  // records the link as taken now.
  bool take(const QString& key, std::chrono::milliseconds arrived);
  void notify(const QString& message, KestrinNoticeType type) const;
  void logFailure(const QString& source, const std::exception_ptr& error, const QString& context) const;
  std::shared_ptr<HttpClient> probeClient() const;
  AppSettings settings() const { return _s.settings(); }
  AppL10n l10n() const { return _s.l10n(); }
  QObject* context() const { return _context.get(); }

  Services _s;
  std::optional<channels::MethodChannel> _channel;
  std::unique_ptr<WindowControlService> _windowControl;
  std::unique_ptr<Clock> _ownClock;
  Clock* _clock;
  LocalHandoffServer _server;
  Subscription _inbox;
  QHash<QString, std::chrono::milliseconds> _takenAt;  // monotonic times
  std::deque<PendingLink> _pending;
  bool _draining = false;
  bool _ready = false;
  bool _active = false;
  // Resumptions of the runs are posted here; destroyed first, so none resumes into a
  // destroyed listener.
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin
