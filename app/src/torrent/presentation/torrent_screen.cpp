/*
 * Builds the torrent page and keeps it in step with the controller's list. Nearly all changes (a
 * controller report, a click, a resize, a new language) end in render(), which reads the list
 * afresh, sets the buttons, tabs and status bar, and hands the filtered, sorted items to
 * renderList(). That method updates the rows or tiles in place while layout and ids are unchanged,
 * and rebuilds them otherwise. Adding and removing run as coroutines that can outlive the page, so
 * they hold a QPointer to it and share ownership of the context.
 */
#include "torrent/presentation/torrent_screen.h"

#include "core/async.h"
#include "core/error_text.h"
#include "download/presentation/add_link/add_link_widgets.h"
#include "kit/byte_labels.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_painting.h"
#include "kit/views/pixel_widgets.h"
#include "torrent/application/torrent_controller.h"
#include "torrent/domain/torrent_list.h"
#include "torrent/presentation/torrent_dialogs.h"
#include "torrent/presentation/torrent_kit_widgets.h"
#include "torrent/presentation/torrent_rows.h"
#include "torrent/presentation/torrent_search_view.h"
#include "torrent/screen/torrent_actions.h"
#include "torrent/screen/torrent_row_format.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrin::torrent {

namespace {

// The rows of the list at their own heights. A scroll area squeezes its widget to that widget's
// minimum size before it scrolls, and learns of a new one only when told: rows rebuilt inside
// the width-limiting frame were squeezed into the page's height instead of scrolling.
class TorrentListContent : public QWidget {
 public:
  // Only the height is raised to the full size hint. The width keeps its ordinary minimum, so a
  // narrow page can still squeeze the rows sideways, where the list has no scroll bar.
  QSize minimumSizeHint() const override { return {QWidget::minimumSizeHint().width(), sizeHint().height()}; }

 protected:
  bool event(QEvent* event) override {
    const bool handled = QWidget::event(event);
    // A LayoutRequest arrives when rows are added, removed or resized. The parent is the
    // width-limiting frame, and telling it that its geometry is stale carries the new height on
    // towards the scroll area.
    if (event->type() == QEvent::LayoutRequest && parentWidget()) parentWidget()->updateGeometry();
    return handled;
  }
};

constexpr Argb kIndigo = 0xFF4F46E5;
constexpr Argb kGreen = 0xFF10B981;
// Caps the width of the rows, not the choice of layout: renderList() decides between table and
// tiles from the full width of _area, so on an area 1400 wide the decision uses 1400 while the
// list is held to 920.
constexpr int kMaxListWidth = 920;

// "My torrents" | "Search" in one rounded frame.
class ModeToggle : public QWidget {
 public:
  // Both segments get the width of the longer text in bold plus 28, so the frame keeps its size
  // whichever is selected. With texts 80 and 50 wide, _segment is 108 and the widget is 108 * 2 +
  // 4 = 220 wide, the 4 being a 2 pixel inset on either side.
  ModeToggle(QString left, QString right, std::function<void(bool)> onChange, QWidget* parent)
      : QWidget(parent), _left(std::move(left)), _right(std::move(right)), _onChange(std::move(onChange)) {
    setObjectName(QStringLiteral("torrent-mode-toggle"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(34);
    QFont f = font();
    f.setPixelSize(13);
    f.setBold(true);
    const QFontMetrics metrics(f);
    _segment = std::max(metrics.horizontalAdvance(_left), metrics.horizontalAdvance(_right)) + 28;
    setFixedWidth(_segment * 2 + 4);
  }
  // Changes what is drawn and does not call _onChange, so render() can push the current mode in
  // here without starting another round.
  void setSearchMode(bool search) {
    _search = search;
    update();
  }
  // Repeats the constructor's measuring, because a translated text can be longer or shorter than
  // the one the fixed width was computed for.
  void setTexts(QString left, QString right) {
    _left = std::move(left);
    _right = std::move(right);
    QFont f = font();
    f.setPixelSize(13);
    f.setBold(true);
    const QFontMetrics metrics(f);
    _segment = std::max(metrics.horizontalAdvance(_left), metrics.horizontalAdvance(_right)) + 28;
    setFixedWidth(_segment * 2 + 4);
    update();
  }
  bool searchMode() const { return _search; }
  // Reports the wish without touching _search. The highlight moves when the page's render()
  // answers with setSearchMode(), so the toggle cannot show a mode the page is not in.
  void tap(bool search) {
    if (_onChange) _onChange(search);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& palette = PixelTheme::of();
    // The half pixel inset centres the 1 pixel pen on pixel centres, which keeps the outline sharp
    // and inside the widget instead of clipped at its edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(toQColor(palette.border), 1));
    painter.setBrush(toQColor(palette.surface));
    painter.drawRoundedRect(frame, 9, 9);
    QFont f = font();
    f.setPixelSize(13);
    f.setBold(true);
    for (int i = 0; i < 2; ++i) {
      // Index 0 is the list and 1 the search: with _search false, i = 0 gives false == false and
      // is selected, while i = 1 gives true == false and is not.
      const bool selected = (i == 1) == _search;
      const QRectF box(2 + i * _segment, 2, _segment, height() - 4);
      if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(toQColor(withOpacity(kIndigo, 0.12)));
        painter.drawRoundedRect(box, 7, 7);
      }
      drawCachedText(painter, box, i == 0 ? _left : _right, f,
                     toQColor(selected ? kIndigo : palette.mutedText), Qt::AlignCenter);
    }
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // The click counts on release and inside the widget, so dragging out before letting go cancels
    // it.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // The boundary is where paintEvent() starts the second box: with _segment 108, x = 109 picks
    // the left side and x = 110 the right.
    tap(event->position().x() >= 2 + _segment);
  }

 private:
  QString _left;
  QString _right;
  std::function<void(bool)> _onChange;
  int _segment = 80;
  bool _search = false;
};

// A filter tab: label, a blank and the count; the current one bold in the accent colour with an
// accent underline.
class FilterTab : public QWidget {
 public:
  FilterTab(QString label, std::function<void()> onTap, QWidget* parent)
      : QWidget(parent), _label(std::move(label)), _onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(30);
  }
  // Stores the label alone. The drawn text and the width still hold the old one until setState()
  // joins label and count, so a setState() call has to follow.
  void setLabel(QString label) { _label = std::move(label); }
  void setState(int64_t count, bool selected) {
    _text = _label + QStringLiteral(" ") + QString::number(count);
    _selected = selected;
    QFont f = font();
    f.setPixelSize(13);
    // Measured in bold even when the tab is not selected, although paintEvent() then draws it in
    // regular weight. Otherwise selecting a tab would widen it and shift its neighbours.
    f.setBold(true);
    setFixedWidth(QFontMetrics(f).horizontalAdvance(_text) + 4);
    update();
  }
  QString text() const { return _text; }
  bool selected() const { return _selected; }
  void tap() {
    if (_onTap) _onTap();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const auto& palette = PixelTheme::of();
    QFont f = font();
    f.setPixelSize(13);
    f.setBold(_selected);
    drawCachedText(painter, QRectF(0, 0, width(), height() - 4), _text, f,
                   toQColor(_selected ? kIndigo : palette.mutedText), Qt::AlignCenter);
    if (_selected) painter.fillRect(QRectF(0, height() - 2, width(), 2), toQColor(kIndigo));
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) tap();
  }

 private:
  QString _label;
  QString _text;
  bool _selected = false;
  std::function<void()> _onTap;
};

class GreenDot : public QWidget {
 public:
  explicit GreenDot(QWidget* parent) : QWidget(parent) { setFixedSize(7, 7); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(kGreen));
    painter.drawEllipse(QRectF(rect()));
  }
};

// The empty view's panel: the surface with a hairline outline.
class PanelBox : public QWidget {
 public:
  // Adding the child to the layout makes this box its Qt parent, so the box deletes it and the
  // caller must not.
  explicit PanelBox(QWidget* child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->addWidget(child);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& palette = PixelTheme::of();
    painter.setPen(QPen(toQColor(palette.border), 1));
    painter.setBrush(toQColor(palette.surface));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

// Paints a single line along the top edge and leaves the rest to the page's own background.
class TopBorderBar : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRectF(0, 0, width(), 1), toQColor(PixelTheme::of().border));
  }
};

// Apart from "all", the filters borrow the texts of the torrent states. The empty string after the
// switch covers a value outside the enumerators listed.
QString filterLabel(const AppL10n& l10n, TorrentFilter filter) {
  switch (filter) {
    case TorrentFilter::all:
      return l10n.torrentFilterAll();
    case TorrentFilter::downloading:
      return l10n.torrentStateDownloading();
    case TorrentFilter::seeding:
      return l10n.torrentStateSeeding();
    case TorrentFilter::paused:
      return l10n.torrentStatePaused();
    case TorrentFilter::completed:
      return l10n.torrentStateCompleted();
  }
  return {};
}

// The parameters are taken by value because the coroutine goes on after its caller has returned,
// when references would dangle. The shared context stays alive across the wait, while the page may
// not, hence the second check of the QPointer before anything is shown on it. asMessage picks the
// form of the confirmation: the table's menu passes true, the tiles pass false.
Async<void> awaitRemoval(QPointer<QWidget> page, std::shared_ptr<TorrentViewContext> context, QString id,
                         bool deleteFiles, bool asMessage) {
  if (!page) co_return;
  const AppL10n l10n = context->l10n();
  const QFuture<void> removing = context->torrents.remove(id, deleteFiles);
  try {
    co_await awaitOn(page.data(), removing);
  } catch (...) {
    // The row stays; the engine's next report shows what is true.
    co_return;
  }
  if (!page) co_return;
  if (asMessage)
    context->showMessage(page, l10n.torrentRemoved());
  else
    context->showNotice(page, l10n.torrentRemoved(), KestrinNoticeType::info);
}

// Offers the magnet to the debrid route first and adds it to the torrent controller only if that
// route declines. After a local add it opens the details dialog and waits for it to close, so the
// returned future finishes with the dialog and not with the add. An exception from either step
// ends in the error notice, provided the page still exists.
Async<void> addHitFlow(QPointer<QWidget> page, std::shared_ptr<TorrentViewContext> context,
                       TorrentSearchResult hit) {
  if (!page) co_return;
  const AppL10n l10n = context->l10n();
  try {
    const QFuture<bool> routing = context->debrid->maybeAddMagnetViaDebrid(hit.magnet);
    const bool taken = co_await awaitOn(page.data(), routing);
    if (taken) {
      context->showNotice(page,
                          l10n.torrentDebridAdded(
                              context->debrid->firstConnectedDebridName().value_or(QStringLiteral("Debrid"))),
                          KestrinNoticeType::success);
      co_return;
    }
    const QFuture<QString> adding = context->torrents.addMagnet(hit.magnet);
    const QString id = co_await awaitOn(page.data(), adding);
    if (!page) co_return;
    const auto& list = context->torrents.state();
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const TorrentItem& i) { return i.id == id; });
    // The controller's list may not contain the new id yet, in which case a placeholder made from
    // the id and the hit's title fills the dialog. The item is copied because the list can change
    // while the dialog is open.
    const TorrentItem item = found != list.end() ? *found : TorrentItem::placeholder(id, hit.title);
    auto* dialog = showTorrentDetailsDialog(page, context, item, true);
    if (!dialog) co_return;
    const QFuture<void> closed = dialog->closed();
    co_await awaitOn(page.data(), closed);
  } catch (...) {
    if (page)
      context->showNotice(page, l10n.torrentAddFailed(errorText(std::current_exception())),
                          KestrinNoticeType::error);
  }
}

}  // namespace

// A missing debrid route or desktop is replaced by a default object, so the rest of the page calls
// both without a null check. The context keeps the l10n function itself, while _l10n holds the
// texts of one language until retranslate() fetches them again.
TorrentScreen::TorrentScreen(Deps deps, QWidget* parent)
    : QWidget(parent),
      _context(std::make_shared<TorrentViewContext>(TorrentViewContext{
          .torrents = deps.torrents,
          .l10n = deps.l10n,
          .debrid = deps.debrid ? deps.debrid : std::make_shared<NoDebridRoute>(),
          .desktop = deps.desktop ? deps.desktop : std::make_shared<SystemTorrentDesktop>(),
          .notify = deps.notify,
          .message = deps.message,
          .clock = deps.clock,
          .saveDir = deps.saveDir,
      })),
      _search(deps.search),
      _l10n(deps.l10n()) {
  setObjectName(QStringLiteral("torrent-screen"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(24, 20, 24, 0);
  root->setSpacing(14);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  auto* title = new KitLabel(QStringLiteral("Torrent"), this);
  title->setObjectName(QStringLiteral("torrent-title"));
  title->setFontStyle(22, true);
  // The title takes the row's free width, which pushes the toggle and buttons to the right. The
  // minimum keeps the layout from shrinking it below its text when the page is narrow.
  title->setMinimumWidth(title->fontMetrics().horizontalAdvance(title->text()) + 4);
  header->addWidget(title, 1);
  _toggle = new ModeToggle(
      _l10n.torrentMyTorrents(), _l10n.torrentSearchTab(), [this](bool search) { setSearchMode(search); },
      this);
  header->addWidget(_toggle);
  _addButton = new PixelIconButton(
      KitIcon::add, _l10n.torrentAdd(), [this] { (void)showAddMagnetDialog(this, _context); }, 0xFFFFFFFF,
      kIndigo, 36, this);
  _addButton->setObjectName(QStringLiteral("torrent-add-button"));
  // This button, resume and remove start without a callback, because whether they can act depends
  // on the list. render() sets or clears their callbacks on every pass, and the constructor's
  // closing render() does so for the first time.
  _pauseButton = new PixelIconButton(KitIcon::pause, _l10n.torrentPauseAll(), {}, kIconButtonDefaultColor,
                                     kIconButtonDefaultBackground, 36, this);
  _pauseButton->setObjectName(QStringLiteral("torrent-pause-button"));
  _resumeButton = new PixelIconButton(KitIcon::resume, _l10n.torrentResumeAll(), {}, kIconButtonDefaultColor,
                                      kIconButtonDefaultBackground, 36, this);
  _resumeButton->setObjectName(QStringLiteral("torrent-resume-button"));
  _removeButton = new PixelIconButton(KitIcon::remove, _l10n.torrentRemove(), {}, kBrandError,
                                      kIconButtonDefaultBackground, 36, this);
  _removeButton->setObjectName(QStringLiteral("torrent-remove-button"));
  for (auto* button : {_addButton, _pauseButton, _resumeButton, _removeButton}) header->addWidget(button);
  root->addLayout(header);

  _filterTabs = new QWidget(this);
  _filterTabs->setObjectName(QStringLiteral("torrent-filter-tabs"));
  auto* tabs = new QHBoxLayout(_filterTabs);
  tabs->setContentsMargins(0, 0, 0, 0);
  tabs->setSpacing(16);
  // Tabs are pushed in the order of kTorrentFilters, so _tabs[i] belongs to kTorrentFilters[i].
  // render() and retranslate() rely on that pairing.
  for (const TorrentFilter filter : kTorrentFilters) {
    auto* tab = new FilterTab(
        filterLabel(_l10n, filter), [this, filter] { setFilter(filter); }, _filterTabs);
    tab->setObjectName(QStringLiteral("torrent-filter-%1").arg(static_cast<int>(filter)));
    _tabs.push_back(tab);
    tabs->addWidget(tab);
  }
  tabs->addStretch(1);
  root->addWidget(_filterTabs);

  _modes = new QStackedWidget(this);
  _listPage = new QWidget;
  auto* listPage = new QVBoxLayout(_listPage);
  listPage->setContentsMargins(0, 0, 0, 0);
  listPage->setSpacing(12);
  // The debrid route may have no section to show and return null, and then nothing is put above
  // the list.
  if (QWidget* debrid = _context->debrid->createDebridSection(_listPage)) listPage->addWidget(debrid);
  _area = new QWidget(_listPage);
  _area->setObjectName(QStringLiteral("torrent-area"));
  // The table or tiles choice follows the area's own width, which the layout sets after the
  // page's resize.
  _area->installEventFilter(this);
  auto* areaLayout = new QVBoxLayout(_area);
  areaLayout->setContentsMargins(0, 0, 0, 0);
  // The order in which pages are added here matters: the empty view is index 0, the no-match label
  // 1 and the scrolling list 2. render() picks the list by that number, so a page inserted before
  // it would be shown in its place.
  _areaStack = new QStackedWidget(_area);
  areaLayout->addWidget(_areaStack);
  listPage->addWidget(_area, 1);

  // The empty view: a panel at the top, at most 560 wide.
  auto* emptyBox = new QWidget;
  auto* emptyLayout = new QVBoxLayout(emptyBox);
  emptyLayout->setContentsMargins(0, 24, 0, 24);
  emptyLayout->setSpacing(10);
  emptyLayout->addWidget(new KitIconView(KitIcon::torrent, 48, kIndigo, true, emptyBox), 0, Qt::AlignHCenter);
  auto* emptyTitle = new KitLabel(_l10n.torrentEmptyTitle(), emptyBox);
  _emptyTitle = emptyTitle;
  emptyTitle->setFontStyle(17, true);
  emptyTitle->setAlignment(Qt::AlignCenter);
  emptyLayout->addWidget(emptyTitle);
  auto* emptyBody = new KitLabel(_l10n.torrentEmptyBody(), emptyBox);
  _emptyBody = emptyBody;
  emptyBody->setWordWrap(true);
  emptyBody->setAlignment(Qt::AlignCenter);
  emptyBody->setTone(TextTone::muted);
  emptyLayout->addWidget(emptyBody);
  auto* emptyAdd = addLinkButton(_l10n.torrentAdd(), QStringLiteral("torrent-empty-add"));
  _emptyAdd = emptyAdd;
  emptyAdd->setIcon(glyphIcon(glyphOf(KitIcon::add), 0xFFFFFFFF, 16));
  connect(emptyAdd, &QPushButton::clicked, this, [this] { (void)showAddMagnetDialog(this, _context); });
  emptyLayout->addWidget(emptyAdd, 0, Qt::AlignHCenter);
  auto* emptyScroll = new QScrollArea;
  emptyScroll->setWidgetResizable(true);
  emptyScroll->setFrameShape(QFrame::NoFrame);
  emptyScroll->setWidget(new PixelConstrainedContent(new PanelBox(emptyBox), 560));
  // The page paints its own background; the scroll area's fill would box the panel in.
  emptyScroll->widget()->setAutoFillBackground(false);
  emptyScroll->viewport()->setAutoFillBackground(false);
  _emptyView = emptyScroll;
  _emptyView->setObjectName(QStringLiteral("torrent-empty"));
  _areaStack->addWidget(_emptyView);

  _noMatch = new KitLabel(_l10n.torrentNoFilterMatch());
  _noMatch->setObjectName(QStringLiteral("torrent-no-filter-match"));
  _noMatch->setAlignment(Qt::AlignCenter);
  _noMatch->setTone(TextTone::muted);
  _areaStack->addWidget(_noMatch);

  auto* listScroll = new QScrollArea;
  listScroll->setObjectName(QStringLiteral("torrent-list"));
  listScroll->setWidgetResizable(true);
  listScroll->setFrameShape(QFrame::NoFrame);
  // The rows are made to fit the width available, with the layout switching to tiles when it gets
  // small, so the list scrolls vertically only.
  listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _listContent = new TorrentListContent;
  _listLayout = new QVBoxLayout(_listContent);
  _listLayout->setContentsMargins(0, 0, 0, 24);
  _listLayout->setSpacing(0);
  listScroll->setWidget(new PixelConstrainedContent(_listContent, kMaxListWidth));
  _areaStack->addWidget(listScroll);
  _modes->addWidget(_listPage);

  _searchView = new TorrentSearchView(_search, _context->l10n,
                                      [this](const TorrentSearchResult& hit) { return addSearchHit(hit); });
  _modes->addWidget(_searchView);
  root->addWidget(_modes, 1);

  _statusBar = new TopBorderBar(this);
  _statusBar->setObjectName(QStringLiteral("torrent-status-bar"));
  auto* status = new QHBoxLayout(_statusBar);
  status->setContentsMargins(4, 10, 4, 12);
  status->setSpacing(8);
  status->addWidget(new GreenDot(_statusBar));
  _statusCount = new KitLabel({}, _statusBar);
  _statusCount->setFontStyle(12, true);
  status->addWidget(_statusCount);
  status->addSpacing(10);
  status->addWidget(new KitIconView(KitIcon::downloads, 14, kIndigo, false, _statusBar));
  _statusDown = new KitLabel({}, _statusBar);
  _statusDown->setFontStyle(12, true);
  _statusDown->setColor(kIndigo);
  status->addWidget(_statusDown);
  status->addSpacing(10);
  status->addWidget(new KitIconView(KitIcon::share, 14, kGreen, false, _statusBar));
  _statusUp = new KitLabel({}, _statusBar);
  _statusUp->setFontStyle(12, true);
  _statusUp->setColor(kGreen);
  status->addWidget(_statusUp);
  status->addStretch(1);
  auto* ratioLabel = new KitLabel(_l10n.torrentRatioLabel(), _statusBar);
  _ratioLabel = ratioLabel;
  ratioLabel->setFontStyle(12);
  ratioLabel->setTone(TextTone::muted);
  status->addWidget(ratioLabel);
  _statusRatio = new KitLabel({}, _statusBar);
  _statusRatio->setFontStyle(12, true);
  status->addWidget(_statusRatio);
  // Keeps the layout from cutting the fixed ratio caption. The labels that show figures are still
  // empty at this point and get their minimum widths in render(), each time their text changes.
  for (auto* label : _statusBar->findChildren<KitLabel*>())
    if (label != _statusDown && label != _statusUp)
      label->setMinimumWidth(label->fontMetrics().horizontalAdvance(label->text()) + 2);
  root->addWidget(_statusBar);

  if (deps.saveDir) {
    // The folder arrives later, and until then _saveDir is empty and tiles get no open-folder
    // action. The render() here hands it to tiles already on screen. Passing this as context runs
    // the continuation on the page's thread and drops it if the page is gone.
    deps.saveDir().then(this, [this](const QString& dir) {
      _saveDir = dir;
      render();
    });
  }
  // The reported list is ignored because render() reads state() itself, which lets clicks and
  // resizes take the same path as reports.
  _listSubscription = _context->torrents.listen([this](const std::vector<TorrentItem>&) { render(); });
  render();
}

// The call is made directly because syncActive() defers its own through a timer bound to this
// object, and such a timer would be dropped along with the page.
TorrentScreen::~TorrentScreen() {
  // A page taken down while shown must not leave the engine's stream subscribed.
  if (_active) _context->torrents.setActive(false);
}

// Texts set once in the constructor are replaced here one by one; those that depend on the list
// come from the closing render(). Clearing _builtFor makes the ids look new, so renderList()
// rebuilds rows, tiles and header instead of updating them in the old language.
void TorrentScreen::retranslate() {
  _l10n = _context->l10n();
  static_cast<ModeToggle*>(_toggle)->setTexts(_l10n.torrentMyTorrents(), _l10n.torrentSearchTab());
  _addButton->setToolTip(_l10n.torrentAdd());
  _pauseButton->setToolTip(_l10n.torrentPauseAll());
  _resumeButton->setToolTip(_l10n.torrentResumeAll());
  _removeButton->setToolTip(_l10n.torrentRemove());
  // setLabel() does not redraw, so the tabs show the new language once render() has called
  // setState() with the counts.
  for (std::size_t i = 0; i < _tabs.size(); ++i)
    static_cast<FilterTab*>(_tabs[i])->setLabel(filterLabel(_l10n, kTorrentFilters[i]));
  _emptyTitle->setText(_l10n.torrentEmptyTitle());
  _emptyBody->setText(_l10n.torrentEmptyBody());
  static_cast<QPushButton*>(_emptyAdd)->setText(_l10n.torrentAdd());
  _noMatch->setText(_l10n.torrentNoFilterMatch());
  _ratioLabel->setText(_l10n.torrentRatioLabel());
  _ratioLabel->setMinimumWidth(_ratioLabel->fontMetrics().horizontalAdvance(_ratioLabel->text()) + 2);
  _searchView->retranslate();
  // Rows, tiles and the header carry their texts from when they were built.
  _builtFor.reset();
  render();
}

void TorrentScreen::setFilter(TorrentFilter filter) {
  _filter = filter;
  render();
}

void TorrentScreen::setSearchMode(bool searchMode) {
  _page.setSearchMode(searchMode);
  render();
}

void TorrentScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  syncActive(true);
}

void TorrentScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  syncActive(false);
}

// Showing and hiding in quick succession queues several timers, but each sends the value _active
// has when it fires. A hide followed at once by a show therefore sends true twice and never a
// false in between.
void TorrentScreen::syncActive(bool active) {
  if (active == _active) return;
  _active = active;
  // After the frame, with the value current then; the controller ignores repeats.
  QTimer::singleShot(0, this, [this] { _context->torrents.setActive(_active); });
}

void TorrentScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  render();
}

// Covers the case where _area changes width on its own, or after the page's resizeEvent() has
// already rendered with the old width. The event is passed on, not swallowed, so the area still
// lays itself out.
bool TorrentScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _area && event->type() == QEvent::Resize) render();
  return QWidget::eventFilter(watched, event);
}

void TorrentScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), toQColor(PixelTheme::of().background));
}

QStringList TorrentScreen::statusTexts() const {
  return {_statusCount->text(), _statusDown->text(), _statusUp->text(), _statusRatio->text()};
}

// The future completes when the whole flow ends, which after a local add means once the details
// dialog is closed.
QFuture<void> TorrentScreen::addSearchHit(const TorrentSearchResult& hit) {
  return addHitFlow(QPointer<QWidget>(this), _context, hit);
}

// Sets every part of the page from the controller's list plus _page, _filter and _sort, so it can
// be called at any time and as often as needed. It also updates the parts that are hidden in
// search mode, so they are current when the user switches back.
void TorrentScreen::render() {
  const auto& items = _context->torrents.state();
  const auto visible = visibleTorrents(items, _filter, _sort);
  const bool search = _page.searchMode();
  static_cast<ModeToggle*>(_toggle)->setSearchMode(search);
  _modes->setCurrentWidget(search ? static_cast<QWidget*>(_searchView) : _listPage);
  for (auto* button : {_addButton, _pauseButton, _resumeButton, _removeButton}) button->setVisible(!search);
  // Pause and resume depend on the whole list, remove on the items the filter lets through. The
  // lambda is wrapped in std::function because a bare lambda and nullptr have no common type for
  // the conditional.
  _pauseButton->setOnPressed(pauseButtonEnabled(items) ? std::function<void()>([this] { pauseTapped(); })
                                                       : nullptr);
  _resumeButton->setOnPressed(resumeButtonEnabled(items) ? std::function<void()>([this] { resumeTapped(); })
                                                         : nullptr);
  _removeButton->setOnPressed(_page.removeEnabled(visible) ? std::function<void()>([this] { removeTapped(); })
                                                           : nullptr);

  const bool listShown = !search && !items.empty();
  _filterTabs->setVisible(listShown);
  // Counted over all items, not the visible ones, so the numbers on the tabs stay put when another
  // filter is chosen. A filter missing from the map shows 0.
  const auto counts = torrentStatusCounts(items);
  for (std::size_t i = 0; i < _tabs.size(); ++i) {
    const auto found = counts.find(kTorrentFilters[i]);
    static_cast<FilterTab*>(_tabs[i])->setState(found == counts.end() ? 0 : found->second,
                                                kTorrentFilters[i] == _filter);
  }
  _statusBar->setVisible(listShown);
  const auto aggregate = torrentAggregateStats(items);
  // Active torrents over all torrents, such as "2/5" for two active out of five. These totals
  // ignore the filter too.
  _statusCount->setText(QStringLiteral("%1/%2").arg(aggregate.activeCount).arg(aggregate.count));
  _statusDown->setText(formatBytes(aggregate.totalDownloadRate) + QStringLiteral("/s"));
  _statusUp->setText(formatBytes(aggregate.totalUploadRate) + QStringLiteral("/s"));
  _statusRatio->setText(QString::number(overallRatio(items), 'f', 2));
  for (auto* label : {_statusCount, _statusDown, _statusUp, _statusRatio})
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(label->text()) + 2);

  // No torrents at all and none matching the filter are different cases: the first invites the
  // user to add one, the second shows a message while the tabs stay visible to change the filter.
  if (items.empty()) {
    _areaStack->setCurrentWidget(_emptyView);
  } else if (visible.empty()) {
    _areaStack->setCurrentWidget(_noMatch);
  } else {
    _areaStack->setCurrentIndex(2);
    renderList(visible);
    return;
  }
  // Drops the widgets of the last list, so _rows and _tiles hold nothing for torrents no longer
  // shown.
  renderList({});
}

void TorrentScreen::renderList(const std::vector<TorrentItem>& visible) {
  // Before the first layout the area can have no width. The page's width less its left and right
  // margins of 24 stands in for it, so a page 900 wide is judged as 852.
  const int width = _area->width() > 0 ? _area->width() : this->width() - 48;
  const bool table = useTorrentTable(width);
  std::vector<QString> ids;
  ids.reserve(visible.size());
  for (const auto& item : visible) ids.push_back(item.id);
  // Layout and ordered ids together identify what is built. A new speed leaves the key equal,
  // while a torrent added or removed, a changed order or a switch between table and tiles makes it
  // differ.
  const auto key = std::make_pair(table, ids);
  const auto& selected = _page.selectedIds();
  QPointer<TorrentScreen> self(this);
  // Tile callbacks hold a copy of the item, which is why the update path below passes a fresh set
  // on each render. Pause, resume and open folder are left unset when they do not apply to the
  // item's state or the folder is unknown.
  const auto tileActions = [this, self](const TorrentItem& item) {
    TorrentTile::Actions actions;
    const QString id = item.id;
    actions.onTap = [this, self, item] {
      if (self) showTorrentDetailsDialog(this, _context, item, false);
    };
    if (isActiveState(item.state)) actions.onPause = [this, id] { (void)_context->torrents.pause(id); };
    if (item.state == TorrentState::paused)
      actions.onResume = [this, id] { (void)_context->torrents.resume(id); };
    actions.onRemove = [this, id] { removeWithNotice(id, false, false); };
    actions.onRemoveWithData = [this, id] { removeWithNotice(id, true, false); };
    if (_saveDir) actions.onOpenFolder = [this] { openSaveFolder(); };
    actions.onCopyMagnet = [this, item] {
      _context->desktop->setClipboardText(copyMagnetText(item));
      _context->showMessage(this, _l10n.torrentMagnetCopied());
    };
    return actions;
  };
  if (_builtFor && *_builtFor == key) {
    // Equal keys mean the same ids in the same order, so visible[i] belongs to the widget at index
    // i. The widgets survive, which keeps frequent progress reports from recreating the list.
    for (std::size_t i = 0; i < visible.size(); ++i) {
      if (table)
        _rows[i]->setItem(visible[i], selected.contains(visible[i].id));
      else
        _tiles[i]->setItem(visible[i], tileActions(visible[i]));
    }
    if (_header) _header->setState(_page.allListedSelected(visible), _sort);
    return;
  }
  _builtFor = key;
  while (QLayoutItem* entry = _listLayout->takeAt(0)) {
    // Deletion is deferred because this can run inside a callback of the very widget being
    // removed: tapping a heading changes the sort, renders and lands here while the header's
    // handler is still on the stack. takeAt() hands over the layout item, so that is deleted at
    // once; the stretch at the end has no widget.
    if (entry->widget()) entry->widget()->deleteLater();
    delete entry;
  }
  _rows.clear();
  _tiles.clear();
  _header = nullptr;
  if (visible.empty()) return;
  if (table) {
    _header = new TorrentTableHeader(
        _l10n,
        [this](bool all) {
          // The visible list is computed at the click, since the one used to build the header may
          // be out of date by then.
          _page.selectAllListed(visibleTorrents(_context->torrents.state(), _filter, _sort), all);
          render();
        },
        [this](TorrentSortKey key) {
          // If the new sort changes the order, the key differs and the rows are rebuilt. If the
          // order happens to stay the same, the header alone is told of the new sort through
          // setState().
          _sort = nextHeaderSort(_sort, key);
          render();
        },
        _listContent);
    _header->setState(_page.allListedSelected(visible), _sort);
    _listLayout->addWidget(_header);
    for (const auto& item : visible) {
      const QString id = item.id;
      // Actions read the item as listed at the moment of the click, not as the row was built.
      const auto current = [this, item] {
        const auto& list = _context->torrents.state();
        const auto found =
            std::find_if(list.begin(), list.end(), [&](const TorrentItem& i) { return i.id == item.id; });
        // A torrent that has left the list since the row was built falls back to the copy taken
        // then, so the action still has an id and a name to work with.
        return found != list.end() ? *found : item;
      };
      TorrentTableRow::Actions actions{
          .onSelectedChanged =
              [this, id](bool on) {
                // Selection is not part of the key, so this render() updates the row in place and
                // the check box being clicked is not replaced.
                _page.setSelected(id, on);
                render();
              },
          .onTap = [this, current] { showTorrentDetailsDialog(this, _context, current(), false); },
          .onMenuEntry =
              [this, current](TorrentMenuEntry entry) {
                dispatchRowEntry(current(), static_cast<int>(entry));
              },
      };
      auto* row =
          new TorrentTableRow(_l10n, item, selected.contains(id), actions, _context->clock, _listContent);
      _rows.push_back(row);
      _listLayout->addWidget(row);
    }
  } else {
    _listLayout->setSpacing(10);
    for (const auto& item : visible) {
      auto* tile = new TorrentTile(_l10n, item, tileActions(item), _context->clock, _listContent);
      _tiles.push_back(tile);
      _listLayout->addWidget(tile);
    }
  }
  // Table rows touch each other and tiles stand 10 apart. It is set on each rebuild because the
  // same layout serves both.
  _listLayout->setSpacing(table ? 0 : 10);
  // Takes up the spare height, so a short list stays at the top instead of spreading over the
  // page.
  _listLayout->addStretch(1);
}

// The table's counterpart to the tile actions: the entry comes in as an int and is cast back to
// the enum here. Choosing files opens the same details dialog as a tap on the row, and both
// removals pass true for asMessage to confirm with a message instead of a notice.
void TorrentScreen::dispatchRowEntry(const TorrentItem& item, int entryValue) {
  const auto entry = static_cast<TorrentMenuEntry>(entryValue);
  switch (entry) {
    case TorrentMenuEntry::pause:
      (void)_context->torrents.pause(item.id);
      return;
    case TorrentMenuEntry::resume:
      (void)_context->torrents.resume(item.id);
      return;
    case TorrentMenuEntry::chooseFiles:
      showTorrentDetailsDialog(this, _context, item, false);
      return;
    case TorrentMenuEntry::copyMagnet:
      _context->desktop->setClipboardText(copyMagnetText(item));
      _context->showMessage(this, _l10n.torrentMagnetCopied());
      return;
    case TorrentMenuEntry::openFolder:
      openSaveFolder();
      return;
    case TorrentMenuEntry::remove:
      removeWithNotice(item.id, false, true);
      return;
    case TorrentMenuEntry::removeWithData:
      removeWithNotice(item.id, true, true);
      return;
  }
}

// Starts the coroutine and drops its result. The id is copied into the coroutine, so the caller's
// string may go away at once.
void TorrentScreen::removeWithNotice(const QString& id, bool deleteFiles, bool asMessage) {
  (void)awaitRemoval(QPointer<QWidget>(this), _context, id, deleteFiles, asMessage);
}

// Does nothing until the save folder has arrived, which matters for the table's menu, whose entry
// leads here without checking first.
void TorrentScreen::openSaveFolder() {
  if (_saveDir) _context->desktop->openFolder(*_saveDir);
}

// The target is worked out at the tap from what is visible then. It is either everything, handled
// by a single pauseAll(), or a list of ids that are paused one at a time.
void TorrentScreen::pauseTapped() {
  const BulkTarget target = _page.pauseTarget(visibleTorrents(_context->torrents.state(), _filter, _sort));
  if (target.all) {
    (void)_context->torrents.pauseAll();
    return;
  }
  for (const auto& id : target.ids) (void)_context->torrents.pause(id);
}

void TorrentScreen::resumeTapped() {
  const BulkTarget target = _page.resumeTarget(visibleTorrents(_context->torrents.state(), _filter, _sort));
  if (target.all) {
    (void)_context->torrents.resumeAll();
    return;
  }
  for (const auto& id : target.ids) (void)_context->torrents.resume(id);
}

// Files stay on disk, as false is passed for each id; removal with data is offered in the menus of
// rows and tiles. The closing render() brings buttons and check marks in line with _page without
// waiting for the controller's next report.
void TorrentScreen::removeTapped() {
  const auto ids = _page.takeRemoveTargets(visibleTorrents(_context->torrents.state(), _filter, _sort));
  for (const auto& id : ids) (void)_context->torrents.remove(id, false);
  _context->showNotice(this, _l10n.torrentRemoved(), KestrinNoticeType::info);
  render();
}

}  // namespace kestrin::torrent
