/*
 * Shows the in-app browser: a toolbar and a framed web view, with files and links handed over to
 * the download flow. The constructor builds the plain widgets at once and leaves the engine's
 * profile, page and view to a zero timer, so the view is null at first and code that uses it has
 * to check. From then on the engine's signals keep the address field, the progress line, the
 * cookie jar and the history up to date. Downloads started by the engine, the page or the toolbar
 * all meet in one BrowserDownloadFlow, which reads the page through ScreenPageAccess. Impl holds
 * the state these parts share.
 */
#include "browser/presentation/browser_screen.h"

#include "browser/browser_cookie_jar.h"
#include "browser/browser_history_controller.h"
#include "browser/browser_link_scan.h"
#include "browser/presentation/browser_sheets.h"
#include "browser/presentation/browser_web_page.h"
#include "browser/presentation/webview_environment.h"
#include "download/presentation/add_link/add_link_widgets.h"
#include "download/presentation/add_link/overlay_add_link_dialogs.h"
#include "download/screen/downloads_screen_actions.h"
#include "kit/byte_labels.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/ks_widgets.h"
#include "kit/views/notice_overlay.h"
#include "shell_api/shell_state.h"

#include <QAbstractButton>
#include <QAuthenticator>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPromise>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace kestrin {

namespace {

namespace glyphs {
constexpr Glyph arrowLeft = 0xF04D;
constexpr Glyph arrowRight = 0xF054;
constexpr Glyph refresh = 0xF450;
constexpr Glyph history = 0xF2DA;
constexpr Glyph web = 0xF59F;
constexpr Glyph selectAll = 0xF486;
constexpr Glyph download = 0xF1DA;
constexpr Glyph go = 0xF055;
}  // namespace glyphs

class ScreenNoticeSink final : public DownloadsNoticeSink {
 public:
  explicit ScreenNoticeSink(QWidget* context) : _context(context) {}
  void showNotice(const QString& message, KestrinNoticeType type) override {
    if (_context) showKestrinNotice(_context, message, type);
  }

 private:
  // Becomes null when the widget is destroyed, so a notice raised after that is dropped.
  QPointer<QWidget> _context;
};

// A 32 x 32 icon square with its text as tooltip; always enabled.
class CompactIconButton final : public QAbstractButton {
 public:
  CompactIconButton(Glyph glyph, const QString& name, bool accent, std::function<void()> onPressed)
      : _glyph(glyph), _accent(accent) {
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, for example in the address field.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(32, 32);
    // The callback is called without a check, so it must not be empty.
    connect(this, &QAbstractButton::clicked, this, [onPressed = std::move(onPressed)] { onPressed(); });
  }
  void setTip(const QString& text) {
    setToolTip(plainToolTip(text));
    setAccessibleName(text);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1 pixel outline on pixel centres: a 32 pixel square is
    // outlined from 0.5 to 31.5 and stays sharp.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool hot = underMouse() || isDown();
    const Argb ink = _accent ? kBrandPrimary : palette.text;
    painter.setPen(QPen(toQColor(_accent ? withOpacity(kBrandPrimary, 0.35) : palette.border), 1));
    painter.setBrush(toQColor(_accent ? withOpacity(kBrandPrimary, hot ? 0.16 : 0.08)
                                      : (hot ? palette.accentTint : palette.surface)));
    painter.drawRoundedRect(box, 8, 8);
    drawGlyph(painter, box, _glyph, 18, toQColor(ink));
  }
  void enterEvent(QEnterEvent* event) override {
    // The fill depends on underMouse(), which paintEvent reads, so crossing the button's edge has
    // to ask for a repaint.
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    update();
    QAbstractButton::leaveEvent(event);
  }

 private:
  Glyph _glyph;
  bool _accent;
};

// Selects the whole address when the field is entered, as a browser's address bar does.
class SelectAllOnFocus final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::FocusIn) {
      if (auto* field = qobject_cast<QLineEdit*>(watched)) {
        // A mouse press gives the focus first and then places the cursor, which would clear a
        // selection made right here. The zero timer selects after the press has been handled, and
        // with the field as its context it does not fire once the field is gone.
        QTimer::singleShot(0, field, [field] { field->selectAll(); });
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

// The address box: the field, styled as every field of the app, with its leading icon, and the
// Go button beside it.
class AddressBox final : public QWidget {
 public:
  // Both widgets are made by the caller; adding them to the row makes this box their parent, so
  // they are deleted with it.
  AddressBox(QLineEdit* field, QAbstractButton* goButton) {
    setObjectName(QStringLiteral("browser-address-box"));
    field->addAction(glyphIcon(glyphs::web, PixelTheme::of().mutedText, 16), QLineEdit::LeadingPosition);
    field->setMinimumHeight(32);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(field, 1);
    row->addWidget(goButton);
  }
};

// The rounded, bordered frame the web view sits in.
class WebFrame final : public QWidget {
 public:
  WebFrame() {
    setObjectName(QStringLiteral("browser-web-frame"));
    auto* layout = new QVBoxLayout(this);
    // Leaves one pixel on each side free for the border that paintEvent draws, which the page
    // would otherwise cover.
    layout->setContentsMargins(1, 1, 1, 1);
    _stack = new QStackedWidget;
    layout->addWidget(_stack);
  }
  QStackedWidget* stack() const { return _stack; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // The page's corners follow the frame's.
    QPainterPath shape;
    // The radius is the frame's 12 less the 1 pixel border, so both curves run parallel. The mask
    // has a fixed size and has to be made again at each resize: a 400 x 300 frame holds a 398 x
    // 298 stack.
    shape.addRoundedRect(QRectF(_stack->rect()), 11, 11);
    _stack->setMask(QRegion(shape.toFillPolygon().toPolygon()));
  }
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toQColor(palette.border), 1));
    painter.setBrush(toQColor(palette.surface));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  }

 private:
  QStackedWidget* _stack;
};

// A spinning arc while the web view's environment is made.
class ActivityIndicator final : public QWidget {
 public:
  ActivityIndicator() {
    setObjectName(QStringLiteral("browser-activity"));
    _timer.setInterval(16);
    connect(&_timer, &QTimer::timeout, this, [this] {
      // At 8 degrees every 16 ms a full turn takes 45 ticks, about 0.7 seconds.
      _angle = (_angle + 8) % 360;
      update();
    });
  }

 protected:
  // The timer runs only while the arc is visible, so it stops by itself when the stack switches to
  // the web view.
  void showEvent(QShowEvent*) override { _timer.start(); }
  void hideEvent(QHideEvent*) override { _timer.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(width() / 2.0 - 14, height() / 2.0 - 14, 28, 28);
    painter.setPen(QPen(toQColor(kBrandPrimary), 3, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The negative start makes
    // the arc turn clockwise, and its length stays at three quarters of a circle.
    painter.drawArc(box, -_angle * 16, 270 * 16);
  }

 private:
  QTimer _timer;
  int _angle = 0;
};

// The part of the page the download flow reads.
class ScreenPageAccess final : public BrowserPageAccess {
 public:
  explicit ScreenPageAccess(BrowserScreen* screen) : _screen(screen) {}

  // Filled by the screen from the cookie store's signals; requestHeaders() looks cookies up here
  // and does not ask the engine.
  BrowserCookieJar cookies;

  // Gathers the headers a download needs to look like a request of this page: the cookies at once,
  // the user agent by asking the page's script engine. The future therefore finishes later, except
  // without a web view, when it is ready at once with at most the cookie.
  QFuture<HeaderMap> requestHeaders(const QString& url) override {
    HeaderMap headers;
    if (const auto cookie = cookies.cookieHeaderFor(QUrl(url)))
      headers.insert(QStringLiteral("Cookie"), *cookie);
    QWebEngineView* view = _screen ? _screen->webView() : nullptr;
    if (!view) return QtFuture::makeReadyFuture(headers);
    auto promise = std::make_shared<QPromise<HeaderMap>>();
    promise->start();
    auto finish = [promise, headers](const QVariant& result) mutable {
      // Both the script's answer and the page's destruction lead here. The first finishes the
      // promise and the second must do nothing, since a promise takes its result once.
      if (promise->future().isFinished()) return;
      // An answer that is blank or not text adds no User-Agent; the cookie is delivered all the
      // same.
      if (result.typeId() == QMetaType::QString && !result.toString().trimmed().isEmpty()) {
        headers.insert(QStringLiteral("User-Agent"), result.toString());
      }
      promise->addResult(headers);
      promise->finish();
    };
    // A page that goes away before answering leaves the user agent out.
    auto gone = std::make_shared<QMetaObject::Connection>();
    *gone = QObject::connect(view->page(), &QObject::destroyed, [finish]() mutable { finish(QVariant()); });
    // In the app's own world, where the page's scripts cannot redefine what it reads.
    view->page()->runJavaScript(QStringLiteral("navigator.userAgent"), QWebEngineScript::ApplicationWorld,
                                [finish, gone](const QVariant& result) mutable {
                                  // Without this each request would leave its handler, and the
                                  // promise it holds, on the page for as long as the page lives.
                                  QObject::disconnect(*gone);
                                  finish(result);
                                });
    return promise->future();
  }

  // Works as requestHeaders() does, with one promise and two ways to finish it. A page destroyed
  // before it answers gives an invalid result, which linksFromScanResult() turns into an empty
  // list.
  QFuture<QList<GrabbedLink>> scanLinks() override {
    QWebEngineView* view = _screen ? _screen->webView() : nullptr;
    if (!view) return QtFuture::makeReadyFuture(QList<GrabbedLink>());
    auto promise = std::make_shared<QPromise<QList<GrabbedLink>>>();
    promise->start();
    auto finish = [promise](const QVariant& result) {
      if (promise->future().isFinished()) return;
      promise->addResult(linksFromScanResult(result));
      promise->finish();
    };
    auto gone = std::make_shared<QMetaObject::Connection>();
    *gone = QObject::connect(view->page(), &QObject::destroyed, [finish] { finish(QVariant()); });
    view->page()->runJavaScript(browserLinkScanScript(), QWebEngineScript::ApplicationWorld,
                                [finish, gone](const QVariant& result) {
                                  QObject::disconnect(*gone);
                                  finish(result);
                                });
    return promise->future();
  }

  bool hasWebView() const override { return _screen && _screen->webView(); }
  // Tells whether the screen object still exists; a screen that is merely hidden counts as shown.
  bool isShown() const override { return !_screen.isNull(); }
  int windowWidth() const override { return _screen && _screen->window() ? _screen->window()->width() : 0; }

 private:
  QPointer<BrowserScreen> _screen;
};

}  // namespace

// The constructor's parameter has the same name as the member and is moved from in the first
// initializer, so the later ones have to write this->deps. They take addresses inside that member,
// so an Impl must stay where it was made.
struct BrowserScreen::Impl {
  Impl(BrowserScreen* self, Deps deps)
      : deps(std::move(deps)),
        notices(self),
        ownDialogs(self, AddLinkViewServices{.l10n = this->deps.l10n}),
        page(self),
        flow(BrowserDownloadFlow::Services{
            .controller = &this->deps.downloads,
            .dialogs = this->deps.dialogs ? this->deps.dialogs : &ownDialogs,
            .detectedDownload =
                [self, l10n = this->deps.l10n](const DownloadMetadata& metadata) {
                  // The texts are asked for when the sheet opens, not when the flow is built.
                  return showDetectedDownloadSheet(self, metadata, l10n());
                },
            .notices = &notices,
            .diagnosticLog = &this->deps.diagnosticLog,
            .page = &page,
            .settings = this->deps.settings,
            .l10n = this->deps.l10n,
            .directories = this->deps.directories,
            .clientFactory = this->deps.clientFactory,
        }) {}

  // The order of these members matters: flow holds pointers to the four before it, so it has to be
  // constructed after them and destroyed ahead of them.
  Deps deps;
  ScreenNoticeSink notices;
  OverlayAddLinkDialogs ownDialogs;
  ScreenPageAccess page;
  BrowserDownloadFlow flow;
  QWebEngineProfile* profile = nullptr;
  // Null before the engine is set up and again once the view is deleted, whoever deletes it, which
  // is what the checks in the button handlers rely on.
  QPointer<QWebEngineView> view;
  KsProgressBar* progress = nullptr;
  WebFrame* frame = nullptr;
  QLineEdit* address = nullptr;
  CompactIconButton* back = nullptr;
  CompactIconButton* forward = nullptr;
  CompactIconButton* reload = nullptr;
  CompactIconButton* history = nullptr;
  CompactIconButton* grab = nullptr;
  CompactIconButton* current = nullptr;
  CompactIconButton* goButton = nullptr;
};

BrowserScreen::BrowserScreen(Deps deps, QWidget* parent)
    : QWidget(parent), _d(std::make_unique<Impl>(this, std::move(deps))) {
  setObjectName(QStringLiteral("browser-screen"));
  auto& d = *_d;

  d.progress = new KsProgressBar(0.0);
  d.progress->setObjectName(QStringLiteral("browser-progress"));
  d.progress->setFixedHeight(2);
  d.progress->setVisible(false);

  d.frame = new WebFrame;
  // The first widget added is the stack's current one, so the indicator shows until the web view
  // is made current.
  d.frame->stack()->addWidget(new ActivityIndicator);

  d.back = new CompactIconButton(glyphs::arrowLeft, QStringLiteral("browser-back"), false, [this] {
    if (_d->view) _d->view->back();
  });
  d.forward = new CompactIconButton(glyphs::arrowRight, QStringLiteral("browser-forward"), false, [this] {
    if (_d->view) _d->view->forward();
  });
  d.reload = new CompactIconButton(glyphs::refresh, QStringLiteral("browser-reload"), false, [this] {
    if (_d->view) _d->view->reload();
  });
  d.history = new CompactIconButton(glyphs::history, QStringLiteral("browser-history"), false,
                                    [this] { showHistory(); });
  d.grab = new CompactIconButton(glyphs::selectAll, QStringLiteral("browser-grab-all"), true,
                                 [this] { (void)grabAll(); });
  d.current = new CompactIconButton(glyphs::download, QStringLiteral("browser-download-current"), true,
                                    [this] { (void)downloadCurrentUrl(); });
  d.goButton = new CompactIconButton(glyphs::go, QStringLiteral("browser-go"), false, [this] { go(); });

  d.address = new QLineEdit(d.deps.browser.startPageUrl);
  d.address->setObjectName(QStringLiteral("browser-address-field"));
  d.address->setFont(kitBaseFont(13));
  d.address->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
  // The filter is a child of the field and lives exactly as long as it is needed.
  d.address->installEventFilter(new SelectAllOnFocus(d.address));
  connect(d.address, &QLineEdit::returnPressed, this, [this] { go(); });

  auto* chrome = new QWidget;
  chrome->setObjectName(QStringLiteral("browser-chrome"));
  auto* bar = new QHBoxLayout(chrome);
  bar->setContentsMargins(12, 8, 12, 10);
  bar->setSpacing(6);
  bar->addWidget(d.back);
  bar->addWidget(d.forward);
  bar->addWidget(d.reload);
  bar->addWidget(d.history);
  bar->addWidget(new AddressBox(d.address, d.goButton), 1);
  bar->addWidget(d.grab);
  bar->addWidget(d.current);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(d.progress);
  auto* area = new QWidget;
  auto* areaLayout = new QVBoxLayout(area);
  areaLayout->setContentsMargins(12, 12, 12, 0);
  areaLayout->addWidget(d.frame);
  layout->addWidget(area, 1);
  layout->addWidget(chrome);
  // Has to come after all the buttons and the address field exist, since it sets a text on each of
  // them.
  retranslate();

  // The web view comes once the first frame is up, so the page shows its indicator first
  // instead of stalling the window while the engine starts.
  QTimer::singleShot(0, this, [this] {
    auto& d = *_d;
    const AppSettings settings = d.deps.settings();
    prepareWebEngineProcess(settings.proxyEnabled(), parseProxyUrl(settings.proxyUrl()));
    d.profile = createKestrinWebViewEnvironment(d.deps.profileStoragePath, this);
    QWebEngineCookieStore* store = d.profile->cookieStore();
    connect(store, &QWebEngineCookieStore::cookieAdded, this,
            [this](const QNetworkCookie& cookie) { _d->page.cookies.add(cookie); });
    connect(store, &QWebEngineCookieStore::cookieRemoved, this,
            [this](const QNetworkCookie& cookie) { _d->page.cookies.drop(cookie); });
    // The stored cookies are reported through cookieAdded, so both handlers have to be connected
    // before this call or the jar would miss them.
    store->loadAllCookies();
    // A caught file goes to the download list; the engine saves and opens nothing.
    connect(d.profile, &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest* request) {
              // Everything needed is copied out of the request before it is cancelled.
              const QUrl url = request->url();
              const QString mime = request->mimeType();
              const QString name = request->downloadFileName();
              request->cancel();
              std::optional<QString> disposition;
              if (!name.isEmpty()) {
                // The flow takes a name in the form of a Content-Disposition header, so the
                // engine's suggestion is wrapped in one: "my file.pdf" becomes attachment;
                // filename*=UTF-8''my%20file.pdf. Percent-encoding keeps the text plain ASCII for
                // any name.
                disposition = QStringLiteral("attachment; filename*=UTF-8''") +
                              QString::fromLatin1(QUrl::toPercentEncoding(name));
              }
              (void)_d->flow.confirmDownload(url.toString(QUrl::FullyEncoded), disposition,
                                             mime.isEmpty() ? std::nullopt : std::optional(mime), true);
            });

    auto* view = new QWebEngineView;
    view->setObjectName(QStringLiteral("browser-web-view"));
    auto* page = new BrowserWebPage(
        d.profile,
        [this](const QUrl& url) {
          (void)_d->flow.confirmDownload(url.toString(QUrl::FullyEncoded), {}, {}, true);
        },
        view);
    // Lets media on a page start without a click.
    page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // The engine is told the proxy's address only; its credentials come from the setting.
    connect(page, &QWebEnginePage::proxyAuthenticationRequired, this,
            [this](const QUrl&, QAuthenticator* authenticator, const QString&) {
              // The settings are read again at each challenge, so credentials changed since the
              // start are used. Returning early leaves the authenticator unset, and the engine
              // then treats the authentication as failed.
              const AppSettings current = _d->deps.settings();
              const std::optional<ProxyConfig> proxy =
                  current.proxyEnabled() ? parseProxyUrl(current.proxyUrl()) : std::nullopt;
              if (!proxy || !proxy->username) return;
              authenticator->setUser(*proxy->username);
              authenticator->setPassword(proxy->password.value_or(QString()));
            });
    view->setPage(page);
    d.view = view;
    d.frame->stack()->addWidget(view);
    d.frame->stack()->setCurrentWidget(view);

    connect(view, &QWebEngineView::urlChanged, this, [this](const QUrl& url) {
      // An empty address names no page, so the text in the field is left standing.
      if (!url.isEmpty()) _d->address->setText(url.toString());
    });
    connect(view, &QWebEngineView::loadStarted, this, [this] {
      _d->progress->setValue(0.0);
      _d->progress->setVisible(false);
    });
    connect(view, &QWebEngineView::loadProgress, this, [this](int value) {
      const double share = value / 100.0;
      _d->progress->setValue(share);
      // The line shows only between the ends: 40 gives a share of 0.4 and is visible, while 0 and
      // 100 hide it.
      _d->progress->setVisible(share > 0 && share < 1);
    });
    connect(view, &QWebEngineView::loadFinished, this, [this](bool) {
      auto& d = *_d;
      d.progress->setVisible(false);
      if (!d.view) return;
      const QUrl url = d.view->url();
      if (url.isEmpty()) return;
      const QString title = d.view->title();
      const QString text = url.toString();
      // The engine names an untitled page by its address; such a page has no title.
      const bool untitled = title.isEmpty() || title == text || title == url.toString(QUrl::RemoveScheme);
      try {
        // add() publishes the new list before saving it, so the visit stays listed for this
        // session even when the write fails. The exception must end here, because Qt does not
        // support exceptions that leave a slot. A page whose title equals its address is passed
        // without one, and displayTitle() then shows its host.
        d.deps.history.add(text, untitled ? std::nullopt : std::optional(title));
      } catch (...) {
        // A history that cannot be saved keeps the page usable.
      }
    });

    if (d.deps.shell) {
      // The handler holds the view weakly and does not touch the screen. It answers true when the
      // page went back, and false when there is nothing to go back to or the view is gone.
      d.deps.shell->browserBackHandler().set([view = QPointer<QWebEngineView>(view)] {
        if (view && view->history()->canGoBack()) {
          view->back();
          return QtFuture::makeReadyFuture(true);
        }
        return QtFuture::makeReadyFuture(false);
      });
    }
    // Reads the field and not the start page setting, so an address entered with go() before the
    // view existed is the one that opens.
    const QString first = resolveBrowserAddress(d.address->text(), d.deps.browser.searchEndpoint);
    // Loading starts after the handlers are connected, so the first page already moves the
    // progress line and enters the history.
    view->load(QUrl(first));
    emit webViewCreated();
  });
}

BrowserScreen::~BrowserScreen() {
  // Takes the back handler out of the shell, which outlives this screen. It is cleared even if the
  // timer never fired and none was set; deleting the view is harmless then too, as the pointer is
  // null.
  if (_d->deps.shell) _d->deps.shell->browserBackHandler().set(BrowserBackHandler{});
  // The view and its page go before the profile they use.
  delete _d->view.data();
}

// This and profile() return null until the delayed setup has run; webViewCreated is emitted once
// both are set.
QWebEngineView* BrowserScreen::webView() const { return _d->view.data(); }
QWebEngineProfile* BrowserScreen::profile() const { return _d->profile; }
QLineEdit* BrowserScreen::addressField() const { return _d->address; }
BrowserDownloadFlow& BrowserScreen::downloadFlow() { return _d->flow; }

// Writes the resolved address back into the field, so the user sees what is opened. Before the
// view exists that is all it does, and the delayed setup loads the field's text later. Blank input
// changes nothing.
void BrowserScreen::go() {
  const QString text = _d->address->text().trimmed();
  if (text.isEmpty()) return;
  const QString address = resolveBrowserAddress(text, _d->deps.browser.searchEndpoint);
  _d->address->setText(address);
  if (_d->view) _d->view->load(QUrl(address));
}

void BrowserScreen::showHistory() {
  // A picked entry is loaded as it stands, without resolveBrowserAddress(), because history
  // entries are full addresses and not search words.
  showBrowserHistorySheet(this, _d->deps.history, _d->deps.l10n(), [this](const QString& url) {
    _d->address->setText(url);
    if (_d->view) _d->view->load(QUrl(url));
  });
}

QFuture<void> BrowserScreen::grabAll() { return _d->flow.grabAll(); }

QFuture<void> BrowserScreen::downloadCurrentUrl() {
  // Takes the text of the field, not the address of the loaded page: an address typed but not yet
  // opened is the one offered for download.
  return _d->flow.confirmDownload(_d->address->text(), std::nullopt, std::nullopt, false);
}

// Fetches the texts anew and overwrites the old ones, so it can be called again whenever the
// language changes. The address in the field is not touched, only its placeholder.
void BrowserScreen::retranslate() {
  const AppL10n l = _d->deps.l10n();
  _d->back->setTip(l.back());
  _d->forward->setTip(l.forward());
  _d->reload->setTip(l.reload());
  _d->history->setTip(l.history());
  _d->grab->setTip(l.grabAllFromPage());
  _d->current->setTip(l.currentUrlDownload());
  _d->goButton->setTip(l.go());
  _d->address->setPlaceholderText(l.addressHint());
}

void BrowserScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The toolbar row and the area around the frame are plain widgets that paint nothing themselves,
  // so this colour shows through them.
  painter.fillRect(rect(), toQColor(PixelTheme::of().background));
}

}  // namespace kestrin
