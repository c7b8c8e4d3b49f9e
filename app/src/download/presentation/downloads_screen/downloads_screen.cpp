/*
 * Builds the downloads screen and keeps its widgets in step with one DownloadsScreenState. Widget
 * callbacks change that state or call the actions object; the state's listener then runs render,
 * which brings the bars, the body and the rows in line with the current view. Speed history
 * updates take a shorter way and touch only the rows, the speed line and the spotlight card. Keys
 * come in through an application-wide event filter or the screen's own key handlers and meet in
 * handleKey. build has to run before the first render, and a change of layout or language replaces
 * the widgets held in chrome, so their pointers must be read at the moment of use.
 */
#include "download/presentation/downloads_screen/downloads_screen.h"

#include "debrid/domain/debrid_account.h"
#include "download/application/download_controller.h"
#include "download/application/speed_history.h"
#include "download/presentation/add_link/overlay_add_link_dialogs.h"
#include "download/presentation/downloads_screen/desktop_file_actions.h"
#include "download/presentation/downloads_screen/download_list_model.h"
#include "download/presentation/downloads_screen/download_list_view.h"
#include "download/presentation/downloads_screen/download_row_delegate.h"
#include "download/presentation/downloads_screen/empty_views.h"
#include "download/presentation/downloads_screen/list_bars.h"
#include "download/presentation/downloads_screen/overlay_dialogs.h"
#include "download/presentation/progress/smart_auto_emblem_widget.h"
#include "download/presentation/progress/speed_sparkline_widget.h"
#include "download/presentation/spotlight/spotlight_card.h"
#include "download/presentation/widgets/kit_controls.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "download/screen/add_link/add_link_pipeline.h"
#include "download/screen/downloads_screen_actions.h"
#include "download/screen/downloads_screen_state.h"
#include "download/screen/progress/sparkline_geometry.h"
#include "kit/byte_labels.h"
#include "kit/notice_center.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/notice_overlay.h"
#include "l10n/app_l10n_x.h"
#include "settings/settings_controller.h"
#include "shell_api/shell_state.h"
#include "video/presentation/youtube_flow_overlay_dialogs.h"
#include "video/youtube_download_flow.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleHints>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kestrin {

namespace {

constexpr Argb kGreen = 0xFF10B981;
constexpr Argb kAmber = 0xFFF59E0B;
constexpr Argb kRed = 0xFFDC2626;
constexpr int kScrollToTopMs = 300;
// The value 0 means Smart Auto, as the threads menu labels it; the others are literal thread
// counts.
constexpr std::array<qint64, 7> kThreadChoices{0, 1, 2, 4, 8, 16, 32};

// Lets code that knows only the DownloadsNoticeSink interface show notices over a widget. The
// QPointer turns null when that widget is destroyed, so the sink does not keep a dangling address.
class WidgetNoticeSink final : public DownloadsNoticeSink {
 public:
  explicit WidgetNoticeSink(QWidget* context) : _context(context) {}
  void showNotice(const QString& message, KestrinNoticeType type) override {
    showKestrinNotice(_context, message, type);
  }

 private:
  QPointer<QWidget> _context;
};

// Qt's key code does not tell the left Control or Meta key from the right one, so both sides are
// reported as the left. Keys without a meaning of their own become other; their text still travels
// in the event, which lets typing start a search.
ShortcutKey shortcutKeyOf(int key) {
  switch (key) {
    case Qt::Key_Control:
      return ShortcutKey::controlLeft;
    case Qt::Key_Meta:
      return ShortcutKey::metaLeft;
    case Qt::Key_F:
      return ShortcutKey::f;
    case Qt::Key_N:
      return ShortcutKey::n;
    case Qt::Key_A:
      return ShortcutKey::a;
    case Qt::Key_Escape:
      return ShortcutKey::escape;
    case Qt::Key_Slash:
      return ShortcutKey::slash;
    default:
      return ShortcutKey::other;
  }
}

// The release test comes first, so a release that belongs to an auto-repeat counts as up and not
// as repeat. The modifier flags are those Qt attached to this event, separate from the ones
// handleKey carries between events.
ShortcutKeyEvent shortcutEventOf(const QKeyEvent& e) {
  const auto mods = e.modifiers();
  return {
      .phase = e.type() == QEvent::KeyRelease ? ShortcutKeyPhase::up
               : e.isAutoRepeat()             ? ShortcutKeyPhase::repeat
                                              : ShortcutKeyPhase::down,
      .key = shortcutKeyOf(e.key()),
      .characterText = e.text(),
      .keyLabel = QKeySequence(e.key()).toString(),
      .metaPressed = mods.testFlag(Qt::MetaModifier),
      .controlPressed = mods.testFlag(Qt::ControlModifier),
      .altPressed = mods.testFlag(Qt::AltModifier),
      .shiftPressed = mods.testFlag(Qt::ShiftModifier),
  };
}

// A read-only field does not count, since typing there changes nothing. A null widget gives false,
// because qobject_cast passes null through.
bool isEditableText(const QWidget* w) {
  if (const auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  return false;
}

QLabel* plainLabel(const QString& name, const QFont& font) {
  auto* label = new QLabel;
  label->setObjectName(name);
  // With Qt's automatic format, text that looks like markup would be rendered as rich text; this
  // shows it literally.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  return label;
}

// Changes one role in a copy of the label's palette, so its other colours stay as they were.
// WindowText is the role a QLabel draws plain text with.
void setInk(QLabel* label, Argb color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, toQColor(color));
  label->setPalette(p);
}

KitControlButton* control(KitControlButton::Style style, KitIcon icon, const QString& name,
                          const QString& tooltip = {}) {
  auto* b = new KitControlButton(style, icon, tooltip);
  b->setObjectName(name);
  return b;
}

// A group of icon buttons inside one rounded, bordered box, divided by thin rules.
KitRoundedBox* iconGroup(std::initializer_list<QWidget*> members) {
  auto* box = new KitRoundedBox(8);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(2, 1, 2, 1);
  row->setSpacing(0);
  bool first = true;
  for (QWidget* member : members) {
    // The rule goes before each member but the first, so three buttons get two rules and none at
    // the ends.
    if (!first) row->addWidget(new KitDivider(30));
    row->addWidget(member);
    first = false;
  }
  return box;
}

// A row of controls that scrolls sideways instead of widening the window when it is too narrow.
QScrollArea* sideways(QLayout* row) {
  auto* content = new QWidget;
  content->setLayout(row);
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidget(content);
  area->viewport()->setAutoFillBackground(false);
  // This has to come after setWidget, which turns on automatic background filling for the widget
  // it takes. Left on, the fill would cover the surface behind the controls.
  content->setAutoFillBackground(false);
  // The height is measured once, here, so the row must already hold its controls when it is passed
  // in. Controls added later would not make the area taller.
  area->setFixedHeight(content->sizeHint().height());
  area->setMinimumWidth(0);
  area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return area;
}

// The filled background of the screen and its bars.
class Surface : public QWidget {
 public:
  explicit Surface(bool bottomBorder, bool topBorder) : _bottom(bottomBorder), _top(topBorder) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(palette.surface));
    // The border lines are painted over the fill, inside the widget's own rectangle, so they take
    // no layout space. The palette is read on each paint, which means a theme change needs just a
    // repaint.
    if (_bottom) painter.fillRect(QRectF(0, height() - 1, width(), 1), toQColor(palette.border));
    if (_top) painter.fillRect(QRectF(0, 0, width(), 1), toQColor(palette.border));
  }

 private:
  bool _bottom;
  bool _top;
};

}  // namespace

// Holds everything behind the screen. The services receive pointers to sibling members, so an Impl
// must stay at one address, and the declaration order matters: dialogs, notices and the desktop
// actions stand before the pipeline and the actions that use them. The parameter d is moved from
// early, so the later initialisers read the member deps. Callbacks that may outlive the screen
// test a QPointer to it through isActive.
struct DownloadsScreen::Impl {
  Impl(DownloadsScreen* self, Deps d)
      : self(self),
        deps(std::move(d)),
        l10n(deps.l10n()),
        state(deps.downloads, deps.settings),
        overlayDialogs(self, deps.l10n, [clock = &deps.clock] { return clock->now(); }),
        notices(self),
        addLinkDialogs(self,
                       AddLinkViewServices{
                           .l10n = deps.l10n,
                           .now = [clock = &deps.clock] { return clock->now(); },
                           .clipboardText = {},
                           .chooseLinkFile = {},
                           .chooseFolder = deps.host ? OverlayAddLinkDialogs::hostFolderChooser(*deps.host)
                                                     : AddLinkViewServices::FolderChooser{},
                           .posterClient = OverlayAddLinkDialogs::proxiedPosterClient(
                               [settings = &deps.settings] { return settings->state(); }),
                       }),
        youtubeDialogs(self, deps.l10n),
        addLink(AddLinkPipeline::Services{
            .controller = &deps.downloads,
            .dialogs = &addLinkDialogs,
            .notices = &notices,
            .shell = deps.shell,
            .settings = [settings = &deps.settings] { return settings->state(); },
            .l10n = deps.l10n,
            .isActive = [screen = QPointer<DownloadsScreen>(self)] { return !screen.isNull(); },
            .clipboardText =
                [] { return std::optional<QString>(OverlayAddLinkDialogs::systemClipboardText()()); },
            .windowWidth = [self] { return self->window() ? self->window()->width() : self->width(); },
            .debrid = deps.debrid,
            .youtube = std::make_shared<YoutubeDownloadFlow>(YoutubeDownloadFlow::Services{
                .controller = &deps.downloads,
                .dialogs = &addLinkDialogs,
                .flowDialogs = &youtubeDialogs,
                .notices = &notices,
                .ytdlp = nullptr,
                .settings = [settings = &deps.settings] { return settings->state(); },
                .l10n = deps.l10n,
                .isActive = [screen = QPointer<DownloadsScreen>(self)] { return !screen.isNull(); },
                .windowWidth = [self] { return self->window() ? self->window()->width() : self->width(); },
                .directories = nullptr,
            }),
        }),
        actions(DownloadsScreenActions::Services{
            .controller = &deps.downloads,
            .screen = &state,
            .notices = &notices,
            .dialogs = deps.dialogs ? deps.dialogs : &overlayDialogs,
            .desktop = deps.desktop ? deps.desktop : &desktop,
            .settings = &deps.settings,
            .clock = &deps.clock,
            .l10n = deps.l10n,
        }) {
    // The dialogs are constructed before the pipeline, so they can be given its address only now.
    overlayDialogs.setAddLinkPipeline(&addLink);
  }

  // The top and bottom of the chosen layout, rebuilt when the layout changes.
  struct Chrome {
    // Setting this to false makes the next render build the top and bottom anew, even when the
    // layout is the same.
    bool built = false;
    bool compact = false;
    // The widget tree owns these widgets; the struct only points at them. Those that the current
    // layout lacks stay null: the threads, sort and view buttons in the compact layout, for
    // example, and the metrics and the speed strip in the dashboard. Code that uses them must know
    // which layout is built.
    QWidget* top = nullptr;
    QWidget* bottom = nullptr;
    QLineEdit* search = nullptr;
    KitControlButton* threads = nullptr;
    // Stands in the threads button's icon place while Smart Auto is chosen.
    SmartAutoEmblemWidget* threadsEmblem = nullptr;
    KitControlButton* settingsButton = nullptr;
    KitControlButton* theme = nullptr;
    KitControlButton* add = nullptr;
    KitControlButton* startAll = nullptr;
    KitControlButton* stopAll = nullptr;
    KitControlButton* cancelAll = nullptr;
    KitControlButton* scheduleAll = nullptr;
    KitControlButton* deleteMenu = nullptr;
    KitControlButton* allChip = nullptr;
    // Three entries in the dashboard, which has no button for failed downloads, and four in the
    // compact layout.
    std::vector<std::pair<DownloadStatus, KitControlButton*>> statusFilters;
    KitControlButton* tag = nullptr;
    KitControlButton* sort = nullptr;
    KitControlButton* concurrency = nullptr;
    KitControlButton* viewList = nullptr;
    KitControlButton* viewGrid = nullptr;
    KitControlButton* activeMetric = nullptr;
    KitControlButton* waitingMetric = nullptr;
    KitControlButton* threadsMetric = nullptr;
    QWidget* speedStripRow = nullptr;
    QLabel* speedStrip = nullptr;
    SpeedSparklineWidget* speedLine = nullptr;
    QLabel* downloaded = nullptr;
    QLabel* queue = nullptr;
    QLabel* connection = nullptr;
  };

  void build();
  void buildChrome(bool compact);
  QWidget* buildDashboardTop();
  QWidget* buildDashboardBottom();
  QWidget* buildWorkbenchTop();
  QLineEdit* makeSearch(const QString& name);
  void render();
  void renderChrome(const DownloadsScreenView& v);
  // The ids of the rows put in when the visible list only gained rows; none when every row was
  // gone over. The speed history's own updates change rows in place and go over all of them.
  std::optional<std::vector<QString>> renderRows(const DownloadsScreenView& v, bool tracksChanged = false);
  bool addRows(const DownloadsScreenView& v, const SpeedHistory& history, std::vector<QString>& addedIds);
  void renderSpeedLine(const DownloadsScreenView& v);
  void renderSpotlight(const DownloadsScreenView& v);
  void pressRow(int row, DownloadRowHit hit, Qt::KeyboardModifiers mods);
  void deferDetails(const QString& id);
  void openRowMenu(int row, QPoint globalPos);
  template <class T>
  void popupChoices(KitControlButton* anchor, const QString& name,
                    const std::vector<std::pair<QString, T>>& entries, const T& current,
                    std::function<void(T)> choose, int minWidth, int maxWidth);
  bool handleKey(QKeyEvent* event);
  void focusSearch();
  void scrollToTop();

  DownloadsScreen* self;
  Deps deps;
  AppL10n l10n;
  DownloadsScreenState state;
  OverlayDownloadsDialogs overlayDialogs;
  DesktopFileActions desktop;
  WidgetNoticeSink notices;
  OverlayAddLinkDialogs addLinkDialogs;
  OverlayYoutubeFlowDialogs youtubeDialogs;
  AddLinkPipeline addLink;
  DownloadsScreenActions actions;

  QVBoxLayout* root = nullptr;
  Chrome chrome;
  SelectionActionBar* selectionBar = nullptr;
  SpotlightCard* spotlightCard = nullptr;
  KitRoundedBox* panel = nullptr;
  DownloadTableHeader* header = nullptr;
  QStackedWidget* body = nullptr;
  DownloadListModel* model = nullptr;
  DownloadRowDelegate* delegate = nullptr;
  DownloadListView* list = nullptr;
  EmptyDownloadsView* emptyView = nullptr;
  EmptyDownloadsView* filteredView = nullptr;
  // The menu deletes itself when it closes, and the QPointer then reads as null.
  QPointer<QMenu> rowMenu;
  // A plain click's details wait out the double-click interval: the second click of a double
  // click would otherwise land on the sheet that the first one opened.
  QTimer* detailsDelay = nullptr;
  // The timer reads this when it fires, so it opens the details of the row pressed last.
  QString pendingDetailsId;
  QPointer<QVariantAnimation> scrollAnimation;
  // Fed with the visible ids, or just the added ones, after each render; its answer decides
  // whether the list scrolls to the top.
  ScrollToTopTracker scrollTracker;
  // What the rows were last built with beyond their items and tracks; a theme or language
  // change makes them stale.
  DownloadSelection rowsSelection;
  bool rowsStale = true;
  // The visible list the rows were last built from, held weakly.
  std::weak_ptr<const std::vector<DownloadItem>> rowsVisible;
  // The modifier state left by the last key event, handed to the next one by handleKey.
  ShortcutModifiers modifiers;
  // The subscriptions are declared last, so they are destroyed first, while the state, the actions
  // and the dialogs their callbacks use still exist.
  Subscription stateSub;
  Subscription speedSub;
  Subscription settingsSub;
  Subscription debridSub;
};

// Runs once, from the constructor, and makes the widgets that outlive a change of layout. The top
// and bottom bars are missing here: buildChrome puts them around the content later.
void DownloadsScreen::Impl::build() {
  // A Qt view does not take ownership of its model or delegate, so both are parented to the
  // screen.
  model = new DownloadListModel(self);
  delegate = new DownloadRowDelegate(self);
  list = new DownloadListView(model, delegate);
  emptyView = new EmptyDownloadsView(EmptyDownloadsView::Kind::noDownloads);
  filteredView = new EmptyDownloadsView(EmptyDownloadsView::Kind::filtered);
  header = new DownloadTableHeader;
  selectionBar = new SelectionActionBar;
  header->selectAllBox()->setOnChange([this](bool all) { state.setSelectAll(all); });

  panel = new KitRoundedBox(12);
  panel->setObjectName(QStringLiteral("downloads-list-panel"));
  auto* panelColumn = new QVBoxLayout(panel);
  panelColumn->setContentsMargins(1, 1, 1, 1);
  panelColumn->setSpacing(0);
  panelColumn->addWidget(header);
  panelColumn->addWidget(list, 1);

  // The stack shows one page at a time: the list panel, the view for no downloads or the view for
  // filters that match nothing. render picks the page.
  body = new QStackedWidget;
  body->setObjectName(QStringLiteral("downloads-body"));
  body->addWidget(panel);
  body->addWidget(emptyView);
  body->addWidget(filteredView);

  auto* content = new QWidget;
  auto* contentColumn = new QVBoxLayout(content);
  contentColumn->setContentsMargins(16, 12, 16, 12);
  contentColumn->setSpacing(10);
  // Between the action and filter bar above and the list: the download in focus.
  spotlightCard = new SpotlightCard;
  spotlightCard->setHandlers({
      .transfer =
          [this](spotlight::TransferAction action) {
            // The card only names an action; it is mapped here to the same actions object that the
            // bars use.
            switch (action) {
              case spotlight::TransferAction::pauseAll:
                (void)actions.pauseAll();
                break;
              case spotlight::TransferAction::resumeAll:
                (void)actions.resumeAll();
                break;
              case spotlight::TransferAction::startOrResumeAll:
                (void)actions.startOrResumeAll();
                break;
            }
          },
      .setSpeedLimit = [this](qint64 bytesPerSecond) { (void)actions.setGlobalSpeedLimit(bytesPerSecond); },
  });
  contentColumn->addWidget(spotlightCard);
  contentColumn->addWidget(selectionBar);
  contentColumn->addWidget(body, 1);

  root = new QVBoxLayout(self);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  // The content takes all spare height. buildChrome relies on this layout holding nothing but the
  // content and the old bars when it inserts at the top and appends at the bottom.
  root->addWidget(content, 1);

  detailsDelay = new QTimer(self);
  // One shot for each start; deferDetails starts it and a double click stops it.
  detailsDelay->setSingleShot(true);
  QObject::connect(detailsDelay, &QTimer::timeout, self,
                   [this] { (void)actions.showDetails(pendingDetailsId); });
  list->setHandlers({
      .press = [this](int row, DownloadRowHit hit, Qt::KeyboardModifiers mods,
                      QPoint) { pressRow(row, hit, mods); },
      .doubleClick =
          [this](int row) {
            // The timer is stopped before anything else, so the details of the first click cannot
            // open over the file. The file opens only when the row's view says it can.
            detailsDelay->stop();
            const auto r = model->rowAt(row);
            if (r.view->actions.open) (void)actions.openFile(r.item);
          },
      .contextMenu = [this](int row, QPoint globalPos) { openRowMenu(row, globalPos); },
  });
}

// Makes the search field for either layout. It starts with the current query, so a rebuild of the
// bars does not lose what was typed.
QLineEdit* DownloadsScreen::Impl::makeSearch(const QString& name) {
  auto* search = new QLineEdit;
  search->setObjectName(name);
  search->setFixedHeight(36);
  search->setPlaceholderText(l10n.searchDownloadsHint());
  search->setClearButtonEnabled(true);
  search->setText(state.state().choices.filter.query);
  search->installEventFilter(self);
  // textEdited fires for the user's edits and not for setText, so the text renderChrome writes
  // back does not come round again as a new query.
  QObject::connect(search, &QLineEdit::textEdited, self,
                   [this](const QString& text) { state.setQuery(text); });
  return search;
}

// Builds two rows: the search field with the general tools, and below it the actions, filters and
// view controls. Labels that depend on data and the press handlers are left to renderChrome, which
// render calls right after a rebuild.
QWidget* DownloadsScreen::Impl::buildDashboardTop() {
  auto& c = chrome;
  auto* top = new QWidget;
  auto* column = new QVBoxLayout(top);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* bar = new Surface(true, false);
  bar->setObjectName(QStringLiteral("desktop-download-toolbar"));
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(16, 10, 16, 10);
  barRow->setSpacing(8);
  c.search = makeSearch(QStringLiteral("desktop-search-field"));
  c.search->setMinimumWidth(240);
  c.search->setMaximumWidth(512);
  barRow->addWidget(c.search, 1);
  auto* tools = new QHBoxLayout;
  tools->setContentsMargins(0, 0, 0, 0);
  tools->setSpacing(8);
  tools->addStretch(1);
  c.threads = control(KitControlButton::Style::pill, KitIcon::threads,
                      QStringLiteral("desktop-toolbar-threads-metric"), l10n.threadsPerFile());
  c.threads->setColor(kBrandPrimary);
  // The emblem is a child of the threads button, so it sits on top of it and is deleted with it.
  c.threadsEmblem =
      new SmartAutoEmblemWidget(kSmartAutoEmblemMaxSize, c.threads, &deps.clock, SmartAutoVornMood::active);
  // Without this the emblem would take the clicks meant for the button under it.
  c.threadsEmblem->setAttribute(Qt::WA_TransparentForMouseEvents);
  c.threadsEmblem->move(10, 5);
  // Starts hidden, which renderChrome reads as not yet in Smart Auto, so the first render in that
  // mode shows it and starts its pulse.
  c.threadsEmblem->hide();
  c.settingsButton = control(KitControlButton::Style::soft, KitIcon::settings,
                             QStringLiteral("desktop-settings-button"), l10n.settings());
  c.settingsButton->setCompact(false);
  c.theme = control(KitControlButton::Style::soft, KitIcon::darkMode, QStringLiteral("desktop-theme-button"));
  c.theme->setCompact(false);
  tools->addWidget(c.threads);
  tools->addWidget(c.settingsButton);
  tools->addWidget(c.theme);
  barRow->addWidget(sideways(tools), 1);
  column->addWidget(bar);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(16, 12, 16, 2);
  row->setSpacing(8);
  c.add = control(KitControlButton::Style::accentSquare, KitIcon::add, QStringLiteral("desktop-add-task"),
                  l10n.addTask());
  c.add->setAccessibleName(l10n.addDownloadLink());
  row->addWidget(c.add);
  row->addWidget(new KitDivider(22));
  c.startAll = control(KitControlButton::Style::icon, KitIcon::resume, QStringLiteral("desktop-start-all"),
                       l10n.startAll());
  c.stopAll = control(KitControlButton::Style::icon, KitIcon::pause, QStringLiteral("desktop-stop-all"),
                      l10n.pauseAllLabel());
  c.cancelAll = control(KitControlButton::Style::icon, KitIcon::cancel, QStringLiteral("desktop-cancel-all"),
                        l10n.cancelAll());
  row->addWidget(iconGroup({c.startAll, c.stopAll, c.cancelAll}));
  row->addWidget(new KitDivider(22));
  c.scheduleAll = control(KitControlButton::Style::icon, KitIcon::calendar,
                          QStringLiteral("desktop-schedule-all"), l10n.schedule());
  c.deleteMenu = control(KitControlButton::Style::icon, KitIcon::remove,
                         QStringLiteral("desktop-delete-menu"), l10n.deleteAction());
  row->addWidget(iconGroup({c.scheduleAll, c.deleteMenu}));
  row->addStretch(1);
  c.allChip = control(KitControlButton::Style::chip, KitIcon::list, QStringLiteral("download-filter-all"),
                      l10n.filterAll());
  row->addWidget(c.allChip);
  for (DownloadStatus status :
       {DownloadStatus::queued, DownloadStatus::downloading, DownloadStatus::completed}) {
    // The queue filter has a label of its own; the other statuses use the common status label.
    // These buttons show only a glyph in this layout, so the tooltip is what names them.
    const QString tip =
        status == DownloadStatus::queued ? l10n.filterQueue() : AppL10nX::statusLabel(l10n, status);
    auto* b = control(KitControlButton::Style::soft, statusGlyph(status),
                      QStringLiteral("download-filter-") + enumName(status), tip);
    c.statusFilters.emplace_back(status, b);
    row->addWidget(b);
  }
  c.tag = control(KitControlButton::Style::pill, KitIcon::list, QStringLiteral("desktop-tag-filter"));
  c.tag->setIconShown(false);
  c.sort = control(KitControlButton::Style::pill, KitIcon::sort, QStringLiteral("desktop-sort"));
  c.concurrency =
      control(KitControlButton::Style::pill, KitIcon::layers, QStringLiteral("desktop-concurrency"));
  row->addWidget(c.tag);
  row->addWidget(c.sort);
  row->addWidget(c.concurrency);
  c.viewList = control(KitControlButton::Style::icon, KitIcon::list, QStringLiteral("desktop-view-list"),
                       QStringLiteral("List"));
  c.viewGrid = control(KitControlButton::Style::icon, KitIcon::allItems, QStringLiteral("desktop-view-grid"),
                       QStringLiteral("Grid"));
  row->addWidget(iconGroup({c.viewList, c.viewGrid}));
  auto* actionsBar = sideways(row);
  actionsBar->setObjectName(QStringLiteral("desktop-action-filter-bar"));
  column->addWidget(actionsBar);
  return top;
}

// Builds the status line under the list, for the dashboard only. The labels start empty and get
// their text in renderChrome.
QWidget* DownloadsScreen::Impl::buildDashboardBottom() {
  auto& c = chrome;
  auto* bar = new Surface(false, true);
  bar->setObjectName(QStringLiteral("desktop-bottom-status"));
  bar->setFixedHeight(32);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 0, 16, 0);
  row->setSpacing(16);
  c.connection = plainLabel(QStringLiteral("desktop-status-connection"), kitBaseFont(12, 600));
  c.downloaded = plainLabel(QStringLiteral("desktop-status-downloaded"), kitBaseFont(12, 600));
  c.queue = plainLabel(QStringLiteral("desktop-status-queue"), kitBaseFont(12, 600));
  row->addWidget(c.connection);
  row->addStretch(1);
  row->addWidget(c.downloaded);
  row->addWidget(c.queue);
  return bar;
}

// Builds three rows: adding, searching and the metrics; the actions and status filters; and the
// speed strip. It fills the same chrome fields as the dashboard where the two layouts share a
// control, so renderChrome can treat those alike.
QWidget* DownloadsScreen::Impl::buildWorkbenchTop() {
  auto& c = chrome;
  auto* top = new Surface(true, false);
  top->setObjectName(QStringLiteral("desktop-compact-toolbar"));
  auto* column = new QVBoxLayout(top);
  column->setContentsMargins(14, 10, 14, 8);
  column->setSpacing(8);
  auto* first = new QHBoxLayout;
  first->setSpacing(8);
  c.add = control(KitControlButton::Style::accentSquare, KitIcon::add,
                  QStringLiteral("desktop-compact-add-link"), l10n.addLink());
  first->addWidget(c.add);
  c.search = makeSearch(QStringLiteral("desktop-compact-search-field"));
  first->addWidget(c.search, 1);
  c.activeMetric = control(KitControlButton::Style::metric, KitIcon::downloads,
                           QStringLiteral("desktop-compact-active-metric"), l10n.statusActiveLabel());
  c.activeMetric->setColor(kGreen);
  c.waitingMetric = control(KitControlButton::Style::metric, KitIcon::scheduled,
                            QStringLiteral("desktop-compact-waiting-metric"), l10n.statusWaitingLabel());
  c.waitingMetric->setColor(kAmber);
  c.threadsMetric = control(KitControlButton::Style::metric, KitIcon::threads,
                            QStringLiteral("desktop-compact-threads-metric"), l10n.threads());
  c.threadsMetric->setColor(kBrandPrimary);
  for (auto* metric : {c.activeMetric, c.waitingMetric, c.threadsMetric}) {
    // The metrics are buttons in form only: they show a figure, get no press handler, and are
    // enabled explicitly.
    metric->setEnabled(true);
    first->addWidget(metric);
  }
  column->addLayout(first);

  auto* second = new QHBoxLayout;
  second->setContentsMargins(0, 0, 0, 0);
  second->setSpacing(6);
  c.startAll = control(KitControlButton::Style::icon, KitIcon::resume, QStringLiteral("desktop-start-all"),
                       l10n.startAll());
  c.stopAll = control(KitControlButton::Style::icon, KitIcon::pause, QStringLiteral("desktop-stop-all"),
                      l10n.pauseAllLabel());
  c.cancelAll = control(KitControlButton::Style::icon, KitIcon::cancel, QStringLiteral("desktop-cancel-all"),
                        l10n.cancelAll());
  c.scheduleAll = control(KitControlButton::Style::icon, KitIcon::calendar,
                          QStringLiteral("desktop-schedule-all"), l10n.schedule());
  c.deleteMenu = control(KitControlButton::Style::icon, KitIcon::remove,
                         QStringLiteral("desktop-delete-menu"), l10n.deleteAction());
  for (auto* b : {c.startAll, c.stopAll, c.cancelAll, c.scheduleAll, c.deleteMenu}) second->addWidget(b);
  second->addWidget(new KitDivider(22));
  c.allChip = control(KitControlButton::Style::chip, KitIcon::allItems, QStringLiteral("download-filter-all"),
                      l10n.filterAll());
  second->addWidget(c.allChip);
  for (DownloadStatus status : {DownloadStatus::downloading, DownloadStatus::queued,
                                DownloadStatus::completed, DownloadStatus::failed}) {
    auto* b =
        control(KitControlButton::Style::chip, statusGlyph(status),
                QStringLiteral("download-filter-") + enumName(status), AppL10nX::statusLabel(l10n, status));
    c.statusFilters.emplace_back(status, b);
    second->addWidget(b);
  }
  second->addStretch(1);
  column->addWidget(sideways(second));

  // The strip has a widget of its own so that renderChrome can hide the text and the line together
  // and give their space back to the list.
  c.speedStripRow = new QWidget;
  auto* strip = new QHBoxLayout(c.speedStripRow);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(8);
  c.speedStrip = plainLabel(QStringLiteral("desktop-compact-speed-strip"), monoLabelFont(11, 700));
  strip->addWidget(c.speedStrip, 1);
  c.speedLine = new SpeedSparklineWidget(20);
  c.speedLine->setObjectName(QStringLiteral("desktop-compact-speed-line"));
  c.speedLine->setFixedWidth(80);
  strip->addWidget(c.speedLine);
  column->addWidget(c.speedStripRow);
  return top;
}

// Replaces the top and bottom with those of the chosen layout. Whatever must survive has to be
// read first or live in the state: the search focus is read here, while the query comes back
// through makeSearch.
void DownloadsScreen::Impl::buildChrome(bool compact) {
  const bool searchHadFocus = chrome.search && chrome.search->hasFocus();
  // Deleted later and not at once, because a rebuild can start inside a callback of one of these
  // very widgets, which must still exist when that callback returns.
  if (chrome.top) chrome.top->deleteLater();
  if (chrome.bottom) chrome.bottom->deleteLater();
  // Deletion waits for the event loop, so the old bars are hidden now; otherwise both sets would
  // stand in the layout for a moment. Hiding takes the focus away, which is why it was read
  // beforehand.
  if (chrome.top) chrome.top->hide();
  if (chrome.bottom) chrome.bottom->hide();
  // Clears all pointers to the old widgets, including those the new layout will not set, and
  // empties the list of status filters.
  chrome = Chrome{};
  chrome.built = true;
  chrome.compact = compact;
  chrome.top = compact ? buildWorkbenchTop() : buildDashboardTop();
  root->insertWidget(0, chrome.top);
  if (!compact) {
    chrome.bottom = buildDashboardBottom();
    root->addWidget(chrome.bottom);
  }
  // The delegate picks the row form partly by this flag, so it must be set before render goes on
  // to the rows. The tooltip is set here too because a language change passes through this
  // rebuild.
  delegate->setWorkbench(compact);
  delegate->setMoreActionsTooltip(l10n.moreActions());
  // By now this is the new field; the focus moves over to it so that typing can go on.
  if (searchHadFocus) chrome.search->setFocus();
}

// Shows a menu of labelled values under a button, with the current one checked. popup returns at
// once, so each action copies its value and the callback: the caller's list is gone by the time
// the user chooses. The menu deletes itself on closing.
template <class T>
void DownloadsScreen::Impl::popupChoices(KitControlButton* anchor, const QString& name,
                                         const std::vector<std::pair<QString, T>>& entries, const T& current,
                                         std::function<void(T)> choose, int minWidth, int maxWidth) {
  auto* menu = new QMenu(self);
  menu->setObjectName(name);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setMinimumWidth(minWidth);
  menu->setMaximumWidth(maxWidth);
  QAction* active = nullptr;
  for (const auto& [label, value] : entries) {
    QAction* action = menu->addAction(label);
    action->setCheckable(true);
    action->setChecked(value == current);
    if (value == current) active = action;
    QObject::connect(action, &QAction::triggered, self, [choose, value] { choose(value); });
  }
  // Given an active action, Qt places the menu so that this entry lies at the point. When no entry
  // equals the current value, active is null and the menu's top left corner goes there instead.
  menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 6)), active);
}

// Writes the view into the bars that exist. It runs on each state change and each settings change,
// so it must be repeatable: handlers are replaced, not added, and steps with a visible side effect
// are guarded by a comparison.
void DownloadsScreen::Impl::renderChrome(const DownloadsScreenView& v) {
  auto& c = chrome;
  const auto& a = v.actions;
  const auto& settings = deps.settings.state();
  c.add->setOnPressed([this] { actions.addLink(); });
  // An action that is not available now gets an empty function in place of a handler; the next
  // render after a change sets it again.
  c.startAll->setOnPressed(
      a.startOrResumeAll ? std::function<void()>([this] { (void)actions.startOrResumeAll(); }) : nullptr);
  c.stopAll->setOnPressed(a.stopAll ? std::function<void()>([this] { (void)actions.stopAll(); }) : nullptr);
  c.cancelAll->setOnPressed(
      a.cancelAll ? std::function<void()>([this] { (void)actions.cancelAllWithConfirmation(); }) : nullptr);
  c.scheduleAll->setOnPressed([this] { (void)actions.scheduleAllDownloads(); });
  c.deleteMenu->setColor(a.deleteMenu() ? std::optional<Argb>(kRed) : std::nullopt);
  c.deleteMenu->setOnPressed(a.deleteMenu() ? std::function<void()>([this] {
    // Read when the button is pressed, not when it was rendered, so the two entries are enabled by
    // what can be deleted at that moment.
    const auto& now = state.state().actions;
    auto* menu = new QMenu(self);
    menu->setObjectName(QStringLiteral("desktop-delete-menu-popup"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* completed = menu->addAction(l10n.completedLabel());
    completed->setEnabled(now.deleteCompleted);
    QObject::connect(completed, &QAction::triggered, self,
                     [this] { (void)actions.deleteCompletedWithConfirmation(); });
    QAction* all = menu->addAction(l10n.filterAll());
    all->setEnabled(now.deleteAll);
    QObject::connect(all, &QAction::triggered, self, [this] { (void)actions.deleteAllWithConfirmation(); });
    menu->popup(chrome.deleteMenu->mapToGlobal(QPoint(0, chrome.deleteMenu->height() + 6)));
  })
                                            : nullptr);

  const auto status = v.choices.filter.status;
  c.allChip->setLabel(QString::number(v.counts.total));
  // No status in the filter means all downloads, so this chip is selected exactly when the filter
  // is empty. An empty optional equals no status, which leaves the status buttons below unselected
  // in that case.
  c.allChip->setSelected(!status);
  c.allChip->setOnPressed([this] { state.setStatusFilter(std::nullopt); });
  for (auto& [s, button] : c.statusFilters) {
    // Only the compact layout writes counts on these buttons; the dashboard keeps them as bare
    // glyphs.
    if (c.compact) button->setLabel(QString::number(v.counts.of(s)));
    button->setSelected(status == s);
    // Copied so that the handler holds the value itself and does not refer into statusFilters,
    // which a rebuild of the bars empties.
    const DownloadStatus chosen = s;
    button->setOnPressed([this, chosen] { state.setStatusFilter(chosen); });
  }

  // While the user types, the field already equals the query and is left alone. An unconditional
  // setText would throw the cursor to the end on each key.
  if (c.search && c.search->text() != v.choices.filter.query) c.search->setText(v.choices.filter.query);

  if (c.compact) {
    c.activeMetric->setLabel(QString::number(v.counts.active));
    c.waitingMetric->setLabel(QString::number(v.counts.waiting));
    c.threadsMetric->setLabel(QString::number(v.counts.activeConnections));
    if (v.speedStrip) {
      c.speedStrip->setText(v.speedStrip->speedText + QStringLiteral("  \u00b7  ") + v.speedStrip->etaText +
                            QStringLiteral("  \u00b7  ") + v.speedStrip->threadsText);
      setInk(c.speedStrip, PixelTheme::dark() ? 0xFF34D399 : kGreen);
    }
    // Without a strip the whole row goes; its old text stays in the hidden label and is rewritten
    // before it shows again.
    c.speedStripRow->setVisible(v.speedStrip.has_value());
    renderSpeedLine(v);
    // The compact layout ends here. The controls below exist only in the dashboard, and their
    // pointers are null in this layout.
    return;
  }

  const qint64 threads = settings.maxConnectionsPerDownload();
  // With Smart Auto the emblem takes the icon's place; the icon keeps its room, drawn clear.
  c.threads->setLabel(threads == 0 ? QString() : QString::number(threads));
  c.threads->setIcon(KitIcon::threads);
  c.threads->setColor(threads == 0 ? Argb{0} : kBrandPrimary);
  // The pulse restarts only on the change to Smart Auto, not on each render. isHidden tells
  // whether the emblem itself was hidden; isVisible would also be false while the whole screen is
  // out of sight, and would restart the pulse then.
  if (threads == 0 && c.threadsEmblem->isHidden()) {
    c.threadsEmblem->pulseAgain();
    c.threadsEmblem->show();
  } else if (threads != 0) {
    c.threadsEmblem->hide();
  }
  // The choices and the current value are gathered on the press, so the check mark follows the
  // settings of that moment.
  c.threads->setOnPressed([this] {
    std::vector<std::pair<QString, qint64>> entries;
    for (qint64 n : kThreadChoices)
      entries.emplace_back(n == 0 ? l10n.smartAuto() : l10n.nThreadsLabel(n), n);
    popupChoices<qint64>(
        chrome.threads, QStringLiteral("desktop-threads-menu"), entries,
        deps.settings.state().maxConnectionsPerDownload(),
        [this](qint64 n) { actions.setMaxConnectionsPerDownload(n); }, 160, 220);
  });
  c.settingsButton->setOnPressed([this] {
    if (deps.onOpenSettings) deps.onOpenSettings();
  });
  const bool dark = settings.darkMode();
  c.theme->setIcon(dark ? KitIcon::lightMode : KitIcon::darkMode);
  c.theme->setToolTip(dark ? l10n.lightModeTooltip() : l10n.darkModeTooltip());
  // The handler keeps the mode it was rendered with. A settings change renders the bars again, so
  // the next press turns the mode the other way.
  c.theme->setOnPressed([this, dark] { actions.setDarkMode(!dark); });

  const auto& tag = v.choices.filter.tag;
  c.tag->setLabel(tag ? *tag : l10n.allCategories());
  c.tag->setToolTip(c.tag->label());
  c.tag->setOnPressed([this] {
    // An empty string stands for all categories inside the menu, since the menu compares plain
    // strings. The callback turns it back into no tag; the same conversion is applied to the
    // current value.
    std::vector<std::pair<QString, QString>> entries{{l10n.allCategories(), QString()}};
    for (const QString& t : state.state().tags) entries.emplace_back(t, t);
    popupChoices<QString>(
        chrome.tag, QStringLiteral("desktop-tag-menu"), entries,
        state.state().choices.filter.tag.value_or(QString()),
        [this](QString t) { state.setTagFilter(t.isEmpty() ? std::nullopt : std::optional(t)); }, 150, 240);
  });
  c.sort->setToolTip(desktopSortLabel(l10n, v.choices.filter.sort));
  c.sort->setOnPressed([this] {
    std::vector<std::pair<QString, DesktopDownloadSort>> entries;
    for (auto s : {DesktopDownloadSort::newest, DesktopDownloadSort::oldest, DesktopDownloadSort::name,
                   DesktopDownloadSort::progress})
      entries.emplace_back(desktopSortLabel(l10n, s), s);
    popupChoices<DesktopDownloadSort>(
        chrome.sort, QStringLiteral("desktop-sort-menu"), entries, state.state().choices.filter.sort,
        [this](DesktopDownloadSort s) { state.setSort(s); }, 150, 240);
  });
  c.concurrency->setLabel(QString::number(v.settings.maxConcurrentDownloads));
  c.concurrency->setToolTip(c.concurrency->label());
  c.concurrency->setOnPressed([this] {
    std::vector<std::pair<QString, qint64>> entries;
    // A configured limit above the highest choice is still shown on the button, but the menu then
    // has no checked entry.
    for (qint64 n = 1; n <= kHighestConcurrencyChoice; ++n) entries.emplace_back(QString::number(n), n);
    popupChoices<qint64>(
        chrome.concurrency, QStringLiteral("desktop-concurrency-menu"), entries,
        state.state().settings.maxConcurrentDownloads,
        [this](qint64 n) { actions.setMaxConcurrentDownloads(n); }, 150, 240);
  });
  const bool grid = v.choices.viewMode == DesktopDownloadViewMode::grid;
  c.viewList->setColor(grid ? std::nullopt : std::optional<Argb>(kBrandPrimary));
  c.viewGrid->setColor(grid ? std::optional<Argb>(kBrandPrimary) : std::nullopt);
  c.viewList->setOnPressed([this] { state.setViewMode(DesktopDownloadViewMode::list); });
  c.viewGrid->setOnPressed([this] { state.setViewMode(DesktopDownloadViewMode::grid); });

  c.connection->setText(QStringLiteral("\u25cf ") + l10n.connectionLabel() + QStringLiteral(": ") +
                        l10n.connectionStable());
  setInk(c.connection, kGreen);
  c.downloaded->setText(l10n.downloadedLabel() + QStringLiteral(": ") + formatBytes(v.counts.receivedBytes));
  c.queue->setText(l10n.filterQueue() + QStringLiteral(": ") + QString::number(v.counts.waiting));
}

// The strip's speed line follows the speed history on its own, between rebuilds of the chrome.
void DownloadsScreen::Impl::renderSpeedLine(const DownloadsScreenView& v) {
  // The dashboard has no speed line, and a speed history update calls this in either layout.
  if (!chrome.speedLine) return;
  const Argb green = PixelTheme::dark() ? kSparklineGreenDark : kSparklineGreen;
  chrome.speedLine->setColors(toQColor(green), toQColor(withOpacity(green, kSparklineFillOpacity)));
  // Without a strip or a speed history the line gets an empty list, which clears the samples it
  // had. Otherwise it shows the combined speed of the downloads the strip counts.
  chrome.speedLine->setSamples(v.speedStrip && deps.speedHistory
                                   ? aggregateSpeedSamples(deps.speedHistory->state(), v.speedStrip->ids)
                                   : std::vector<double>{});
}

// The card follows the speed history on its own too, for its speed line.
void DownloadsScreen::Impl::renderSpotlight(const DownloadsScreenView& v) {
  if (!spotlightCard) return;
  spotlightCard->render(l10n, v, deps.speedHistory ? deps.speedHistory->state() : SpeedHistory{});
}

// Brings the model in line with the view in the cheapest way that fits. First it tries to add only
// new rows; failing that it goes over the whole list, but still reuses each row whose content is
// unchanged.
std::optional<std::vector<QString>> DownloadsScreen::Impl::renderRows(const DownloadsScreenView& v,
                                                                      bool tracksChanged) {
  // Stands in when there is no speed history. It is a named local so that the reference below
  // stays good for the whole call.
  const SpeedHistory empty;
  const SpeedHistory& history = deps.speedHistory ? deps.speedHistory->state() : empty;
  // addRows does not look at the rows already shown, beyond their records. It is therefore tried
  // only when nothing else in them can have changed: not the tracks, not the theme or language,
  // and not the selection, which each row's view carries.
  if (!tracksChanged && !rowsStale && v.choices.selection == rowsSelection) {
    std::vector<QString> addedIds;
    if (addRows(v, history, addedIds)) {
      // Remembered so that the next add can recognise this list as the one it grew from. The
      // selection and the stale flag already hold the right values on this path.
      rowsVisible = v.visible.weak();
      return addedIds;
    }
  }
  // The rows shown, by id: where nothing changed a row keeps what it showed.
  const auto& shown = model->rows();
  QHash<QString, std::size_t> shownAt;
  // When the rows are stale the lookup stays empty, so no old row is found and all are built
  // again.
  if (!rowsStale) {
    shownAt.reserve(static_cast<qsizetype>(shown.size()));
    for (std::size_t i = 0; i < shown.size(); ++i) shownAt.insert(shown[i].view->id, i);
  }
  std::vector<DownloadListModel::Row> rows;
  rows.reserve(v.visible.size());
  std::vector<bool> fresh;
  fresh.reserve(v.visible.size());
  for (const DownloadItem& item : v.visible) {
    const QString& id = item.id();
    const bool selected = v.choices.selection.selectedIds.contains(id);
    DownloadSpeedTrack track = history.value(id);
    const auto it = shownAt.constFind(id);
    if (it != shownAt.constEnd()) {
      const DownloadListModel::Row& row = shown[*it];
      // A row is reused only when all three inputs of its view are the same: the selection mark,
      // the speed track and the item. Any new input to downloadRowView needs a test here or a way
      // to set rowsStale, or rows will show old content.
      if (row.view->selected == selected && row.track.sameTrackAs(track) && row.item == item) {
        // Copied and not moved, because the list it comes from still belongs to the model. The
        // copy shares the same view object.
        rows.push_back(row);
        fresh.push_back(false);
        continue;
      }
    }
    auto view =
        std::make_shared<const DownloadRowView>(downloadRowView(l10n, item, track.samples(), selected));
    // The track is moved only now, after the view has been built from its samples.
    rows.push_back({item, std::move(view), std::move(track)});
    fresh.push_back(true);
  }
  rowsSelection = v.choices.selection;
  rowsStale = false;
  rowsVisible = v.visible.weak();
  // fresh runs parallel to rows and tells the model which of them were built anew. This comes last
  // because shown refers to the model's own list, which this call replaces.
  model->setRows(std::move(rows), fresh);
  return std::nullopt;
}

// Every row shown before is still there, the same record in the same order, and only new rows
// stand between them (what an add makes): only the new rows are built. False, with nothing
// changed, for any other change.
bool DownloadsScreen::Impl::addRows(const DownloadsScreenView& v, const SpeedHistory& history,
                                    std::vector<QString>& addedIds) {
  const auto& shown = model->rows();
  // A shorter list means that something was removed, which cannot be expressed as inserting rows.
  if (v.visible.size() < shown.size()) return false;
  const std::size_t growth = v.visible.size() - shown.size();
  std::vector<int> at;
  const auto& onto = v.lineage.onto;
  // Two weak pointers of which neither orders before the other share one owner, so this asks
  // whether the view grew from the very list the rows were built from. It needs no lock. With 3
  // rows shown, 5 visible and 2 reported in front, the new positions are 0 and 1.
  if (growth > 0 && v.lineage.rowsInFront == growth && !onto.owner_before(rowsVisible) &&
      !rowsVisible.owner_before(onto)) {
    // The rows are the list the view was made from, with the new ones in front: nothing to go
    // over, which at a hundred thousand rows cost milliseconds a change.
    for (std::size_t i = 0; i < growth; ++i) at.push_back(static_cast<int>(i));
  } else {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < v.visible.size(); ++i) {
      // Walks both lists in step. With A and B shown and A, X, B visible, growth is 1: A matches,
      // X becomes new position 1, then B matches.
      if (kept < shown.size() && v.visible[i].isSameRecord(shown[kept].item)) {
        ++kept;
        continue;
      }
      // More unmatched rows than the list has grown by means that a shown row changed, moved or
      // went. With A and B shown and A and a changed B visible, growth is 0, so the second row
      // already ends the attempt.
      if (at.size() == growth) return false;
      at.push_back(static_cast<int>(i));
    }
    if (kept != shown.size()) return false;
  }
  // Each index is a position in the new list, counted with the other new rows in place, and the
  // indexes ascend.
  std::vector<std::pair<int, DownloadListModel::Row>> rows;
  rows.reserve(at.size());
  addedIds.reserve(at.size());
  for (const int i : at) {
    const DownloadItem& item = v.visible[static_cast<std::size_t>(i)];
    const bool selected = v.choices.selection.selectedIds.contains(item.id());
    DownloadSpeedTrack track = history.value(item.id());
    auto view =
        std::make_shared<const DownloadRowView>(downloadRowView(l10n, item, track.samples(), selected));
    rows.push_back({i, {item, std::move(view), std::move(track)}});
    addedIds.push_back(item.id());
  }
  // A list with no new rows is a success too: the model is left alone, and the caller gets an
  // empty list of added ids.
  if (!rows.empty()) model->insertRows(std::move(rows));
  return true;
}

// Brings the whole screen in line with the current state. The bars come first, because a rebuild
// there also sets the delegate's row form, which the list needs before its rows are shown.
void DownloadsScreen::Impl::render() {
  const DownloadsScreenView& v = state.state();
  if (!chrome.built || chrome.compact != v.settings.compactLayout) buildChrome(v.settings.compactLayout);
  renderChrome(v);
  renderSpotlight(v);

  SelectionActionBar::Handlers h{
      .resume = [this] { (void)actions.resumeSelected(); },
      .pause = [this] { (void)actions.pauseSelected(); },
      .cancel = [this] { (void)actions.cancelSelected(); },
      .copyLinks = [this] { actions.copySelectedLinks(); },
      .remove = [this] { (void)actions.deleteSelectedWithConfirmation(); },
      .clear = [this] { state.clearSelection(); },
  };
  selectionBar->apply(l10n, v.selection, h);
  selectionBar->setVisible(v.selection.hasSelection());
  header->apply(l10n, v.selection, v.settings.compactLayout);

  // The compact layout has no grid: a stored grid choice is ignored there and takes effect again
  // in the dashboard.
  const bool grid = !v.settings.compactLayout && v.choices.viewMode == DesktopDownloadViewMode::grid;
  if (list->grid() != grid) list->setGrid(grid);
  header->setVisible(!grid);
  // In the grid the panel's tints are fully transparent, since the cells there are framed boxes of
  // their own. No value gives the panel its usual look back.
  panel->setTint(grid ? std::optional<Argb>(0x00000000) : std::nullopt,
                 grid ? std::optional<Argb>(0x00000000) : std::nullopt);

  // Measured on the window and not on the screen, which may be narrower than the window it stands
  // in.
  const bool wide = isWideWindow(self->window()->width());
  const auto clear = [this] { state.clearFilters(); };
  switch (v.body.body) {
    case DownloadListBody::rows:
      body->setCurrentWidget(panel);
      break;
    case DownloadListBody::emptyDownloads:
      emptyView->apply(l10n, v.body.emptyStatus, wide, clear);
      body->setCurrentWidget(emptyView);
      break;
    case DownloadListBody::emptyFiltered:
      filteredView->apply(l10n, v.body.emptyStatus, wide, clear);
      body->setCurrentWidget(filteredView);
      break;
  }
  // The rows are updated even while an empty view is showing, so the model and the scroll tracker
  // keep up with the state.
  const auto added = renderRows(v);
  // When only rows were added, the tracker gets just their ids and the full id list need not be
  // made. The scroll waits for the event loop, after this render is over; with the screen as
  // context, it is dropped if the screen is destroyed first.
  if (added ? scrollTracker.updateWithAdded(*added) : scrollTracker.update(v.visibleIds()))
    QTimer::singleShot(0, self, [this] { scrollToTop(); });
}

// Glides the list to its first row. It does nothing when the list is already there.
void DownloadsScreen::Impl::scrollToTop() {
  QScrollBar* bar = list->verticalScrollBar();
  if (!bar || bar->value() == 0) return;
  // Two animations running at once would pull the scroll bar to different places. The old one
  // deletes itself when stopped.
  if (scrollAnimation) scrollAnimation->stop();
  auto* animation = new QVariantAnimation(self);
  animation->setStartValue(bar->value());
  animation->setEndValue(0);
  animation->setDuration(kScrollToTopMs);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  // The bar is the context of the connection, so the animation stops writing to it once it is
  // gone.
  QObject::connect(animation, &QVariantAnimation::valueChanged, bar,
                   [bar](const QVariant& value) { bar->setValue(value.toInt()); });
  scrollAnimation = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Turns a press on a part of a row into its effect. The checkbox and the two buttons act and
// return; presses anywhere else on the row share the rule for modifiers further down.
void DownloadsScreen::Impl::pressRow(int row, DownloadRowHit hit, Qt::KeyboardModifiers mods) {
  // Kept as a local copy, because the calls below can change the state and so replace the model's
  // rows while the record and its view are still in use.
  const auto r = model->rowAt(row);
  switch (hit) {
    case DownloadRowHit::checkbox:
      state.toggleSelection(r.view->id, !r.view->selected);
      return;
    case DownloadRowHit::primaryButton:
      // The row's view has already decided what its button does. While pausing or unavailable the
      // press does nothing, and it still returns below, so it does not open the details instead.
      switch (r.view->primaryAction.kind) {
        case PrimaryActionKind::pause:
          (void)actions.pause(r.item);
          break;
        case PrimaryActionKind::resume:
          (void)actions.resume(r.item);
          break;
        case PrimaryActionKind::open:
          (void)actions.openFile(r.item);
          break;
        case PrimaryActionKind::pausing:
        case PrimaryActionKind::unavailable:
          break;
      }
      return;
    case DownloadRowHit::menuButton: {
      // Uses the same geometry as the painting, worked out from where the row is now, scrolling
      // included. The menu opens 34 px below the button's top: right at the lower edge of a 34 px
      // button, 2 px below a 32 px one.
      const auto g = delegate->geometryFor(list->visualRect(model->index(row)));
      openRowMenu(row, list->viewport()->mapToGlobal(
                           QPoint(qRound(g.menuButton.left()), qRound(g.menuButton.top() + 34))));
      return;
    }
    default:
      break;
  }
  // Control and Meta both toggle a row. A press without modifiers opens the details, but only
  // after the double-click delay.
  switch (rowTapAction(mods.testFlag(Qt::ShiftModifier),
                       mods.testFlag(Qt::ControlModifier) || mods.testFlag(Qt::MetaModifier))) {
    case RowTapAction::selectRange:
      state.selectRangeTo(r.view->id);
      break;
    case RowTapAction::toggleSelection:
      state.toggleSelection(r.view->id, !r.view->selected);
      break;
    case RowTapAction::openDetails:
      deferDetails(r.view->id);
      break;
  }
}

// Schedules the details of a row. A press on another row within the delay takes over the wait, so
// just the later row's details open.
void DownloadsScreen::Impl::deferDetails(const QString& id) {
  if (detailsDelay->isActive() && pendingDetailsId == id) {
    // The second press of a double click: the file opens, the details do not.
    detailsDelay->stop();
    return;
  }
  pendingDetailsId = id;
  // The interval comes from the platform's settings and is asked for on each press, so a change
  // there applies at once.
  detailsDelay->start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void DownloadsScreen::Impl::openRowMenu(int row, QPoint globalPos) {
  // An index outside the list is dropped before rowAt is asked for it.
  if (row < 0 || row >= model->rowCount()) return;
  const auto r = model->rowAt(row);
  // At most one row menu is open at a time; closing the old one also deletes it.
  if (rowMenu) rowMenu->close();
  auto* menu = new QMenu(self);
  menu->setObjectName(QStringLiteral("download-row-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setMinimumWidth(150);
  menu->setMaximumWidth(210);
  for (const RowMenuItem& entry : r.view->menu) {
    QAction* action = menu->addAction(entry.label);
    action->setData(entry.id());
    const RowMenuEntry which = entry.entry;
    // The action keeps the record itself and not the row number, because rows may be added or
    // reordered while the menu is open and the number would then mean another download.
    const DownloadItem item = r.item;
    QObject::connect(action, &QAction::triggered, self,
                     [this, which, item] { actions.runRowMenuEntry(which, item); });
  }
  rowMenu = menu;
  menu->popup(globalPos);
}

// Gives the search field the focus. With the shortcut reason a QLineEdit selects its text, so the
// next typing replaces the old query.
void DownloadsScreen::Impl::focusSearch() {
  if (!chrome.search) return;
  chrome.search->setFocus(Qt::ShortcutFocusReason);
  const QString& query = state.state().choices.filter.query;
  if (chrome.search->text() != query) chrome.search->setText(query);
}

// Runs a key through the shortcut rules and carries out the decision. It returns false only when
// the rules ignore the key, and the callers then let the key go on its normal way.
bool DownloadsScreen::Impl::handleKey(QKeyEvent* event) {
  QWidget* focus = QApplication::focusWidget();
  const bool searchHasFocus = chrome.search && chrome.search->hasFocus();
  // Tells the shortcut rules whether another text field than the search has the focus, so that
  // they can tell typing there from a shortcut.
  const bool otherEditable = isOtherEditableFocusActive(focus != nullptr, focus == chrome.search,
                                                        searchHasFocus, focus && isEditableText(focus));
  const ShortcutOutcome outcome = handleDesktopShortcutKey(
      modifiers, shortcutEventOf(*event), state.shortcutContext(searchHasFocus, otherEditable));
  // Stored before the action is looked at, so ignored keys update the modifiers too. A lone press
  // or release of Control would otherwise be lost.
  modifiers = outcome.modifiers;
  const ShortcutDecision& decision = outcome.decision;
  switch (decision.action) {
    case ShortcutAction::ignore:
      return false;
    case ShortcutAction::focusSearch:
      focusSearch();
      break;
    case ShortcutAction::openAddLink:
      actions.addLink();
      break;
    case ShortcutAction::unfocusSearch:
      if (chrome.search) chrome.search->clearFocus();
      // The screen takes the focus the field gave up, so the next keys still arrive inside it.
      self->setFocus(Qt::OtherFocusReason);
      break;
    case ShortcutAction::typeIntoSearch:
      // The focus moves first and the query changes second. The state change then renders the
      // query into the field, so the first typed character is not lost.
      focusSearch();
      state.applyShortcut(decision);
      break;
    case ShortcutAction::clearSelection:
    case ShortcutAction::clearQuery:
    case ShortcutAction::selectAllVisible:
      state.applyShortcut(decision);
      break;
  }
  return true;
}

// ---- DownloadsScreen

DownloadsScreen::DownloadsScreen(Deps deps, QWidget* parent)
    : QWidget(parent), _d(std::make_unique<Impl>(this, std::move(deps))) {
  setObjectName(QStringLiteral("downloads-screen"));
  setFocusPolicy(Qt::StrongFocus);
  // Done here and not in Impl's constructor, because the sheet needs the address of the finished
  // actions object.
  _d->overlayDialogs.setDetailsSheet({
      .downloads = &_d->deps.downloads,
      .speedHistory = _d->deps.speedHistory,
      .clock = &_d->deps.clock,
      .l10n = _d->deps.l10n,
      .actions = &_d->actions,
  });
  // The widgets must exist before the first render, and that render comes before the listeners are
  // attached, so that a change finds a complete screen.
  _d->build();
  _d->render();
  _d->stateSub = _d->state.listen([this](const DownloadsScreenView&) { _d->render(); });
  // The settings the top bar shows beyond the screen's own view (threads, dark mode).
  _d->settingsSub = _d->deps.settings.listen([this](const AppSettings&) {
    if (_d->chrome.built) _d->renderChrome(_d->state.state());
  });
  if (_d->deps.speedHistory) {
    _d->speedSub = _d->deps.speedHistory->listen([this](const SpeedHistory&) {
      // The true skips the add-only path, which would not notice new samples. The result is not
      // used: a speed update does not reach the scroll tracker and so cannot move the list.
      _d->renderRows(_d->state.state(), true);
      _d->renderSpeedLine(_d->state.state());
      _d->renderSpotlight(_d->state.state());
    });
  }
  if (_d->deps.debridAccounts) {
    // The hint invites a first account; it goes as soon as one is connected, and comes back
    // when the last one is disconnected.
    _d->debridSub = _d->deps.debridAccounts->listen(
        [this](const DebridAccounts& accounts) {
          _d->emptyView->setDebridHintShown(!accounts.anyConnected());
        },
        true);
  }
  if (_d->deps.shell) _d->actions.listenToShell(*_d->deps.shell);
  connect(&ThemeNotifier::instance(), &ThemeNotifier::darkChanged, this, [this] {
    // The items are the same after a theme change, so without this the rows would be reused as
    // they are.
    _d->rowsStale = true;
    _d->render();
    update();
  });
  // The filter sits on the application so that shortcuts work even when the focus is outside the
  // screen. eventFilter does the narrowing to this window.
  qApp->installEventFilter(this);
}

// Runs before the members are destroyed, so the application's events no longer reach a filter that
// reads them.
DownloadsScreen::~DownloadsScreen() { qApp->removeEventFilter(this); }

DownloadsScreenState& DownloadsScreen::state() { return _d->state; }
DownloadsScreenActions& DownloadsScreen::actions() { return _d->actions; }
DownloadListModel* DownloadsScreen::listModel() const { return _d->model; }
DownloadListView* DownloadsScreen::listView() const { return _d->list; }
// A change of layout or language replaces the field, so callers should ask again and not keep the
// pointer.
QLineEdit* DownloadsScreen::searchField() const { return _d->chrome.search; }
// Null when no row menu is open.
QMenu* DownloadsScreen::openRowMenu() const { return _d->rowMenu; }
QVariantAnimation* DownloadsScreen::scrollToTopAnimation() const { return _d->scrollAnimation; }

// Without a shell there are no other destinations, so being visible is enough.
bool DownloadsScreen::isActive() const {
  if (!isVisible()) return false;
  return !_d->deps.shell ||
         _d->deps.shell->appShellIndex().state() == static_cast<int>(ShellDestination::downloads);
}

// The texts were taken from l10n when the widgets and rows were built, so both must be built
// again: the flags force that in render. l10n has to be replaced first, since the rebuild reads
// it.
void DownloadsScreen::retranslate() {
  _d->l10n = _d->deps.l10n();
  _d->rowsStale = true;
  _d->chrome.built = false;
  _d->render();
}

bool DownloadsScreen::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if (type == QEvent::ShortcutOverride && watched == _d->chrome.search) {
    // The field would keep Ctrl+A, Ctrl+F and Ctrl+N from the shortcut system; take them as keys.
    auto* key = static_cast<QKeyEvent*>(event);
    const bool command = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (command && (key->key() == Qt::Key_F || key->key() == Qt::Key_N || key->key() == Qt::Key_A)) {
      // An accepted override tells Qt to deliver the key as an ordinary press instead of trying it
      // as a shortcut. That press then comes through the branch below.
      event->accept();
      return true;
    }
    return false;
  }
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
  // An application filter also sees events for objects that are not widgets, such as native
  // windows, and the cast below holds for widgets only.
  if (!watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  // Dialogs and menus with a window of their own keep their keys.
  if (widget->window() != window()) return false;
  // Each key reaches the filter once per widget it passes; act on its first stop only.
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window();
  if (widget != target) return false;
  // While a sheet lies over the screen, the keys belong to the sheet.
  if (OverlaySheet::isOpenIn(this)) return false;
  const bool inside = target == this || isAncestorOf(target);
  const bool global = globalShortcutEntryAccepts(true, isActive(), window()->width(), true);
  // Focus inside the screen is enough on its own. With the focus elsewhere in the window, the key
  // counts only when the global rule accepts it, which takes into account whether the screen is
  // active and how wide the window is.
  if (!global && !inside) return false;
  // An ignored key is passed on, which is how plain typing still reaches the focused field.
  if (!_d->handleKey(static_cast<QKeyEvent*>(event))) return false;
  event->accept();
  return true;
}

void DownloadsScreen::keyPressEvent(QKeyEvent* event) {
  if (!OverlaySheet::isOpenIn(this) && _d->handleKey(event)) {
    event->accept();
    return;
  }
  // Keys that were not used go to QWidget, which ignores them, so that the parent gets its turn.
  QWidget::keyPressEvent(event);
}

void DownloadsScreen::keyReleaseEvent(QKeyEvent* event) {
  // Releases are handled even while a sheet is open, so that a modifier held when it opened does
  // not stay recorded as pressed. The result is not needed, as the base class gets the release in
  // any case.
  _d->handleKey(event);
  QWidget::keyReleaseEvent(event);
}

void DownloadsScreen::resizeEvent(QResizeEvent* event) {
  // The render that follows goes over the list again but builds no rows when the list and the
  // selection are unchanged, so it can run for each step of a resize.
  QWidget::resizeEvent(event);
  // The empty views change form at the wide window's width.
  if (_d->chrome.built) _d->render();
}

void DownloadsScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The colour is read on each paint, so the update call after a theme change is all that is
  // needed.
  painter.fillRect(rect(), toQColor(PixelTheme::of().background));
}

}  // namespace kestrin
