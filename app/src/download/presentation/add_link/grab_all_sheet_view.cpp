/*
 * Shows grabbed links as a filterable list of selectable rows and hands the chosen result to one
 * callback. The selection is a single value: a click makes a changed copy, setSelection stores it,
 * and refresh writes it back into the widgets. Rows are built in index order over several event
 * loop turns, so index i means the same link in the selection and in _rows. Posters arrive
 * separately through a queue with a limited number of fetches, and a row keeps its glyph until a
 * picture comes.
 */
#include "download/presentation/add_link/grab_all_sheet_view.h"

#include "download/presentation/add_link/add_link_widgets.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/pixel_widgets.h"

#include <QBuffer>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace kestrin {

namespace {

constexpr std::chrono::seconds kPosterTimeout{20};
// Side of the square in layout units; decode keeps pictures at twice this, 72 pixels.
constexpr int kPosterSize = 36;
constexpr int kRowHeight = 52;
constexpr int kRowGap = 2;
// A row costs a millisecond or more to build and show, and a page gives hundreds: the sheet
// opens with the rows that fill it and builds the others a few milliseconds a turn while the
// window stays live.
constexpr size_t kRowsAtOpen = 10;
// The clock is read after each row, so a turn can run over by the cost of one row.
constexpr qint64 kRowsMillisPerTurn = 4;

// With no default label, compilers can warn when a new kind is not handled. A value outside the
// enumerators still ends at the plain file glyph.
Glyph kindGlyph(GrabKind kind) {
  switch (kind) {
    case GrabKind::video:
      return glyph::film;
    case GrabKind::audio:
      return glyph::musicNote;
    case GrabKind::image:
      return glyph::image;
    case GrabKind::archive:
      return glyph::zipBox;
    case GrabKind::document:
      return glyph::document;
    case GrabKind::other:
      break;
  }
  return glyph::plainFile;
}

// A row of the list: a click anywhere on it flips the link's selection.
class LinkRow : public QWidget {
 public:
  explicit LinkRow(std::function<void()> onClick) : _onClick(std::move(onClick)) {
    setFixedHeight(kRowHeight);
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the row when the pointer enters or leaves; paintEvent needs that to show
    // and remove the tint.
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // A release outside the row does nothing, so dragging off cancels the click. The callback may
    // hide this very row through refresh, but it does not delete it.
    if (rect().contains(event->position().toPoint()) && _onClick) _onClick();
  }
  void paintEvent(QPaintEvent*) override {
    if (!underMouse()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(withOpacity(kBrandPrimary, 0.06)));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
  }

 private:
  std::function<void()> _onClick;
};

// The counter in a small monospaced badge.
class CounterBadge : public QLabel {
 public:
  CounterBadge() {
    setObjectName(QStringLiteral("grab-all-counter"));
    setTextFormat(Qt::PlainText);
    setFont(monoLabelFont(12, 700));
    setAlignment(Qt::AlignCenter);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, toQColor(accentInk(kBrandPrimary)));
    setPalette(p);
    setContentsMargins(10, 4, 10, 4);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(withOpacity(kBrandPrimary, PixelTheme::dark() ? 0.22 : 0.10)));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    // Two painters cannot be active on one widget, and QLabel opens its own for the text.
    painter.end();
    QLabel::paintEvent(event);
  }
};

}  // namespace

// --- PosterLoader

PosterLoader::PosterLoader(std::function<std::unique_ptr<HttpClient>()> clientFactory, QObject* parent)
    : QObject(parent), _clientFactory(std::move(clientFactory)) {}

// The flag drops before close, so a completion that fires during or after the teardown returns
// without touching this object. Jobs still waiting are dropped and their callbacks are not called.
PosterLoader::~PosterLoader() {
  *_alive = false;
  if (_client) _client->close();
}

// The callback can run before load returns, because pump answers at once when there is no client.
// Callers must have their state ready first.
void PosterLoader::load(const QString& url, std::function<void(std::optional<QImage>)> done) {
  _waiting.push_back({url, std::move(done)});
  pump();
}

// Starts waiting jobs, oldest first, until the fetch limit is reached or the queue is empty. It
// runs again after each completion, so a freed slot is refilled without a timer.
void PosterLoader::pump() {
  while (_running < kParallelFetches && !_waiting.empty()) {
    Job job = std::move(_waiting.front());
    _waiting.pop_front();
    // The client is made on the first job and then shared by later ones. If the factory is empty
    // or gives null, the job ends with no image and the loop goes on, so no caller is left
    // waiting.
    if (!_client && _clientFactory) _client = _clientFactory();
    if (!_client) {
      job.done(std::nullopt);
      continue;
    }
    // Counted before send, so the count is right even if the completion runs inside that call.
    ++_running;
    HttpRequest request;
    request.url = job.url;
    request.timeout = kPosterTimeout;
    request.maxBodyBytes = kMaxPosterBytes;
    request.decodeContent = true;
    // A weak pointer lets the completion outlive the loader: it must look at the flag before it
    // uses any member.
    std::weak_ptr<bool> alive = _alive;
    auto done = std::move(job.done);
    _client->send(std::move(request), [this, alive, done = std::move(done)](HttpResult result) {
      if (alive.expired() || !*alive.lock()) return;
      --_running;
      // Only 2xx counts. A 204 passes this test, but decode then turns its empty body into no
      // image.
      const bool fetched =
          result.ok() && result.response.statusCode >= 200 && result.response.statusCode < 300;
      // The callback must not delete the loader, since pump still runs on it afterwards.
      done(fetched ? decode(result.response.body) : std::nullopt);
      pump();
    });
  }
}

// Checks run from cheap to costly: byte count, then the size stated in the header, then the
// pixels. Any failure gives no image, and the caller keeps its glyph.
std::optional<QImage> PosterLoader::decode(const QByteArray& bytes) {
  if (bytes.isEmpty() || bytes.size() > kMaxPosterBytes) return std::nullopt;
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  // This is a static setting in Qt, so it holds for every QImageReader in the process, not just
  // this one.
  reader.setAllocationLimit(kDecodeAllocationLimitMiB);
  const QSize size = reader.size();
  // A picture that does not say how large it is, or says it is huge, is not decoded at all.
  if (!size.isValid() || size.width() > kMaxPosterSide || size.height() > kMaxPosterSide) return std::nullopt;
  QImage image;
  if (!reader.read(&image) || image.isNull()) return std::nullopt;
  // The shorter side becomes 72 and the longer one may exceed it: 200x100 turns into 144x72.
  // Nothing is cropped here; painting does that.
  return image.scaled(kPosterSize * 2, kPosterSize * 2, Qt::KeepAspectRatioByExpanding,
                      Qt::SmoothTransformation);
}

// --- GrabLinkLeading

GrabLinkLeading::GrabLinkLeading(GrabKind kind, QWidget* parent) : QWidget(parent), _kind(kind) {
  setFixedSize(kPosterSize, kPosterSize);
  // Lets clicks on the picture reach the row beneath, which flips the selection.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Ends the wait on failure too. With no image the existing poster or glyph stays.
void GrabLinkLeading::setPosterResult(const std::optional<QImage>& image) {
  _awaiting = false;
  if (image) _poster = *image;
  update();
}

void GrabLinkLeading::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (!_poster.isNull()) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    painter.setClipPath(clip);
    // Fills the square and centres the overflow. A 144x72 poster in a 36x36 widget scales to 72x36
    // and starts at x = (36 - 72) / 2 = -18, so its middle half shows.
    const QSize scaled = _poster.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRect target((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled.width(),
                       scaled.height());
    painter.drawImage(target, _poster);
    return;
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(withOpacity(kBrandPrimary, PixelTheme::dark() ? 0.20 : 0.08)));
  painter.drawRoundedRect(QRectF(rect()), 8, 8);
  drawGlyph(painter, QRectF(rect()), kindGlyph(_kind), 20, toQColor(accentInk(kBrandPrimary)));
}

// --- GrabAllSheetView

GrabAllSheetView::GrabAllSheetView(std::vector<GrabbedLink> links, AppL10n l10n,
                                   std::function<std::unique_ptr<HttpClient>()> posterClient, QWidget* parent)
    : QWidget(parent), _selection(std::move(links)), _l10n(std::move(l10n)) {
  setObjectName(QStringLiteral("grab-all-sheet-view"));
  // Owned by the view, so pending poster fetches end with it.
  _posters = new PosterLoader(std::move(posterClient), this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  header->addWidget(addLinkIconTile(glyphOf(KitIcon::linkGrabber), 36, kBrandPrimary));
  header->addWidget(addLinkLabel(_l10n.grabAllTitle(), kitBaseFont(16, 800), std::nullopt,
                                 QStringLiteral("grab-all-title")),
                    1);
  _counter = new CounterBadge;
  header->addWidget(_counter);
  auto* close = new PixelIconButton(KitIcon::cancel, _l10n.cancel(), [this] { answer(std::nullopt); });
  close->setObjectName(QStringLiteral("grab-all-close"));
  header->addWidget(close);
  column->addLayout(header);
  column->addWidget(addLinkRule());

  auto* chipStrip = new QWidget;
  auto* chipRow = new QHBoxLayout(chipStrip);
  chipRow->setContentsMargins(0, 0, 0, 0);
  chipRow->setSpacing(6);
  // The pills are made once, and refresh matches them to later chips by index, so chips must keep
  // their order and number whatever the filter.
  for (const GrabKindChip& chip : _selection.chips(_l10n)) {
    auto* pill = new ChoicePill(chip.label, std::nullopt);
    pill->setCompact(true);
    pill->setObjectName(chip.kindPosition ? QStringLiteral("grab-all-chip-%1").arg(*chip.kindPosition)
                                          : QStringLiteral("grab-all-chip-all"));
    const auto position = chip.kindPosition;
    connect(pill, &QAbstractButton::clicked, this, [this, position] {
      // The position is the numeric value of the kind; a chip without one clears the filter.
      setSelection(_selection.withFilter(position ? std::optional<GrabKind>(static_cast<GrabKind>(*position))
                                                  : std::nullopt));
    });
    chipRow->addWidget(pill);
    _chips.push_back(pill);
  }
  chipRow->addStretch(1);
  auto* chipScroll = new QScrollArea;
  chipScroll->setObjectName(QStringLiteral("grab-all-chips"));
  chipScroll->setWidget(chipStrip);
  chipScroll->setWidgetResizable(true);
  chipScroll->setFrameShape(QFrame::NoFrame);
  chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  chipScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  chipScroll->viewport()->setAutoFillBackground(false);
  // QScrollArea::setWidget turns background filling on, so it can only be switched off after that
  // call.
  chipStrip->setAutoFillBackground(false);
  // Measured after the pills are in; earlier, the hint would leave out their height.
  chipScroll->setFixedHeight(chipStrip->sizeHint().height() + 2);
  column->addWidget(chipScroll);

  auto* picks = new QHBoxLayout;
  picks->setSpacing(4);
  auto* all = addLinkButton(_l10n.selectAll(), QStringLiteral("grab-all-select-all"), "text");
  auto* none = addLinkButton(_l10n.grabAllSelectNone(), QStringLiteral("grab-all-select-none"), "text");
  for (auto* b : {all, none}) {
    b->setMinimumHeight(28);
    picks->addWidget(b);
  }
  picks->addStretch(1);
  column->addLayout(picks);
  connect(all, &QPushButton::clicked, this, [this] { setSelection(_selection.withAllVisible(true)); });
  connect(none, &QPushButton::clicked, this, [this] { setSelection(_selection.withAllVisible(false)); });
  column->addWidget(addLinkRule());

  auto* list = new QWidget;
  _list = list;
  list->setObjectName(QStringLiteral("grab-all-list"));
  _rowsLayout = new QVBoxLayout(list);
  _rowsLayout->setContentsMargins(0, 0, 6, 0);
  _rowsLayout->setSpacing(kRowGap);
  // Added before any row, because addRow inserts in front of the last item and counts on that
  // being this stretch.
  _rowsLayout->addStretch(1);
  const auto& given = _selection.links();
  for (size_t i = 0; i < given.size() && i < kRowsAtOpen; ++i) addRow(i);
  // With 25 links, rows 0 to 9 exist now and 10 to 24 follow from the event loop. Passing this as
  // context cancels the call if the view is gone.
  if (_rows.size() < given.size()) QTimer::singleShot(0, this, &GrabAllSheetView::addMoreRows);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("grab-all-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(list);
  scroll->viewport()->setAutoFillBackground(false);
  list->setAutoFillBackground(false);
  const int listHeight = static_cast<int>(given.size()) * (kRowHeight + kRowGap);
  // Each row takes 54 with its gap. Three links give 162, so the scroll area may shrink to 104 and
  // grow to 166; a single link gives 54 and 58.
  scroll->setMinimumHeight(qMin(listHeight, kRowHeight * 2));
  scroll->setMaximumHeight(listHeight + 4);
  column->addWidget(scroll, 1);
  column->addWidget(addLinkRule());

  auto* actions = new QHBoxLayout;
  actions->setSpacing(10);
  _queue = addLinkButton(_l10n.queueOnly(), QStringLiteral("grab-all-queue"), "outlined");
  _download = addLinkButton({}, QStringLiteral("grab-all-download"));
  _queue->setIcon(glyphIcon(glyph::playlistPlus, accentInk(kBrandPrimary), 18));
  _download->setIcon(glyphIcon(glyphOf(KitIcon::downloads), 0xFFFFFFFF, 18));
  for (auto* b : {_queue, _download}) {
    b->setIconSize(QSize(18, 18));
    b->setFixedHeight(44);
    actions->addWidget(b, 1);
  }
  column->addLayout(actions);
  connect(_queue, &QPushButton::clicked, this,
          [this] { answer(_selection.result(DownloadStartMode::queueOnly)); });
  connect(_download, &QPushButton::clicked, this,
          [this] { answer(_selection.result(DownloadStartMode::downloadNow)); });
  // Comes last because refresh uses the counter, the list and both buttons, and gives the download
  // button its text.
  refresh();
}

// Call it only with i equal to _rows.size(), since the new entry must land at index i for
// applyRowState.
void GrabAllSheetView::addRow(size_t i) {
  const GrabbedLink& link = _selection.links()[i];
  // Copied for the handlers, because link points into a selection that the next click replaces.
  // State is keyed by this address, so two rows with the same one show the same check state.
  const QString url = link.url;
  auto* frame = new LinkRow([this, url] { setSelection(_selection.toggled(url)); });
  frame->setObjectName(QStringLiteral("grab-all-row-%1").arg(i));
  auto* line = new QHBoxLayout(frame);
  line->setContentsMargins(8, 4, 8, 4);
  line->setSpacing(10);
  auto* check = new KitCheckBox;
  check->setObjectName(QStringLiteral("grab-all-row-check-%1").arg(i));
  connect(check, &QCheckBox::toggled, this,
          [this, url](bool on) { setSelection(_selection.withSelected(url, on)); });
  line->addWidget(check);
  auto* leading = new GrabLinkLeading(link.kind);
  leading->setObjectName(QStringLiteral("grab-all-row-leading-%1").arg(i));
  line->addWidget(leading);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  texts->addWidget(new ElidedLabel(grabLinkTitle(link.suggestedName, link.url), kitBaseFont(13, 600),
                                   std::nullopt, QStringLiteral("grab-all-row-name-%1").arg(i)));
  auto* host = new ElidedLabel(grabLinkHost(link.url), ksMonoFont(11), addLinkMutedColor(),
                               QStringLiteral("grab-all-row-host-%1").arg(i));
  texts->addWidget(host);
  line->addLayout(texts, 1);
  // With three rows and the stretch, count is 4 and the new row goes in at 3. This also gives the
  // frame its parent; showing it without one in applyRowState would open a separate window.
  _rowsLayout->insertWidget(_rowsLayout->count() - 1, frame);
  _rows.push_back({frame, check});
  applyRowState(i);
  if (link.poster && !link.poster->trimmed().isEmpty()) {
    QPointer<GrabLinkLeading> target(leading);
    // Must precede load, which may answer at once; the other way round, the row would be marked as
    // waiting after its answer had come.
    leading->setAwaitingPoster();
    _posters->load(link.poster->trimmed(), [target](std::optional<QImage> image) {
      if (target) target->setPosterResult(image);
    });
  }
}

// Needs at least one row left to build, which both places that schedule it check. It builds one
// even when the time is used up, so the list always gets finished. The number of links must not
// change between turns.
void GrabAllSheetView::addMoreRows() {
  const size_t total = _selection.links().size();
  QElapsedTimer turn;
  turn.start();
  do {
    addRow(_rows.size());
  } while (_rows.size() < total && turn.elapsed() < kRowsMillisPerTurn);
  if (_rows.size() < total) QTimer::singleShot(0, this, &GrabAllSheetView::addMoreRows);
}

void GrabAllSheetView::applyRowState(size_t i) {
  const GrabbedLink& link = _selection.links()[i];
  // Rows filtered out are hidden, not removed, so the indices stay valid.
  _rows[i].frame->setVisible(_selection.shows(link));
  // Without the blocker, setChecked would emit toggled and re-enter setSelection and refresh from
  // inside the loop over the rows.
  const QSignalBlocker quiet(_rows[i].check);
  _rows[i].check->setChecked(_selection.isSelected(link.url));
}

void GrabAllSheetView::setSelection(GrabAllSelection<GrabbedLink> selection) {
  _selection = std::move(selection);
  refresh();
}

void GrabAllSheetView::refresh() {
  _counter->setText(_selection.counterText());
  const auto chips = _selection.chips(_l10n);
  for (size_t i = 0; i < chips.size() && i < _chips.size(); ++i) _chips[i]->setSelected(chips[i].selected);
  // Covers the built rows only; later ones read the current selection in addRow.
  for (size_t i = 0; i < _rows.size(); ++i) applyRowState(i);
  // The list is as tall as all its shown rows will be, built or not, so a row that comes in
  // below the view neither resizes the list nor moves its scroll bar: nothing on screen is
  // painted again for it.
  _list->setMinimumHeight(static_cast<int>(_selection.visibleCount()) * (kRowHeight + kRowGap));
  _download->setText(_selection.downloadButtonLabel(_l10n));
  _queue->setEnabled(_selection.canAct());
  _download->setEnabled(_selection.canAct());
}

// Taking the callback out first means a second click, or a call made from inside the callback,
// does nothing. With no callback set, the answer is dropped.
void GrabAllSheetView::answer(std::optional<GrabAllResult> result) {
  if (auto done = std::exchange(_onDone, {})) done(std::move(result));
}

}  // namespace kestrin
