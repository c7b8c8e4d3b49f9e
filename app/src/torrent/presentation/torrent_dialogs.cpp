/*
 * Runs the add-torrent flows as coroutines and builds the two overlays they show. A magnet text or
 * a picked file is handed to the controller, which answers with an id; the details dialog then
 * opens on that id in setup mode so that files can be chosen before the torrent starts. Each
 * overlay reports its end through a promise that the waiting flow awaits. The details dialog
 * redraws from the controller's list on each change, while the user's choice lives in one
 * selection object that the file rows, the warning and the main button follow. Widgets can vanish
 * during a wait, so they are held by QPointer and tested again.
 */
#include "torrent/presentation/torrent_dialogs.h"

#include "core/async.h"
#include "core/error_text.h"
#include "download/presentation/add_link/add_link_widgets.h"
#include "download/presentation/add_link/overlay_add_link_dialogs.h"
#include "download/screen/add_link/add_link_decisions.h"
#include "kit/byte_labels.h"
#include "kit/views/kestrin_theme.h"
#include "torrent/application/torrent_controller.h"
#include "torrent/presentation/torrent_kit_widgets.h"
#include "torrent/screen/torrent_row_format.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace kestrin::torrent {

namespace {

// A fresh add is known by its id before the list has to contain it. The placeholder carries that
// id, so the dialog can open at once and pick up the real item on a later refresh.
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
  // The future is taken before the wait, and the dialog pointer isn't touched afterwards, when the
  // dialog may be gone.
  const QFuture<void> closed = dialog->closed();
  co_await awaitOn(caller.data(), closed);
}

// The parameters are taken by value because the coroutine outlives the call that started it. A
// failure in picking, adding or setup ends in the one notice below, provided the caller still
// exists.
Async<void> pickTorrentFileFlow(QPointer<QWidget> caller, std::shared_ptr<TorrentViewContext> context) {
  if (!caller) co_return;
  const AppL10n l10n = context->l10n();
  try {
    const auto picking = context->desktop->pickTorrentFile(caller);
    const std::optional<PickedTorrentFile> picked = co_await awaitOn(caller.data(), picking);
    // No file picked is a normal end, without a notice.
    if (!picked) co_return;
    const QFuture<QString> adding = context->torrents.addFile(picked->contents);
    const QString id = co_await awaitOn(caller.data(), adding);
    if (!caller) co_return;
    const QFuture<void> setup = openSetupDialog(caller, context, id, picked->fileName);
    // Waiting here makes the whole flow complete when the details dialog closes, not already when
    // the torrent is added.
    co_await awaitOn(caller.data(), setup);
  } catch (...) {
    if (caller)
      context->showNotice(caller, l10n.torrentAddFailed(errorText(std::current_exception())),
                          KestrinNoticeType::error);
  }
}

// Asks for a magnet, then takes one of three routes: the file flow, the debrid service or the
// app's own session. The debrid route may decline, in which case the session takes the same text.
Async<void> addMagnetFlow(QPointer<QWidget> caller, std::shared_ptr<TorrentViewContext> context) {
  if (!caller) co_return;
  const AppL10n l10n = context->l10n();
  QString prefill;
  // The prefill is a convenience: if reading the clipboard throws, the dialog still opens, with an
  // empty field.
  try {
    prefill = magnetFromClipboard(context->desktop->clipboardText());
  } catch (...) {
    prefill.clear();
  }
  const std::optional<QString> debridName = context->debrid->firstConnectedDebridName();
  // The source choice needs both a connected debrid service and the setting that routes torrents
  // through it. When offered, debrid starts out selected.
  const bool offer = debridName.has_value() && context->debrid->torrentViaDebrid();
  // Shared with the dialog: its chips write the flag and this flow reads it once the answer is in,
  // so neither depends on the other's lifetime.
  auto useDebrid = std::make_shared<bool>(offer);
  auto* dialog =
      new AddMagnetDialog(caller->window(), l10n, prefill, offer ? debridName : std::nullopt, useDebrid);
  const QFuture<AddMagnetDialog::Outcome> answer = dialog->outcome();
  const AddMagnetDialog::Outcome outcome = co_await awaitOn(caller.data(), answer);
  const bool viaDebrid = *useDebrid;
  useDebrid.reset();
  // This stands outside the try block because the file flow reports its own failures.
  if (outcome.pickFile) {
    const QFuture<void> picking = pickTorrentFileFlow(caller, context);
    co_await awaitOn(caller.data(), picking);
    co_return;
  }
  // No text means the dialog was cancelled or dismissed; empty text means it was confirmed with a
  // blank field. Both end without adding anything.
  if (!outcome.text || outcome.text->isEmpty()) co_return;
  const QString text = *outcome.text;
  try {
    if (viaDebrid) {
      const QFuture<bool> routing = context->debrid->maybeAddMagnetViaDebrid(text);
      const bool taken = co_await awaitOn(caller.data(), routing);
      // When the service doesn't take the magnet, control falls through to the session below. An
      // exception while routing goes to the notice instead and doesn't fall back.
      if (taken) {
        context->showNotice(caller, l10n.torrentDebridAdded(debridName.value_or(QStringLiteral("Debrid"))),
                            KestrinNoticeType::success);
        co_return;
      }
    }
    const QFuture<QString> adding = context->torrents.addMagnet(text);
    const QString id = co_await awaitOn(caller.data(), adding);
    if (!caller) co_return;
    // The magnet text stands in for the name until the torrent is listed.
    const QFuture<void> setup = openSetupDialog(caller, context, id, text);
    co_await awaitOn(caller.data(), setup);
  } catch (...) {
    if (caller)
      context->showNotice(caller, l10n.torrentAddFailed(errorText(std::current_exception())),
                          KestrinNoticeType::error);
  }
}

}  // namespace

// Surrounding whitespace is dropped, so " magnet:?xt=urn:btih:abc " comes back trimmed. The prefix
// test is case-sensitive, and the bittorrent topic may stand anywhere in the link, not just as the
// first parameter. Anything else gives an empty string, which leaves the field blank.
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
  // The promise is started and its future stored before any control exists that could close the
  // dialog, so outcome() is valid from construction on.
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
  // With the prefill selected, typing or pasting replaces it.
  _field->selectAll();
  layout->addWidget(_field);
  connect(_field, &QLineEdit::returnPressed, this, [this] { closeWith({_field->text().trimmed(), false}); });
  // Without a debrid name there are no chips: both pointers stay null and the shared flag keeps
  // the value it came with.
  if (debridName) {
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    // Each chip's callback sets the flag and both chips together, so exactly one looks selected.
    // It reads _p2pChip through this at the click, by which time the pointer assigned further down
    // is set.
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
  // The handler holds the promise itself instead of this, so answering doesn't rely on the
  // dialog's members. The test inside keeps an answer given by closeWith from being followed by an
  // empty one.
  setOnClosed([promise = _promise](bool) {
    // A dismissal (Escape, the scrim) answers nothing.
    if (promise->future().isFinished()) return;
    promise->addResult(Outcome{});
    promise->finish();
  });
  _field->setFocus(Qt::OtherFocusReason);
}

// The first answer wins and later calls do nothing. The promise must be answered before finish()
// closes the sheet; the other way round, the closed handler could answer first with an empty
// outcome and the text would be lost.
void AddMagnetDialog::closeWith(Outcome outcome) {
  if (_promise->future().isFinished()) return;
  _promise->addResult(std::move(outcome));
  _promise->finish();
  finish();
}

// Builds all the controls first and fills them afterwards through refresh(), which writes to
// nearly every one of them. The texts are read through the member _context, since the parameter
// has already been moved from; that works because _context is declared before _l10n.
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
  // In setup mode the title is a fixed heading. Otherwise it is the torrent's name, which can be
  // long, so it may wrap but is held to about two lines; the tooltip set in refresh() carries the
  // full name.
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

  // Stands in for the file box as long as the item has no files; showFileCount() switches between
  // the two.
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
  connect(selectAll, &QPushButton::clicked, this, [this] { chooseAll(true); });
  auto* deselectAll =
      addLinkButton(_l10n.torrentDeselectAll(), QStringLiteral("torrent-deselect-all-files"), "outlined");
  connect(deselectAll, &QPushButton::clicked, this, [this] { chooseAll(false); });
  selectRow->addWidget(selectAll);
  selectRow->addWidget(deselectAll);
  selectRow->addStretch(1);
  filesBoxLayout->addLayout(selectRow);
  _fileModel = new TorrentFileListModel(_selection, this);
  _fileList = new TorrentFileListView(_fileModel, _filesBox);
  // The order matters: the selection changes first, then the model announces the row so it is read
  // again, then the warning and the main button are brought in line.
  _fileList->setOnToggled([this](int row) {
    const auto position = static_cast<std::size_t>(row);
    _selection.setAt(position, !_selection.isSelectedAt(position));
    _fileModel->selectionChangedAt(row);
    syncChoice();
  });
  filesBoxLayout->addWidget(_fileList);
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
  // One button serves both modes, and the mode is fixed at construction.
  connect(_primary, &QPushButton::clicked, this, [this] { _setupMode ? start() : apply(); });
  buttons->addWidget(_primary);
  layout->addLayout(buttons);

  // start, apply and cancel never touch the promise themselves; closed() completes from here, when
  // the sheet closes.
  setOnClosed([promise = _promise](bool) { promise->finish(); });
  // Filled once by hand, so the dialog shows its item without waiting for the first change of the
  // list.
  refresh(_context->torrents.state());
  _context->torrents.listenWhileAlive(this, [this](const std::vector<TorrentItem>& list) { refresh(list); });
}

void TorrentDetailsDialog::chooseAll(bool selected) {
  _selection.setAll(selected);
  _fileModel->selectionChanged();
  syncChoice();
}

// Runs at construction and on each list change. The selection is seeded from the new item before
// the model and syncChoice() read it, so rows, warning and button all describe the same files.
void TorrentDetailsDialog::refresh(const std::vector<TorrentItem>& list) {
  // List changes can still arrive while the sheet closes, for instance after cancel() removed the
  // torrent; they must not alter what it shows.
  if (isClosing()) return;
  _item = detailsItemFor(list, _openedWith, _seenListed);
  _selection.seedFrom(_item);
  _title->setText(_setupMode ? _l10n.torrentSelectFilesTitle() : _item.name);
  _title->setToolTip(plainToolTip(_item.name));
  _hash->setText(_item.infoHash);
  // _badge is declared as a plain QWidget but is constructed as a StatusBadge, which is what makes
  // this cast valid.
  static_cast<StatusBadge*>(_badge)->setState(stateLabel(_l10n, _item.state), _item.state);
  // With 12 seeds, 3 peers and a ratio of 1.5 the text starts "S 12 · P 3   R 1.50", followed by
  // the size.
  _metric->setText(QStringLiteral("S %1 · P %2   R %3   %4")
                       .arg(_item.seeds)
                       .arg(_item.peers)
                       .arg(QString::number(_item.ratio, 'f', 2), formatBytes(_item.totalBytes)));
  // Visibility and height depend only on the number of files, so progress updates skip this step.
  // The stored count starts at the largest size_t, which no list reaches, so the first refresh
  // always runs it, even for zero files.
  if (_shownFileCount != _item.files.size()) showFileCount();
  _fileModel->setFiles(_item.files);
  syncChoice();
}

void TorrentDetailsDialog::showFileCount() {
  _shownFileCount = _item.files.size();
  const bool hasFiles = !_item.files.empty();
  _fetching->setVisible(!hasFiles);
  _filesBox->setVisible(hasFiles);
  // The list is as tall as its rows, up to the limit, and scrolls beyond.
  const qsizetype wanted = static_cast<qsizetype>(_item.files.size()) *
                           (TorrentFileRowDelegate::kRowHeight + TorrentFileRowDelegate::kRowGap);
  // The product is computed in qsizetype and cut to the limit of 320 before it is narrowed, so a
  // torrent with very many files can't overflow the int.
  _fileList->setFixedHeight(static_cast<int>(std::min<qsizetype>(wanted, kMaxFileListHeight)));
  card()->updateGeometry();
}

// The warning needs a known file list: while files are still being fetched an empty selection is
// not the user's doing, and nothing is shown. Call this after each change to the item or the
// selection.
void TorrentDetailsDialog::syncChoice() {
  const bool none = !_item.files.empty() && _selection.selectedCount() == 0;
  _warning->setVisible(none);
  _primary->setEnabled(_setupMode ? canStartSelection(_item, _selection)
                                  : canApplySelection(_item, _selection));
}

void TorrentDetailsDialog::start() {
  // While the space check is pending, further clicks are ignored, so one start can't open two
  // prompts.
  if (!canStartSelection(_item, _selection) || _askingSpace) return;
  // Without a way to ask for the save folder there is nothing to measure, so the torrent starts
  // straight away.
  if (!_context->saveDir) {
    startNow();
    return;
  }
  (void)startAfterSpaceCheck(this);
}

// Finds the save folder, then its free space, and asks the user only if space looks short. The
// dialog can be destroyed at any wait, so context, texts and the needed size are copied up front
// and the QPointer is tested before members are used again.
Async<void> TorrentDetailsDialog::startAfterSpaceCheck(TorrentDetailsDialog* self) {
  QPointer<TorrentDetailsDialog> dialog(self);
  const auto context = self->_context;
  const AppL10n l10n = self->_l10n;
  const int64_t needed = chosenBytes(self->_item, self->_selection);
  self->_askingSpace = true;
  std::optional<qint64> free;
  try {
    const QFuture<QString> folder = context->saveDir();
    const QString path = co_await awaitOn(self, folder);
    if (!dialog) co_return;
    const QFuture<std::optional<qint64>> space = context->desktop->freeSpace(path);
    free = co_await awaitOn(self, space);
  } catch (...) {
    // Failing to learn the free space must not block the start; the value is just left empty.
    free.reset();
  }
  if (!dialog || dialog->isClosing()) co_return;
  bool go = true;
  // The prompt dereferences free, so this test has to be false for an empty value.
  if (needsLowDiskConfirmation(needed, free)) {
    // Asked as for a web download: the torrent would fill the drive and stop half-way.
    const QFuture<bool> asking = showLowDiskSpacePrompt(dialog->_host, l10n, needed, *free);
    go = co_await awaitOn(self, asking);
  }
  if (!dialog || dialog->isClosing()) co_return;
  // Cleared before the answer is acted on: after a refusal the dialog stays open and Start works
  // again.
  dialog->_askingSpace = false;
  if (go) dialog->startNow();
}

void TorrentDetailsDialog::startNow() {
  // Tested again because the list or the selection may have changed during the space check.
  if (!canStartSelection(_item, _selection)) return;
  auto context = _context;
  const QString id = _item.id;
  // With no files known yet there is no choice to send, and the torrent is resumed directly.
  // Otherwise the continuation is tied to the host widget and not to this dialog, because finish()
  // below closes the dialog possibly before the engine has answered.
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
  // Host and text are copied out before finish(), so the message doesn't depend on this dialog
  // outliving the call.
  QPointer<QWidget> host = _host;
  const QString started = _l10n.torrentStarted();
  finish();
  if (host) context->showMessage(host, started);
}

// Sends the changed choice for a torrent that is already set up. Unlike startNow() it asks for no
// resume.
void TorrentDetailsDialog::apply() {
  if (!canApplySelection(_item, _selection)) return;
  (void)_context->torrents.setFilePriorities(_item.id, _selection.selectedIndices());
  QPointer<QWidget> host = _host;
  auto context = _context;
  const QString updated = _l10n.torrentSelectionUpdated();
  finish();
  if (host) context->showMessage(host, updated);
}

void TorrentDetailsDialog::keyPressEvent(QKeyEvent* event) {
  // Escape on the file choice means what Cancel means: the torrent the user backed out of
  // would otherwise stay in the list, paused, with nobody having asked for it.
  if (_setupMode && event->key() == Qt::Key_Escape) {
    cancel();
    return;
  }
  OverlaySheet::keyPressEvent(event);
}

// In setup mode the torrent was added before this dialog opened, so backing out has to remove it
// again. Otherwise cancelling drops the unsent choice and leaves the torrent alone.
void TorrentDetailsDialog::cancel() {
  if (_setupMode) (void)_context->torrents.remove(_item.id, false);
  finish();
}

// The raw pointer is wrapped in a QPointer before the coroutine begins, so the flow can notice a
// destroyed caller. A null caller gives a flow that ends at once.
QFuture<void> showAddMagnetDialog(QWidget* caller, std::shared_ptr<TorrentViewContext> context) {
  return addMagnetFlow(QPointer<QWidget>(caller), std::move(context));
}

QFuture<void> pickTorrentFile(QWidget* caller, std::shared_ptr<TorrentViewContext> context) {
  return pickTorrentFileFlow(QPointer<QWidget>(caller), std::move(context));
}

TorrentDetailsDialog* showTorrentDetailsDialog(QWidget* caller, std::shared_ptr<TorrentViewContext> context,
                                               const TorrentItem& item, bool setupMode) {
  // Null is returned for a missing caller, so the result has to be tested, as openSetupDialog
  // does. The host is the caller's window, which lets the overlay and its later messages outlast
  // the calling widget.
  if (!caller) return nullptr;
  return new TorrentDetailsDialog(caller->window(), std::move(context), item, setupMode);
}

}  // namespace kestrin::torrent
