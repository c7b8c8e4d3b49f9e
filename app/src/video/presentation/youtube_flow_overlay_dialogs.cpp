/*
 * Shows the two steps of the YouTube flow as overlay sheets on the host widget and reports their
 * outcome through futures. The progress future finishes when its sheet closes, whoever closes it.
 * The picker future carries the chosen format, or none when the user cancels or closes the sheet.
 * At most one progress sheet is tracked at a time, through a pointer that turns null when the
 * sheet is destroyed.
 */
#include "video/presentation/youtube_flow_overlay_dialogs.h"

#include "download/presentation/add_link/add_link_widgets.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/kit_palettes.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/kit_scroll_bar.h"
#include "video/presentation/video_spinner.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrin {
namespace {

constexpr Argb kAudioGreen = 0xFF10B981;
constexpr Argb kVideoBlue = 0xFF2563EB;
constexpr Glyph kQualityHighGlyph = 0xF435;  // quality-high

// The progress waits on yt-dlp, not on the user: a press beside the card does not close it;
// Escape still does, and the flow then waits for the same read.
class ProgressSheet : public OverlaySheet {
 public:
  using OverlaySheet::OverlaySheet;

 protected:
  // The base handler is deliberately not called, and accepting the event keeps the press from
  // travelling on to the widgets behind.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// The picker's content (the title and the options) scrolls inside at most a share of the
// window's height; the dialog's title and Cancel stand outside it.
class PickerSheet : public OverlaySheet {
 public:
  PickerSheet(QWidget* host, const QString& name, int maxWidth, QScrollArea* scroll, QWidget* content)
      : OverlaySheet(host, name, maxWidth), _scroll(scroll), _content(content) {}

  // Gives the scroll area the height its content wants, up to the share of the window and never
  // under 60. In a window 800 high the limit is 544: content of 300 keeps 300, content of 900 gets
  // 544 and scrolls.
  void fit() {
    const int window = parentWidget() ? parentWidget()->height() : height();
    const int limit = static_cast<int>(window * OverlayYoutubeFlowDialogs::kPickerMaxHeightShare);
    const int wanted = _content->sizeHint().height();
    _scroll->setFixedHeight(qMax(60, qMin(wanted, limit)));
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // The height is set first, so the base handler works with the new size of the scroll area.
    fit();
    OverlaySheet::resizeEvent(event);
  }

 private:
  QScrollArea* _scroll;
  QWidget* _content;
};

}  // namespace

YoutubeFormatOptionTile::YoutubeFormatOptionTile(YoutubeFormatTile tile, QWidget* parent)
    : QAbstractButton(parent), _tile(std::move(tile)) {
  setObjectName(_tile.audio ? QStringLiteral("youtube-format-tile-audio")
                            : QStringLiteral("youtube-format-tile-video"));
  // paintEvent draws from _tile and not from this text, which still gives the button a name for
  // accessibility tools.
  setText(_tile.quality);
  setToolTip(_tile.description);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_Hover);
}

QSize YoutubeFormatOptionTile::sizeHint() const {
  return {OverlayYoutubeFlowDialogs::kPickerContentWidth, kHeight};
}

void YoutubeFormatOptionTile::enterEvent(QEnterEvent* event) {
  _hover = true;
  update();
  QAbstractButton::enterEvent(event);
}

void YoutubeFormatOptionTile::leaveEvent(QEvent* event) {
  _hover = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// The badge is placed from the left and the size from the right, and the two text lines share what
// remains. In a tile 560 wide with a size text of 60, the text starts at 63.5 and the size box at
// 481.5, which leaves 408 for the lines.
void YoutubeFormatOptionTile::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  const Argb accent = _tile.audio ? kAudioGreen : kVideoBlue;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(toQColor(_hover ? withOpacity(accent, 0.6) : palette.border), 1));
  painter.setBrush(toQColor(_hover ? withOpacity(accent, 0.06) : palette.surface));
  painter.drawRoundedRect(card, 10, 10);

  const QRectF badge(card.left() + 13, card.center().y() - kBadge / 2.0, kBadge, kBadge);
  painter.setPen(Qt::NoPen);
  painter.setBrush(toQColor(withOpacity(accent, PixelTheme::dark() ? 0.2 : 0.12)));
  painter.drawRoundedRect(badge, 9, 9);
  drawGlyph(painter, badge, _tile.audio ? glyph::musicNote : kQualityHighGlyph, 22,
            toQColor(accentInk(accent)));

  const QFont sizeFont = monoLabelFont(12.5, 700);
  // The size is measured before the other texts are placed, because their width depends on it.
  const qreal sizeWidth = QFontMetricsF(sizeFont).horizontalAdvance(_tile.sizeText) + 4;
  const QRectF sizeBox(card.right() - 14 - sizeWidth, card.top(), sizeWidth, card.height());
  drawCachedText(painter, sizeBox, _tile.sizeText, sizeFont, toQColor(palette.text),
                 Qt::AlignRight | Qt::AlignVCenter);

  const qreal left = badge.right() + 12;
  const qreal textWidth = sizeBox.left() - 10 - left;
  drawCachedText(painter, QRectF(left, card.center().y() - 20, textWidth, 21), _tile.quality,
                 kitBaseFont(15, 700), toQColor(palette.text));
  drawCachedText(painter, QRectF(left, card.center().y() + 1, textWidth, 18), _tile.description,
                 kitBaseFont(12.5, 500), toQColor(palette.mutedText));
}

OverlayYoutubeFlowDialogs::OverlayYoutubeFlowDialogs(QWidget* host, std::function<AppL10n()> l10n)
    : _host(host), _l10n(std::move(l10n)) {}

// The sheet is built on the host and not owned here, so it has to be closed explicitly or it would
// stay on screen.
OverlayYoutubeFlowDialogs::~OverlayYoutubeFlowDialogs() {
  if (_progress) _progress->finish();
}

QFuture<void> OverlayYoutubeFlowDialogs::openFetchingProgress() {
  // The promise is shared with the sheet's closed handler, so it lives on after this method
  // returns.
  auto closed = std::make_shared<QPromise<void>>();
  closed->start();
  if (!_host) {
    closed->finish();
    return closed->future();
  }
  // A progress sheet left from an earlier call is closed first, so its own future finishes and its
  // pointer can be replaced.
  if (_progress) _progress->finish();
  const QString name = QStringLiteral("youtube-fetching-dialog");
  auto* sheet = new ProgressSheet(_host, name, 340);
  auto* row = new QHBoxLayout;
  row->setSpacing(12);
  row->addWidget(new VideoSpinner(22, 2.5, kBrandPrimary));
  row->addWidget(addLinkLabel(_l10n().youtubeFetchingQuality(), kitBaseFont(13.5, 600), std::nullopt,
                              name + QStringLiteral("-text")),
                 1);
  sheet->cardLayout()->addLayout(row);
  sheet->setOnClosed([closed](bool) {
    // Guards against finishing the promise twice if the handler runs again.
    if (!closed->future().isFinished()) closed->finish();
  });
  sheet->setFocus();
  _progress = sheet;
  return closed->future();
}

void OverlayYoutubeFlowDialogs::closeFetchingProgress() {
  // A sheet already on its way out, after Escape for example, is left to finish by itself; the
  // pointer is dropped either way, so the next progress starts fresh.
  if (_progress && !_progress->isClosing()) _progress->finish();
  _progress = nullptr;
}

QFuture<std::optional<YtdlpFormatOption>> OverlayYoutubeFlowDialogs::showQualityPicker(
    const YoutubeQualityPickerModel& model) {
  using Result = std::optional<YtdlpFormatOption>;
  // The answer object is copied into each handler below, and those copies feed the one future
  // returned here.
  OverlayAnswer<Result> answer;
  if (!_host) {
    answer(std::nullopt);
    return answer.future();
  }
  const QString name = QStringLiteral("youtube-quality-picker");
  auto* content = new QWidget;
  auto* lines = new QVBoxLayout(content);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(0);
  lines->addWidget(new ClampedText(model.videoTitle, kitBaseFont(15, 700), 2, std::nullopt,
                                   name + QStringLiteral("-video-title")));
  lines->addSpacing(12);
  // The tiles are collected now and connected later, because their handlers need the sheet, which
  // can only be built once the content exists.
  std::vector<YoutubeFormatOptionTile*> tiles;
  const auto addTiles = [&](const std::vector<YoutubeFormatTile>& group) {
    for (const auto& tile : group) {
      auto* view = new YoutubeFormatOptionTile(tile);
      lines->addWidget(view);
      lines->addSpacing(8);
      tiles.push_back(view);
    }
  };
  addTiles(model.videoTiles);
  if (model.showDivider) {
    auto* rule = addLinkRule();
    rule->setObjectName(name + QStringLiteral("-divider"));
    lines->addWidget(rule);
    lines->addSpacing(8);
  }
  addTiles(model.audioTiles);
  lines->addStretch(1);

  auto* scroll = new QScrollArea;
  scroll->setObjectName(name + QStringLiteral("-scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBar(new KitScrollBar(Qt::Vertical));
  scroll->setWidget(content);
  // The card's surface shows through; setWidget turned the content's own fill on.
  content->setAutoFillBackground(false);
  scroll->viewport()->setAutoFillBackground(false);

  auto* sheet = new PickerSheet(_host, name, kPickerContentWidth + 48, scroll, content);
  auto* body = sheet->cardLayout();
  body->addWidget(
      addLinkLabel(model.dialogTitle, kitBaseFont(17, 800), std::nullopt, name + QStringLiteral("-title")));
  body->addWidget(scroll);
  auto* cancel = addLinkButton(model.cancelLabel, name + QStringLiteral("-cancel"), "text");
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  actions->addWidget(cancel);
  body->addLayout(actions);
  // The content is complete by now, so its size hint counts every tile; later window resizes call
  // fit() again.
  sheet->fit();

  for (auto* tile : tiles) {
    // The option is copied into the handler, and the sheet is the connection's context, so no
    // click is delivered once the sheet is destroyed.
    QObject::connect(tile, &QAbstractButton::clicked, sheet, [sheet, answer, option = tile->tile().option] {
      // The choice must be given before the sheet finishes, because the closed handler answers
      // none.
      answer(option);
      sheet->finish();
    });
  }
  QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet, answer] {
    answer(std::nullopt);
    sheet->finish();
  });
  // Covers the ways of closing that go through neither a tile nor Cancel, such as Escape; without
  // it the caller would wait forever.
  sheet->setOnClosed([answer](bool) { answer(std::nullopt); });
  sheet->setFocus();
  return answer.future();
}

}  // namespace kestrin
