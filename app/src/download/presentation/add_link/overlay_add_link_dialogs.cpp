/*
 * Puts each add-link question on a sheet over the host widget and returns a future at once, so the
 * caller never blocks. The usual path is to build the sheet, put a view or a few controls on its
 * card, and share one OverlayAnswer between the choice and the closing of the sheet. A choice
 * answers first and finishes the sheet afterwards; a dismissal answers with none, false or an
 * empty outcome. The preparing sheet asks nothing and stays up until closePreparing or the
 * destructor finishes it. The services passed at construction, with defaults filled in for some,
 * feed the views their texts and system access.
 */
#include "download/presentation/add_link/overlay_add_link_dialogs.h"

#include "download/application/proxied_client.h"
#include "download/application/proxy_config.h"
#include "download/presentation/add_link/add_link_widgets.h"
#include "download/presentation/add_link/add_url_dialog_view.h"
#include "download/presentation/add_link/batch_review_view.h"
#include "download/presentation/add_link/download_request_dialog_view.h"
#include "download/presentation/add_link/grab_all_sheet_view.h"
#include "download/presentation/widgets/kit_controls.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "download/screen/add_link/add_link_decisions.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/pixel_widgets.h"
#include "l10n/app_l10n_x.h"
#include "shell_api/download_folder_picker.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPromise>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace kestrin {

namespace {

// The preparing dialog waits on the pipeline, not on the user: neither Escape nor the scrim
// closes it.
class StickySheet : public OverlaySheet {
 public:
  using OverlaySheet::OverlaySheet;

 protected:
  // Accepting without calling the base skips the base sheet's key handling and also keeps Qt from
  // passing the event on to the parent widget. The mouse press below follows the same rule.
  void keyPressEvent(QKeyEvent* event) override { event->accept(); }
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// A sheet whose card sits at the bottom centre of the window, no taller than a share of it.
class BottomSheet : public OverlaySheet {
 public:
  // The share is a fraction of this sheet's own height, so 0.82 on a sheet 800 high allows a card
  // of 656.
  BottomSheet(QWidget* host, const QString& name, int maxWidth, double maxHeightShare)
      : OverlaySheet(host, name, maxWidth), _share(maxHeightShare) {}

 protected:
  // The base handles the event first, so the geometry set by anchor() is the last word. A
  // LayoutRequest reaches the card when its content changes size, for instance as rows are added
  // later, and the card is then measured again. The base's result is returned unchanged, so
  // anchoring does not swallow the event.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool handled = OverlaySheet::eventFilter(watched, event);
    if (watched == card() && event->type() == QEvent::LayoutRequest) anchor();
    return handled;
  }
  // The base must run first: anchor() takes the card's width as it finds it and replaces only the
  // position and the height.
  void resizeEvent(QResizeEvent* event) override {
    OverlaySheet::resizeEvent(event);
    anchor();
  }

 private:
  // Example: a sheet of 1000 by 800 with a share of 0.82 and a card 560 wide that wants 900. The
  // height becomes 656, the left edge (1000 - 560) / 2 = 220 and the top 800 - 12 - 656 = 132.
  void anchor() {
    static constexpr int kMargin = 12;
    QWidget* box = card();
    const int width = box->width();
    // heightForWidth gives -1 when the height does not depend on the width; the size hint decides
    // then. Wrapped text needs the first form, as its height follows from the width.
    const int wanted = box->heightForWidth(width) > 0 ? box->heightForWidth(width) : box->sizeHint().height();
    // The floor of 80 is applied last and so beats the share: a sheet 90 high would allow 73, yet
    // the card gets 80.
    const int height = qMax(80, qMin(wanted, static_cast<int>(this->height() * _share)));
    box->setGeometry((this->width() - width) / 2, this->height() - kMargin - height, width, height);
  }

  double _share;
};

// A centred sheet that may come closer to the window's top and bottom edges than the others.
class TallSheet : public OverlaySheet {
 public:
  TallSheet(QWidget* host, const QString& name, int maxWidth, int verticalMargin)
      : OverlaySheet(host, name, maxWidth), _margin(verticalMargin) {}

 protected:
  // As in BottomSheet, the card is fitted again after the base has dealt with the layout request,
  // so a view that grows or shrinks while open stays centred.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool handled = OverlaySheet::eventFilter(watched, event);
    if (watched == card() && event->type() == QEvent::LayoutRequest) fit();
    return handled;
  }
  void resizeEvent(QResizeEvent* event) override {
    OverlaySheet::resizeEvent(event);
    fit();
  }

 private:
  // Example with a margin of 12 on a sheet 700 high: a card that wants 900 gets 676 and starts at
  // 12, while one that wants 300 keeps 300 and starts at 200.
  void fit() {
    QWidget* box = card();
    const int width = box->width();
    const int wanted = box->heightForWidth(width) > 0 ? box->heightForWidth(width) : box->sizeHint().height();
    const int height = qMax(80, qMin(wanted, this->height() - 2 * _margin));
    // The margin wins over centring when the floor of 80 applies: on a sheet 90 high, centring
    // would give 5, but the card starts at 12.
    box->setGeometry((this->width() - width) / 2, qMax(_margin, (this->height() - height) / 2), width,
                     height);
  }

  int _margin;
};

// A small spinning arc; it turns only while it is shown.
class Spinner : public QWidget {
 public:
  // 30 degrees every 60 ms makes twelve steps and about 720 ms for a full turn. The modulo keeps
  // the angle between 0 and 330.
  Spinner() {
    setFixedSize(22, 22);
    _timer.setInterval(60);
    QObject::connect(&_timer, &QTimer::timeout, this, [this] {
      _angle = (_angle + 30) % 360;
      update();
    });
  }

 protected:
  void showEvent(QShowEvent*) override { _timer.start(); }
  void hideEvent(QHideEvent*) override { _timer.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toQColor(withOpacity(kBrandPrimary, 0.18)), 2.5));
    // The inset of 2 leaves room for half of the 2.5 wide pen, so the stroke is not cut off at the
    // widget's edge.
    const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.drawEllipse(ring);
    painter.setPen(QPen(toQColor(kBrandPrimary), 2.5, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts in sixteenths of a degree and runs counter-clockwise for positive values. The
    // negated start therefore makes the arc of 100 degrees turn clockwise: at an angle of 30 it
    // starts at -480.
    painter.drawArc(ring, -_angle * 16, 100 * 16);
  }

 private:
  QTimer _timer;
  int _angle = 0;
};

struct Frame {
  OverlaySheet* sheet;
  QVBoxLayout* body;
};

// The label takes all the spare width, so a widget the caller appends afterwards, such as the
// close button of the page address dialog, ends up at the far right. Without an icon no tile is
// added and the title starts the row.
QHBoxLayout* titleRow(const QString& title, const QString& name, std::optional<Glyph> icon, Argb iconColor) {
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  if (icon) row->addWidget(addLinkIconTile(*icon, 34, iconColor));
  row->addWidget(addLinkLabel(title, kitBaseFont(17, 800), std::nullopt, name + QStringLiteral("-title")), 1);
  return row;
}

// The leading stretch pushes both buttons to the right. The row has no owner until the caller adds
// it to a layout, which also gives the buttons their parent.
QHBoxLayout* buttonRow(QWidget* cancel, QWidget* confirm) {
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  row->addWidget(cancel);
  row->addWidget(confirm);
  return row;
}

}  // namespace

// These four are filled in when empty, so l10n can be called below without a check. Other
// services, such as the poster client, are left as the caller gave them.
OverlayAddLinkDialogs::OverlayAddLinkDialogs(QWidget* host, AddLinkViewServices services)
    : _host(host), _services(std::move(services)) {
  if (!_services.l10n) _services.l10n = [] { return AppL10n(L10nLanguage::en); };
  if (!_services.now) _services.now = [] { return QDateTime::currentDateTime(); };
  if (!_services.clipboardText) _services.clipboardText = systemClipboardText();
  if (!_services.chooseLinkFile) _services.chooseLinkFile = fileDialogLinkChooser();
}

// The guarded pointer is null if the sheet has already gone, for instance together with its host.
// Question sheets are not tracked here; the callbacks set on them in this class capture the sheet
// and the answer, not this object.
OverlayAddLinkDialogs::~OverlayAddLinkDialogs() {
  if (_preparing) _preparing->finish();
}

// The clipboard is looked up on each call, so the text is the one held at that moment and not at
// construction.
std::function<QString()> OverlayAddLinkDialogs::systemClipboardText() {
  return [] {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
  };
}

AddLinkViewServices::LinkFileChooser OverlayAddLinkDialogs::fileDialogLinkChooser() {
  return [](QWidget* parent, std::function<void(std::optional<QString>)> done) {
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("add-url-import-dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("links (*.txt *.csv)"));
    // finished is emitted for acceptance and rejection alike, so one handler covers both. A
    // cancelled dialog, or an accepted one without a path, answers none.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done = std::move(done)](int result) {
      const QStringList chosen = dialog->selectedFiles();
      if (result == QDialog::Accepted && !chosen.isEmpty() && !chosen.front().isEmpty()) {
        done(chosen.front());
      } else {
        done(std::nullopt);
      }
    });
    // Answered from its signal: the window's event loop keeps running while the user looks.
    dialog->open();
  };
}

// std::function needs a target that can be copied; the shared pointer lets copies of the chooser
// use one picker.
AddLinkViewServices::FolderChooser OverlayAddLinkDialogs::hostFolderChooser(channels::Endpoint& app) {
  return [picker = std::make_shared<ChannelDownloadFolderPicker>(app)](const QString& initialDirectory) {
    return picker->pickFolder(initialDirectory);
  };
}

AddLinkViewServices::PosterClientFactory OverlayAddLinkDialogs::proxiedPosterClient(
    std::function<AppSettings()> settings) {
  // The settings are read on each call, so a changed proxy applies to the next client built, not
  // to one already handed out.
  return [settings = std::move(settings)]() -> std::unique_ptr<HttpClient> {
    const AppSettings now = settings();
    if (!now.proxyEnabled()) return buildProxiedClient(std::nullopt);
    // An enabled proxy that does not parse loads no posters rather than going around it.
    const auto proxy = parseProxyUrl(now.proxyUrl());
    if (!proxy) return nullptr;
    return buildProxiedClient(proxy);
  };
}

QFuture<AddUrlDialogOutcome> OverlayAddLinkDialogs::showAddUrlDialog(const AddUrlDialogOpening& opening) {
  if (!_host) return answeredNow(AddUrlDialogOutcome{});
  OverlayAnswer<AddUrlDialogOutcome> answer;
  auto* sheet = new OverlaySheet(_host, QStringLiteral("add-url-dialog"), AddUrlDialogView::kMaxWidth);
  auto* view = new AddUrlDialogView(opening, _services);
  sheet->cardLayout()->addWidget(view);
  // The answer goes in before finish(), so the user's choice is recorded before closing the sheet
  // can offer the empty outcome. The lambdas hold copies of the answer that lead to the same
  // future.
  view->setOnDone([sheet, answer](AddUrlDialogOutcome outcome) {
    answer(std::move(outcome));
    sheet->finish();
  });
  sheet->setOnClosed([answer](bool) { answer({}); });
  view->focusLink();
  return answer.future();
}

QFuture<std::optional<BatchDownloadSelection>> OverlayAddLinkDialogs::showBatchReview(
    const std::vector<ParsedDownloadInput>& inputs, const QString& folder) {
  using Result = std::optional<BatchDownloadSelection>;
  if (!_host) return answeredNow(Result());
  OverlayAnswer<Result> answer;
  auto* sheet = new OverlaySheet(_host, QStringLiteral("batch-review-dialog"), BatchReviewView::kMaxWidth);
  // The texts are taken when the sheet opens; a language change meanwhile does not reach this
  // view.
  auto* view = new BatchReviewView(BatchReviewModel::opening(inputs, folder), _services.l10n());
  sheet->card()->setMaximumHeight(BatchReviewView::kMaxHeight);
  sheet->cardLayout()->addWidget(view);
  view->setOnDone([sheet, answer](Result result) {
    answer(std::move(result));
    sheet->finish();
  });
  sheet->setOnClosed([answer](bool) { answer(std::nullopt); });
  return answer.future();
}

// A second call while the sheet is up does nothing, so calls are not counted and one
// closePreparing ends them all.
void OverlayAddLinkDialogs::openPreparing() {
  if (!_host || _preparing) return;
  const AppL10n l10n = _services.l10n();
  auto* sheet = new StickySheet(_host, QStringLiteral("add-link-preparing-dialog"), 320);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(new Spinner);
  row->addWidget(addLinkLabel(l10n.preparingDownload(), kitBaseFont(13.5, 600), std::nullopt,
                              QStringLiteral("add-link-preparing-text")),
                 1);
  sheet->cardLayout()->addLayout(row);
  _preparing = sheet;
}

// The pointer is cleared by hand rather than left to the sheet's deletion, so an openPreparing
// right after this builds a new sheet. Without an open sheet the call has no effect.
void OverlayAddLinkDialogs::closePreparing() {
  if (_preparing) _preparing->finish();
  _preparing = nullptr;
}

QFuture<std::optional<DownloadRequestSelection>> OverlayAddLinkDialogs::showDownloadRequestDialog(
    const DownloadRequestDialogParams& params) {
  using Result = std::optional<DownloadRequestSelection>;
  if (!_host) return answeredNow(Result());
  OverlayAnswer<Result> answer;
  const bool compact = params.compact;
  // The panel may reach 24 short of the window's height, 12 in the compact layout.
  auto* sheet = new TallSheet(_host, DownloadRequestDialogView::keyFor(compact),
                              DownloadRequestDialogView::maxWidthFor(compact), compact ? 12 : 24);
  auto* view = new DownloadRequestDialogView(DownloadRequestForm::opening(params), _services);
  // The compact layout narrows the card's padding as well as the window margin chosen above.
  if (compact) sheet->cardLayout()->setContentsMargins(16, 14, 16, 14);
  sheet->cardLayout()->addWidget(view);
  view->setOnDone([sheet, answer](Result result) {
    answer(std::move(result));
    sheet->finish();
  });
  sheet->setOnClosed([answer](bool) { answer(std::nullopt); });
  return answer.future();
}

QFuture<bool> OverlayAddLinkDialogs::confirmDuplicateDownload(const DuplicateDownloadConflict& conflict) {
  if (!_host) return answeredNow(false);
  const AppL10n l10n = _services.l10n();
  OverlayAnswer<bool> answer;
  const QString name = QStringLiteral("duplicate-download-dialog");
  auto* sheet = new OverlaySheet(_host, name, 460);
  auto* body = sheet->cardLayout();
  body->addLayout(titleRow(l10n.duplicateDownloadTitle(), name, glyphOf(KitIcon::warning), kBrandWarning));
  const QString fileName = conflict.metadata().fileName;
  auto* text = addLinkLabel(l10n.duplicateDownloadBody(fileName), kitBaseFont(13.5, 500), addLinkMutedColor(),
                            name + QStringLiteral("-body"));
  text->setWordWrap(true);
  body->addWidget(text);
  auto* box = new KitRoundedBox(PixelPanel::kRadius);
  auto* lines = new QVBoxLayout(box);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(4);
  lines->addWidget(
      new ClampedText(fileName, ksMonoFont(12.5, 600), 2, std::nullopt, name + QStringLiteral("-file")));
  // A conflict with a known download shows that download's status; without one, the line says that
  // the file already exists.
  const QString status = conflict.existing() ? AppL10nX::statusLabel(l10n, conflict.existing()->status())
                                             : l10n.fileAlreadyExists();
  lines->addWidget(
      addLinkLabel(status, kitBaseFont(12.5, 600), addLinkMutedColor(), name + QStringLiteral("-status")));
  if (conflict.sameLink()) {
    lines->addWidget(addLinkLabel(l10n.sameLinkDetected(), monoLabelFont(11, 700), kBrandWarning,
                                  name + QStringLiteral("-same-link")));
  }
  lines->setContentsMargins(12, 10, 12, 10);
  body->addWidget(box);
  auto* stop = addLinkButton(l10n.stop(), name + QStringLiteral("-stop"), "outlined");
  auto* again = addLinkButton(l10n.redownload(), name + QStringLiteral("-redownload"));
  body->addLayout(buttonRow(stop, again));
  // Each button is paired with the answer it gives, and the last argument is the answer for a
  // dismissal.
  answerByButtons(sheet, answer, {{stop, false}, {again, true}}, false);
  // The focus is on the button that downloads again, so the space bar picks that one. The low-disk
  // question puts it on cancel instead.
  again->setFocus();
  return answer.future();
}

QFuture<bool> OverlayAddLinkDialogs::confirmLowDiskSpace(qint64 neededBytes, qint64 freeBytes) {
  return showLowDiskSpacePrompt(_host, _services.l10n(), neededBytes, freeBytes);
}

// A free function, so that callers without an OverlayAddLinkDialogs can use it; they pass the host
// and the texts themselves.
QFuture<bool> showLowDiskSpacePrompt(QWidget* host, const AppL10n& l10n, qint64 neededBytes,
                                     qint64 freeBytes) {
  if (!host) return answeredNow(false);
  const LowDiskPrompt texts = lowDiskPrompt(l10n, neededBytes, freeBytes);
  OverlayAnswer<bool> answer;
  const QString name = QStringLiteral("low-disk-dialog");
  auto* sheet = new OverlaySheet(host, name, 380);
  auto* body = sheet->cardLayout();
  body->addLayout(titleRow(texts.title, name, glyphOf(KitIcon::warning), kBrandWarning));
  auto* text =
      addLinkLabel(texts.body, kitBaseFont(13.5, 500), addLinkMutedColor(), name + QStringLiteral("-body"));
  text->setWordWrap(true);
  body->addWidget(text);
  auto* cancel = addLinkButton(texts.cancel, name + QStringLiteral("-cancel"), "outlined");
  auto* confirm = addLinkButton(texts.confirm, name + QStringLiteral("-confirm"));
  body->addLayout(buttonRow(cancel, confirm));
  answerByButtons(sheet, answer, {{cancel, false}, {confirm, true}}, false);
  cancel->setFocus();
  return answer.future();
}

QFuture<std::optional<QString>> OverlayAddLinkDialogs::promptForPageUrl(const QString& initialText) {
  using Result = std::optional<QString>;
  if (!_host) return answeredNow(Result());
  const AppL10n l10n = _services.l10n();
  OverlayAnswer<Result> answer;
  const QString name = QStringLiteral("page-url-dialog");
  auto* sheet = new OverlaySheet(_host, name, 440);
  auto* body = sheet->cardLayout();
  auto* title = titleRow(l10n.grabAllFromPage(), name, glyphOf(KitIcon::web), kBrandPrimary);
  // Close and cancel go through dismiss(), which leaves the answer to the closed callback; submit
  // answers by itself and then calls finish().
  auto* close = new PixelIconButton(KitIcon::cancel, l10n.cancel(), [sheet] { sheet->dismiss(); });
  close->setObjectName(name + QStringLiteral("-close"));
  title->addWidget(close);
  body->addLayout(title);
  auto* field = new QLineEdit(initialText);
  field->setObjectName(name + QStringLiteral("-field"));
  field->setPlaceholderText(l10n.addressHint());
  field->setFont(kitBaseFont(13.5, 500));
  body->addWidget(field);
  auto* cancel = addLinkButton(l10n.cancel(), name + QStringLiteral("-cancel"), "outlined");
  auto* grab = addLinkButton(l10n.grabAllFromPage(), name + QStringLiteral("-grab"));
  body->addLayout(buttonRow(cancel, grab));
  // The field is read when the user submits, not when the dialog opens. The lambda is copied into
  // both the button's connection and the Enter watcher, so both routes act the same.
  const auto submit = [sheet, answer, field] {
    answer(grabPageAddressFromField(field->text()));
    sheet->finish();
  };
  QObject::connect(grab, &QPushButton::clicked, sheet, submit);
  new EnterKeyWatcher(field, submit);
  QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet] { sheet->dismiss(); });
  sheet->setOnClosed([answer](bool) { answer(std::nullopt); });
  field->setFocus();
  return answer.future();
}

QFuture<std::optional<GrabAllResult>> OverlayAddLinkDialogs::showGrabAllSheet(
    const std::vector<GrabbedLink>& links) {
  using Result = std::optional<GrabAllResult>;
  if (!_host) return answeredNow(Result());
  OverlayAnswer<Result> answer;
  // The view builds its rows over several turns of the event loop, so the card's height is not
  // final here; BottomSheet anchors it again on later layout requests.
  auto* sheet = new BottomSheet(_host, QStringLiteral("grab-all-sheet"), GrabAllSheetView::kMaxWidth,
                                GrabAllSheetView::kMaxHeightShare);
  // The view takes the links by value, so the caller's list need not outlive this call.
  auto* view = new GrabAllSheetView(links, _services.l10n(), _services.posterClient);
  sheet->cardLayout()->addWidget(view);
  view->setOnDone([sheet, answer](Result result) {
    answer(std::move(result));
    sheet->finish();
  });
  sheet->setOnClosed([answer](bool) { answer(std::nullopt); });
  return answer.future();
}

}  // namespace kestrin
