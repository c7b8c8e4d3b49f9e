/*
 * Builds the file manager's widgets and keeps them in step with its page model. The constructor
 * fills in missing callbacks, creates the model, and lays out a title row, a search field and a
 * stack of four pages for loading, failure, no files and the list. Input goes to the model, and
 * its state comes back through a listener to retranslate(), which sets the texts, picks the page
 * and, for a list, replaces all rows. Each tile holds a copy of its entry and reports the chosen
 * action through a callback. All widgets must exist before the first retranslate(), which uses
 * them without checks.
 */
#include "file_manager/presentation/file_manager_screen.h"

#include "download/application/download_file_actions.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/kit_scroll_bar.h"
#include "kit/views/ks_widgets.h"
#include "kit/views/notice_overlay.h"
#include "kit/views/pixel_widgets.h"
#include "video/presentation/video_spinner.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace kestrin::file_manager {

namespace {

// Plain text is forced because a label otherwise guesses the format, and a file named
// "<b>a</b>.txt" could be shown as markup. The object name also matters: retranslate() finds some
// labels by it.
QLabel* label(const QString& text, const QFont& font, Argb color, const QString& name = {}) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setFont(font);
  QPalette palette = l->palette();
  palette.setColor(QPalette::WindowText, toQColor(color));
  l->setPalette(palette);
  if (!name.isEmpty()) l->setObjectName(name);
  return l;
}

// Without a variant the property stays unset, so the button keeps its default look.
QPushButton* button(const QString& text, const QString& name, const char* variant = nullptr) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  b->setCursor(Qt::PointingHandCursor);
  b->setMinimumHeight(36);
  if (variant) b->setProperty("kitVariant", QString::fromLatin1(variant));
  return b;
}

// The search field with its magnifier drawn inside on the left.
class SearchField final : public QLineEdit {
 public:
  SearchField() {
    setObjectName(QStringLiteral("file-manager-search"));
    setFont(mobileBaseFont(14, 500));
    setMinimumHeight(38);
    // Moves the typed text clear of the magnifier, which covers x from 10 to 26.
    setTextMargins(26, 0, 0, 0);
    setClearButtonEnabled(true);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // The base class paints first, as its background would otherwise cover the icon.
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred vertically: at a height of 38 the 16 pixel icon starts at y = (38 - 16) / 2 = 11.
    drawKitIcon(painter, QRectF(10, (height() - 16) / 2.0, 16, 16), KitIcon::search, 15,
                toQColor(PixelTheme::of().mutedText));
  }
};

// The text is fixed at construction; a changed count such as "Video (3)" to "Video (2)" arrives as
// a new widget when the rows are rebuilt.
class SectionHeader final : public QWidget {
 public:
  explicit SectionHeader(const FileSection& section) {
    setObjectName(QStringLiteral("file-manager-section"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 14, 4, 6);
    QFont font = ksMonoFont(12, 700);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    auto* text = label(section.header(), font, PixelTheme::of().mutedText,
                       QStringLiteral("file-manager-section-label"));
    row->addWidget(text);
    row->addStretch(1);
    setAccessibleName(section.header());
  }
};

// The trailing menu button of a tile.
class MenuButton final : public QAbstractButton {
 public:
  MenuButton() {
    setObjectName(QStringLiteral("file-manager-file-menu"));
    setFixedSize(34, 34);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The hover state is read while painting, so it is right only if a repaint follows each change
    // of it.
    if (underMouse()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(toQColor(palette.border));
      painter.drawRoundedRect(QRectF(rect()), 10, 10);
    }
    drawKitIcon(painter, rect(), KitIcon::more, 18, toQColor(palette.mutedText));
  }
  // Entering and leaving both ask for a repaint, or the hover fill would appear late or remain
  // after the pointer has gone.
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
};

// An icon above a line of text, used for the failed and empty pages. The text label is named after
// the widget with "-text" added, and retranslate() relies on that name.
class CentredMessage final : public QWidget {
 public:
  CentredMessage(const QString& text, const QString& name, KitIcon icon) {
    setObjectName(name);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(12);
    // The stretch of 1 here against 2 at the end puts a third of the spare height above the
    // content: with 300 pixels free, 100 above and 200 below.
    column->addStretch(1);
    auto* tile = new KsFileBadgeless(icon);
    column->addWidget(tile, 0, Qt::AlignHCenter);
    _text = label(text, mobileBaseFont(15, 600), PixelTheme::of().mutedText, name + QStringLiteral("-text"));
    _text->setAlignment(Qt::AlignCenter);
    column->addWidget(_text);
    column->addStretch(2);
  }
  // The cast holds because the constructor installs a QVBoxLayout. Its items are stretch, icon,
  // text, stretch, at positions 0 to 3.
  QVBoxLayout* column() { return static_cast<QVBoxLayout*>(layout()); }

 private:
  // A soft round tile with the state's icon.
  class KsFileBadgeless final : public QWidget {
   public:
    explicit KsFileBadgeless(KitIcon icon) : _icon(icon) { setFixedSize(56, 56); }

   protected:
    void paintEvent(QPaintEvent*) override {
      const auto& palette = PixelTheme::of();
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(Qt::NoPen);
      // The tint is doubled on a dark theme, from 0.08 to 0.16.
      painter.setBrush(toQColor(withOpacity(kBrandPrimary, PixelTheme::dark() ? 0.16 : 0.08)));
      painter.drawRoundedRect(QRectF(rect()), 18, 18);
      drawKitIcon(painter, rect(), _icon, 24, toQColor(kBrandPrimary));
    }

   private:
    KitIcon _icon;
  };
  QLabel* _text = nullptr;
};

// The delete question on the window's overlay: true to delete, false to keep, none when closed
// another way.
QFuture<std::optional<bool>> askDelete(QWidget* host, const AppL10n& l10n, const ManagedFile& file) {
  using Answer = std::optional<bool>;
  // With no window to put the question on, the answer is none at once, which the model treats as
  // keeping the file.
  if (!host) return answeredNow(Answer());
  OverlayAnswer<Answer> answer;
  const QString name = QStringLiteral("file-manager-delete-dialog");
  auto* sheet = new OverlaySheet(host, name, 400);
  auto* body = sheet->cardLayout();
  body->addWidget(label(l10n.deleteFileTitle(), kitBaseFont(17, 800), PixelTheme::of().text,
                        name + QStringLiteral("-title")));
  auto* text =
      label(file.name, kitBaseFont(13.5, 500), PixelTheme::of().mutedText, name + QStringLiteral("-body"));
  // A long file name wraps inside the card, so the user can read what would be deleted.
  text->setWordWrap(true);
  body->addWidget(text);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  auto* cancel = button(l10n.cancel(), name + QStringLiteral("-cancel"), "outlined");
  auto* confirm = button(l10n.deleteAction(), name + QStringLiteral("-confirm"));
  row->addWidget(cancel);
  row->addWidget(confirm);
  body->addLayout(row);
  for (const auto& [b, value] : {std::pair{cancel, false}, std::pair{confirm, true}}) {
    // The answer object is captured by value because this function returns while the sheet is
    // still open. With the sheet as context, the connection ends when the sheet is destroyed.
    QObject::connect(b, &QAbstractButton::clicked, sheet, [sheet, answer, value = value] {
      // The choice is recorded before the sheet closes, as the close handler below answers with
      // none.
      answer(Answer(value));
      sheet->finish();
    });
  }
  sheet->setOnClosed([answer](bool) { answer(Answer()); });
  // Focus starts on cancel, so a stray press of the space bar keeps the file.
  cancel->setFocus();
  return answer.future();
}

}  // namespace

void openWithDefaultApplication(const QString& pathOrUrl) {
  const QString path = localFilePath(pathOrUrl);
  // Anything that is not an existing local path is ignored without a message. A web address, for
  // instance, comes through localFilePath unchanged and is not found as a file.
  if (path.isEmpty() || !QFileInfo::exists(path)) return;
  // The URL is built from the path, so a name such as "a#1.txt" is not cut at the hash sign.
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

// ---- FileTile

FileTile::FileTile(FileEntry entry, std::vector<FileMenuEntry> menu, RunEntry run, QWidget* parent)
    : QWidget(parent), _entry(std::move(entry)), _menu(std::move(menu)), _run(std::move(run)) {
  setObjectName(QStringLiteral("file-manager-file"));
  setAccessibleName(_entry.file.name);
  setCursor(Qt::PointingHandCursor);
  setFixedHeight(kHeight);
  const auto& palette = PixelTheme::of();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 10, 4, 10);
  row->setSpacing(12);
  row->addWidget(new KsFileBadge(_entry.file.name, kBadgeSize));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* name =
      label(QString(), mobileBaseFont(14.5, 600), palette.text, QStringLiteral("file-manager-file-name"));
  name->setText(_entry.file.name);
  name->setMinimumWidth(40);
  // The name's own width is ignored, so a long one cannot widen the tile; it takes the room left
  // by the badge and the button, down to the minimum of 40.
  name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  texts->addWidget(name);
  texts->addWidget(label(fileSubtitle(_entry.file), ksMonoFont(12, 500), palette.mutedText,
                         QStringLiteral("file-manager-file-meta")));
  row->addLayout(texts, 1);
  auto* more = new MenuButton;
  connect(more, &QAbstractButton::clicked, this, [this, more] {
    // The menu is created anew for each click and deletes itself on closing; otherwise old menus
    // would pile up as children of the tile.
    QMenu* menu = buildMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Opens at the button's lower left corner. popup() returns at once and the choice arrives
    // later through the action's signal.
    menu->popup(more->mapToGlobal(QPoint(0, more->height())));
  });
  row->addWidget(more);
}

void FileTile::runEntry(const QString& value) {
  if (_run) _run(_entry, value);
}

// The caller chooses the parent, so the menu may outlive the tile; the guarded pointer then turns
// a late choice into nothing.
QMenu* FileTile::buildMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("file-manager-file-menu-popup"));
  for (const auto& item : _menu) {
    QAction* action = menu->addAction(item.label);
    // The untranslated value travels with the action, so it can be identified whatever its label
    // says.
    action->setData(item.value);
    QPointer<FileTile> self(this);
    connect(action, &QAction::triggered, menu, [self, value = item.value] {
      if (self) self->runEntry(value);
    });
  }
  return menu;
}

// Opening happens on release, and only inside the tile, so a press can be called off by dragging
// away. Clicks on the menu button are handled by the button and do not open the file.
void FileTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    runEntry(QStringLiteral("open"));
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void FileTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A one pixel divider along the bottom edge, inset by 4 on both sides: a tile 700 wide gets a
  // line from 4 to 696.
  painter.fillRect(QRectF(4, height() - 1, width() - 8, 1), toQColor(PixelTheme::of().border));
}

// ---- FileManagerScreen

struct FileManagerScreen::Impl {
  // Owned here, while the widgets below are plain pointers to objects that belong to Qt's parent
  // tree.
  std::unique_ptr<FileManagerPageModel> model;
  std::function<AppL10n()> l10n;
  QVBoxLayout* outer = nullptr;
  QLabel* title = nullptr;
  SearchField* search = nullptr;
  PixelIconButton* refresh = nullptr;
  QStackedWidget* body = nullptr;
  QWidget* loading = nullptr;
  CentredMessage* failed = nullptr;
  QPushButton* retry = nullptr;
  CentredMessage* empty = nullptr;
  QScrollArea* list = nullptr;
  // Declared last, so it is destroyed before the model it listens to.
  Subscription view;
};

FileManagerScreen::FileManagerScreen(Deps deps, QWidget* parent)
    : QWidget(parent), _d(std::make_unique<Impl>()) {
  setObjectName(QStringLiteral("file-manager-screen"));
  // The model's callbacks can be called after a wait, when the screen may be gone. This pointer
  // becomes null then: the default notice is skipped and the delete question answers none.
  QPointer<QWidget> self(this);
  FileManagerPageModel::Notify notify = deps.notify;
  if (!notify) {
    notify = [self](const QString& message, KestrinNoticeType type) {
      if (self) showKestrinNotice(self, message, type);
    };
  }
  // Kept as a function, not as a set of texts, so each retranslate() asks for the texts of the
  // moment.
  _d->l10n = deps.l10n;
  auto l10n = deps.l10n;
  // A missing openFile is replaced here by the desktop's default application. The delete question
  // is not among the screen's own dependencies; it is supplied by askDelete.
  _d->model = std::make_unique<FileManagerPageModel>(FileManagerPageModel::Deps{
      .files = deps.files,
      .downloads = deps.downloads,
      .fileActions = deps.fileActions,
      .l10n = deps.l10n,
      .openFile = deps.openFile ? deps.openFile : FileManagerPageModel::OpenFile(openWithDefaultApplication),
      .confirmDelete = [self, l10n](const ManagedFile& file) { return askDelete(self, l10n(), file); },
      .notify = notify,
  });

  const auto& palette = PixelTheme::of();
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("file-manager-content"));
  content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(24, 24, 24, 16);
  column->setSpacing(14);
  auto* header = new QHBoxLayout;
  // Created without text, like the other fixed labels and buttons, because retranslate() fills
  // them in at the end of the constructor.
  _d->title = label(QString(), mobileBaseFont(28, 800), palette.text, QStringLiteral("file-manager-title"));
  header->addWidget(_d->title, 1);
  _d->refresh = new PixelIconButton(
      KitIcon::redownload, QString(), [this] { (void)_d->model->refresh(); }, palette.mutedText,
      palette.surface, 36);
  _d->refresh->setObjectName(QStringLiteral("file-manager-refresh"));
  header->addWidget(_d->refresh);
  column->addLayout(header);
  _d->search = new SearchField;
  // The signal also fires for the clear button and for text set by code, so those reach the query
  // too.
  connect(_d->search, &QLineEdit::textChanged, this,
          [this](const QString& text) { _d->model->setQuery(text); });
  column->addWidget(_d->search);

  _d->body = new QStackedWidget;
  _d->body->setObjectName(QStringLiteral("file-manager-body"));
  auto* loading = new QWidget;
  loading->setObjectName(QStringLiteral("file-manager-loading"));
  auto* loadingColumn = new QVBoxLayout(loading);
  // The same 1 to 2 split as in CentredMessage, so the spinner stands near where the messages'
  // icons do.
  loadingColumn->addStretch(1);
  loadingColumn->addWidget(new VideoSpinner(28, 3, kBrandPrimary), 0, Qt::AlignHCenter);
  loadingColumn->addStretch(2);
  _d->loading = loading;
  _d->failed = new CentredMessage(QString(), QStringLiteral("file-manager-error"), KitIcon::warning);
  _d->retry = button(QString(), QStringLiteral("file-manager-retry"));
  connect(_d->retry, &QPushButton::clicked, this, [this] { (void)_d->model->refresh(); });
  // Position 3 is between the text and the lower stretch; appending would push the button to the
  // bottom of the page.
  _d->failed->column()->insertWidget(3, _d->retry, 0, Qt::AlignHCenter);
  _d->empty = new CentredMessage(QString(), QStringLiteral("file-manager-empty"), KitIcon::file);
  _d->list = new QScrollArea;
  _d->list->setObjectName(QStringLiteral("file-manager-list"));
  _d->list->setFrameShape(QFrame::NoFrame);
  // The rows follow the viewport's width. With the horizontal bar switched off, long names must
  // give way, which the tile's size policy allows.
  _d->list->setWidgetResizable(true);
  _d->list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _d->list->setVerticalScrollBar(new KitScrollBar(Qt::Vertical));
  // The viewport stays unpainted so the card behind it shows through.
  _d->list->viewport()->setAutoFillBackground(false);
  // The listing sits on a card; the other states stand on the page itself.
  auto* listCard = new PixelPanel(_d->list, QMargins(14, 2, 8, 6), QMargins(2, 1, 2, 4));
  listCard->setObjectName(QStringLiteral("file-manager-list-card"));
  // For the list the stack holds the card, not the scroll area inside it, and retranslate() has to
  // select the card.
  for (QWidget* page : {_d->loading, static_cast<QWidget*>(_d->failed), static_cast<QWidget*>(_d->empty),
                        static_cast<QWidget*>(listCard)})
    _d->body->addWidget(page);
  column->addWidget(_d->body, 1);

  _d->outer = new QVBoxLayout(this);
  _d->outer->setContentsMargins(0, 0, 0, 0);
  _d->outer->addWidget(new PixelConstrainedContent(content, kMaxContentWidth));

  // Fills the page from the model's present state; the listener on the next line handles later
  // changes.
  retranslate();
  _d->view = _d->model->listen([this](const FileManagerPageState&) { retranslate(); });
}

// Ends the subscription before the members go, so a change in the model cannot call retranslate()
// on a half-destroyed screen.
FileManagerScreen::~FileManagerScreen() { _d->view.reset(); }

FileManagerPageModel& FileManagerScreen::model() { return *_d->model; }

// Serves both a change of language and a change of state, so it may run at any time after
// construction. With a list showing, each call recreates the rows.
void FileManagerScreen::retranslate() {
  const AppL10n l10n = _d->l10n();
  const FileManagerPageState& s = _d->model->state();
  _d->title->setText(l10n.filesTab());
  _d->search->setPlaceholderText(l10n.fileManagerSearchHint());
  _d->refresh->setToolTip(l10n.retry());
  _d->retry->setText(l10n.retry());
  // The result is used unchecked, so this name must stay the one given to the message widget in
  // the constructor plus "-text". The same goes for the empty page.
  _d->failed->findChild<QLabel*>(QStringLiteral("file-manager-error-text"))
      ->setText(l10n.fileManagerReadFailed());
  _d->empty->findChild<QLabel*>(QStringLiteral("file-manager-empty-text"))->setText(l10n.fileManagerEmpty());

  // The states without a list return here and leave the old rows in the hidden scroll area until
  // the next list replaces them.
  switch (s.body) {
    case FileManagerBody::loading:
      _d->body->setCurrentWidget(_d->loading);
      return;
    case FileManagerBody::failed:
      _d->body->setCurrentWidget(_d->failed);
      return;
    case FileManagerBody::empty:
      _d->body->setCurrentWidget(_d->empty);
      return;
    case FileManagerBody::list:
      break;
  }
  auto* rows = new QWidget;
  rows->setObjectName(QStringLiteral("file-manager-rows"));
  rows->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 8, 8);
  column->setSpacing(0);
  // Tiles capture the model's pointer, not this local state reference, and hand back their own
  // copy of the entry.
  FileManagerPageModel* model = _d->model.get();
  for (const auto& section : s.sections) {
    column->addWidget(new SectionHeader(section));
    for (const auto& entry : section.entries) {
      column->addWidget(
          new FileTile(entry, fileMenuEntries(entry, l10n),
                       [model](const FileEntry& e, const QString& value) { model->runMenuEntry(e, value); }));
    }
  }
  // Takes up the spare height, so a short list stays at the top instead of spreading out.
  column->addStretch(1);
  // Read before the swap, because removing the rows changes the bar's range and with it the
  // position.
  const int scrolled = _d->list->verticalScrollBar()->value();
  // The old rows are taken out first, as setWidget() would delete them on the spot. Deferred
  // deletion lets a tile whose own action led here finish its handler.
  QWidget* old = _d->list->takeWidget();
  _d->list->setWidget(rows);
  if (old) old->deleteLater();
  // The bar clamps the value: a position of 900 in a list that now scrolls to 300 ends at 300.
  _d->list->verticalScrollBar()->setValue(scrolled);
  // The scroll area's parent is the card held by the stack, so placing another widget between the
  // two would break this lookup.
  _d->body->setCurrentWidget(_d->list->parentWidget());
}

void FileManagerScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Painted by hand with the theme's colour of the moment, so a repaint is enough to pick up a new
  // background.
  painter.fillRect(rect(), toQColor(PixelTheme::of().background));
}

}  // namespace kestrin::file_manager
