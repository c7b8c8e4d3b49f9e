/*
 * Puts the app shell in a margin-free layout and wires the incoming-link listener to the app's
 * services. Impl is the UI the listener talks to: dialog requests go to the overlay dialogs,
 * notices to the window's notice display. The constructor builds Impl, then the shell, then the
 * listener that points into Impl, and starts it before watching the shell for its first paint.
 * That paint leads to one firstFrameDrawn call on the listener. Destruction runs the other way, so
 * the listener goes while the dialogs it uses still exist.
 */
#include "app/views/root/incoming_link_listener_view.h"

#include "app/app_services.h"
#include "app/views/shell/app_shell_view.h"
#include "download/presentation/add_link/overlay_add_link_dialogs.h"
#include "download/screen/downloads_screen_actions.h"
#include "kit/views/notice_overlay.h"
#include "l10n/locale_controller.h"
#include "video/presentation/youtube_flow_overlay_dialogs.h"
#include "video/youtube_download_flow.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrin {

namespace {

class WindowNotices final : public DownloadsNoticeSink {
 public:
  explicit WindowNotices(QWidget* context) : _context(context) {}
  void showNotice(const QString& message, KestrinNoticeType type) override {
    if (_context) showKestrinNotice(_context, message, type);
  }

 private:
  // Cleared by Qt when the widget dies, so a notice that arrives after that is dropped.
  QPointer<QWidget> _context;
};

}  // namespace

// Member order matters: l10n is copied into both dialog objects while they are constructed, so it
// has to be declared before them. Settings and clock are read through lambdas at the time of use,
// so a changed setting needs no rebuilding.
struct IncomingLinkListenerView::Impl final : IncomingLinkUi {
  Impl(IncomingLinkListenerView* self, AppServices& services, LocaleController& locale)
      : self(self),
        services(services),
        l10n([&locale] { return locale.l10n(); }),
        notices(self),
        dialogs(self,
                AddLinkViewServices{
                    .l10n = l10n,
                    .now = [&services] { return services.clock().now(); },
                    .clipboardText = {},
                    .chooseLinkFile = {},
                    .chooseFolder = OverlayAddLinkDialogs::hostFolderChooser(services.appEndpoint()),
                    .posterClient = OverlayAddLinkDialogs::proxiedPosterClient(
                        [&services] { return services.settings().state(); }),
                }),
        youtubeDialogs(self, l10n) {}

  QFuture<std::optional<DownloadRequestSelection>> showDownloadRequestDialog(
      const DownloadRequestDialogParams& params) override {
    return dialogs.showDownloadRequestDialog(params);
  }
  QFuture<bool> confirmDuplicateDownload(const DuplicateDownloadConflict& conflict) override {
    return dialogs.confirmDuplicateDownload(conflict);
  }
  void openPreparing() override { dialogs.openPreparing(); }
  void closePreparing() override { dialogs.closePreparing(); }
  void showNotice(const QString& message, KestrinNoticeType type) override {
    notices.showNotice(message, type);
  }
  // Measures the top-level window, not this view, which may be narrower than the window around it.
  int windowWidth() const override { return self->window() ? self->window()->width() : self->width(); }

  // The flow gets plain pointers to this Impl's dialogs and notices, so it may use them only while
  // Impl lives. isActive goes through a QPointer, which lets it answer false after the view is
  // destroyed without touching it.
  std::shared_ptr<YoutubeDownloadHandler> youtubeFlow() {
    const QPointer<IncomingLinkListenerView> view(self);
    return std::make_shared<YoutubeDownloadFlow>(YoutubeDownloadFlow::Services{
        .controller = &services.downloads(),
        .dialogs = &dialogs,
        .flowDialogs = &youtubeDialogs,
        .notices = &notices,
        .ytdlp = nullptr,
        .settings = [&services = services] { return services.settings().state(); },
        .l10n = l10n,
        .isActive = [view] { return !view.isNull(); },
        .windowWidth = [this] { return windowWidth(); },
        .directories = nullptr,
    });
  }

  IncomingLinkListenerView* self;
  AppServices& services;
  std::function<AppL10n()> l10n;
  WindowNotices notices;
  OverlayAddLinkDialogs dialogs;
  OverlayYoutubeFlowDialogs youtubeDialogs;
  // Points back at this Impl and, through the YouTube handler, at the dialogs above, so it has to
  // be destroyed before them.
  std::unique_ptr<IncomingDownloadLinkListener> listener;
  AppShellView* shell = nullptr;
  // Set on the first paint of the shell, so later repaints do not report a first frame again.
  bool framed = false;
};

IncomingLinkListenerView::IncomingLinkListenerView(AppServices& services, LocaleController& locale,
                                                   QWidget* parent)
    : QWidget(parent), _impl(std::make_unique<Impl>(this, services, locale)) {
  setObjectName(QStringLiteral("incoming-link-listener"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  _impl->shell = new AppShellView(services, locale, this);
  layout->addWidget(_impl->shell);

  _impl->listener = std::make_unique<IncomingDownloadLinkListener>(IncomingDownloadLinkListener::Services{
      .ui = _impl.get(),
      .endpoint = &services.appEndpoint(),
      .shell = &services.shell(),
      .addMetadata =
          [&services](const DownloadMetadata& metadata, const AddDownloadOptions& options) {
            return services.downloads().addMetadata(metadata, options);
          },
      .detectedVideos = &services.detectedVideos(),
      .diagnosticLog = &services.diagnosticLog(),
      .settings = [&services] { return services.settings().state(); },
      .l10n = _impl->l10n,
      .debrid = [&services] { return services.debrid().resolver(); },
      .youtube = _impl->youtubeFlow(),
      .directories = nullptr,
      .clientFactory = {},
      .markConnected = [&services] { services.extensionConnection().markConnected(); },
      .showAndFocus = {},
      .handoffPort = services.handoffPort(),
  });
  _impl->listener->start();
  // Installed last, when the listener that the filter reports to exists.
  _impl->shell->installEventFilter(this);
}

IncomingLinkListenerView::~IncomingLinkListenerView() {
  // The shell is a child widget, deleted by the QWidget destructor after _impl is gone, so it must
  // stop calling a filter that reads _impl.
  if (_impl->shell) _impl->shell->removeEventFilter(this);
  _impl->listener.reset();
}

AppShellView* IncomingLinkListenerView::shell() const { return _impl->shell; }

IncomingDownloadLinkListener& IncomingLinkListenerView::listener() { return *_impl->listener; }

bool IncomingLinkListenerView::eventFilter(QObject* watched, QEvent* event) {
  // The paint is only observed: the base result is returned, and the shell still draws itself.
  if (watched == _impl->shell && event->type() == QEvent::Paint && !_impl->framed) {
    _impl->framed = true;
    // After the frame that is being painted now has reached the screen.
    QTimer::singleShot(0, this, [this] { _impl->listener->firstFrameDrawn(); });
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace kestrin
