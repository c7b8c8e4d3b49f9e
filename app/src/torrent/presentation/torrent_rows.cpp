/*
 * Builds and refreshes two views of a torrent, a table row with its header and a card, plus the
 * action menu both open. Constructors create the lasting child widgets and end by calling setItem,
 * which also shows later snapshots; the header has setState for that. User input leaves through
 * the given callbacks. Row and header take their widths from kTorrentColumnWidths by the same
 * positions: 0 for the check box, 1 to 8 for the data, 9 for the menu. Menu callbacks reach their
 * owner through a QPointer, because it may be gone when an entry is chosen.
 */
#include "torrent/presentation/torrent_rows.h"

#include "download/presentation/add_link/add_link_widgets.h"
#include "kit/byte_labels.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_painting.h"
#include "kit/views/pixel_widgets.h"
#include "torrent/presentation/torrent_kit_widgets.h"
#include "torrent/screen/torrent_row_format.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrin::torrent {

namespace {

constexpr Argb kGreen = 0xFF10B981;
constexpr Argb kIndigo = 0xFF4F46E5;

// The switch has no default, so a compiler can warn when an entry is added without a label; the
// empty return serves a value outside the enum.
QString menuLabel(const AppL10n& l10n, TorrentMenuEntry entry) {
  switch (entry) {
    case TorrentMenuEntry::pause:
      return l10n.torrentActionPause();
    case TorrentMenuEntry::resume:
      return l10n.torrentActionResume();
    case TorrentMenuEntry::chooseFiles:
      return l10n.torrentChooseFiles();
    case TorrentMenuEntry::copyMagnet:
      return l10n.torrentCopyMagnet();
    case TorrentMenuEntry::openFolder:
      return l10n.torrentOpenFolder();
    case TorrentMenuEntry::remove:
      return l10n.torrentRemove();
    case TorrentMenuEntry::removeWithData:
      return l10n.torrentRemoveWithData();
  }
  return {};
}

KitIcon menuIcon(TorrentMenuEntry entry) {
  switch (entry) {
    case TorrentMenuEntry::pause:
      return KitIcon::pause;
    case TorrentMenuEntry::resume:
      return KitIcon::resume;
    case TorrentMenuEntry::chooseFiles:
      return KitIcon::checkedList;
    case TorrentMenuEntry::copyMagnet:
      return KitIcon::copyLink;
    case TorrentMenuEntry::openFolder:
      return KitIcon::openFolder;
    case TorrentMenuEntry::remove:
      return KitIcon::remove;
    case TorrentMenuEntry::removeWithData:
      return KitIcon::removeAll;
  }
  return KitIcon::more;
}

// Draws the glyph at size 26 on a transparent pixmap of 32 by 32. The colour is baked in, so an
// icon does not follow a later theme change; the menus are built anew for each opening and pick up
// the current one.
QIcon glyphIcon(KitIcon icon, Argb color) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  drawKitIcon(painter, QRectF(0, 0, 32, 32), icon, 26, toQColor(color));
  painter.end();
  return QIcon(pixmap);
}

// A width of 0 leaves the cell free for a column that stretches; a fixed cell keeps its column
// however long the text is. Callers give the horizontal alignment, and vertical centring is added
// here.
KitLabel* cellLabel(const QString& text, int width, QWidget* parent, Qt::Alignment align = Qt::AlignLeft) {
  auto* label = new KitLabel(text, parent);
  label->setFontStyle(12);
  label->setAlignment(align | Qt::AlignVCenter);
  if (width > 0) label->setFixedWidth(width);
  return label;
}

KitIcon tileIcon(TorrentState state) {
  if (state == TorrentState::seeding) return KitIcon::share;
  if (state == TorrentState::paused) return KitIcon::pause;
  return KitIcon::downloads;
}

}  // namespace

// Returns the menu without showing it; the caller pops it up. It deletes itself when closed, so a
// caller that keeps the pointer must expect it to go. With an empty onEntry the entries do
// nothing.
QMenu* buildTorrentMenu(const AppL10n& l10n, const std::vector<TorrentMenuEntry>& entries,
                        std::function<void(TorrentMenuEntry)> onEntry, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("torrent-actions-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const TorrentMenuEntry entry : entries) {
    const bool destructive = entry == TorrentMenuEntry::remove || entry == TorrentMenuEntry::removeWithData;
    const Argb color = destructive ? kBrandError : PixelTheme::of().text;
    QAction* action = menu->addAction(glyphIcon(menuIcon(entry), color), menuLabel(l10n, entry));
    action->setObjectName(menuEntryId(entry));
    QObject::connect(action, &QAction::triggered, menu, [onEntry, entry] {
      if (onEntry) onEntry(entry);
    });
  }
  return menu;
}

TorrentTableHeader::TorrentTableHeader(const AppL10n& l10n, std::function<void(bool)> onSelectAll,
                                       std::function<void(TorrentSortKey)> onSortTapped, QWidget* parent)
    : QWidget(parent), _l10n(l10n), _onSelectAll(std::move(onSelectAll)) {
  setObjectName(QStringLiteral("torrent-table-header"));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 6, 12, 6);
  layout->setSpacing(kTorrentColumnGap);
  _selectAll = new QCheckBox(this);
  _selectAll->setObjectName(QStringLiteral("torrent-select-all"));
  _selectAll->setFixedWidth(kTorrentColumnWidths[0]);
  // clicked fires for the user's clicks but not for setChecked, so setState can tick the box
  // without calling back.
  connect(_selectAll, &QCheckBox::clicked, this, [this](bool checked) {
    if (_onSelectAll) _onSelectAll(checked);
  });
  layout->addWidget(_selectAll);
  // The order is a rule: heading() and setState index by the TorrentSortKey value, so the entry at
  // place i must be the key whose value is i. It takes width i + 1, since the first width belongs
  // to the check box.
  const std::array<std::pair<TorrentSortKey, QString>, 8> columns = {{
      {TorrentSortKey::name, l10n.torrentColName()},
      {TorrentSortKey::size, l10n.torrentColSize()},
      {TorrentSortKey::progress, l10n.torrentColProgress()},
      {TorrentSortKey::downSpeed, QStringLiteral("↓ ") + l10n.torrentColSpeed()},
      {TorrentSortKey::upSpeed, QStringLiteral("↑ ") + l10n.torrentColSpeed()},
      {TorrentSortKey::seeds, l10n.torrentColSeeds()},
      {TorrentSortKey::peers, l10n.torrentColPeers()},
      {TorrentSortKey::status, l10n.torrentColStatus()},
  }};
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto [key, label] = columns[i];
    // The text without an arrow is kept as the base; setState builds each heading from it, so
    // arrows never pile up.
    _labels[i] = label.toUpper();
    auto* heading = cellLabel(_labels[i], kTorrentColumnWidths[i + 1], this);
    heading->setObjectName(QStringLiteral("torrent-sort-%1").arg(static_cast<int>(key)));
    heading->setFontStyle(11, true);
    heading->setTone(TextTone::muted);
    heading->setOnClicked([onSortTapped, key] {
      if (onSortTapped) onSortTapped(key);
    });
    _headings[i] = heading;
    // A width of 0 marks a stretching column, which takes what the fixed ones leave.
    layout->addWidget(heading, kTorrentColumnWidths[i + 1] == 0 ? 1 : 0);
  }
  // Stands where rows have their menu button, so the headings stay above their columns.
  layout->addSpacing(kTorrentColumnWidths[9]);
}

KitLabel* TorrentTableHeader::heading(TorrentSortKey key) const {
  return _headings[static_cast<std::size_t>(key)];
}

// Shows selection and sorting without reporting anything back. Sorting by size, descending, gives
// that one heading " ▼" in indigo; the others return to their base text, and setTone drops the
// colour of the heading sorted before. Without a sort all of them are plain and muted.
void TorrentTableHeader::setState(bool allSelected, const std::optional<TorrentSort>& sort) {
  _selectAll->setChecked(allSelected);
  for (std::size_t i = 0; i < _headings.size(); ++i) {
    const bool sorted = sort && static_cast<std::size_t>(sort->key) == i;
    _headings[i]->setText(
        sorted ? _labels[i] + (sort->ascending ? QStringLiteral(" ▲") : QStringLiteral(" ▼")) : _labels[i]);
    if (sorted)
      _headings[i]->setColor(kIndigo);
    else
      _headings[i]->setTone(TextTone::muted);
  }
}

TorrentTableRow::TorrentTableRow(const AppL10n& l10n, const TorrentItem& item, bool selected, Actions actions,
                                 Clock* clock, QWidget* parent)
    : QWidget(parent), _l10n(l10n), _item(item), _selected(selected), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("torrent-row"));
  setAttribute(Qt::WA_Hover);
  setMinimumHeight(44);
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 6, 12, 6);
  layout->setSpacing(kTorrentColumnGap);

  // The whole check-box column swallows clicks, so a near miss never opens the details.
  _checkColumn = new QWidget(this);
  _checkColumn->setFixedWidth(kTorrentColumnWidths[0]);
  _checkColumn->setCursor(Qt::ArrowCursor);
  auto* checkLayout = new QHBoxLayout(_checkColumn);
  checkLayout->setContentsMargins(0, 0, 0, 0);
  _check = new QCheckBox(_checkColumn);
  _check->setObjectName(QStringLiteral("torrent-row-check"));
  checkLayout->addWidget(_check);
  // Like the header's box, this listens to clicked, so the setChecked in setItem stays silent;
  // otherwise a refresh could report a selection change.
  connect(_check, &QCheckBox::clicked, this, [this](bool checked) {
    if (_actions.onSelectedChanged) _actions.onSelectedChanged(checked);
  });
  layout->addWidget(_checkColumn);

  _name = cellLabel({}, 0, this);
  _name->setObjectName(QStringLiteral("torrent-row-name"));
  _name->setFontStyle(13, true);
  layout->addWidget(_name, 1);
  _size = cellLabel({}, kTorrentColumnWidths[2], this);
  layout->addWidget(_size);
  _progress = new ThinProgressBar(16, kIndigo, this);
  _progress->setFixedWidth(kTorrentColumnWidths[3]);
  _progress->setClock(clock);
  layout->addWidget(_progress);
  _down = cellLabel({}, kTorrentColumnWidths[4], this);
  layout->addWidget(_down);
  _up = cellLabel({}, kTorrentColumnWidths[5], this);
  layout->addWidget(_up);
  _seeds = cellLabel({}, kTorrentColumnWidths[6], this);
  layout->addWidget(_seeds);
  _peers = cellLabel({}, kTorrentColumnWidths[7], this);
  layout->addWidget(_peers);
  auto* statusCell = new QWidget(this);
  statusCell->setFixedWidth(kTorrentColumnWidths[8]);
  auto* statusLayout = new QHBoxLayout(statusCell);
  statusLayout->setContentsMargins(0, 0, 0, 0);
  statusLayout->setSpacing(6);
  _statusDot = new KitIconView(KitIcon::info, 8, stateColor(item.state), false, statusCell);
  _status = cellLabel({}, 0, statusCell);
  _status->setFontStyle(12, true);
  statusLayout->addWidget(_statusDot);
  statusLayout->addWidget(_status, 1);
  layout->addWidget(statusCell);
  _menuButton = new PixelIconButton(
      KitIcon::more, l10n.torrentMoreActions(), [this] { openMenu(); }, kIconButtonDefaultColor,
      kIconButtonDefaultBackground, kTorrentColumnWidths[9], this);
  _menuButton->setObjectName(QStringLiteral("torrent-row-menu"));
  layout->addWidget(_menuButton);
  // Runs last because it writes to the children created above, whose texts are still empty.
  setItem(item, selected);
}

// Writes a whole snapshot over the row. The copy in _item is what openMenu later picks its entries
// from. The callbacks stay those given at construction, unlike the tile's, so they have to suit
// each item set later.
void TorrentTableRow::setItem(const TorrentItem& item, bool selected) {
  _item = item;
  _selected = selected;
  _check->setChecked(selected);
  _name->setText(item.name);
  // Qt takes a tooltip that looks like markup for rich text, so the name goes through
  // plainToolTip.
  _name->setToolTip(plainToolTip(item.name));
  _size->setText(formatBytes(item.totalBytes));
  _progress->setColor(stateColor(item.state));
  _progress->setIndeterminate(item.state == TorrentState::checking);
  _progress->setValue(item.progress());
  _progress->setText(progressCellText(_l10n, item));
  _down->setText(rateText(item.downloadRate));
  // A rate above 0 stands out in colour; at 0 setTone also drops the colour left by an earlier
  // update.
  if (item.downloadRate > 0)
    _down->setColor(kIndigo);
  else
    _down->setTone(TextTone::muted);
  _up->setText(rateText(item.uploadRate));
  if (item.uploadRate > 0)
    _up->setColor(kGreen);
  else
    _up->setTone(TextTone::muted);
  _seeds->setText(QString::number(item.seeds));
  _peers->setText(QString::number(item.peers));
  _statusDot->setIcon(KitIcon::info, stateColor(item.state));
  _status->setText(stateLabel(_l10n, item.state));
  _status->setColor(stateColor(item.state));
  update();
}

// Closes the menu still open, then builds one from the current item so that its entries fit the
// present state. popup returns at once; the choice arrives later through the callback.
QMenu* TorrentTableRow::openMenu() {
  if (_menu) _menu->close();
  // The row can be deleted before a choice arrives; the QPointer is then null and the choice does
  // nothing instead of reaching a deleted row.
  QPointer<TorrentTableRow> self(this);
  _menu = buildTorrentMenu(
      _l10n, rowMenuEntries(_item),
      [self](TorrentMenuEntry entry) {
        if (self && self->_actions.onMenuEntry) self->_actions.onMenuEntry(entry);
      },
      this);
  _menu->popup(_menuButton->mapToGlobal(QPoint(0, _menuButton->height())));
  return _menu;
}

void TorrentTableRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto& palette = PixelTheme::of();
  // Selection shows before hover.
  if (_selected)
    painter.fillRect(rect(), toQColor(withOpacity(kIndigo, 0.08)));
  else if (_hovered)
    painter.fillRect(rect(), toQColor(withOpacity(palette.mutedText, 0.06)));
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

void TorrentTableRow::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QWidget::enterEvent(event);
}

void TorrentTableRow::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QWidget::leaveEvent(event);
}

// The tap fires on release, so sliding out of the row before letting go cancels it. Labels without
// a click action pass their releases up, which makes the name and the figures part of the tap
// area.
void TorrentTableRow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  const QPoint at = event->position().toPoint();
  // The check column is a plain widget and lets clicks beside the box through to the row, so only
  // their position keeps them from counting as a tap. The menu button's area is left out the same
  // way.
  if (_checkColumn->geometry().contains(at) || _menuButton->geometry().contains(at)) return;
  if (_actions.onTap) _actions.onTap();
}

TorrentTile::TorrentTile(const AppL10n& l10n, const TorrentItem& item, Actions actions, Clock* clock,
                         QWidget* parent)
    : QWidget(parent), _l10n(l10n), _item(item), _actions(std::move(actions)) {
  setObjectName(QStringLiteral("torrent-tile"));
  setCursor(Qt::PointingHandCursor);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 14, 16, 14);
  layout->setSpacing(8);

  auto* header = new QHBoxLayout;
  _headerLayout = header;
  header->setSpacing(10);
  _icon = new KitIconView(tileIcon(item.state), 30, stateColor(item.state), true, this);
  header->addWidget(_icon);
  _name = new KitLabel({}, this);
  _name->setObjectName(QStringLiteral("torrent-tile-name"));
  _name->setFontStyle(14, true);
  header->addWidget(_name, 1);
  // Built as selected so that it shows its accent, which setItem sets to the state's colour. The
  // arrow cursor replaces the pill's pointing hand because this one has no action.
  _pill = new KitPill({}, true, {}, this);
  _pill->setCursor(Qt::ArrowCursor);
  header->addWidget(_pill);
  // Starts without tooltip and handler; setItem below fills them in, or puts a resume button in
  // its place when the torrent is not active.
  _primary = new PixelIconButton(KitIcon::pause, {}, {}, kIconButtonDefaultColor,
                                 kIconButtonDefaultBackground, 30, this);
  _primary->setObjectName(QStringLiteral("torrent-tile-primary"));
  header->addWidget(_primary);
  _menuButton = new PixelIconButton(
      KitIcon::more, l10n.torrentMoreActions(), [this] { openMenu(); }, kIconButtonDefaultColor,
      kIconButtonDefaultBackground, 30, this);
  _menuButton->setObjectName(QStringLiteral("torrent-tile-menu"));
  header->addWidget(_menuButton);
  layout->addLayout(header);

  _error = new KitLabel({}, this);
  _error->setObjectName(QStringLiteral("torrent-tile-error"));
  _error->setColor(kBrandError);
  _error->setFontStyle(12);
  layout->addWidget(_error);

  auto* progress = new QHBoxLayout;
  progress->setSpacing(10);
  _bar = new ThinProgressBar(6, stateColor(item.state), this);
  _bar->setClock(clock);
  progress->addWidget(_bar, 1);
  _percent = new KitLabel({}, this);
  _percent->setFontStyle(12, true);
  _percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  _percent->setFixedWidth(44);
  progress->addWidget(_percent);
  layout->addLayout(progress);

  _figures = new FlowBox(16, 6, this);
  layout->addWidget(_figures);
  // Passes _actions because the parameter was already moved from. setItem takes its argument by
  // value, so it assigns from a copy and not from the member itself.
  setItem(item, _actions);
}

// Replaces the item and its callbacks together, so a tile can be handed another torrent. The
// button and menu handlers read _actions when they run and therefore follow later changes.
void TorrentTile::setItem(const TorrentItem& item, Actions actions) {
  _item = item;
  _actions = std::move(actions);
  _icon->setIcon(tileIcon(item.state), stateColor(item.state));
  _name->setText(item.name);
  _name->setToolTip(plainToolTip(item.name));
  // setAccent only stores the colour; when the label stays the same, the repaint comes from the
  // update at the end.
  _pill->setAccent(stateColor(item.state));
  _pill->setLabel(stateLabel(_l10n, item.state));
  // The button's glyph and colour are fixed once built, so a change of kind builds a new one.
  const bool active = isActiveState(item.state);
  const KitIcon icon = active ? KitIcon::pause : KitIcon::resume;
  auto onPressed = [this, active] {
    const auto& callback = active ? _actions.onPause : _actions.onResume;
    if (callback) callback();
  };
  if (_primary->icon() != icon) {
    auto* next = new PixelIconButton(icon, active ? _l10n.torrentActionPause() : _l10n.torrentActionResume(),
                                     onPressed, active ? kIconButtonDefaultColor : kGreen,
                                     kIconButtonDefaultBackground, 30, this);
    next->setObjectName(QStringLiteral("torrent-tile-primary"));
    // replaceWidget hands back the old button's layout item, which the caller then owns; deleting
    // it leaves the button itself alive.
    delete _headerLayout->replaceWidget(_primary, next);
    // This refresh can be running inside the old button's own press handler, so the button is
    // hidden now and deleted once control is back in the event loop.
    _primary->hide();
    _primary->deleteLater();
    _primary = next;
  } else {
    _primary->setToolTip(active ? _l10n.torrentActionPause() : _l10n.torrentActionResume());
    _primary->setOnPressed(onPressed);
  }
  // A paused torrent does not show its error. The hidden label takes no room in the layout, so the
  // card closes up around it.
  const bool showError = item.errorMessage.has_value() && item.state != TorrentState::paused;
  _error->setText(showError ? *item.errorMessage : QString());
  _error->setVisible(showError);
  _bar->setColor(stateColor(item.state));
  _bar->setIndeterminate(item.state == TorrentState::checking);
  _bar->setValue(item.progress());
  _percent->setText(tilePercentText(item));
  rebuildFigures();
  update();
}

std::vector<std::pair<QString, QString>> TorrentTile::figures() const {
  std::vector<std::pair<QString, QString>> out;
  for (auto* label : _figures->findChildren<KitLabel*>()) out.emplace_back(label->text(), label->toolTip());
  return out;
}

// Makes the chips anew for each snapshot, since their number depends on the state: checking or
// downloading gives six, or seven with a remaining time, completed or seeding gives five, and the
// other states show the size alone.
void TorrentTile::rebuildFigures() {
  // Deleted at once and not later, so that relayout below does not find the old chips among the
  // children.
  for (auto* child : _figures->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
  const auto& item = _item;
  const auto add = [&](KitIcon icon, const QString& text, const QString& tooltip) {
    auto* figure = new QWidget(_figures);
    figure->setObjectName(QStringLiteral("torrent-tile-figure"));
    figure->setToolTip(tooltip);
    auto* row = new QHBoxLayout(figure);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new KitIconView(icon, 14, PixelTheme::of().mutedText, false, figure));
    auto* label = new KitLabel(text, figure);
    label->setFontStyle(12, true);
    label->setTone(TextTone::muted);
    label->setToolTip(tooltip);
    // A KitLabel alone can shrink to width 0, so the measured text sets its minimum. Measuring has
    // to follow setFontStyle to get the width of the bold font.
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(text) + 2);
    row->addWidget(label);
    // A child added to a parent already on screen stays hidden until it is shown.
    figure->show();
  };
  const QString done = formatBytes(item.downloadedBytes);
  const QString total = formatBytes(item.totalBytes);
  const bool finished = item.state == TorrentState::completed || item.state == TorrentState::seeding;
  add(KitIcon::file, finished ? total : done + QStringLiteral(" / ") + total,
      _l10n.torrentProgressOf(done, total));
  const auto rate = [](int64_t bps) { return formatBytes(bps) + QStringLiteral("/s"); };
  const QString ratio = QString::number(item.ratio, 'f', 2);
  if (item.state == TorrentState::checking || item.state == TorrentState::downloading) {
    add(KitIcon::downloads, rate(item.downloadRate), _l10n.torrentChipDownload());
    add(KitIcon::share, rate(item.uploadRate), _l10n.torrentChipUpload());
    add(KitIcon::layers, QString::number(item.seeds), _l10n.torrentChipSeeds());
    add(KitIcon::threads, QString::number(item.peers), _l10n.torrentChipPeers());
    add(KitIcon::speed, ratio, _l10n.torrentChipRatio());
    if (item.eta >= 1) add(KitIcon::scheduled, formatEta(item.eta), _l10n.torrentChipEta());
  } else if (finished) {
    add(KitIcon::share, rate(item.uploadRate), _l10n.torrentChipUpload());
    add(KitIcon::layers, QString::number(item.seeds), _l10n.torrentChipSeeds());
    add(KitIcon::threads, QString::number(item.peers), _l10n.torrentChipPeers());
    add(KitIcon::speed, ratio, _l10n.torrentChipRatio());
  }
  // FlowBox places its children only on a resize or when asked, so without this the new chips
  // would not be laid out.
  _figures->relayout();
}

// Works like the row's menu, but turns the entry into one of several callbacks. tileMenuEntries is
// told whether an open-folder callback exists, so the entries can depend on it.
QMenu* TorrentTile::openMenu() {
  if (_menu) _menu->close();
  QPointer<TorrentTile> self(this);
  _menu = buildTorrentMenu(
      _l10n, tileMenuEntries(_item, static_cast<bool>(_actions.onOpenFolder)),
      [self](TorrentMenuEntry entry) {
        if (!self) return;
        // The copy keeps the callbacks alive if running one makes setItem replace _actions or
        // deletes the tile; nothing after the call reads the tile.
        const Actions actions = self->_actions;
        std::function<void()> callback;
        switch (entry) {
          case TorrentMenuEntry::pause:
            callback = actions.onPause;
            break;
          case TorrentMenuEntry::resume:
            callback = actions.onResume;
            break;
          // Choosing files is the same as tapping the card, so both run onTap.
          case TorrentMenuEntry::chooseFiles:
            callback = actions.onTap;
            break;
          case TorrentMenuEntry::copyMagnet:
            callback = actions.onCopyMagnet;
            break;
          case TorrentMenuEntry::openFolder:
            callback = actions.onOpenFolder;
            break;
          case TorrentMenuEntry::remove:
            callback = actions.onRemove;
            break;
          case TorrentMenuEntry::removeWithData:
            callback = actions.onRemoveWithData;
            break;
        }
        if (callback) callback();
      },
      this);
  _menu->popup(_menuButton->mapToGlobal(QPoint(0, _menuButton->height())));
  return _menu;
}

void TorrentTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const auto& palette = PixelTheme::of();
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(toQColor(palette.border), 1));
  painter.setBrush(toQColor(palette.surface));
  painter.drawRoundedRect(card, 10, 10);
}

// The whole card takes the tap, except where a child keeps the release for itself, as the pill
// does.
void TorrentTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  if (_actions.onTap) _actions.onTap();
}

}  // namespace kestrin::torrent
