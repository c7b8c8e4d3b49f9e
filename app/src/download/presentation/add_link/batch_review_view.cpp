#include "download/presentation/add_link/batch_review_view.h"

#include "download/presentation/add_link/add_link_widgets.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrin {

namespace {

// Room the list takes before it scrolls; the header, options and buttons keep the rest of the
// dialog's height.
constexpr int kListMaxHeight = 430;
constexpr int kRowHeight = 46;

// A list row; a link that cannot be downloaded is tinted red.
class RowFrame : public QWidget {
 public:
  explicit RowFrame(bool valid) : _valid(valid) { setFixedHeight(kRowHeight); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto& palette = PixelTheme::of();
    painter.setPen(QPen(toQColor(_valid ? palette.border : withOpacity(kBrandError, 0.35)), 1));
    painter.setBrush(
        toQColor(_valid ? palette.surface : withOpacity(kBrandError, PixelTheme::dark() ? 0.14 : 0.06)));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }

 private:
  bool _valid;
};

QString rowName(const char* part, size_t row) {
  return QStringLiteral("batch-review-row-%1-%2").arg(QLatin1String(part)).arg(row);
}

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

  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("batch-review-list"));
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(6);
  const auto& states = _model.rows();
  for (size_t i = 0; i < states.size(); ++i) {
    const BatchRowState& state = states[i];
    auto* frame = new RowFrame(state.input.valid);
    frame->setObjectName(rowName("frame", i));
    auto* line = new QHBoxLayout(frame);
    line->setContentsMargins(10, 4, 10, 4);
    line->setSpacing(10);
    auto* check = new KitCheckBox;
    check->setObjectName(rowName("check", i));
    check->setChecked(state.selected);
    check->setEnabled(state.input.valid);
    line->addWidget(check);
    auto* number = addLinkLabel(QString::number(i + 1), monoLabelFont(11.5, 700), addLinkMutedColor());
    number->setMinimumWidth(QFontMetrics(number->font()).horizontalAdvance(QString::number(states.size())) +
                            2);
    line->addWidget(number);
    auto* caption = addLinkLabel(QStringLiteral("File"), kitBaseFont(11.5, 600), addLinkMutedColor());
    line->addWidget(caption);
    auto* name = new QLineEdit(state.fileName);
    name->setObjectName(rowName("name", i));
    name->setFont(kitBaseFont(12.5, 500));
    name->setFixedWidth(240);
    name->setEnabled(_model.rowNameEnabled(static_cast<qsizetype>(i)));
    line->addWidget(name);
    auto* link = new ElidedLabel(state.input.link, ksMonoFont(12),
                                 state.input.valid ? std::optional<Argb>() : std::optional<Argb>(kBrandError),
                                 rowName("link", i));
    line->addWidget(link, 1);
    rows->addWidget(frame);
    _rows.push_back({check, name});
    const auto row = static_cast<qsizetype>(i);
    connect(check, &QCheckBox::toggled, this,
            [this, row](bool on) { setModel(_model.withRowSelected(row, on)); });
    connect(name, &QLineEdit::textEdited, this,
            [this, row](const QString& text) { setModel(_model.withRowFileName(row, text)); });
  }
  rows->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("batch-review-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(list);
  scroll->viewport()->setAutoFillBackground(false);
  list->setAutoFillBackground(false);
  const int listHeight = static_cast<int>(states.size()) * (kRowHeight + 6);
  scroll->setMinimumHeight(qMin(listHeight, kRowHeight * 2 + 6));
  scroll->setMaximumHeight(qMin(listHeight, kListMaxHeight));
  column->addWidget(scroll, 1);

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
  connect(cancel, &QPushButton::clicked, this, [this] { answer(std::nullopt); });
  connect(_add, &QPushButton::clicked, this, [this] {
    // A blank folder keeps the review open, without a word.
    if (auto selection = _model.submit()) answer(std::move(selection));
  });

  refresh();
}

void BatchReviewView::setModel(BatchReviewModel model) {
  _model = std::move(model);
  refresh();
}

void BatchReviewView::refresh() {
  _counter->setText(QString::number(_model.selectedCount()) + QLatin1Char('/') +
                    QString::number(_model.rowCount()));
  for (size_t i = 0; i < _rows.size(); ++i) {
    _rows[i].name->setEnabled(_model.rowNameEnabled(static_cast<qsizetype>(i)));
  }
  _queue->setSelected(_model.startMode() == DownloadStartMode::queueOnly);
  _now->setSelected(_model.startMode() == DownloadStartMode::downloadNow);
  _add->setEnabled(_model.canSubmit());
}

void BatchReviewView::answer(std::optional<BatchDownloadSelection> selection) {
  if (auto done = std::exchange(_onDone, {})) done(std::move(selection));
}

}  // namespace kestrin
