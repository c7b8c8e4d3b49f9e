/*
 * Builds the search page once and then redraws it from the controller's state. Input goes one way:
 * Return in the field, the category pills and the sort pills each call the controller and change
 * nothing on screen themselves. The listener registered in the constructor brings the new state
 * back to render(), which replaces the error chips and hit tiles, updates the pills and picks one
 * page of the body stack. Clicking Add on a tile leaves by a separate path, the callback handed to
 * the constructor.
 */
#include "torrent/presentation/torrent_search_view.h"

#include "download/presentation/add_link/add_link_widgets.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_painting.h"
#include "kit/views/pixel_widgets.h"
#include "torrent/presentation/torrent_kit_widgets.h"
#include "torrent/screen/search_view_state.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrin::torrent {

namespace {

constexpr Argb kIndigo = 0xFF4F46E5;

// One hit: a fixed icon, the title, the source line and the Add button.
class SearchHitTile : public QWidget {
 public:
  // Takes what it needs from `hit` during construction and keeps no reference to it. `onAdd` is
  // called without a check, so it must hold a callable.
  SearchHitTile(const AppL10n& l10n, const TorrentSearchResult& hit, std::function<void()> onAdd,
                QWidget* parent)
      : QWidget(parent) {
    setObjectName(QStringLiteral("torrent-search-hit"));
    setMaximumWidth(TorrentSearchView::kMaxTileWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    row->addWidget(new KitIconView(KitIcon::torrent, 34, kIndigo, true, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = new KitLabel(hit.title, this);
    title->setObjectName(QStringLiteral("torrent-search-hit-title"));
    title->setFontStyle(13, true);
    title->setToolTip(plainToolTip(hit.title));
    texts->addWidget(title);
    auto* subtitle = new KitLabel(searchHitSubtitle(hit), this);
    subtitle->setObjectName(QStringLiteral("torrent-search-hit-subtitle"));
    subtitle->setFontStyle(11, true);
    subtitle->setTone(TextTone::muted);
    texts->addWidget(subtitle);
    // The text column has the only stretch factor in the row, so spare width goes to it and the
    // Add button stays at the right edge.
    row->addLayout(texts, 1);
    auto* add = addLinkButton(l10n.torrentAdd(), QStringLiteral("torrent-search-hit-add"));
    connect(add, &QPushButton::clicked, this, [onAdd = std::move(onAdd)] { onAdd(); });
    row->addWidget(add);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& palette = PixelTheme::of();
    painter.setPen(QPen(toQColor(palette.border), 1));
    painter.setBrush(toQColor(palette.surface));
    // A 1 px pen is centred on its path, so the outline is pulled in by half a pixel to stay whole
    // inside the widget. At 100 x 50 it runs from 0.5 to 99.5 across and from 0.5 to 49.5 down.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

// Places the child above the middle: the spare height is split 1 to 2, so 300 px leaves 100 above
// and 200 below. The layout makes the box the child's parent, but the box itself is returned
// without one and the caller has to place it.
QWidget* centred(QWidget* child) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->addStretch(1);
  layout->addWidget(child, 0, Qt::AlignHCenter);
  layout->addStretch(2);
  return box;
}

}  // namespace

// Static widgets are made here and kept for the life of the view; chips and tiles belong to
// render(). Every widget render() touches must exist before the last two statements, which
// subscribe and draw the first state.
TorrentSearchView::TorrentSearchView(TorrentSearchController& controller, std::function<AppL10n()> l10n,
                                     OnAdd onAdd, QWidget* parent)
    : QWidget(parent), _controller(controller), _l10n(std::move(l10n)), _onAdd(std::move(onAdd)) {
  setObjectName(QStringLiteral("torrent-search-view"));
  const AppL10n texts = _l10n();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);

  _field = new QLineEdit(this);
  _field->setObjectName(QStringLiteral("torrent-search-field"));
  _field->setPlaceholderText(texts.torrentSearchHint());
  _field->addAction(glyphIcon(glyphOf(KitIcon::search), PixelTheme::of().mutedText, 16),
                    QLineEdit::LeadingPosition);
  _field->setMinimumHeight(38);
  // The text is read when Return is pressed, not while typing. The call's result is dropped, since
  // the page redraws from the states the listener receives.
  connect(_field, &QLineEdit::returnPressed, this, [this] { (void)_controller.search(_field->text()); });
  layout->addWidget(_field);

  _chips = new QWidget(this);
  _chipsLayout = new QHBoxLayout(_chips);
  _chipsLayout->setContentsMargins(0, 0, 0, 0);
  _chipsLayout->setSpacing(8);
  layout->addWidget(_chips);
  _blockedHint = new KitLabel(texts.torrentSearchBlockedHint(), this);
  _blockedHint->setObjectName(QStringLiteral("torrent-search-blocked-hint"));
  _blockedHint->setWordWrap(true);
  _blockedHint->setColor(kBrandWarning);
  _blockedHint->setFontStyle(12);
  layout->addWidget(_blockedHint);

  _categoryRow = new QWidget(this);
  auto* categories = new QHBoxLayout(_categoryRow);
  categories->setContentsMargins(0, 0, 0, 0);
  categories->setSpacing(6);
  auto* all = new KitPill(
      texts.torrentCatAll(), true, [this] { _controller.setCategory(std::nullopt); }, _categoryRow);
  all->setObjectName(QStringLiteral("torrent-search-category-all"));
  // "All" must stay at index 0, with the categories after it in the order of
  // kTorrentSearchCategories. retranslate() and render() find the pill of category i at i + 1.
  _categoryPills.push_back(all);
  categories->addWidget(all);
  for (const auto category : kTorrentSearchCategories) {
    auto* pill = new KitPill(
        searchCategoryLabel(texts, category), false, [this, category] { _controller.setCategory(category); },
        _categoryRow);
    pill->setObjectName(QStringLiteral("torrent-search-category-%1").arg(static_cast<int>(category)));
    _categoryPills.push_back(pill);
    categories->addWidget(pill);
  }
  // This stretch keeps the categories to the left and pushes the two sort pills to the right edge
  // while the row has width to spare.
  categories->addStretch(1);
  _sortSeeds = new KitPill(
      texts.torrentSortSeeds(), true, [this] { _controller.setSortMode(TorrentSearchSortMode::seeds); },
      _categoryRow);
  _sortSeeds->setObjectName(QStringLiteral("torrent-search-sort-seeds"));
  _sortEpisode = new KitPill(
      texts.torrentSortEpisode(), false, [this] { _controller.setSortMode(TorrentSearchSortMode::episode); },
      _categoryRow);
  _sortEpisode->setObjectName(QStringLiteral("torrent-search-sort-episode"));
  categories->addWidget(_sortSeeds);
  categories->addWidget(_sortEpisode);
  // The pills scroll sideways when the page is narrow.
  auto* categoryScroll = new QScrollArea(this);
  // setWidget() moves the row under the scroll area's viewport, so the scroll area becomes its
  // grandparent. render() relies on that nesting to hide the strip.
  categoryScroll->setWidget(_categoryRow);
  categoryScroll->setWidgetResizable(true);
  categoryScroll->setFrameShape(QFrame::NoFrame);
  categoryScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Measured after the pills are in the row, because the size hint comes from them. The height is
  // then fixed, so the strip takes no share of the page's vertical space.
  categoryScroll->setFixedHeight(_categoryRow->sizeHint().height() + 4);
  categoryScroll->setObjectName(QStringLiteral("torrent-search-category-scroll"));
  layout->addWidget(categoryScroll);

  _body = new QStackedWidget(this);
  auto* spinner = new QProgressBar;
  // An equal minimum and maximum of 0 turns the bar into a busy indicator with no percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedWidth(160);
  _loading = centred(spinner);
  _loading->setObjectName(QStringLiteral("torrent-search-loading"));
  // The order of the addWidget() calls sets the page indexes: 0 loading, 1 results, 2 no results,
  // 3 blank. currentBody() and render() use the literal 1 for the results, so a page inserted
  // before them would break both.
  _body->addWidget(_loading);
  auto* listScroll = new QScrollArea;
  listScroll->setObjectName(QStringLiteral("torrent-search-results"));
  listScroll->setWidgetResizable(true);
  listScroll->setFrameShape(QFrame::NoFrame);
  _list = new QWidget;
  _listLayout = new QVBoxLayout(_list);
  _listLayout->setContentsMargins(0, 0, 0, 0);
  _listLayout->setSpacing(8);
  listScroll->setWidget(new PixelConstrainedContent(_list, kMaxTileWidth));
  _body->addWidget(listScroll);
  _noResults = new KitLabel(texts.torrentSearchNoResults());
  _noResults->setObjectName(QStringLiteral("torrent-search-no-results"));
  _noResults->setAlignment(Qt::AlignCenter);
  _noResults->setTone(TextTone::muted);
  _body->addWidget(_noResults);
  _nothing = new QWidget;
  _body->addWidget(_nothing);
  layout->addWidget(_body, 1);

  _subscription = _controller.listen([this](const TorrentSearchState& state) { render(state); });
  // Draws the state the controller already holds, so the page is right without waiting for the
  // next change.
  render(_controller.state());
}

TorrentSearchView::~TorrentSearchView() = default;

// Fixed widgets get their new texts one by one. Chips and tiles aren't kept as members, so the
// closing render() makes them afresh in the new language.
void TorrentSearchView::retranslate() {
  const AppL10n texts = _l10n();
  _field->setPlaceholderText(texts.torrentSearchHint());
  _blockedHint->setText(texts.torrentSearchBlockedHint());
  _categoryPills[0]->setLabel(texts.torrentCatAll());
  for (std::size_t i = 0; i < std::size(kTorrentSearchCategories); ++i)
    _categoryPills[i + 1]->setLabel(searchCategoryLabel(texts, kTorrentSearchCategories[i]));
  _sortSeeds->setLabel(texts.torrentSortSeeds());
  _sortEpisode->setLabel(texts.torrentSortEpisode());
  _noResults->setText(texts.torrentSearchNoResults());
  render(_controller.state());
}

// For the results page this gives the inner list instead of the scroll area that the stack really
// holds; the other pages are returned as they are.
QWidget* TorrentSearchView::currentBody() const {
  QWidget* current = _body->currentWidget();
  if (current == _body->widget(1)) return _list;
  return current;
}

// Tiles in display order. The trailing stretch has no widget and is skipped. The pointers last
// only until the next render(), which deletes the tiles.
std::vector<QWidget*> TorrentSearchView::hitTiles() const {
  std::vector<QWidget*> out;
  for (int i = 0; i < _listLayout->count(); ++i)
    if (QWidget* w = _listLayout->itemAt(i)->widget()) out.push_back(w);
  return out;
}

// The stretch yields a null widget, which dynamic_cast passes through as null, so only chips are
// collected.
std::vector<KitLabel*> TorrentSearchView::errorChips() const {
  std::vector<KitLabel*> out;
  for (int i = 0; i < _chipsLayout->count(); ++i)
    if (auto* chip = dynamic_cast<KitLabel*>(_chipsLayout->itemAt(i)->widget())) out.push_back(chip);
  return out;
}

// Rebuilds chips and tiles from nothing on every call rather than comparing with the previous
// state, so it can be called at any time with any state.
void TorrentSearchView::render(const TorrentSearchState& state) {
  const AppL10n texts = _l10n();
  // takeAt() hands over the layout item but not its widget, so each is disposed of separately. It
  // returns null once the layout is empty, which ends the loop; the old stretch goes too.
  while (QLayoutItem* item = _chipsLayout->takeAt(0)) {
    if (item->widget()) item->widget()->deleteLater();
    delete item;
  }
  const auto chips = searchErrorChips(texts, state, _controller.sources());
  for (const auto& chip : chips) {
    auto* label = new KitLabel(chip.label, _chips);
    label->setObjectName(QStringLiteral("torrent-search-error-") + chip.sourceId);
    label->setToolTip(chip.tooltip);
    label->setColor(kBrandError);
    label->setFontStyle(12, true);
    label->setChip(true);
    label->setFixedHeight(26);
    label->setContentsMargins(12, 0, 12, 0);
    // The 24 covers the 12 px margins on both sides: a label 80 px wide gets at least 104, so the
    // row can't squeeze the text.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(chip.label) + 24);
    _chipsLayout->addWidget(label);
  }
  _chipsLayout->addStretch(1);
  _chips->setVisible(!chips.empty());
  _blockedHint->setVisible(showBlockedHint(state));

  const bool categoriesShown = showCategoryRow(state);
  // The two steps up lead from the row to the viewport and then to the scroll area. Hiding the row
  // alone would leave an empty strip of fixed height.
  _categoryRow->parentWidget()->parentWidget()->setVisible(categoriesShown);
  _categoryPills[0]->setSelected(!state.category.has_value());
  // An empty optional never equals a category, so with no category set only "All" is lit.
  for (std::size_t i = 0; i < std::size(kTorrentSearchCategories); ++i)
    _categoryPills[i + 1]->setSelected(state.category == kTorrentSearchCategories[i]);
  _sortSeeds->setSelected(state.sortMode == TorrentSearchSortMode::seeds);
  _sortEpisode->setSelected(state.sortMode == TorrentSearchSortMode::episode);

  // Cleared before the body is chosen, so the early returns below leave no old tiles behind and
  // hitTiles() is empty on those pages.
  while (QLayoutItem* item = _listLayout->takeAt(0)) {
    if (item->widget()) delete item->widget();
    delete item;
  }
  switch (searchBody(state)) {
    case SearchBody::loading:
      _body->setCurrentWidget(_loading);
      return;
    case SearchBody::nothing:
      _body->setCurrentWidget(_nothing);
      return;
    case SearchBody::noResults:
      _body->setCurrentWidget(_noResults);
      return;
    case SearchBody::list:
      break;
  }
  const auto shown = filterAndSortSearchResults(state.results, state.category, state.sortMode);
  // The chosen category can filter out every hit even when the state calls for the list, so
  // emptiness is tested again on what is left.
  if (shown.empty()) {
    _body->setCurrentWidget(_noResults);
    return;
  }
  for (const auto& hit : shown) {
    auto* tile = new SearchHitTile(
        texts, hit,
        [this, hit] {
          if (_onAdd) (void)_onAdd(hit);
        },
        _list);
    _listLayout->addWidget(tile);
  }
  // Takes up the leftover height so that a few tiles stay at the top instead of spreading down the
  // page.
  _listLayout->addStretch(1);
  _body->setCurrentIndex(1);
}

}  // namespace kestrin::torrent
