/*
 * Builds the dialog that confirms one download and lets the user change its name, folder,
 * category, threads, start mode and schedule. The controls do not change each other: each event
 * makes a new form, setForm stores it, and refresh writes it back to the widgets. The cards are
 * built once in the constructor, and those parts the form rules out are not made, so refresh tests
 * for them. The folder chooser and the schedule picker answer later and first check that the
 * dialog still exists. Submitting or cancelling ends in answer, which reports once.
 */
#include "download/presentation/add_link/download_request_dialog_view.h"

#include "download/presentation/add_link/add_link_widgets.h"
#include "download/presentation/downloads_screen/schedule_picker_view.h"
#include "download/presentation/progress/smart_auto_emblem_widget.h"
#include "download/presentation/widgets/kit_controls.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "download/screen/display_url.h"
#include "kit/byte_labels.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/notice_overlay.h"
#include "kit/views/pixel_widgets.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidgetAction>

namespace kestrin {

namespace {

constexpr Argb kQueueAccent = kBrandWarning;
constexpr Argb kResumeGreen = 0xFF16A34A;

// The header tile, the mode label and the primary button all take their colour from here, so they
// change together with the mode.
Argb accentFor(DownloadStartMode mode) {
  return mode == DownloadStartMode::queueOnly ? kQueueAccent : kBrandPrimary;
}
Glyph glyphFor(DownloadStartMode mode) {
  return mode == DownloadStartMode::queueOnly ? glyph::playlistPlus : glyphOf(KitIcon::downloads);
}

// The switch has no default, so a compiler can warn when a new category is not handled. The
// category other, and any value outside the enum, end at the plain file icon.
Glyph categoryGlyph(DownloadCategory category) {
  switch (category) {
    case DownloadCategory::videos:
      return glyph::film;
    case DownloadCategory::music:
      return glyph::musicNote;
    case DownloadCategory::pictures:
      return glyph::image;
    case DownloadCategory::documents:
      return glyph::document;
    case DownloadCategory::compressed:
      return glyph::zipBox;
    case DownloadCategory::programs:
      return glyph::apps;
    case DownloadCategory::other:
      break;
  }
  return glyph::plainFile;
}

// The header's icon tile, tinted by the start mode.
class ModeTile : public QWidget {
 public:
  explicit ModeTile(int size) { setFixedSize(size, size); }
  void setMode(DownloadStartMode mode) {
    _mode = mode;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Argb accent = accentFor(_mode);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(withOpacity(accent, 0.14)));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    // The icon takes 55 percent of the tile, so it is 22 in the 40 wide tile and 18.7 in the
    // compact one of 34.
    drawGlyph(painter, QRectF(rect()), glyphFor(_mode), width() * 0.55, toQColor(accentInk(accent)));
  }

 private:
  DownloadStartMode _mode = DownloadStartMode::downloadNow;
};

// One category of the menu: 40 high, its icon and label, a check mark at the current one.
class CategoryRow : public QWidget {
 public:
  // A plain widget instead of a button, so it draws its own hover state and decides itself what
  // counts as a click. onPick may be empty, and then a click does nothing.
  CategoryRow(Glyph icon, const QString& label, bool current, std::function<void()> onPick)
      : _icon(icon), _label(label), _current(current), _onPick(std::move(onPick)) {
    setFixedHeight(40);
    setMinimumWidth(200);
    setMouseTracking(true);
    // Makes Qt repaint the row when the pointer enters or leaves; without it the highlight that
    // paintEvent takes from underMouse could go stale.
    setAttribute(Qt::WA_Hover);
    setFont(kitBaseFont(13, 600));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(toQColor(withOpacity(kBrandPrimary, 0.10)));
      painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
    }
    const QColor ink = toQColor(_current ? accentInk(kBrandPrimary) : palette.text);
    drawGlyph(painter, QRectF(10, 0, 22, height()), _icon, 18, ink);
    painter.setPen(ink);
    painter.setFont(font());
    // The label starts at 40 and leaves 36 free on the right for the check mark. In a row 200 wide
    // it spans 40 to 164, and the mark sits in 168 to 190.
    painter.drawText(QRectF(40, 0, width() - 76, height()), Qt::AlignVCenter | Qt::AlignLeft, _label);
    if (_current) drawGlyph(painter, QRectF(width() - 32, 0, 22, height()), glyphOf(KitIcon::check), 16, ink);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release outside the row picks nothing, so the user can back out by dragging away. The
    // callback comes last because it closes the menu.
    if (rect().contains(event->position().toPoint()) && _onPick) _onPick();
  }

 private:
  Glyph _icon;
  QString _label;
  bool _current;
  std::function<void()> _onPick;
};

// The primary button: indigo "Download" or amber "Add to queue", with its icon.
}  // namespace

class PrimaryButton : public QPushButton {
 public:
  PrimaryButton() {
    setCursor(Qt::PointingHandCursor);
    setFont(kitBaseFont(13.5, 800));
    setMinimumHeight(40);
  }
  void setMode(DownloadStartMode mode, const QString& label) {
    _mode = mode;
    setText(label);
    // The preferred width follows the label, so the layout has to ask for it again when the mode
    // changes the text.
    updateGeometry();
    update();
  }
  // The 58 added to the text is the icon's 18, the gap of 8 and 16 of margin on either side. An 80
  // wide label gives a button 138 wide.
  QSize sizeHint() const override {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 24 + 34, 40};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Argb accent = accentFor(_mode);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? toQColor(accent).darker(115) : toQColor(accent));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QFontMetrics metrics(font());
    const qreal content = 18 + 8 + metrics.horizontalAdvance(text());
    // Centres the icon and text as one block. At the preferred width of 138 the block is 106 wide
    // and starts at 16; these numbers have to stay in step with sizeHint.
    const qreal x = (width() - content) / 2;
    drawGlyph(painter, QRectF(x, 0, 18, height()), glyphFor(_mode), 17, Qt::white);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(QRectF(x + 26, 0, width() - x - 26, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

 private:
  DownloadStartMode _mode = DownloadStartMode::downloadNow;
};

// The body: the four cards in one column, or details and save options on the left and threads
// and start mode on the right, in columns of equal width.
class DialogBody : public QWidget {
 public:
  // Takes the cards in a fixed order, which arrange relies on: file, save, threads, start.
  DialogBody(QWidget* file, QWidget* save, QWidget* threads, QWidget* start, int twoColumnMinWidth)
      : _cards{file, save, threads, start}, _minTwo(twoColumnMinWidth) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    _left = new QVBoxLayout;
    _right = new QVBoxLayout;
    for (auto* column : {_left, _right}) column->setSpacing(12);
    row->addLayout(_left, 1);
    row->addLayout(_right, 1);
    // Sets up one column directly, since there is no real width to judge by yet; fitTo corrects it
    // at the first resize or height query.
    arrange(false);
  }
  bool twoColumns() const { return _two; }
  // Moves the cards only when the width crosses the limit, and a width equal to the limit already
  // gives two columns. Rearranging invalidates the layout, so doing it on each resize would cause
  // needless layout passes.
  void fitTo(int width) {
    const bool two = width >= _minTwo;
    if (two != _two) arrange(two);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    fitTo(width());
  }

 private:
  void arrange(bool two) {
    _two = two;
    // takeAt hands over the layout's item, which has to be deleted here. For a card that is just
    // the wrapper around the widget, so the cards themselves survive and can be added again below.
    for (auto* column : {_left, _right}) {
      while (column->count() > 0) delete column->takeAt(0);
    }
    _left->addWidget(_cards[0]);
    _left->addWidget(_cards[1]);
    // With one column the last two cards go under the first two, so the reading order stays the
    // same in both arrangements.
    QVBoxLayout* second = two ? _right : _left;
    second->addWidget(_cards[2]);
    second->addWidget(_cards[3]);
    // The stretch takes the spare height, so the cards stay at the top with their natural height.
    _left->addStretch(1);
    if (two) _right->addStretch(1);
  }

  std::array<QWidget*, 4> _cards;
  int _minTwo;
  bool _two = true;
  QVBoxLayout* _left;
  QVBoxLayout* _right;
};

namespace {

// A scroll area as tall as its content at the width it is given, so the dialog grows to fit
// and scrolls only when the window is too short.
class BodyScroll : public QScrollArea {
 public:
  explicit BodyScroll(DialogBody* body) : _body(body) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of the body here; the pointer kept in _body is only for
    // asking and arranging it.
    setWidget(body);
    viewport()->setAutoFillBackground(false);
    body->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Tells the surrounding layout that the height depends on the width, so that it asks
    // heightForWidth instead of relying on the size hint alone.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    // The scroll bar's width is always taken off, shown or not. Otherwise the answer would change
    // when the bar appears, and the dialog could flip between two heights.
    const int inner = width - verticalScrollBar()->sizeHint().width();
    // The number of columns decides the height, so the body has to be arranged for this width
    // before it is measured. A height query can therefore move cards although the method is const.
    _body->fitTo(inner);
    // Wrapping labels make the layout's height depend on its width; when nothing wraps, the plain
    // size hint is enough.
    const int height = _body->layout()->hasHeightForWidth() ? _body->layout()->totalHeightForWidth(inner)
                                                            : _body->sizeHint().height();
    return height + 2;
  }
  QSize sizeHint() const override {
    const int width = this->width() > 0 ? this->width() : _body->sizeHint().width();
    return {_body->sizeHint().width(), heightForWidth(width)};
  }
  // Far smaller than the content, so that a short window can squeeze this area and make it scroll
  // instead of pushing the footer out.
  QSize minimumSizeHint() const override { return {200, 120}; }

 private:
  DialogBody* _body;
};

QWidget* column(std::initializer_list<QWidget*> widgets, int spacing) {
  auto* holder = new QWidget;
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (auto* w : widgets) layout->addWidget(w);
  return holder;
}

}  // namespace

// The later members are set from _form and _services and not from the parameters, which have been
// moved from by then. Those two members therefore have to be declared before _l10n and _compact.
DownloadRequestDialogView::DownloadRequestDialogView(DownloadRequestForm form, AddLinkViewServices services,
                                                     QWidget* parent)
    : QWidget(parent),
      _form(std::move(form)),
      _services(std::move(services)),
      _l10n(_services.l10n()),
      _compact(_form.params().compact) {
  setObjectName(_compact ? QStringLiteral("download-request-dialog-view-compact")
                         : QStringLiteral("download-request-dialog-view"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(_compact ? 10 : 14);
  layout->addWidget(buildHeader());
  // C++ does not fix the order in which these four arguments are evaluated, so no card builder may
  // use a widget that another one creates while it runs.
  _body = new DialogBody(buildFileCard(), buildSaveCard(), buildThreadsCard(), buildStartCard(),
                         twoColumnMinWidth(_compact));
  _body->setObjectName(QStringLiteral("download-request-body"));
  auto* scroll = new BodyScroll(_body);
  scroll->setObjectName(QStringLiteral("download-request-scroll"));
  // Only the scrolling body stretches; the header and footer keep their height and stay in view.
  layout->addWidget(scroll, 1);
  layout->addWidget(buildFooter());
  // Has to come last, because refresh writes to widgets from the header, the cards and the footer.
  refresh();
}

bool DownloadRequestDialogView::twoColumns() const { return _body->twoColumns(); }

QWidget* DownloadRequestDialogView::buildHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* tile = new ModeTile(_compact ? 34 : 40);
  // refresh casts this pointer back to ModeTile, so nothing else may be stored in it.
  _headerTile = tile;
  row->addWidget(tile);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(addLinkLabel(_l10n.confirmDownload(), kitBaseFont(_compact ? 16 : 18, 800), std::nullopt,
                                 QStringLiteral("download-request-title")));
  // Starts without text; refresh fills in the mode's name and recolours it whenever the mode
  // changes.
  _modeLabel = addLinkLabel({}, monoLabelFont(_compact ? 10.5 : 11, 700), kBrandPrimary,
                            QStringLiteral("download-request-mode-label"));
  titles->addWidget(_modeLabel);
  row->addLayout(titles, 1);
  return header;
}

// The name, the icon and the extension chip are kept in members because they follow the file name
// as it is edited. The other chips, the link and the notice are read from the form once, here, and
// later changes to the form do not reach them.
QWidget* DownloadRequestDialogView::buildFileCard() {
  const auto& params = _form.params();
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(_compact ? 8 : 10);
  auto* fileRow = new QHBoxLayout;
  fileRow->setSpacing(12);
  _fileIcon = new PixelFileIcon(_form.shownFileName(), _compact ? 26 : 32, kBrandPrimary);
  _fileIcon->setObjectName(QStringLiteral("download-request-file-icon"));
  fileRow->addWidget(_fileIcon, 0, Qt::AlignTop);
  _shownName = new ClampedText(_form.shownFileName(), kitBaseFont(_compact ? 13.5 : 15, 800), 2, std::nullopt,
                               QStringLiteral("download-request-file-name"));
  fileRow->addWidget(_shownName, 1, Qt::AlignVCenter);
  layout->addLayout(fileRow);

  auto* chips = new FlowRow(6);
  chips->setObjectName(QStringLiteral("download-request-chips"));
  // Captures by reference, which is fine because the lambda is used only inside this function. It
  // returns the chip so that the one that changes later can be kept.
  auto chip = [&](const QString& text, std::optional<Argb> color, const QString& name) {
    auto* c = new MetaChip(text, color, _compact);
    c->setObjectName(name);
    chips->addWidget(c);
    return c;
  };
  chip(_form.sizeLabel(_l10n), kBrandPrimary, QStringLiteral("download-request-size-chip"));
  // Green when the download can be resumed and amber when it cannot.
  chip(_form.resumeLabel(_l10n), params.supportsResume ? kResumeGreen : kBrandWarning,
       QStringLiteral("download-request-resume-chip"));
  _extensionChip =
      chip(_form.extensionLabel(), std::nullopt, QStringLiteral("download-request-extension-chip"));
  // Source and quality are optional, and a missing label adds no chip at all.
  if (params.sourceLabel)
    chip(*params.sourceLabel, kBrandInfo, QStringLiteral("download-request-source-chip"));
  if (params.qualityLabel)
    chip(*params.qualityLabel, kBrandSecondary, QStringLiteral("download-request-quality-chip"));
  layout->addWidget(chips);

  layout->addWidget(addLinkCaption(_l10n.sourcePreview()));
  auto* urlBox = new KitRoundedBox(8);
  urlBox->setObjectName(QStringLiteral("download-request-url-box"));
  auto* urlLayout = new QVBoxLayout(urlBox);
  urlLayout->setContentsMargins(10, 8, 10, 8);
  // Shown without its password, as the rows show links; the download keeps the link whole.
  const QString shownUrl = displayUrl(params.url);
  auto* url = new ClampedText(shownUrl, ksMonoFont(_compact ? 11.5 : 12), sourceLines(_compact),
                              addLinkMutedColor(), QStringLiteral("download-request-url"));
  // The box shows a limited number of lines, so the tooltip carries the rest. It uses the same
  // display form of the link, which keeps the password out of the tooltip too.
  url->setToolTip(plainToolTip(shownUrl));
  urlLayout->addWidget(url);
  layout->addWidget(urlBox);

  const QString notes = _form.noticeText(_l10n);
  // Without a notice the strip is not created, so the card has no empty coloured band.
  if (!notes.isEmpty())
    layout->addWidget(new NoticeStrip(notes, kBrandWarning, QStringLiteral("download-request-notice")));
  return new SectionCard(_l10n.downloadDetails(), glyphOf(KitIcon::info), content, _compact,
                         _compact ? QStringLiteral("download-request-compact-summary")
                                  : QStringLiteral("download-request-file-card"));
}

QWidget* DownloadRequestDialogView::buildSaveCard() {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(_compact ? 5 : 6);
  const QFont fieldFont = kitBaseFont(_compact ? 12.5 : 13, 500);

  layout->addWidget(addLinkCaption(_l10n.saveAs()));
  _fileName = new QLineEdit(_form.fileNameText());
  // Setting the text leaves the caret at the end, which would scroll a long name so that its start
  // is hidden.
  _fileName->setCursorPosition(0);
  _fileName->setObjectName(QStringLiteral("download-file-name-field"));
  _fileName->setFont(fieldFont);
  layout->addWidget(_fileName);
  // Enter moves on to the next field; only the primary button submits.
  new EnterKeyWatcher(_fileName, [this] { _folder->setFocus(Qt::TabFocusReason); });
  // refresh shows the edited name in the file card and in the target path but does not write to
  // this field, so typing is never overwritten and the caret does not jump.
  connect(_fileName, &QLineEdit::textEdited, this,
          [this](const QString& text) { setForm(_form.withFileNameText(text)); });
  _fileNameError =
      addLinkLabel({}, kitBaseFont(12, 700), kBrandError, QStringLiteral("download-file-name-error"));
  layout->addWidget(_fileNameError);

  layout->addSpacing(4);
  layout->addWidget(addLinkCaption(_l10n.saveFolder()));
  auto* folderRow = new QHBoxLayout;
  folderRow->setSpacing(6);
  _folder = new QLineEdit(_form.directoryText());
  _folder->setCursorPosition(0);
  _folder->setObjectName(QStringLiteral("download-folder-field"));
  _folder->setFont(fieldFont);
  folderRow->addWidget(_folder, 1);
  connect(_folder, &QLineEdit::textEdited, this,
          [this](const QString& text) { setForm(_form.withDirectoryText(text)); });
  // Has neither label nor fixed state here: refresh sets its icon, its visibility and whether it
  // is enabled.
  _folderButton = new ChoicePill({}, glyphOf(KitIcon::openFolder));
  _folderButton->setObjectName(QStringLiteral("download-folder-button"));
  _folderButton->setToolTip(plainToolTip(_l10n.chooseFolder()));
  _folderButton->setCompact(_compact);
  _folderButton->setFixedSize(_compact ? 32 : 36, _compact ? 32 : 36);
  folderRow->addWidget(_folderButton);
  connect(_folderButton, &QAbstractButton::clicked, this, [this] { pickFolder(); });
  layout->addLayout(folderRow);
  _targetPath = new ClampedText(_form.targetPath(), ksMonoFont(_compact ? 11 : 11.5), 2, addLinkMutedColor(),
                                QStringLiteral("download-request-target-path"));
  layout->addWidget(_targetPath);

  // The two pills and the notice are made together or not at all. refresh tests only _normalSave
  // before it uses all three, so none of them may be created on its own.
  if (_form.canSaveTemporary()) {
    layout->addSpacing(4);
    layout->addWidget(addLinkCaption(_l10n.saveMode()));
    auto* modes = new QHBoxLayout;
    modes->setSpacing(8);
    _normalSave = new ChoicePill(_l10n.normalSave(), glyphOf(KitIcon::openFolder));
    _normalSave->setObjectName(QStringLiteral("download-request-save-normal"));
    _tempSave = new ChoicePill(_l10n.tempSave(), glyph::hourglass);
    _tempSave->setObjectName(QStringLiteral("download-request-save-temporary"));
    for (auto* pill : {_normalSave, _tempSave}) {
      pill->setCompact(_compact);
      modes->addWidget(pill, 1);
    }
    connect(_normalSave, &QAbstractButton::clicked, this, [this] { setForm(_form.withTemporary(false)); });
    connect(_tempSave, &QAbstractButton::clicked, this, [this] { setForm(_form.withTemporary(true)); });
    layout->addLayout(modes);
    _tempNotice = new NoticeStrip({}, kBrandWarning, QStringLiteral("download-request-temp-notice"));
    layout->addWidget(_tempNotice);
  }

  if (_form.params().isArchive) {
    layout->addSpacing(4);
    layout->addWidget(addLinkCaption(_l10n.autoExtract()));
    _autoExtract = new KitCheckBox(_l10n.autoExtractHelp());
    _autoExtract->setObjectName(QStringLiteral("download-request-auto-extract"));
    _autoExtract->setFont(kitBaseFont(12.5, 500));
    // Set before the connection is made. Otherwise a ticked box would send toggled into setForm,
    // and refresh would run while other widgets do not exist yet.
    _autoExtract->setChecked(_form.autoExtract());
    connect(_autoExtract, &QCheckBox::toggled, this, [this](bool on) { setForm(_form.withAutoExtract(on)); });
    layout->addWidget(_autoExtract);
  }

  layout->addSpacing(4);
  layout->addWidget(addLinkCaption(_l10n.categoryLabel()));
  _category = new ChoicePill({}, std::nullopt);
  _category->setObjectName(QStringLiteral("download-request-category"));
  _category->setTrailingIcon(glyph::chevronDown);
  _category->setCompact(_compact);
  _category->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout->addWidget(_category);
  _categoryMenu = new QMenu(this);
  _categoryMenu->setObjectName(QStringLiteral("download-request-category-menu"));
  // The menu is built anew on each click, so the check mark is at the category the form holds at
  // that moment.
  connect(_category, &QAbstractButton::clicked, this, [this] {
    // The actions belong to the menu, so clearing deletes those of the last opening together with
    // their rows.
    _categoryMenu->clear();
    for (DownloadCategory category : kDownloadCategoryMenuOrder) {
      auto* action = new QWidgetAction(_categoryMenu);
      // A pick closes the menu first and then changes the form. Closing does not delete the rows,
      // which happens at the next clear, so the row whose mouse handler is still running stays
      // alive.
      auto* row = new CategoryRow(categoryGlyph(category), downloadCategoryLabel(_l10n, category),
                                  category == _form.category(), [this, category] {
                                    _categoryMenu->close();
                                    setForm(_form.withCategory(category));
                                  });
      row->setObjectName(QStringLiteral("download-request-category-%1").arg(static_cast<int>(category)));
      action->setDefaultWidget(row);
      _categoryMenu->addAction(action);
    }
    // The menu is at least as wide as the pill and opens 4 below it. popup returns at once, so the
    // choice arrives later through the row's callback.
    _categoryMenu->setMinimumWidth(_category->width());
    _categoryMenu->popup(_category->mapToGlobal(QPoint(0, _category->height() + 4)));
  });
  return new SectionCard(_l10n.saveOptions(), glyphOf(KitIcon::openFolder), content, _compact,
                         _compact ? QStringLiteral("download-request-compact-options")
                                  : QStringLiteral("download-request-save-card"));
}

// Offers thread choices only when the form allows them. Otherwise the card holds a line of text
// saying that a single stream is used, and _smartAuto and the count pills are not created.
QWidget* DownloadRequestDialogView::buildThreadsCard() {
  QWidget* content = nullptr;
  if (_form.canSelectThreads()) {
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    _smartAuto = new ChoicePill(_l10n.smartAuto(), std::nullopt);
    _smartAuto->setObjectName(QStringLiteral("download-request-threads-0"));
    _smartAuto->setCompact(_compact);
    _smartAuto->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _emblem = new SmartAutoEmblemWidget(_compact ? 18 : 20, nullptr, _services.clock);
    _emblem->setObjectName(QStringLiteral("download-request-smart-auto-emblem"));
    _emblem->setFixedSize(_compact ? 18 : 20, _compact ? 18 : 20);
    _smartAuto->setLeading(_emblem);
    // A thread count of 0 means the automatic choice; refresh lights this pill for the same 0.
    connect(_smartAuto, &QAbstractButton::clicked, this, [this] { setForm(_form.withThreads(0)); });
    layout->addWidget(_smartAuto);
    auto* counts = new FlowRow(6);
    // Makes one pill per preset, named and labelled by its count, so 8 would read 8X. The count is
    // captured by value because the loop variable is gone by the time of a click.
    for (qint64 count : kThreadPresetCounts) {
      auto* pill = new ChoicePill(QString::number(count) + QLatin1Char('X'), std::nullopt);
      pill->setObjectName(QStringLiteral("download-request-threads-%1").arg(count));
      pill->setCompact(_compact);
      pill->setMinimumWidth(_compact ? 60 : 66);
      connect(pill, &QAbstractButton::clicked, this, [this, count] { setForm(_form.withThreads(count)); });
      counts->addWidget(pill);
      // Keyed by count, so refresh can compare each pill with the selected number.
      _threadPills[count] = pill;
    }
    layout->addWidget(counts);
    content = holder;
  } else {
    auto* box = new KitRoundedBox(8);
    box->setObjectName(QStringLiteral("download-request-single-stream"));
    box->setTint(withOpacity(PixelTheme::of().border, 0.45), PixelTheme::of().border);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    row->addWidget(addLinkIcon(glyph::lineScale, 18, addLinkMutedColor()));
    auto* text = addLinkLabel(_l10n.singleStream() + QStringLiteral(" · ") + _l10n.threadsUnavailable(),
                              kitBaseFont(12.5, 600), addLinkMutedColor(),
                              QStringLiteral("download-request-single-stream-text"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    content = box;
  }
  return new SectionCard(_l10n.threads(), glyphOf(KitIcon::threads), content, _compact,
                         QStringLiteral("download-request-threads-card"));
}

// The pills and the schedule row get their state from refresh, so this only creates them and
// connects their clicks.
QWidget* DownloadRequestDialogView::buildStartCard() {
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(_compact ? 8 : 10);
  auto* modes = new QHBoxLayout;
  modes->setSpacing(8);
  _modeNow = new ChoicePill(_l10n.downloadNowMode(), glyphOf(KitIcon::downloads));
  _modeNow->setObjectName(QStringLiteral("download-request-mode-now"));
  _modeQueue = new ChoicePill(_l10n.queueOnly(), glyph::playlistPlus);
  _modeQueue->setObjectName(QStringLiteral("download-request-mode-queue"));
  _modeQueue->setAccent(kQueueAccent);
  for (auto* pill : {_modeNow, _modeQueue}) {
    pill->setCompact(_compact);
    modes->addWidget(pill, 1);
  }
  connect(_modeNow, &QAbstractButton::clicked, this,
          [this] { setForm(_form.withStartMode(DownloadStartMode::downloadNow)); });
  connect(_modeQueue, &QAbstractButton::clicked, this,
          [this] { setForm(_form.withStartMode(DownloadStartMode::queueOnly)); });
  layout->addLayout(modes);
  layout->addWidget(addLinkRule());
  layout->addWidget(addLinkCaption(_l10n.scheduleDownloadLabel()));
  auto* schedule = new QHBoxLayout;
  schedule->setSpacing(8);
  _scheduleCheck = new KitCheckBox;
  _scheduleCheck->setObjectName(QStringLiteral("download-request-schedule-check"));
  schedule->addWidget(_scheduleCheck);
  _scheduleTime = new ChoicePill({}, glyphOf(KitIcon::calendar));
  _scheduleTime->setObjectName(QStringLiteral("download-request-schedule-time"));
  _scheduleTime->setCompact(_compact);
  _scheduleTime->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  schedule->addWidget(_scheduleTime, 1);
  layout->addLayout(schedule);
  // Listens to clicked, which comes from the user and not from setChecked, so refresh can set the
  // box without opening the picker. Ticking asks for a time first, and unticking drops the stored
  // one at once.
  connect(_scheduleCheck, &QCheckBox::clicked, this, [this](bool ticked) {
    if (ticked) {
      pickDateTime();
    } else {
      setForm(_form.withScheduleCleared());
    }
  });
  // Opens the picker whether or not a time is set, so it serves both to choose a first time and to
  // change one.
  connect(_scheduleTime, &QAbstractButton::clicked, this, [this] { pickDateTime(); });
  return new SectionCard(_l10n.startMode(), glyphOf(KitIcon::scheduled), content, _compact,
                         QStringLiteral("download-request-start-card"));
}

QWidget* DownloadRequestDialogView::buildFooter() {
  auto* footer = new QWidget;
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  auto* cancel = addLinkButton(_l10n.cancel(), QStringLiteral("download-request-cancel"), "outlined");
  cancel->setMinimumHeight(40);
  row->addWidget(cancel);
  // The stretch pushes Cancel to the left edge and the primary button to the right.
  row->addStretch(1);
  _primary = new PrimaryButton;
  _primary->setObjectName(QStringLiteral("download-request-submit"));
  row->addWidget(_primary);
  connect(cancel, &QPushButton::clicked, this, [this] { answer(std::nullopt); });
  connect(_primary, &QPushButton::clicked, this, [this] { submit(); });
  return footer;
}

// The single way to change the form after construction. Callers pass a new form made from _form,
// so the old one can be replaced before the widgets are written.
void DownloadRequestDialogView::setForm(DownloadRequestForm form) {
  _form = std::move(form);
  refresh();
}

// Writes the form to the widgets and may run after each keystroke. It must not set off new user
// actions: line edits are watched through textEdited, which setText does not emit, and the check
// boxes are compared or silenced first.
void DownloadRequestDialogView::refresh() {
  const DownloadStartMode mode = _form.startMode();
  static_cast<ModeTile*>(_headerTile)->setMode(mode);
  _modeLabel->setText(_form.startModeLabel(_l10n).toUpper());
  {
    // The label got its colour when it was built, so the accent of the current mode has to be put
    // into its palette here.
    QPalette p = _modeLabel->palette();
    p.setColor(QPalette::WindowText, toQColor(accentInk(accentFor(mode))));
    _modeLabel->setPalette(p);
  }
  _primary->setMode(mode, _form.primaryButtonLabel(_l10n));

  const QString shown = _form.shownFileName();
  _shownName->setText(shown);
  _fileIcon->setFileName(shown);
  _extensionChip->setText(_form.extensionLabel());
  const auto& error = _form.fileNameError();
  _fileNameError->setText(error.value_or(QString()));
  // Hidden when there is no error, so that the empty line takes no room under the field.
  _fileNameError->setVisible(error.has_value());

  // While the user types, the form already holds the field's text and the write is skipped, which
  // keeps the caret in place. Only a path that reached the form another way is written.
  if (_folder->text() != _form.directoryText()) {
    _folder->setText(_form.directoryText());
    // A path reads from its start; the end is in the target line below.
    _folder->setCursorPosition(0);
  }
  _folder->setReadOnly(!_form.directoryEditable());
  _folderButton->setVisible(_form.directoryEditable());
  _folderButton->setEnabled(_form.folderButtonEnabled());
  // The hourglass shows that a folder chooser is open and has not answered yet.
  _folderButton->setGlyph(_form.pickingFolder() ? glyph::hourglass : glyphOf(KitIcon::openFolder));
  _targetPath->setText(_form.targetPath());

  if (_normalSave) {
    _normalSave->setSelected(!_form.temporary());
    _tempSave->setSelected(_form.temporary());
    _tempNotice->setText(_form.temporaryNotice(_l10n));
    _tempNotice->setVisible(_form.temporary());
  }
  // A write here emits toggled and comes back through setForm with the same value. By then the box
  // and the form agree, so the second pass skips this step and the recursion ends.
  if (_autoExtract && _autoExtract->isChecked() != _form.autoExtract())
    _autoExtract->setChecked(_form.autoExtract());
  _category->setGlyph(categoryGlyph(_form.category()));
  _category->setLabel(downloadCategoryLabel(_l10n, _form.category()));

  if (_smartAuto) {
    // Holds the count of the pill to light, with 0 for the automatic one. A value that matches no
    // preset leaves all of them unlit.
    const auto lit = _form.selectedThreadPill();
    _smartAuto->setSelected(lit == 0);
    _emblem->setActive(lit == 0);
    for (auto& [count, pill] : _threadPills) {
      const bool selected = lit == count;
      pill->setSelected(selected);
      pill->setTrailingIcon(selected ? std::optional<Glyph>(glyphOf(KitIcon::check)) : std::nullopt);
    }
  }

  _modeNow->setSelected(mode == DownloadStartMode::downloadNow);
  _modeQueue->setSelected(mode == DownloadStartMode::queueOnly);
  {
    // Silences the box for this block only, so that showing whether a time is set cannot be taken
    // for a click or a toggle by the user.
    const QSignalBlocker quiet(_scheduleCheck);
    _scheduleCheck->setChecked(_form.scheduledAt().has_value());
  }
  _scheduleTime->setLabel(_form.scheduleLabel(_l10n));
  _scheduleTime->setSelected(_form.scheduledAt().has_value());
}

// Marks the form as busy, asks the chooser and ends the busy state again. Each way out after
// folderPickStarted has to call folderPickEnded: no chooser, an exception from the call, an
// answer, or a failed future. One that did not would leave the hourglass showing.
void DownloadRequestDialogView::pickFolder() {
  if (!_form.folderButtonEnabled()) return;
  // The chooser starts at what the field shows; the text is copied before setForm runs refresh,
  // which may rewrite the field.
  const QString start = _folder->text();
  setForm(_form.folderPickStarted());
  if (!_services.chooseFolder) {
    setForm(_form.folderPickEnded(std::nullopt));
    return;
  }
  QPointer<DownloadRequestDialogView> self(this);
  QFuture<std::optional<QString>> chosen;
  // The call itself can throw before there is a future to carry the error, so this is caught apart
  // from onFailed and ends like a cancelled choice.
  try {
    chosen = _services.chooseFolder(start);
  } catch (...) {
    setForm(_form.folderPickEnded(std::nullopt));
    return;
  }
  // With this as context the handlers run in the dialog's thread, where widgets may be touched.
  chosen
      .then(this,
            [self](const std::optional<QString>& path) {
              // The form is read when the answer arrives and not captured at the start, so changes
              // made while the chooser was open are kept.
              if (self) self->setForm(self->_form.folderPickEnded(path));
            })
      .onFailed(this, [self] {
        // A chooser that failed changes nothing but the busy state.
        if (self) self->setForm(self->_form.folderPickEnded(std::nullopt));
      });
}

// Opens the picker and returns at once; the answer comes through take, either from the picker or
// from the sheet being closed.
void DownloadRequestDialogView::pickDateTime() {
  const QDateTime now = _services.now ? _services.now() : QDateTime::currentDateTime();
  // A click has already ticked the box although no time is chosen yet. This puts it back to what
  // the form says until a time is taken.
  refresh();
  // The schedule picker of the downloads screen, opened over this dialog.
  auto* sheet = new OverlaySheet(window(), QStringLiteral("schedule-picker-dialog"), 480);
  auto* picker =
      new SchedulePickerView(SchedulePickerModel::opening(_form.scheduledAt(), now), now.date(), _l10n);
  sheet->cardLayout()->addWidget(picker);
  QPointer<DownloadRequestDialogView> self(this);
  // Both callbacks below hold their own copy of take, so the flag is shared for them to see the
  // same one. The first answer wins.
  auto answered = std::make_shared<bool>(false);
  const auto take = [self, answered](const std::optional<QDateTime>& picked) {
    // The exchange marks the question as answered even if the dialog is gone, and later calls stop
    // here.
    if (std::exchange(*answered, true) || !self) return;
    // The clock is read again because the picker may have stood open for a while: a time two
    // minutes ahead at opening is in the past after three.
    const QDateTime moment = self->_services.now ? self->_services.now() : QDateTime::currentDateTime();
    auto pick = self->_form.withPickedTime(picked, moment);
    if (pick.rejectedAsPast)
      showKestrinNotice(self, self->_l10n.scheduledTimeMustBeFuture(), KestrinNoticeType::warning);
    // The resulting form is stored in either case, so after a rejected time the check box and the
    // time label again show what the form holds.
    self->setForm(std::move(pick.form));
  };
  // take runs before the sheet closes, because closing calls the handler below with no time. In
  // the other order that empty answer would win and the picked time would be lost.
  picker->setOnDone([sheet, take](std::optional<QDateTime> picked) {
    take(picked);
    if (picked) {
      sheet->finish();
    } else {
      sheet->dismiss();
    }
  });
  // Covers a sheet closed without an answer from the picker. After a pick the flag makes this call
  // do nothing.
  sheet->setOnClosed([take](bool) { take(std::nullopt); });
}

// The form checks itself and returns either a selection, which closes the matter, or a form to go
// on with.
void DownloadRequestDialogView::submit() {
  auto outcome = _form.submit(_l10n);
  if (outcome.selection) {
    // Nothing may touch the dialog after this call, because the callback can close it.
    answer(std::move(outcome.selection));
    return;
  }
  // Without a selection the dialog stays open and shows the returned form, including any file name
  // error it carries.
  setForm(std::move(outcome.form));
}

void DownloadRequestDialogView::answer(std::optional<DownloadRequestSelection> selection) {
  // The callback is taken out before it is called, so a second press or a later cancel finds none.
  // The local copy also keeps it alive if it destroys the dialog, and without a callback the
  // answer is dropped.
  if (auto done = std::exchange(_onDone, {})) done(std::move(selection));
}

}  // namespace kestrin
