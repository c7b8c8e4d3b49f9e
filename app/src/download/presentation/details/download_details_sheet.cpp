/*
 * Builds the details sheet for one download and keeps it in step with its model. The constructor
 * creates the widgets once, connects them and subscribes last; from then on apply() pushes each
 * view into them and switches between the content page and the missing-file page. Clicks go the
 * other way: a button slot or a chip looks up the current item in the model and hands it to a
 * callback, and the sheet itself changes no download. openDownloadDetailsSheet() binds those
 * callbacks to the screen's actions, places the sheet in an overlay and returns a future that
 * finishes when the overlay closes.
 */
#include "download/presentation/details/download_details_sheet.h"

#include "download/presentation/details/details_sheet_parts.h"
#include "download/presentation/progress/smart_auto_emblem_widget.h"
#include "download/presentation/progress/speed_sparkline_widget.h"
#include "download/presentation/progress/thread_segment_map_widget.h"
#include "download/presentation/widgets/kit_controls.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "download/screen/downloads_screen_actions.h"
#include "download/screen/progress/sparkline_geometry.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/kit_scroll_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kestrin {

namespace {

// The overlay's card may be 920 wide, but the blocks inside stop at 760 so that lines stay
// readable.
constexpr int kContentMaxWidth = 760;
constexpr int kSheetMaxWidth = 920;
constexpr int kSparklineHeight = 28;
constexpr int kMissingBoxHeight = 180;

// These words become part of the buttons' object names, such as details-action-open-folder, by
// which code can find a button. Renaming one breaks such a lookup; note that the remove role is
// named delete.
QString buttonName(DetailsButtonRole role) {
  switch (role) {
    case DetailsButtonRole::open:
      return QStringLiteral("open");
    case DetailsButtonRole::openFolder:
      return QStringLiteral("open-folder");
    case DetailsButtonRole::share:
      return QStringLiteral("share");
    case DetailsButtonRole::remove:
      return QStringLiteral("delete");
    case DetailsButtonRole::pause:
      return QStringLiteral("pause");
    case DetailsButtonRole::resume:
      return QStringLiteral("resume");
    case DetailsButtonRole::cancel:
      return QStringLiteral("cancel");
    case DetailsButtonRole::schedule:
      return QStringLiteral("schedule");
    case DetailsButtonRole::unschedule:
      return QStringLiteral("unschedule");
  }
  return {};
}

// Stacks widgets without outer margins in a new box that becomes their parent. The caller gets the
// box without a parent and has to put it into a layout.
QWidget* column(std::initializer_list<QWidget*> children, int spacing) {
  auto* box = new QWidget;
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (auto* child : children) layout->addWidget(child);
  return box;
}

}  // namespace

// Everything the sheet keeps between views. The widget pointers don't own: each widget belongs to
// its Qt parent. Member order matters, since members are set up from top to bottom and destroyed
// in reverse.
struct DownloadDetailsSheet::Impl {
  // Declared before the reference that is bound to it and before the subscription, so the
  // subscription is destroyed while the model still exists.
  std::unique_ptr<DownloadDetailsSheetModel> ownedModel;
  DownloadDetailsSheetModel& model;
  DetailsSheetCallbacks callbacks;
  Subscription modelSub;

  QStackedLayout* stack = nullptr;
  QScrollArea* scroll = nullptr;
  QLabel* missing = nullptr;

  DetailsFileTile* tile = nullptr;
  QLabel* fileName = nullptr;
  DetailsStatusPill* badge = nullptr;
  std::vector<DetailsPillButton*> buttons;
  // The button descriptions of the last applied view, by slot. press() reads the role from here,
  // so one connection per button is enough although a slot's role changes with the download's
  // state.
  std::vector<DetailsActionButton> buttonViews;
  DetailsConnectionCardWidget* card = nullptr;
  SpeedSparklineWidget* sparkline = nullptr;
  QLabel* calculating = nullptr;
  QWidget* speedLine = nullptr;
  std::vector<DetailsMetricBox*> metrics;
  ThreadSegmentMapWidget* segmentMap = nullptr;
  QLabel* segmentCaption = nullptr;
  QWidget* threadPanel = nullptr;
  QLabel* threadTitle = nullptr;
  QLabel* threadHelp = nullptr;
  std::vector<DetailsThreadChip*> chips;
  SmartAutoEmblemWidget* chipEmblem = nullptr;
  DetailsRowsBox* rows = nullptr;
  DetailsTechnicalToggle* technicalToggle = nullptr;
  DetailsRowsBox* technicalRows = nullptr;

  // The model must not be null, as it is dereferenced here. By then it has moved into ownedModel,
  // and the reference stays good for as long as the Impl lives.
  Impl(std::unique_ptr<DownloadDetailsSheetModel> m, DetailsSheetCallbacks c)
      : ownedModel(std::move(m)), model(*ownedModel), callbacks(std::move(c)) {}

  // Turns a click on a slot into the callback for the role the slot has now. If slot 0 showed
  // pause and the latest view made it resume, the click resumes.
  void press(std::size_t slot) {
    // Slots beyond the current view and disabled actions do nothing, whatever state the button
    // widget is in.
    if (slot >= buttonViews.size() || !buttonViews[slot].enabled) return;
    const auto item = model.item();
    // The download can be gone from the model while its sheet is still open; the click is then
    // dropped.
    if (!item) return;
    // The lambda is called on the spot and its return type is a reference, so the chosen callback
    // isn't copied.
    const auto& call = [&]() -> const std::function<void(const DownloadItem&)>& {
      switch (buttonViews[slot].role) {
        case DetailsButtonRole::open:
          return callbacks.onOpen;
        case DetailsButtonRole::openFolder:
          return callbacks.onOpenFolder;
        case DetailsButtonRole::share:
          return callbacks.onShare;
        case DetailsButtonRole::remove:
          return callbacks.onDelete;
        case DetailsButtonRole::pause:
          return callbacks.onPause;
        case DetailsButtonRole::resume:
          return callbacks.onResume;
        case DetailsButtonRole::cancel:
          return callbacks.onCancel;
        case DetailsButtonRole::schedule:
          return callbacks.onSchedule;
        case DetailsButtonRole::unschedule:
          return callbacks.onUnschedule;
      }
      return callbacks.onDelete;
    }();
    // Callbacks are optional, and calling an empty std::function would throw.
    if (call) call(*item);
  }

  // The count comes from the chip that was clicked. It is passed on together with the item as the
  // model holds it at that moment, and nothing happens if the item is gone.
  void choose(qint64 count) {
    const auto item = model.item();
    if (item && callbacks.onConnectionPreference) callbacks.onConnectionPreference(*item, count);
  }
};

DownloadDetailsSheet::DownloadDetailsSheet(std::unique_ptr<DownloadDetailsSheetModel> model,
                                           DetailsSheetCallbacks callbacks, Clock* clock, QWidget* parent)
    : QWidget(parent), _d(std::make_unique<Impl>(std::move(model), std::move(callbacks))) {
  setObjectName(QStringLiteral("download-details-content"));
  auto& d = *_d;

  // Block 1: header, actions, connection card, speed line, metrics, segment map, thread choice.
  d.tile = new DetailsFileTile;
  d.fileName = new QLabel;
  d.fileName->setObjectName(QStringLiteral("details-file-name"));
  // File names are outside data: as plain text, a name containing tags is shown as it is. It can
  // be selected for copying and wraps when long.
  d.fileName->setTextFormat(Qt::PlainText);
  d.fileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
  d.fileName->setWordWrap(true);
  d.fileName->setFont(kitBaseFont(17, 800));
  d.badge = new DetailsStatusPill;
  auto* nameColumn = new QWidget;
  auto* nameLayout = new QVBoxLayout(nameColumn);
  nameLayout->setContentsMargins(0, 4, 0, 0);
  nameLayout->setSpacing(8);
  nameLayout->addWidget(d.fileName);
  nameLayout->addWidget(d.badge, 0, Qt::AlignLeft);
  // The stretch takes the spare height, which keeps the name and the badge together at the top
  // beside the tile.
  nameLayout->addStretch(1);
  auto* header = new QWidget;
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  headerRow->setSpacing(16);
  headerRow->addWidget(d.tile, 0, Qt::AlignTop);
  headerRow->addWidget(nameColumn, 1);

  auto* actionRow = new QWidget;
  auto* actionLayout = new QHBoxLayout(actionRow);
  actionLayout->setContentsMargins(0, 0, 0, 0);
  actionLayout->setSpacing(8);
  // Four slots are made up front and apply() fills them in the view's order; a fifth action in a
  // view would have no button. The lambda captures the slot, not a role, because the role is only
  // known at the time of the click.
  for (std::size_t slot = 0; slot < 4; ++slot) {
    auto* b = new DetailsPillButton;
    QObject::connect(b, &QAbstractButton::clicked, this, [this, slot] { _d->press(slot); });
    d.buttons.push_back(b);
    actionLayout->addWidget(b, 1);
  }

  d.card = new DetailsConnectionCardWidget;

  d.sparkline = new SpeedSparklineWidget(kSparklineHeight);
  d.sparkline->setObjectName(QStringLiteral("details-sparkline"));
  d.sparkline->setColors(toQColor(kSparklineGreen), toQColor(kSparklineSheetFill));
  d.calculating = new QLabel;
  d.calculating->setObjectName(QStringLiteral("details-speed-calculating"));
  d.calculating->setFont(monoLabelFont(11, 400));
  d.calculating->setForegroundRole(QPalette::PlaceholderText);
  // The graph and the calculating text share one box, so hiding the box also takes its space out
  // of the block.
  d.speedLine = column({d.sparkline, d.calculating}, 0);
  d.speedLine->setObjectName(QStringLiteral("details-speed-line"));

  auto* metricRow = new QWidget;
  auto* metricLayout = new QHBoxLayout(metricRow);
  metricLayout->setContentsMargins(0, 0, 0, 0);
  metricLayout->setSpacing(6);
  // The number of boxes is fixed at five, and apply() fills as many as both the boxes and the view
  // provide.
  for (int i = 0; i < 5; ++i) {
    auto* m = new DetailsMetricBox;
    m->setObjectName(QStringLiteral("details-metric-%1").arg(i));
    d.metrics.push_back(m);
    metricLayout->addWidget(m, 1);
  }

  d.segmentCaption = new QLabel(QStringLiteral("THREAD SEGMENT MAP"));
  d.segmentCaption->setFont(monoLabelFont(11, 700));
  d.segmentCaption->setForegroundRole(QPalette::PlaceholderText);
  d.segmentMap = new ThreadSegmentMapWidget(nullptr, clock);
  d.segmentMap->setObjectName(QStringLiteral("details-thread-segment-map"));
  // A plain bordered box: inside the sheet's card a panel shadow reads as a smudge.
  auto* breakdown = new KitRoundedBox(8);
  auto* breakdownLayout = new QVBoxLayout(breakdown);
  breakdownLayout->setContentsMargins(8, 8, 8, 8);
  breakdownLayout->addWidget(d.segmentMap);
  breakdown->setObjectName(QStringLiteral("details-thread-breakdown"));

  // The thread choice: only a paused download whose server allows ranges shows it.
  d.threadPanel = new KitRoundedBox(12);
  d.threadPanel->setObjectName(QStringLiteral("details-thread-panel"));
  auto* threadLayout = new QVBoxLayout(d.threadPanel);
  threadLayout->setContentsMargins(14, 12, 14, 14);
  threadLayout->setSpacing(4);
  d.threadTitle = new QLabel;
  d.threadTitle->setFont(kitBaseFont(14, 800));
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(new DetailsGlyph(KitIcon::rocket, 16, kBrandPrimary));
  titleRow->addWidget(d.threadTitle, 1);
  threadLayout->addLayout(titleRow);
  d.threadHelp = new QLabel;
  d.threadHelp->setWordWrap(true);
  d.threadHelp->setFont(kitBaseFont(12, 500));
  d.threadHelp->setForegroundRole(QPalette::PlaceholderText);
  threadLayout->addWidget(d.threadHelp);
  threadLayout->addSpacing(8);
  auto* chipRow = new QHBoxLayout;
  chipRow->setSpacing(8);
  // Seven chips are made once and get their counts and labels in apply(). The first carries the
  // emblem, so the view's first choice has to be the one the emblem stands for.
  for (int i = 0; i < 7; ++i) {
    auto* chip = new DetailsThreadChip;
    if (i == 0) {
      d.chipEmblem = new SmartAutoEmblemWidget(20, chip, clock);
      chip->setLeading(d.chipEmblem);
    }
    // The count is read from the chip at the time of the click, since setChoice() may have changed
    // it since the connection was made.
    QObject::connect(chip, &QAbstractButton::clicked, this,
                     [this, chip] { _d->choose(chip->connectionCount()); });
    d.chips.push_back(chip);
    chipRow->addWidget(chip);
  }
  // Keeps the chips at their own width on the left instead of spreading them over the row.
  chipRow->addStretch(1);
  threadLayout->addLayout(chipRow);

  auto* block1 = new QWidget;
  auto* b1 = new QVBoxLayout(block1);
  b1->setContentsMargins(0, 0, 0, 0);
  b1->setSpacing(0);
  b1->addWidget(header);
  b1->addSpacing(16);
  b1->addWidget(actionRow);
  b1->addSpacing(12);
  b1->addWidget(d.card);
  b1->addSpacing(10);
  b1->addWidget(d.speedLine);
  b1->addSpacing(6);
  b1->addWidget(metricRow);
  b1->addSpacing(16);
  b1->addWidget(d.segmentCaption);
  b1->addSpacing(6);
  b1->addWidget(breakdown);
  b1->addSpacing(12);
  b1->addWidget(d.threadPanel);

  // Block 2, the detail rows; block 3, the technical section, closed at first.
  d.rows = new DetailsRowsBox(QStringLiteral("details-row"));
  d.rows->setObjectName(QStringLiteral("details-rows"));
  d.technicalToggle = new DetailsTechnicalToggle;
  d.technicalRows = new DetailsRowsBox(QStringLiteral("details-technical"));
  d.technicalRows->setObjectName(QStringLiteral("details-technical-rows"));
  // Hidden explicitly: a child hidden this way stays hidden when the sheet is shown. The toggle
  // starts closed as well, so the two agree.
  d.technicalRows->setVisible(false);
  QObject::connect(d.technicalToggle, &QAbstractButton::clicked, this,
                   [this] { setTechnicalOpen(!technicalOpen()); });
  auto* block3 = column({d.technicalToggle, d.technicalRows}, 8);

  auto* blocks = new QWidget;
  auto* blocksLayout = new QVBoxLayout(blocks);
  blocksLayout->setContentsMargins(0, 16, 0, 24);
  blocksLayout->setSpacing(12);
  blocksLayout->addWidget(block1);
  blocksLayout->addWidget(d.rows);
  blocksLayout->addWidget(block3);
  // Centred and at most 760 wide, through the layout so that the scroll area learns the
  // content's full height and scrolls instead of squeezing it.
  blocks->setMaximumWidth(kContentMaxWidth);
  auto* inner = new QWidget;
  auto* innerRow = new QHBoxLayout(inner);
  innerRow->setContentsMargins(20, 0, 20, 0);
  innerRow->addStretch(0);
  innerRow->addWidget(blocks, 1, Qt::AlignTop);
  innerRow->addStretch(0);
  d.scroll = new QScrollArea;
  d.scroll->setObjectName(QStringLiteral("details-scroll"));
  d.scroll->setFrameShape(QFrame::NoFrame);
  // The inner widget follows the viewport's width, so long texts wrap and only vertical scrolling
  // is needed; the horizontal bar is switched off for that reason.
  d.scroll->setWidgetResizable(true);
  d.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  d.scroll->setVerticalScrollBar(new KitScrollBar(Qt::Vertical, d.scroll));
  d.scroll->setWidget(inner);
  d.scroll->viewport()->setAutoFillBackground(false);
  // Has to come after setWidget(), which turns background filling on for the widget it is given.
  // With both fills off, the card behind shows through.
  inner->setAutoFillBackground(false);

  auto* missingPage = new QWidget;
  auto* missingLayout = new QVBoxLayout(missingPage);
  d.missing = new QLabel;
  d.missing->setObjectName(QStringLiteral("details-file-missing"));
  d.missing->setAlignment(Qt::AlignCenter);
  d.missing->setFixedHeight(kMissingBoxHeight);
  d.missing->setFont(kitBaseFont(14, 600));
  d.missing->setForegroundRole(QPalette::PlaceholderText);
  missingLayout->addWidget(d.missing);
  missingLayout->addStretch(1);

  d.stack = new QStackedLayout(this);
  d.stack->setContentsMargins(0, 0, 0, 0);
  // The order fixes the page numbers that apply() uses: 0 is the content, 1 the missing-file page.
  d.stack->addWidget(d.scroll);
  d.stack->addWidget(missingPage);

  // Done last because apply() touches nearly every widget made above; a view arriving earlier
  // would meet null pointers.
  d.modelSub = d.model.listen([this](const DetailsSheetView& view) { apply(view); }, true);
}

// Defined here because Impl is only complete in this source. The Impl, with its subscription, goes
// before the QWidget base deletes the child widgets, so the pointers in it are never used after
// their widgets are gone.
DownloadDetailsSheet::~DownloadDetailsSheet() = default;

DownloadDetailsSheetModel& DownloadDetailsSheet::model() const { return _d->model; }
ThreadSegmentMapWidget* DownloadDetailsSheet::segmentMap() const { return _d->segmentMap; }
SpeedSparklineWidget* DownloadDetailsSheet::sparkline() const { return _d->sparkline; }

// Sets the rows and the arrow together. Change the section only through this call, or the arrow
// and the visible rows drift apart.
void DownloadDetailsSheet::setTechnicalOpen(bool open) {
  _d->technicalRows->setVisible(open);
  _d->technicalToggle->setOpen(open);
}

// The toggle holds the only copy of the open state, so there is no second flag to keep in step.
bool DownloadDetailsSheet::technicalOpen() const { return _d->technicalToggle->isOpen(); }

// Covers the texts that don't come with a view: the segment map's, the technical title and the
// calculating line. The last two are empty until this is called, so it belongs right after
// construction and again when the language changes.
void DownloadDetailsSheet::setL10n(const AppL10n& l10n) {
  _d->segmentMap->setL10n(l10n);
  _d->technicalToggle->setTitle(l10n.technical());
  _d->calculating->setText(l10n.etaCalculating());
}

// Copies one view into the widgets, which are reused and not rebuilt, so scroll position and the
// open technical section survive an update. Most of the parts compare with what they already show,
// which makes frequent calls cheap.
void DownloadDetailsSheet::apply(const DetailsSheetView& view) {
  auto& d = *_d;
  d.missing->setText(view.missingText);
  if (!view.content) {
    d.stack->setCurrentIndex(1);
    // Without content the other widgets keep their last values behind the missing page; press()
    // and choose() ask the model for the item, so they don't act on those leftovers.
    return;
  }
  d.stack->setCurrentIndex(0);
  const DetailsSheetContent& c = *view.content;
  const DownloadItem& item = c.item;

  d.tile->setTag(c.fileTag);
  d.fileName->setText(item.fileName());
  d.badge->setMark(c.badge);

  // Stored along with the looks set below, so that press() resolves a slot to the same action its
  // button shows.
  d.buttonViews = c.buttons;
  for (std::size_t slot = 0; slot < d.buttons.size(); ++slot) {
    if (slot >= c.buttons.size()) {
      d.buttons[slot]->setVisible(false);
      continue;
    }
    const auto& b = c.buttons[slot];
    // The name follows the role, not the slot, so the button for pausing is found under the same
    // name wherever it stands.
    d.buttons[slot]->setObjectName(QStringLiteral("details-action-") + buttonName(b.role));
    d.buttons[slot]->setLook(b.label.toUpper(), b.color, b.icon);
    d.buttons[slot]->setEnabled(b.enabled);
  }

  d.card->setCard(c.card);

  // The box is shown for either the graph or the calculating text, and at most one of the two is
  // visible inside it.
  d.speedLine->setVisible(c.speedLine != DetailsSpeedLine::none);
  d.sparkline->setVisible(c.speedLine == DetailsSpeedLine::sparkline);
  d.calculating->setVisible(c.speedLine == DetailsSpeedLine::calculating);
  // When the graph isn't wanted it gets an empty list, so old samples don't linger in the hidden
  // widget.
  d.sparkline->setSamples(c.speedLine == DetailsSpeedLine::sparkline ? c.speedSamples
                                                                     : std::vector<double>{});

  // Bounded by both lists: three metrics in the view fill the first three of the five boxes, and
  // more than five would be cut.
  for (std::size_t i = 0; i < d.metrics.size() && i < c.metrics.size(); ++i) {
    d.metrics[i]->setMetric(c.metrics[i].value, c.metrics[i].label.toUpper());
  }

  d.segmentMap->setItem(item);

  // An empty list of choices is how the view says that the thread count can't be changed now; the
  // whole panel then disappears.
  d.threadPanel->setVisible(!c.threadChoices.empty());
  d.threadTitle->setText(c.threadPanelTitle);
  d.threadHelp->setText(c.threadPanelHelp);
  for (std::size_t i = 0; i < d.chips.size() && i < c.threadChoices.size(); ++i) {
    const auto& choice = c.threadChoices[i];
    d.chips[i]->setChoice(choice.connectionCount, choice.label, choice.selected);
    // Named by the connection count rather than the chip's position, so the name stays with the
    // choice.
    d.chips[i]->setObjectName(QStringLiteral("details-thread-choice-%1").arg(choice.connectionCount));
  }
  // The emblem belongs to the first chip and is active only while that choice is selected. The
  // check is needed because front() on an empty vector is undefined.
  if (!c.threadChoices.empty()) d.chipEmblem->setActive(c.threadChoices.front().selected);

  d.rows->setRows(c.rows);
  d.technicalRows->setRows(c.technicalRows);
}

// Opens the sheet over host for the download with this id. Without a host, the downloads or the
// actions nothing is opened and the future returned is already finished, so a caller can wait on
// it either way.
QFuture<void> openDownloadDetailsSheet(QWidget* host, const DetailsSheetServices& services,
                                       const QString& id) {
  // Shared because the closing callback needs its own hold on the promise after this function has
  // returned, and a QPromise can only be moved, while a std::function needs a copyable lambda.
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  auto future = promise->future();
  if (!host || !services.downloads || !services.actions) {
    promise->finish();
    return future;
  }
  auto* sheet = new OverlaySheet(host, QStringLiteral("download-details-sheet"), kSheetMaxWidth);
  sheet->setBottomSheet();
  auto model = std::make_unique<DownloadDetailsSheetModel>(*services.downloads, services.speedHistory,
                                                           services.l10n, id);
  // The callbacks keep this bare pointer, so the actions object has to outlive the sheet.
  DownloadsScreenActions* actions = services.actions;
  // The delete confirmation answers later, by which time the overlay may have been closed and
  // destroyed; this pointer then reads null.
  QPointer<OverlaySheet> guard(sheet);
  DetailsSheetCallbacks callbacks{
      .onOpen = [actions](const DownloadItem& item) { (void)actions->openFile(item); },
      .onOpenFolder = [actions](const DownloadItem& item) { (void)actions->openFolder(item); },
      .onShare = [actions](const DownloadItem&) { actions->shareFile(); },
      .onPause = [actions](const DownloadItem& item) { (void)actions->pause(item); },
      .onResume = [actions](const DownloadItem& item) { (void)actions->resume(item); },
      .onCancel = [actions](const DownloadItem& item) { (void)actions->cancel(item); },
      .onSchedule = [actions](const DownloadItem& item) { (void)actions->scheduleDownload(item); },
      .onUnschedule = [actions](const DownloadItem& item) { (void)actions->unscheduleDownload(item); },
      .onDelete =
          [actions, guard](const DownloadItem& item) {
            // The overlay is passed as the continuation's context, which runs the continuation in
            // the overlay's thread and ties it to the overlay's lifetime.
            actions->deleteWithConfirmation(item).then(guard.data(), [guard](bool removed) {
              // The sheet closes only after a confirmed removal; when the user declines, it stays
              // open on the same download.
              if (removed && guard) guard->finish();
            });
          },
      .onConnectionPreference =
          [actions](const DownloadItem& item, qint64 count) {
            (void)actions->setConnectionPreference(item.id(), count);
          },
  };
  auto* content = new DownloadDetailsSheet(std::move(model), std::move(callbacks), services.clock);
  content->setL10n(services.l10n());
  sheet->cardLayout()->addWidget(content, 1);
  // The flag is ignored: however the overlay is closed, by the user or after a removal, the
  // caller's future finishes and carries no result.
  sheet->setOnClosed([promise](bool) { promise->finish(); });
  return future;
}

}  // namespace kestrin
