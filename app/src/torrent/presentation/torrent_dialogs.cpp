#include "torrent/presentation/torrent_dialogs.h"

#include "core/async.h"
#include "core/error_text.h"
#include "download/presentation/add_link/add_link_widgets.h"
#include "kit/byte_labels.h"
#include "kit/views/kestrin_theme.h"
#include "torrent/application/torrent_controller.h"
#include "torrent/presentation/torrent_kit_widgets.h"
#include "torrent/screen/torrent_row_format.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace kestrin::torrent {

namespace {

TorrentItem listedOrPlaceholder(const TorrentController& torrents, const QString& id, const QString& name) {
  const auto& list = torrents.state();
  const auto found = std::find_if(list.begin(), list.end(), [&](const TorrentItem& i) { return i.id == id; });
  return found != list.end() ? *found : TorrentItem::placeholder(id, name);
}

// Waits for the details dialog of a fresh add; a caller that went away meanwhile ends the flow.
Async<void> openSetupDialog(QPointer<QWidget> caller, std::shared_ptr<TorrentViewContext> context, QString id,
                            QString name) {
  if (!caller) co_return;
  auto* dialog =
      showTorrentDetailsDialog(caller, context, listedOrPlaceholder(context->torrents, id, name), true);
  if (!dialog) co_return;
  const QFuture<void> closed = dialog->closed();
  co_await awaitOn(caller.data(), closed);
}

Async<void> pickTorrentFileFlow(QPointer<QWidget> caller, std::shared_ptr<TorrentViewContext> context) {
  if (!caller) co_return;
  const AppL10n l10n = context->l10n();
  try {
    const auto picking = context->desktop->pickTorrentFile(caller);
    const std::optional<PickedTorrentFile> picked = co_await awaitOn(caller.data(), picking);
    if (!picked) co_return;
    const QFuture<QString> adding = context->torrents.addFile(picked->contents);
    const QString id = co_await awaitOn(caller.data(), adding);
    if (!caller) co_return;
    const QFuture<void> setup = openSetupDialog(caller, context, id, picked->fileName);
    co_await awaitOn(caller.data(), setup);
  } catch (...) {
    if (caller)
      context->showNotice(caller, l10n.torrentAddFailed(errorText(std::current_exception())),
                          KestrinNoticeType::error);
  }
}

Async<void> addMagnetFlow(QPointer<QWidget> caller, std::shared_ptr<TorrentViewContext> context) {
  if (!caller) co_return;
  const AppL10n l10n = context->l10n();
  QString prefill;
  try {
    prefill = magnetFromClipboard(context->desktop->clipboardText());
  } catch (...) {
    prefill.clear();
  }
  const std::optional<QString> debridName = context->debrid->firstConnectedDebridName();
  const bool offer = debridName.has_value() && context->debrid->torrentViaDebrid();
  auto useDebrid = std::make_shared<bool>(offer);
  auto* dialog =
      new AddMagnetDialog(caller->window(), l10n, prefill, offer ? debridName : std::nullopt, useDebrid);
  const QFuture<AddMagnetDialog::Outcome> answer = dialog->outcome();
  const AddMagnetDialog::Outcome outcome = co_await awaitOn(caller.data(), answer);
  const bool viaDebrid = *useDebrid;
  useDebrid.reset();
  if (outcome.pickFile) {
    const QFuture<void> picking = pickTorrentFileFlow(caller, context);
    co_await awaitOn(caller.data(), picking);
    co_return;
  }
  if (!outcome.text || outcome.text->isEmpty()) co_return;
  const QString text = *outcome.text;
  try {
    if (viaDebrid) {
      const QFuture<bool> routing = context->debrid->maybeAddMagnetViaDebrid(text);
      const bool taken = co_await awaitOn(caller.data(), routing);
      if (taken) {
        context->showNotice(caller, l10n.torrentDebridAdded(debridName.value_or(QStringLiteral("Debrid"))),
                            KestrinNoticeType::success);
        co_return;
      }
    }
    const QFuture<QString> adding = context->torrents.addMagnet(text);
    const QString id = co_await awaitOn(caller.data(), adding);
    if (!caller) co_return;
    const QFuture<void> setup = openSetupDialog(caller, context, id, text);
    co_await awaitOn(caller.data(), setup);
  } catch (...) {
    if (caller)
      context->showNotice(caller, l10n.torrentAddFailed(errorText(std::current_exception())),
                          KestrinNoticeType::error);
  }
}

// One file of the details dialog: tapping anywhere flips it, the box sets it.
class FileRow : public QWidget {
 public:
  FileRow(const TorrentFile& file, bool selected, std::function<void(bool)> onChanged, QWidget* parent)
      : QWidget(parent), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("torrent-file-row"));
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(10);
    _check = new QCheckBox(this);
    _check->setObjectName(QStringLiteral("torrent-file-check-%1").arg(file.index));
    _check->setChecked(selected);
    connect(_check, &QCheckBox::clicked, this, [this](bool checked) { _onChanged(checked); });
    row->addWidget(_check);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(4);
    auto* path = new KitLabel(file.path, this);
    path->setObjectName(QStringLiteral("torrent-file-path"));
    path->setFontStyle(13);
    path->setToolTip(plainToolTip(file.path));
    middle->addWidget(path);
    auto* bar = new ThinProgressBar(8, kBrandPrimary, this);
    bar->setValue(
        file.length > 0 ? static_cast<double>(file.downloadedBytes) / static_cast<double>(file.length) : 0.0);
    middle->addWidget(bar);
    row->addLayout(middle, 1);
    auto* size = new KitLabel(formatBytes(file.length), this);
    size->setFontStyle(12, true);
    size->setTone(TextTone::muted);
    size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    size->setFixedWidth(72);
    row->addWidget(size);
  }
  QCheckBox* check() const { return _check; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
      _onChanged(!_check->isChecked());
  }

 private:
  QCheckBox* _check;
  std::function<void(bool)> _onChanged;
};

}  // namespace

QString magnetFromClipboard(const QString& clipboard) {
  const QString text = clipboard.trimmed();
  return text.startsWith(QStringLiteral("magnet:?")) && text.contains(QStringLiteral("xt=urn:bt"))
             ? text
             : QString();
}

AddMagnetDialog::AddMagnetDialog(QWidget* host, const AppL10n& l10n, const QString& prefill,
                                 std::optional<QString> debridName, std::shared_ptr<bool> useDebrid)
    : OverlaySheet(host, QStringLiteral("torrent-add-magnet-dialog"), kWidth),
      _useDebrid(std::move(useDebrid)),
      _promise(std::make_shared<QPromise<Outcome>>()) {
  _promise->start();
  _outcome = _promise->future();
  auto* layout = cardLayout();
  layout->setSpacing(14);
  QFont titleFont = font();
  titleFont.setPixelSize(17);
  titleFont.setBold(true);
  layout->addWidget(addLinkLabel(l10n.torrentAddMagnetTitle(), titleFont, std::nullopt,
                                 QStringLiteral("torrent-add-magnet-title")));
  _field = new QLineEdit(card());
  _field->setObjectName(QStringLiteral("torrent-magnet-field"));
  _field->setPlaceholderText(QStringLiteral("magnet:?xt=urn:btih:…"));
  _field->setText(prefill);
  _field->selectAll();
  layout->addWidget(_field);
  connect(_field, &QLineEdit::returnPressed, this, [this] { closeWith({_field->text().trimmed(), false}); });
  if (debridName) {
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    _debridChip = new KitPill(
        l10n.torrentDebridSourceDebrid() + QStringLiteral(" (") + *debridName + QStringLiteral(")"),
        *_useDebrid,
        [this] {
          *_useDebrid = true;
          _debridChip->setSelected(true);
          _p2pChip->setSelected(false);
        },
        card());
    _debridChip->setObjectName(QStringLiteral("torrent-source-debrid"));
    _p2pChip = new KitPill(
        QStringLiteral("P2P"), !*_useDebrid,
        [this] {
          *_useDebrid = false;
          _debridChip->setSelected(false);
          _p2pChip->setSelected(true);
        },
        card());
    _p2pChip->setObjectName(QStringLiteral("torrent-source-p2p"));
    chips->addWidget(_debridChip);
    chips->addWidget(_p2pChip);
    chips->addStretch(1);
    layout->addLayout(chips);
  }
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  auto* openFile =
      addLinkButton(l10n.torrentAddFileMenu(), QStringLiteral("torrent-add-file-button"), "text");
  connect(openFile, &QPushButton::clicked, this, [this] { closeWith({std::nullopt, true}); });
  buttons->addWidget(openFile);
  buttons->addStretch(1);
  auto* cancel = addLinkButton(l10n.torrentCancel(), QStringLiteral("torrent-add-cancel"), "outlined");
  connect(cancel, &QPushButton::clicked, this, [this] { closeWith({}); });
  buttons->addWidget(cancel);
  auto* add = addLinkButton(l10n.torrentAdd(), QStringLiteral("torrent-add-confirm"));
  connect(add, &QPushButton::clicked, this, [this] { closeWith({_field->text().trimmed(), false}); });
  buttons->addWidget(add);
  layout->addLayout(buttons);
  setOnClosed([promise = _promise](bool) {
    // A dismissal (Escape, the scrim) answers nothing.
    if (promise->future().isFinished()) return;
    promise->addResult(Outcome{});
    promise->finish();
  });
  _field->setFocus(Qt::OtherFocusReason);
}

void AddMagnetDialog::closeWith(Outcome outcome) {
  if (_promise->future().isFinished()) return;
  _promise->addResult(std::move(outcome));
  _promise->finish();
  finish();
}

TorrentDetailsDialog::TorrentDetailsDialog(QWidget* host, std::shared_ptr<TorrentViewContext> context,
                                           const TorrentItem& item, bool setupMode)
    : OverlaySheet(host, QStringLiteral("torrent-details-dialog"), kWidth),
      _context(std::move(context)),
      _host(host),
      _l10n(_context->l10n()),
      _openedWith(item),
      _item(item),
      _setupMode(setupMode),
      _promise(std::make_shared<QPromise<void>>()) {
  _promise->start();
  _closed = _promise->future();
  auto* layout = cardLayout();
  layout->setSpacing(10);
  _title = new KitLabel({}, card());
  _title->setObjectName(QStringLiteral("torrent-details-title"));
  _title->setFontStyle(17, true);
  if (!setupMode) {
    _title->setWordWrap(true);
    _title->setMaximumHeight(_title->fontMetrics().lineSpacing() * 2 + 4);
  }
  layout->addWidget(_title);
  _hash = new KitLabel({}, card());
  _hash->setObjectName(QStringLiteral("torrent-details-hash"));
  _hash->setFontStyle(11);
  _hash->setTone(TextTone::muted);
  layout->addWidget(_hash);
  auto* badgeRow = new QHBoxLayout;
  badgeRow->setSpacing(10);
  _badge = new StatusBadge({}, item.state, card());
  _badge->setObjectName(QStringLiteral("torrent-details-state"));
  badgeRow->addWidget(_badge);
  _metric = new KitLabel({}, card());
  _metric->setObjectName(QStringLiteral("torrent-details-metric"));
  _metric->setFontStyle(12, true);
  _metric->setTone(TextTone::muted);
  badgeRow->addWidget(_metric, 1);
  layout->addLayout(badgeRow);
  layout->addWidget(addLinkRule(card()));

  _fetching =
      new KitLabel(setupMode ? _l10n.torrentFetchingFilesStart() : _l10n.torrentFetchingFiles(), card());
  _fetching->setObjectName(QStringLiteral("torrent-details-fetching"));
  _fetching->setAlignment(Qt::AlignCenter);
  _fetching->setTone(TextTone::muted);
  _fetching->setMinimumHeight(60);
  layout->addWidget(_fetching);

  _filesBox = new QWidget(card());
  auto* filesBoxLayout = new QVBoxLayout(_filesBox);
  filesBoxLayout->setContentsMargins(0, 0, 0, 0);
  filesBoxLayout->setSpacing(8);
  auto* selectRow = new QHBoxLayout;
  auto* selectAll =
      addLinkButton(_l10n.torrentSelectAll(), QStringLiteral("torrent-select-all-files"), "outlined");
  connect(selectAll, &QPushButton::clicked, this, [this] {
    _selection.setAll(true);
    syncChoice();
  });
  auto* deselectAll =
      addLinkButton(_l10n.torrentDeselectAll(), QStringLiteral("torrent-deselect-all-files"), "outlined");
  connect(deselectAll, &QPushButton::clicked, this, [this] {
    _selection.setAll(false);
    syncChoice();
  });
  selectRow->addWidget(selectAll);
  selectRow->addWidget(deselectAll);
  selectRow->addStretch(1);
  filesBoxLayout->addLayout(selectRow);
  auto* scroll = new QScrollArea(_filesBox);
  scroll->setObjectName(QStringLiteral("torrent-details-files"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMaximumHeight(kMaxFileListHeight);
  _filesArea = new QWidget;
  _filesArea->setAutoFillBackground(false);
  _filesLayout = new QVBoxLayout(_filesArea);
  _filesLayout->setContentsMargins(0, 0, 0, 0);
  _filesLayout->setSpacing(4);
  scroll->setWidget(_filesArea);
  filesBoxLayout->addWidget(scroll);
  layout->addWidget(_filesBox);

  _warning = new KitLabel(setupMode ? _l10n.torrentSelectAtLeastOneStart() : _l10n.torrentSelectAtLeastOne(),
                          card());
  _warning->setObjectName(QStringLiteral("torrent-details-warning"));
  _warning->setColor(kBrandWarning);
  _warning->setFontStyle(12, true);
  layout->addWidget(_warning);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  _cancel = addLinkButton(_l10n.torrentCancel(), QStringLiteral("torrent-details-cancel"), "outlined");
  connect(_cancel, &QPushButton::clicked, this, [this] { cancel(); });
  buttons->addWidget(_cancel);
  _primary = addLinkButton(setupMode ? _l10n.torrentDetailsStart() : _l10n.torrentDetailsApply(),
                           QStringLiteral("torrent-details-primary"));
  connect(_primary, &QPushButton::clicked, this, [this] { _setupMode ? start() : apply(); });
  buttons->addWidget(_primary);
  layout->addLayout(buttons);

  setOnClosed([promise = _promise](bool) { promise->finish(); });
  refresh(_context->torrents.state());
  _context->torrents.listenWhileAlive(this, [this](const std::vector<TorrentItem>& list) { refresh(list); });
}

QCheckBox* TorrentDetailsDialog::fileCheck(int64_t index) const {
  for (const auto& [i, check] : _checks)
    if (i == index) return check;
  return nullptr;
}

void TorrentDetailsDialog::refresh(const std::vector<TorrentItem>& list) {
  if (isClosing()) return;
  _item = detailsItemFor(list, _openedWith, _seenListed);
  _selection.seedFrom(_item);
  _title->setText(_setupMode ? _l10n.torrentSelectFilesTitle() : _item.name);
  _title->setToolTip(plainToolTip(_item.name));
  _hash->setText(_item.infoHash);
  static_cast<StatusBadge*>(_badge)->setState(stateLabel(_l10n, _item.state), _item.state);
  _metric->setText(QStringLiteral("S %1 · P %2   R %3   %4")
                       .arg(_item.seeds)
                       .arg(_item.peers)
                       .arg(QString::number(_item.ratio, 'f', 2), formatBytes(_item.totalBytes)));
  if (_shownFileCount != _item.files.size()) rebuildFiles();
  syncChoice();
}

void TorrentDetailsDialog::rebuildFiles() {
  _shownFileCount = _item.files.size();
  _checks.clear();
  while (QLayoutItem* entry = _filesLayout->takeAt(0)) {
    if (entry->widget()) entry->widget()->deleteLater();
    delete entry;
  }
  for (const auto& file : _item.files) {
    const int64_t index = file.index;
    auto* row = new FileRow(
        file, _selection.isSelected(index),
        [this, index](bool selected) {
          _selection.set(index, selected);
          syncChoice();
        },
        _filesArea);
    _checks.emplace_back(index, row->check());
    _filesLayout->addWidget(row);
  }
  _filesLayout->addStretch(1);
  const bool hasFiles = !_item.files.empty();
  _fetching->setVisible(!hasFiles);
  _filesBox->setVisible(hasFiles);
  if (hasFiles) {
    // The list is as tall as its rows, up to the limit, and scrolls beyond.
    const int rowHeight = _checks.empty() ? 0 : _checks.front().second->parentWidget()->sizeHint().height();
    const int wanted = static_cast<int>(_checks.size()) * (rowHeight + 4);
    _filesArea->parentWidget()->parentWidget()->setFixedHeight(std::min(wanted, kMaxFileListHeight));
    card()->updateGeometry();
  }
}

void TorrentDetailsDialog::syncChoice() {
  for (const auto& [index, check] : _checks) check->setChecked(_selection.isSelected(index));
  const bool none = !_item.files.empty() && _selection.selectedCount() == 0;
  _warning->setVisible(none);
  _primary->setEnabled(_setupMode ? canStartSelection(_item, _selection)
                                  : canApplySelection(_item, _selection));
}

void TorrentDetailsDialog::start() {
  if (!canStartSelection(_item, _selection)) return;
  auto context = _context;
  const QString id = _item.id;
  if (!_item.files.empty()) {
    // The engine must know the chosen files before the torrent starts, or it fetches pieces of
    // files the user left out: resume only once the selection went through.
    QObject* loop = _host ? static_cast<QObject*>(_host.data()) : static_cast<QObject*>(parentWidget());
    context->torrents.setFilePriorities(id, _selection.selectedIndices()).then(loop, [context, id] {
      (void)context->torrents.resume(id);
    });
  } else {
    (void)context->torrents.resume(id);
  }
  QPointer<QWidget> host = _host;
  const QString started = _l10n.torrentStarted();
  finish();
  if (host) context->showMessage(host, started);
}

void TorrentDetailsDialog::apply() {
  if (!canApplySelection(_item, _selection)) return;
  (void)_context->torrents.setFilePriorities(_item.id, _selection.selectedIndices());
  QPointer<QWidget> host = _host;
  auto context = _context;
  const QString updated = _l10n.torrentSelectionUpdated();
  finish();
  if (host) context->showMessage(host, updated);
}

void TorrentDetailsDialog::cancel() {
  if (_setupMode) (void)_context->torrents.remove(_item.id, false);
  finish();
}

QFuture<void> showAddMagnetDialog(QWidget* caller, std::shared_ptr<TorrentViewContext> context) {
  return addMagnetFlow(QPointer<QWidget>(caller), std::move(context));
}

QFuture<void> pickTorrentFile(QWidget* caller, std::shared_ptr<TorrentViewContext> context) {
  return pickTorrentFileFlow(QPointer<QWidget>(caller), std::move(context));
}

TorrentDetailsDialog* showTorrentDetailsDialog(QWidget* caller, std::shared_ptr<TorrentViewContext> context,
                                               const TorrentItem& item, bool setupMode) {
  if (!caller) return nullptr;
  return new TorrentDetailsDialog(caller->window(), std::move(context), item, setupMode);
}

}  // namespace kestrin::torrent
