/*
 * Lets the user tick, rename and submit a batch of links shown as painted rows. Each edit, whether
 * from a row, a text field or a start-mode pill, builds a changed copy of the model and hands it
 * to setModel, which overwrites the view's own copy, repaints the row concerned and refreshes the
 * counter and buttons. The list model and the delegate keep no row data and read that same copy,
 * so it has to be replaced before anything is repainted. Submitting takes a snapshot, fills the
 * selection in short turns of the event loop, and then answers once.
 */
#include "download/presentation/add_link/batch_review_view.h"

#include "download/presentation/add_link/add_link_widgets.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrin {

namespace {

// Room the list takes before it scrolls; the header, options and buttons keep the rest of the
// dialog's height.
constexpr int kListMaxHeight = 430;
// Serves both as the margin inside the row frame and as the gap between neighbouring parts.
constexpr qreal kPad = 10;
constexpr qreal kNameWidth = 240;
constexpr qreal kNameHeight = 30;

// The constructor measures the column widths with numberFont and captionFont and paint draws with
// them, so measuring and drawing have to go on sharing these functions.
QFont numberFont() { return monoLabelFont(11.5, 700); }
QFont captionFont() { return kitBaseFont(11.5, 600); }
QFont nameFont() { return kitBaseFont(12.5, 500); }
QFont linkFont() { return ksMonoFont(12); }

// Builds the object name of a row's part from the zero-based row: "name" and 4 give
// batch-review-row-name-4, although that row is painted as number 5.
QString rowName(const char* part, int row) {
  return QStringLiteral("batch-review-row-%1-%2").arg(QLatin1String(part)).arg(row);
}

}  // namespace

// Lays the parts out from left to right, each starting kPad after the right edge of the one
// before. With a row from 0 to 860, a number width of 20 and a caption width of 25, the check box
// spans 11 to 29, the number 39 to 59, the caption 69 to 94, the name 104 to 344 and the link 354
// to 850.
BatchRowGeometry batchRowGeometry(const QRectF& rowRect, qreal numberWidth, qreal captionWidth) {
  BatchRowGeometry g;
  // The frame takes kRowHeight and not the height of rowRect, because a list item is 52 high: 46
  // for the frame and 6 left unpainted below it as the gap to the next row.
  g.frame = QRectF(rowRect.left(), rowRect.top(), rowRect.width(), BatchReviewView::kRowHeight);
  // For a row whose top is 0 the middle is 23, so the check box runs from 14 to 32 and the name
  // box from 8 to 38.
  const qreal middle = g.frame.center().y();
  g.check = QRectF(g.frame.left() + kPad + 1, middle - 9, 18, 18);
  g.number = QRectF(g.check.right() + kPad, g.frame.top(), numberWidth, g.frame.height());
  g.caption = QRectF(g.number.right() + kPad, g.frame.top(), captionWidth, g.frame.height());
  g.name = QRectF(g.caption.right() + kPad, middle - kNameHeight / 2, kNameWidth, kNameHeight);
  const qreal linkLeft = g.name.right() + kPad;
  // The link gets what is left over. In a row only 300 wide the sum is 300 - 10 - 354 = -64, and
  // the lower bound turns that into an empty rectangle instead of a negative width.
  g.link = QRectF(linkLeft, g.frame.top(), std::max<qreal>(0, g.frame.right() - kPad - linkLeft),
                  g.frame.height());
  return g;
}

// The review's rows for the list: it reads the view's model, and the view says which rows moved.
class BatchRowListModel : public QAbstractListModel {
 public:
  // Keeps a reference and not a copy, so the object passed in has to stay at the same address
  // while the list is in use. The view passes its own member and assigns to it in place.
  explicit BatchRowListModel(const BatchReviewModel& model, QObject* parent)
      : QAbstractListModel(parent), _model(model) {}
  int rowCount(const QModelIndex& parent = {}) const override {
    // The list is flat: only the invalid root index has rows.
    return parent.isValid() ? 0 : static_cast<int>(_model.rowCount());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || role != Qt::DisplayRole) return {};
    // Gives out just the link text; the delegate takes names, ticks and validity straight from the
    // review.
    return _model.input(index.row()).link;
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    Qt::ItemFlags flags = Qt::ItemIsEnabled;
    // The view's edit call refuses an index without this flag, so a row whose name is not enabled
    // cannot get an editor.
    if (index.isValid() && _model.rowNameEnabled(index.row())) flags |= Qt::ItemIsEditable;
    return flags;
  }
  const BatchReviewModel& review() const { return _model; }
  void rowChanged(int row) {
    // The -1 that setModel passes by default fails this test, so a change of folder, tag or mode
    // repaints no row. Signalling one row, unlike a reset, closes no open editor and keeps the
    // scroll position.
    if (row >= 0 && row < rowCount()) emit dataChanged(index(row), index(row));
  }

 private:
  const BatchReviewModel& _model;
};

namespace {

// Paints a row from the geometry; the name field is a painted box until it is clicked, then a
// line edit over the same box takes the keys.
class BatchRowDelegate : public QStyledItemDelegate {
 public:
  // The two widths are measured once for the whole list, so the columns line up from row to row.
  BatchRowDelegate(BatchReviewView* view, qreal numberWidth, qreal captionWidth)
      : QStyledItemDelegate(view), _view(view), _numberWidth(numberWidth), _captionWidth(captionWidth) {}

  BatchRowGeometry geometry(const QRect& rect) const {
    return batchRowGeometry(QRectF(rect), _numberWidth, _captionWidth);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& review = _view->model();
    const int row = index.row();
    const ParsedDownloadInput& input = review.input(row);
    const bool valid = input.valid;
    const auto& palette = PixelTheme::of();
    const BatchRowGeometry g = geometry(option.rect);
    // The list paints its rows with one shared painter, so the pen, brush, fonts and render hint
    // set below have to be undone by the restore at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A link that cannot be downloaded is tinted red.
    painter->setPen(QPen(toQColor(valid ? palette.border : withOpacity(kBrandError, 0.35)), 1));
    painter->setBrush(
        toQColor(valid ? palette.surface : withOpacity(kBrandError, PixelTheme::dark() ? 0.14 : 0.06)));
    // Half a pixel inwards puts the 1 wide outline on whole pixels and keeps it inside the frame.
    painter->drawRoundedRect(g.frame.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    paintKitCheckBox(*painter, g.check, review.rowSelected(row), valid);
    painter->setPen(toQColor(addLinkMutedColor()));
    painter->setFont(numberFont());
    painter->drawText(g.number, Qt::AlignLeft | Qt::AlignVCenter, QString::number(row + 1));
    painter->setFont(captionFont());
    painter->drawText(g.caption, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("File"));
    const bool nameEnabled = review.rowNameEnabled(row);
    painter->setPen(QPen(toQColor(palette.border), 1));
    painter->setBrush(toQColor(nameEnabled ? palette.surface : withOpacity(palette.border, 0.35)));
    painter->drawRoundedRect(g.name.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const QFont name = nameFont();
    painter->setFont(name);
    painter->setPen(toQColor(nameEnabled ? palette.text : palette.mutedText));
    // The text keeps 8 free on both sides, so a 240 wide box elides the name to 224.
    const QRectF nameText = g.name.adjusted(8, 0, -8, 0);
    painter->drawText(
        nameText, Qt::AlignLeft | Qt::AlignVCenter,
        elidedLine(review.rowFileName(row), QFontMetrics(name), static_cast<int>(nameText.width())));
    // Links come from outside: plain text on one line, cut with an ellipsis.
    const QFont link = linkFont();
    painter->setFont(link);
    painter->setPen(toQColor(valid ? addLinkTextColor() : accentInk(kBrandError)));
    painter->drawText(g.link, Qt::AlignLeft | Qt::AlignVCenter,
                      elidedLine(input.link, QFontMetrics(link), static_cast<int>(g.link.width())));
    painter->restore();
  }

  // Gives the same 52 high hint for every row, which the list's uniform item sizes rely on.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {400, BatchReviewView::kRowHeight + BatchReviewView::kRowGap};
  }

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex& index) const override {
    auto* editor = new QLineEdit(parent);
    editor->setObjectName(rowName("name", index.row()));
    editor->setFont(nameFont());
    const int row = index.row();
    QPointer<BatchReviewView> view = _view;
    // textEdited comes from typing only, so the setText in setEditorData does not lead back here.
    // The editor is the connection's context, so the connection ends with it, and the row number
    // is captured by value because the index is not kept.
    connect(editor, &QLineEdit::textEdited, editor, [view, row](const QString& text) {
      if (view) view->setModel(view->model().withRowFileName(row, text), row);
    });
    return editor;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    static_cast<QLineEdit*>(editor)->setText(_view->model().rowFileName(index.row()));
  }
  // Every keystroke already went to the review.
  void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
  void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                            const QModelIndex&) const override {
    // The measured column widths can be fractional, so the box is rounded outwards to whole pixels
    // and the editor covers the painted field.
    editor->setGeometry(geometry(option.rect).name.toAlignedRect());
  }

  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override {
    if (event->type() != QEvent::ToolTip || !index.isValid()) return false;
    const BatchRowGeometry g = geometry(option.rect);
    // Only the link has a tooltip, since it is the part that may be cut. Passing its rectangle
    // lets Qt take the tip down once the pointer leaves the link, and over any other part the tip
    // is hidden at once.
    if (g.link.contains(event->pos())) {
      QToolTip::showText(event->globalPos(), plainToolTip(_view->model().input(index.row()).link),
                         view->viewport(), g.link.toAlignedRect());
    } else {
      QToolTip::hideText();
    }
    return true;
  }

 private:
  BatchReviewView* _view;
  qreal _numberWidth;
  qreal _captionWidth;
};

// A press on the box ticks it; a press on the name field opens its editor.
class BatchRowListView : public QListView {
 public:
  BatchRowListView(BatchReviewView* review, BatchRowDelegate* delegate)
      : _review(review), _delegate(delegate) {}

  // As tall as its rows, up to the room the dialog gives the list.
  QSize sizeHint() const override {
    // Multiplied in 64 bits so that a huge row count cannot overflow before the limit applies.
    // Three rows ask for 156; nine would need 468 and get 430.
    const qint64 rows = static_cast<qint64>(_review->model().rowCount()) *
                        (BatchReviewView::kRowHeight + BatchReviewView::kRowGap);
    return {QListView::sizeHint().width(), static_cast<int>(qMin<qint64>(rows, kListMaxHeight))};
  }

 protected:
  // Handles the press without the base class, so Qt's own selection and editing on press do not
  // run. Presses with another button or below the last row do nothing.
  void mousePressEvent(QMouseEvent* event) override {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !index.isValid()) return;
    const BatchRowGeometry g = _delegate->geometry(visualRect(index));
    const int row = index.row();
    // Four extra on each side make the 18 wide box a 26 wide target.
    if (g.check.adjusted(-4, -4, 4, 4).contains(event->position())) {
      _review->setModel(_review->model().withRowSelected(row, !_review->model().rowSelected(row)), row);
    } else if (g.name.contains(event->position()) && _review->model().rowNameEnabled(row)) {
      setCurrentIndex(index);
      // The list has its edit triggers switched off, so this call is what opens the name editor.
      edit(index);
      if (auto* editor = indexWidget(index)) editor->setFocus(Qt::MouseFocusReason);
    }
  }
  // The press has already done all the work, so the base class must not act on the release as
  // well.
  void mouseReleaseEvent(QMouseEvent*) override {}
  // Qt reports the second press of a quick pair as a double click. Passing it on makes two fast
  // clicks on a box toggle it twice.
  void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }

 private:
  BatchReviewView* _review;
  BatchRowDelegate* _delegate;
};

}  // namespace

BatchReviewView::BatchReviewView(BatchReviewModel model, AppL10n l10n, QWidget* parent)
    : QWidget(parent), _model(std::move(model)), _l10n(std::move(l10n)) {
  setObjectName(QStringLiteral("batch-review-view"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(addLinkIconTile(glyph::playlistPlay, 38, kBrandPrimary));
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(addLinkLabel(_l10n.batchDownloadTitle(), kitBaseFont(17, 800), std::nullopt,
                                 QStringLiteral("batch-review-title")));
  titles->addWidget(addLinkLabel(_l10n.batchDownloadBody(), kitBaseFont(12.5, 500), addLinkMutedColor()));
  header->addLayout(titles, 1);
  _counter = addLinkLabel({}, monoLabelFont(13, 700), kBrandPrimary, QStringLiteral("batch-review-counter"));
  header->addWidget(_counter, 0, Qt::AlignTop);
  column->addLayout(header);

  // Built from the member, since the constructor's parameter has been moved from and is gone after
  // construction.
  _rows = new BatchRowListModel(_model, this);
  // No row number has more digits than the row count, so for 250 rows the text "250" sets the
  // column width.
  const QString widest = QString::number(_model.rowCount());
  const qreal numberWidth = QFontMetricsF(numberFont()).horizontalAdvance(widest) + 2;
  const qreal captionWidth = QFontMetricsF(captionFont()).horizontalAdvance(QStringLiteral("File")) + 1;
  auto* delegate = new BatchRowDelegate(this, numberWidth, captionWidth);
  _list = new BatchRowListView(this, delegate);
  _list->setObjectName(QStringLiteral("batch-review-list"));
  _list->setModel(_rows);
  _list->setItemDelegate(delegate);
  // Lets the list measure one row and reuse the size, which keeps the layout cheap for very long
  // lists.
  _list->setUniformItemSizes(true);
  _list->setSelectionMode(QAbstractItemView::NoSelection);
  _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _list->setFrameShape(QFrame::NoFrame);
  _list->setMouseTracking(true);
  _list->viewport()->setAutoFillBackground(false);
  _list->setAutoFillBackground(false);
  const qint64 listHeight = static_cast<qint64>(_model.rowCount()) * (kRowHeight + kRowGap);
  // The list may shrink to two rows and the gap between them, 98, but one row asks for just its
  // own 52.
  _list->setMinimumHeight(static_cast<int>(qMin<qint64>(listHeight, kRowHeight * 2 + kRowGap)));
  _list->setMaximumHeight(static_cast<int>(qMin<qint64>(listHeight, kListMaxHeight)));
  column->addWidget(_list, 1);

  auto* options = new QHBoxLayout;
  options->setSpacing(12);
  auto* folderColumn = new QVBoxLayout;
  folderColumn->setSpacing(4);
  folderColumn->addWidget(addLinkCaption(_l10n.saveFolder()));
  auto* folder = new QLineEdit(_model.folder());
  folder->setObjectName(QStringLiteral("batch-review-folder"));
  folder->setFont(kitBaseFont(13, 500));
  folderColumn->addWidget(folder);
  auto* tagColumn = new QVBoxLayout;
  tagColumn->setSpacing(4);
  tagColumn->addWidget(addLinkCaption(_l10n.tag()));
  auto* tag = new QLineEdit(_model.tag());
  tag->setObjectName(QStringLiteral("batch-review-tag"));
  tag->setFont(kitBaseFont(13, 500));
  tagColumn->addWidget(tag);
  options->addLayout(folderColumn, 2);
  options->addLayout(tagColumn, 1);
  column->addLayout(options);
  // refresh never writes to the folder and tag fields, so the caret stays where the user is
  // typing.
  connect(folder, &QLineEdit::textEdited, this,
          [this](const QString& text) { setModel(_model.withFolder(text)); });
  connect(tag, &QLineEdit::textEdited, this, [this](const QString& text) { setModel(_model.withTag(text)); });

  auto* modes = new QHBoxLayout;
  modes->setSpacing(8);
  _queue = new ChoicePill(_l10n.queueOnly(), glyph::playlistPlus);
  _queue->setObjectName(QStringLiteral("batch-review-mode-queue"));
  _queue->setAccent(kBrandWarning);
  _now = new ChoicePill(_l10n.downloadNowMode(), glyphOf(KitIcon::downloads));
  _now->setObjectName(QStringLiteral("batch-review-mode-now"));
  modes->addWidget(_queue, 1);
  modes->addWidget(_now, 1);
  column->addLayout(modes);
  connect(_queue, &QAbstractButton::clicked, this,
          [this] { setModel(_model.withStartMode(DownloadStartMode::queueOnly)); });
  connect(_now, &QAbstractButton::clicked, this,
          [this] { setModel(_model.withStartMode(DownloadStartMode::downloadNow)); });

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  buttons->addStretch(1);
  auto* cancel = addLinkButton(_l10n.cancel(), QStringLiteral("batch-review-cancel"), "outlined");
  _add = addLinkButton(_l10n.addSelected(), QStringLiteral("batch-review-add"));
  buttons->addWidget(cancel);
  buttons->addWidget(_add);
  column->addLayout(buttons);
  // Cancel also works while a submit is still reading rows: it uses up the callback, and the later
  // answer finds none.
  connect(cancel, &QPushButton::clicked, this, [this] { answer(std::nullopt); });
  connect(_add, &QPushButton::clicked, this, [this] {
    // Reading the rows spans several event loop turns, in which the button can be pressed again; a
    // second press must not start a second read.
    if (_submitting) return;
    // A blank folder keeps the review open, without a word.
    std::optional<BatchDownloadSelection> selection = _model.submitWithoutItems();
    if (!selection) return;
    _submitting = true;
    // The rows as they were at the press, read in turns after the press has been drawn: a
    // hundred thousand rows read at once held the window for a twentieth of a second.
    submitRows(std::make_shared<const BatchReviewModel>(_model),
               std::make_shared<BatchDownloadSelection>(std::move(*selection)), 0);
  });

  refresh();
}

// The new model has to be in place before rowChanged, because the repaint reads it through the
// reference. changedRow names the one row that looks different, or -1 for none.
void BatchReviewView::setModel(BatchReviewModel model, int changedRow) {
  _model = std::move(model);
  _rows->rowChanged(changedRow);
  refresh();
}

// visualRect depends on the scroll offset, so the scroll has to come first.
QRect BatchReviewView::rowRectShown(int row) const {
  const QModelIndex index = _rows->index(row);
  _list->scrollTo(index);
  return _list->visualRect(index);
}

BatchRowGeometry BatchReviewView::rowGeometry(int row) const {
  // The cast relies on the constructor having installed a BatchRowDelegate; another delegate on
  // this list would break it.
  return static_cast<BatchRowDelegate*>(_list->itemDelegate())->geometry(rowRectShown(row));
}

// Updates what depends on the model as a whole, such as a counter of 3/12; rows are left to
// rowChanged.
void BatchReviewView::refresh() {
  _counter->setText(QString::number(_model.selectedCount()) + QLatin1Char('/') +
                    QString::number(_model.rowCount()));
  _queue->setSelected(_model.startMode() == DownloadStartMode::queueOnly);
  _now->setSelected(_model.startMode() == DownloadStartMode::downloadNow);
  _add->setEnabled(_model.canSubmit());
}

// Reads the rows from index from onwards and queues itself again until none are left. The shared
// pointers let all turns work on one snapshot and one growing selection, so edits made meanwhile
// do not get in. With this as context, a destroyed view drops the pending turn.
void BatchReviewView::submitRows(std::shared_ptr<const BatchReviewModel> model,
                                 std::shared_ptr<BatchDownloadSelection> selection, qsizetype from) {
  QTimer::singleShot(0, this, [this, model, selection, from] {
    // A turn reads for at most 12 ms, and never more than 16,384 rows, whatever the machine.
    constexpr qint64 kSliceMillis = 12;
    constexpr qsizetype kRowsAtATime = 1024;
    constexpr qsizetype kMostRowsATurn = 16 * kRowsAtATime;
    QElapsedTimer slice;
    slice.start();
    qsizetype next = from;
    // The clock is checked between blocks, so a block that has begun is always finished. With
    // 2,500 rows the blocks are 0 to 1024, 1024 to 2048 and 2048 to 2500.
    while (next < model->rowCount() && next - from < kMostRowsATurn && slice.elapsed() < kSliceMillis) {
      const qsizetype to = std::min(model->rowCount(), next + kRowsAtATime);
      model->addSubmittedRows(*selection, next, to);
      next = to;
    }
    if (next < model->rowCount()) return submitRows(model, selection, next);
    // Cleared before answering, because the callback may close the view and no member should be
    // touched after it.
    _submitting = false;
    answer(std::move(*selection));
  });
}

void BatchReviewView::answer(std::optional<BatchDownloadSelection> selection) {
  // Emptying _onDone first makes a second answer do nothing, and the local copy keeps the callback
  // alive even if it destroys the view while running.
  if (auto done = std::exchange(_onDone, {})) done(std::move(selection));
}

}  // namespace kestrin
