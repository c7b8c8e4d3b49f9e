/*
 * Lays out the video page and keeps it in step with its VideoPageModel. Input goes from the
 * widgets into the model, and changes in the model, the detected videos, the settings, the window
 * width or the theme lead back to render. render builds the widget tree if there is none or the
 * layout must switch between normal and compact, then writes the model's state into it. Text, mode
 * and rows live in the model, so the widgets can be thrown away and rebuilt at any time. Rows are
 * updated in place where possible and rebuilt as a whole list otherwise.
 */
#include "video/presentation/video_screen.h"

#include "download/application/download_controller.h"
#include "download/presentation/add_link/add_link_widgets.h"
#include "download/presentation/add_link/overlay_add_link_dialogs.h"
#include "download/presentation/widgets/kit_controls.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/kit_scroll_bar.h"
#include "kit/views/notice_overlay.h"
#include "settings/settings_controller.h"
#include "video/presentation/video_page_widgets.h"
#include "video/video_discovery.h"

#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTextBlock>
#include <QVBoxLayout>

#include <vector>

namespace kestrin {
namespace {

constexpr Argb kDownloadAllFill = 0xFF10B981;

class ScreenNoticeSink final : public DownloadsNoticeSink {
 public:
  explicit ScreenNoticeSink(QWidget* context) : _context(context) {}
  void showNotice(const QString& message, KestrinNoticeType type) override {
    // The QPointer turns null when the widget is destroyed, so a late notice is dropped.
    if (_context) showKestrinNotice(_context, message, type);
  }

 private:
  QPointer<QWidget> _context;
};

QScrollArea* plainScroll(QWidget* content, const QString& name) {
  auto* area = new QScrollArea;
  area->setObjectName(name);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBar(new KitScrollBar(Qt::Vertical));
  // The area takes ownership of the content, and setWidget also turns on the content's background
  // fill. Switching that fill off therefore has to come afterwards, or the page's own background
  // would be covered.
  area->setWidget(content);
  area->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  return area;
}

// The pasted links: 3 to 5 lines high in the normal layout, Enter starts a new line.
class LinksEdit : public QPlainTextEdit {
 public:
  LinksEdit() {
    setObjectName(QStringLiteral("video-url-input"));
    setPlaceholderText(QStringLiteral("Paste video links here..."));
    setFont(ksMonoFont(13, 500));
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, [this] { fitLines(); });
    // The signal has not fired yet for an empty editor, so the first height is set by hand.
    fitLines();
  }

 private:
  void fitLines() {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
      lines += qMax(1, block.layout() ? block.layout()->lineCount() : 1);
    // An empty editor counts 1 line and shows 3; nine lines show 5 and the rest scrolls.
    const int shown = qBound(3, lines, 5);
    const int lineHeight = QFontMetrics(font()).lineSpacing();
    // With a line spacing of 17 and a document margin of 4, three lines give 51 + 8 + 8 = 67 px.
    setFixedHeight(shown * lineHeight + 2 * static_cast<int>(document()->documentMargin()) + 8);
  }
};

}  // namespace

// The member order matters. The model holds pointers to deps, notices and ownDialogs, so these are
// declared before it: they are built first and destroyed after it. The subscriptions come after
// the model and so go before it.
struct VideoScreen::Impl {
  Impl(VideoScreen* self, Deps d)
      : self(self),
        deps(std::move(d)),
        notices(self),
        ownDialogs(self, AddLinkViewServices{.l10n = deps.l10n}),
        model(VideoPageModel::Services{
            .discovery = &deps.discovery,
            .detected = &deps.detected,
            .controller = &deps.downloads,
            .dialogs = deps.dialogs ? deps.dialogs : &ownDialogs,
            .notices = &notices,
            .l10n = deps.l10n,
            .isShown = {},
            .shell = deps.shell,
        }) {}

  void build();
  void render();
  void renderRows();
  bool wantsCompact() const {
    const QWidget* window = self->window();
    const int width = window ? window->width() : self->width();
    // Compact needs both the setting and a wide enough window; a narrow window gets the normal
    // layout whatever the setting says. The whole window is measured, not the page.
    return width >= kCompactMinWindowWidth && deps.settings.state().compactDownloadsUi();
  }
  void startFetch() {
    // Enter in the compact field still arrives during a fetch, when the button is already
    // disabled, so the check sits here for both.
    if (!model.state().loading) model.fetch();
  }

  VideoScreen* self;
  Deps deps;
  ScreenNoticeSink notices;
  OverlayAddLinkDialogs ownDialogs;
  VideoPageModel model;
  Subscription pageState;
  Subscription detectedState;
  Subscription settingsState;

  // The layout last built, while wantsCompact gives the one needed now; a difference between them
  // calls for a rebuild.
  bool compact = false;
  bool built = false;
  QWidget* column = nullptr;
  // After build exactly one of links and link is set: links in the normal layout, link in the
  // compact one.
  QPlainTextEdit* links = nullptr;
  QLineEdit* link = nullptr;
  VideoModeToggle* toggle = nullptr;
  VideoActionButton* fetch = nullptr;
  QStackedWidget* body = nullptr;
  QWidget* listContent = nullptr;
  QVBoxLayout* listLayout = nullptr;
  QWidget* downloadAllBox = nullptr;
  VideoActionButton* downloadAll = nullptr;
  // Runs parallel to rowWidgets: the widget at an index shows the row at that index.
  std::vector<VideoDiscoveryRow> shownRows;
  std::vector<VideoResultRow*> rowWidgets;
};

// Replaces the whole widget tree. It leaves the list without rows and the body on its first page,
// so render must finish the work.
void VideoScreen::Impl::build() {
  compact = wantsCompact();
  built = true;
  self->setObjectName(compact ? QStringLiteral("video-compact-screen") : QStringLiteral("video-screen"));
  // The old layout has to go first, because Qt does not install a second one on the same widget.
  // Deleting a layout item leaves its widget alive, hence the separate deleteLater, which also
  // waits until a handler still running on that widget has returned.
  if (auto* old = self->layout()) {
    QLayoutItem* item = nullptr;
    while ((item = old->takeAt(0)) != nullptr) {
      if (item->widget()) {
        item->widget()->hide();
        item->widget()->deleteLater();
      }
      delete item;
    }
    delete old;
  }
  // The row widgets go down with the old column. Clearing both lists keeps renderRows from calling
  // apply on them and makes it build new ones.
  shownRows.clear();
  rowWidgets.clear();

  // Centred, as wide as the page allows up to the content's maximum.
  auto* root = new QHBoxLayout(self);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  column = new QWidget;
  column->setObjectName(QStringLiteral("video-content"));
  // The padding lies inside the column, so it is added to leave the content its full maximum
  // width.
  column->setMaximumWidth(kMaxContentWidth + 2 * kSidePadding);
  column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  root->addStretch(1);
  // With 1000 against 1 on either side the column takes nearly all the width. Only once it reaches
  // its maximum do the side stretches share the rest and centre it.
  root->addWidget(column, 1000);
  root->addStretch(1);
  const int vertical = compact ? 12 : 24;
  auto* page = new QVBoxLayout(column);
  page->setContentsMargins(kSidePadding, vertical, kSidePadding, vertical);
  page->setSpacing(0);

  if (compact) {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("video-compact-header"));
    header->setFixedHeight(32);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(addLinkIcon(glyphOf(KitIcon::video), 22, kBrandError));
    row->addWidget(addLinkLabel(QStringLiteral("Video"), kitBaseFont(17, 800), std::nullopt,
                                QStringLiteral("video-compact-title")));
    row->addStretch(1);
    row->addWidget(addLinkLabel(QStringLiteral("MP4 / MP3"), monoLabelFont(11, 700), addLinkMutedColor()));
    page->addWidget(header);
    page->addSpacing(8);
  }

  auto* card = new KitRoundedBox(8);
  card->setObjectName(QStringLiteral("video-input-card"));
  auto* inputs = new QVBoxLayout(card);
  inputs->setContentsMargins(14, 14, 14, 14);
  inputs->setSpacing(8);
  links = nullptr;
  link = nullptr;
  if (compact) {
    link = new QLineEdit(model.state().inputText);
    link->setObjectName(QStringLiteral("video-url-input"));
    link->setPlaceholderText(QStringLiteral("Paste video links here..."));
    link->setFont(ksMonoFont(13, 500));
    // textEdited fires for typing but not for setText, so what render writes does not come back to
    // the model.
    QObject::connect(link, &QLineEdit::textEdited, self,
                     [this](const QString& text) { model.setInputText(text); });
    QObject::connect(link, &QLineEdit::returnPressed, self, [this] { startFetch(); });
    inputs->addWidget(link);
  } else {
    links = new LinksEdit;
    // Set before the signal is connected, so restoring the text after a rebuild is not reported as
    // input.
    links->setPlainText(model.state().inputText);
    QObject::connect(links, &QPlainTextEdit::textChanged, self, [this] {
      // The member is read at the time of the call, and it is null once the page has changed to
      // compact.
      if (links) model.setInputText(links->toPlainText());
    });
    inputs->addWidget(links);
  }
  auto* help = addLinkLabel(QStringLiteral("Multiple links? Separate with spaces, commas, or newlines."),
                            kitBaseFont(12, 500), addLinkMutedColor(), QStringLiteral("video-url-help"));
  inputs->addWidget(help);
  auto* controls = new QHBoxLayout;
  controls->setSpacing(10);
  const int fetchHeight = compact ? 32 : 44;
  toggle =
      new VideoModeToggle(compact, fetchHeight, [this](VideoOutputMode mode) { model.setOutputMode(mode); });
  controls->addWidget(toggle);
  fetch = new VideoActionButton(KitIcon::search, QStringLiteral("FETCH"), kBrandPrimary, fetchHeight);
  fetch->setObjectName(QStringLiteral("video-fetch-button"));
  QObject::connect(fetch, &QAbstractButton::clicked, self, [this] { startFetch(); });
  controls->addWidget(fetch, 1);
  inputs->addLayout(controls);
  page->addWidget(card);
  page->addSpacing(16);

  body = new QStackedWidget;
  body->setObjectName(QStringLiteral("video-body"));
  listContent = new QWidget;
  listLayout = new QVBoxLayout(listContent);
  listLayout->setContentsMargins(0, 0, 0, 0);
  listLayout->setSpacing(12);
  listLayout->addWidget(videoSupportedSitesFooter());
  // Rows are inserted ahead of the footer and this stretch, so spare height collects at the
  // bottom.
  listLayout->addStretch(1);
  // The order of the two pages is fixed: render selects 0 for the list and 1 for the empty state.
  body->addWidget(plainScroll(listContent, QStringLiteral("video-result-list")));

  auto* empty = new QWidget;
  auto* emptyLines = new QVBoxLayout(empty);
  emptyLines->setContentsMargins(0, 32, 0, 16);
  emptyLines->setSpacing(12);
  emptyLines->addWidget(addLinkIcon(glyphOf(KitIcon::video), 64, addLinkMutedColor()), 0, Qt::AlignHCenter);
  auto* emptyText = addLinkLabel(QStringLiteral("Paste video links above to begin."), kitBaseFont(14, 600),
                                 addLinkMutedColor(), QStringLiteral("video-empty-text"));
  emptyText->setAlignment(Qt::AlignCenter);
  emptyLines->addWidget(emptyText);
  emptyLines->addWidget(videoSupportedSitesFooter());
  emptyLines->addStretch(1);
  body->addWidget(plainScroll(empty, QStringLiteral("video-empty-state")));
  page->addWidget(body, 1);

  downloadAllBox = new QWidget;
  auto* allLine = new QVBoxLayout(downloadAllBox);
  allLine->setContentsMargins(0, 12, 0, 0);
  downloadAll = new VideoActionButton(KitIcon::downloads, QStringLiteral("DOWNLOAD ALL"), kDownloadAllFill,
                                      compact ? 36 : 44);
  downloadAll->setObjectName(QStringLiteral("video-download-all-button"));
  QObject::connect(downloadAll, &QAbstractButton::clicked, self, [this] { model.downloadAll(); });
  allLine->addWidget(downloadAll);
  page->addWidget(downloadAllBox);
}

void VideoScreen::Impl::render() {
  // Must come first, since a build replaces the widgets used below.
  if (!built || wantsCompact() != compact) build();
  const VideoPageState& s = model.state();
  fetch->setBusy(s.loading);
  // Needed beside setBusy, which changes only the drawing.
  fetch->setEnabled(!s.loading);
  toggle->setMode(s.outputMode);
  // While the user types, both texts are equal and nothing is written. Setting the text regardless
  // would move the cursor to the start and drop the undo history at each key.
  if (links && links->toPlainText() != s.inputText) links->setPlainText(s.inputText);
  if (link && link->text() != s.inputText) link->setText(s.inputText);
  renderRows();
  // Relies on renderRows having just brought shownRows up to date.
  body->setCurrentIndex(shownRows.empty() ? 1 : 0);
  downloadAllBox->setVisible(model.hasDownloadableRow());
}

void VideoScreen::Impl::renderRows() {
  const std::vector<VideoDiscoveryRow> rows = model.displayedRows();
  // Equal rows can still have a changed view, such as another chosen resolution, so they go
  // through apply. One refusal rebuilds the list: if the second of three rows fails, all three are
  // made anew.
  bool rebuild = rows != shownRows;
  if (!rebuild) {
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!rowWidgets[i]->apply(model.rowView(rows[i]))) rebuild = true;
    }
  }
  if (!rebuild) return;
  for (auto* widget : rowWidgets) {
    listLayout->removeWidget(widget);
    // deleteLater acts only later, so the old row is hidden now to keep it from showing among the
    // new ones.
    widget->hide();
    widget->deleteLater();
  }
  rowWidgets.clear();
  shownRows = rows;
  // Counting from 0 keeps the model's order: two rows take places 0 and 1 and push the footer to
  // 2.
  int at = 0;
  for (const auto& row : rows) {
    VideoResultRow::Actions actions{
        .optionChanged =
            [this, key = row.key](const YtdlpFormatOption& option) { model.chooseOption(key, option); },
        .subtitlesChanged = [this, key = row.key](bool on) { model.setSubtitles(key, on); },
        .download = {},
    };
    // Left empty for other rows, which gives them a disabled button. The row is captured by value
    // for the same reason as the key.
    if (row.isDownloadable()) actions.download = [this, row] { model.downloadRow(row); };
    auto* widget = new VideoResultRow(row, model.rowView(row), compact, deps.thumbnails, std::move(actions));
    listLayout->insertWidget(at++, widget);
    rowWidgets.push_back(widget);
  }
}

VideoScreen::VideoScreen(Deps deps, QWidget* parent)
    : QWidget(parent), _d(std::make_unique<Impl>(this, std::move(deps))) {
  setAttribute(Qt::WA_StyledBackground, false);
  // The page is complete before any listener is attached, so a callback always finds built
  // widgets.
  _d->render();
  _d->pageState = _d->model.listen([this](const VideoPageState&) { _d->render(); });
  _d->detectedState =
      _d->deps.detected.listen([this](const std::vector<VideoDiscoveryRow>&) { _d->render(); });
  _d->settingsState = _d->deps.settings.listen([this](const AppSettings&) {
    // Other settings do not affect this page, so they cause no work.
    if (_d->wantsCompact() != _d->compact) _d->render();
  });
  // Labels take their colours when built, so a change of mode builds the page again.
  connect(&ThemeNotifier::instance(), &ThemeNotifier::darkChanged, this, [this] {
    // render alone would keep the old widgets, because the layout has not changed. The typed text
    // survives, as build reads it from the model.
    _d->build();
    _d->render();
  });
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
VideoScreen::~VideoScreen() = default;

VideoPageModel& VideoScreen::model() { return _d->model; }
bool VideoScreen::isCompact() const { return _d->compact; }

void VideoScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only crossing the width limit rebuilds the page; the layouts handle other resizes.
  if (_d->wantsCompact() != _d->compact) _d->render();
}

void VideoScreen::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), toQColor(PixelTheme::of().background));
}

}  // namespace kestrin
