/*
 * Builds two overlay sheets: one asks whether a detected file should be downloaded, the other
 * lists visited pages. Each function fills a scrolled body with the small widgets defined above
 * it, puts that in an OverlaySheet over the host and returns without waiting for the user. The
 * download sheet answers through a future, which a button or the closing of the sheet completes.
 * The history sheet calls back with the address of a clicked row and refills its rows from what
 * the history reports until it closes.
 */
#include "browser/presentation/browser_sheets.h"

#include "browser/browser_history_controller.h"
#include "download/presentation/add_link/add_link_widgets.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/byte_labels.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/kit_scroll_bar.h"
#include "kit/views/pixel_widgets.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace kestrin {

namespace {

constexpr Argb kSupportedGreen = 0xFF16A34A;
constexpr Argb kNotSupportedRed = 0xFFDC2626;
constexpr int kDetectedSheetMaxWidth = 620;
constexpr int kNarrowCardWidth = 430;
// Serves both as the side margin of the detected sheet's body and in FileBlock's narrow test, so a
// change here keeps the two in step.
constexpr int kDetectedCardPadding = 24;
constexpr int kHistorySheetMaxWidth = 720;
constexpr Glyph kHistoryGlyph = 0xF2DA;
constexpr Glyph kRestartGlyph = 0xF453;  // restore
constexpr Glyph kDownloadGlyph = 0xF1DA;

// Takes over content as the scroll area's child. The area itself is returned without a parent, so
// the caller has to put it into a layout.
QScrollArea* plainScroll(QWidget* content, const QString& name) {
  auto* area = new QScrollArea;
  area->setObjectName(name);
  area->setFrameShape(QFrame::NoFrame);
  // The content is resized with the viewport, which together with the missing horizontal bar means
  // that it has to fit the width by wrapping, eliding or rearranging itself.
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBar(new KitScrollBar(Qt::Vertical));
  area->setWidget(content);
  // QScrollArea::setWidget turns on autoFillBackground for its widget, so this has to come after
  // it; set earlier, the content would paint its own background over the card.
  area->viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  return area;
}

// The upper-case word of the resume flag and the verified badge.
QWidget* badge(Glyph glyph, const QString& text, Argb color, const QString& name) {
  auto* box = new QWidget;
  box->setObjectName(name);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(addLinkIcon(glyph, 14, color));
  row->addWidget(addLinkLabel(text.toUpper(), monoLabelFont(11), color));
  // The stretch takes the spare width, which keeps the icon and the word together at the left
  // edge.
  row->addStretch(1);
  return box;
}

// Whether the card is narrow: the icon then stands above the name.
class FileBlock final : public QWidget {
 public:
  FileBlock(const DownloadMetadata& metadata, const AppL10n& l10n) {
    setObjectName(QStringLiteral("browser-detected-file"));
    _icon = new PixelFileIcon(metadata.fileName, 52, kBrandPrimary);
    // Two lines of the name, three on a narrow card.
    _name = new ClampedText(metadata.fileName, kitBaseFont(15, 700), 2, std::nullopt,
                            QStringLiteral("browser-detected-name"));
    _narrowName = new ClampedText(metadata.fileName, kitBaseFont(15, 700), 3, std::nullopt,
                                  QStringLiteral("browser-detected-name"));
    // Both versions of the name stay in the column for good and resizeEvent shows one of them. The
    // wide one is visible first, matching the left-to-right layout set below.
    _narrowName->hide();
    auto* flags = new FlowRow(6);
    // A size of zero or less counts as not known: 0 gives the "unknown" chip, 1 is already
    // formatted as a byte count. An empty MIME type gets no chip at all.
    flags->addWidget(new MetaChip(metadata.totalBytes < 1 ? l10n.unknown() : formatBytes(metadata.totalBytes),
                                  std::nullopt, false));
    if (!metadata.mimeType.isEmpty()) flags->addWidget(new MetaChip(metadata.mimeType, std::nullopt, false));
    auto* text = new QWidget;
    auto* column = new QVBoxLayout(text);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(_name);
    column->addWidget(_narrowName);
    column->addWidget(flags);
    if (metadata.supportsResume) {
      column->addWidget(badge(kRestartGlyph, l10n.resumeSupported(), kSupportedGreen,
                              QStringLiteral("browser-detected-verified")));
    }
    _layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(14);
    _layout->addWidget(_icon, 0, Qt::AlignTop);
    _layout->addWidget(text, 1);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    // The card is narrow below 430 points; this block is the card less its side padding.
    const bool narrow = width() < kNarrowCardWidth - 2 * kDetectedCardPadding;
    // The limit works out as 430 - 2 * 24 = 382: a block 381 wide puts the icon on top and shows
    // the three-line name, one 382 wide keeps them side by side with the two-line name.
    _layout->setDirection(narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    _name->setVisible(!narrow);
    _narrowName->setVisible(narrow);
    QWidget::resizeEvent(event);
  }

 private:
  PixelFileIcon* _icon;
  ClampedText* _name;
  ClampedText* _narrowName;
  QBoxLayout* _layout;
};

// Skip and Download side by side with equal widths when there is room, else Download above
// Skip, each across the whole width.
class ButtonRow final : public QWidget {
 public:
  ButtonRow(QPushButton* skip, QPushButton* download) : _skip(skip), _download(download) {
    setObjectName(QStringLiteral("browser-detected-buttons"));
    _layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(10);
    arrange(true);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // At 420 the buttons share one line, at 419 they are stacked. The layout is touched only when
    // this limit is crossed, not on each resize.
    const bool wide = width() >= 420;
    if (wide != _wide) arrange(wide);
  }

 private:
  void arrange(bool wide) {
    _wide = wide;
    // Changing the direction alone would leave Skip on top when stacked. Both buttons are
    // therefore taken out and added again in the order the new direction needs; on the first call,
    // from the constructor, there is nothing to take out yet.
    _layout->removeWidget(_skip);
    _layout->removeWidget(_download);
    _layout->setDirection(wide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    _layout->addWidget(wide ? _skip : _download, 1);
    _layout->addWidget(wide ? _download : _skip, 1);
  }

  QPushButton* _skip;
  QPushButton* _download;
  QBoxLayout* _layout;
  // The arrangement the layout has now, written only by arrange so that resizeEvent can compare
  // against it.
  bool _wide = true;
};

// "No browsing history yet." on a card like the entries'.
class EmptyHistoryCard final : public QLabel {
 public:
  explicit EmptyHistoryCard(const QString& text) : QLabel(text) {
    setObjectName(QStringLiteral("browser-history-empty"));
    setTextFormat(Qt::PlainText);
    setFont(kitBaseFont(14));
    setMargin(18);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    const auto& palette = PixelTheme::of();
    {
      // The inner scope ends this painter before QLabel::paintEvent opens its own, since a widget
      // can have only one active painter at a time. The card has to be drawn first, or it would
      // cover the text.
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.setPen(QPen(toQColor(palette.border), 1));
      painter.setBrush(toQColor(palette.surface));
      painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }
    QLabel::paintEvent(event);
  }
};

// One visited page: the history icon, the title on one line, the address on up to two.
class HistoryRow final : public QAbstractButton {
 public:
  // Keeps its own copy of the entry, so the row stays valid when the list it came from changes or
  // goes away.
  explicit HistoryRow(const BrowserHistoryEntry& entry) : _entry(entry) {
    setObjectName(QStringLiteral("browser-history-entry"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(plainToolTip(entry.url));
    setAccessibleName(entry.displayTitle());
    setMinimumHeight(64);
    // The fixed vertical policy with the hint of 64 holds the row at the height paintEvent counts
    // on: its text positions are absolute, and the second address line ends at 46 + 16 = 62.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  const BrowserHistoryEntry& entry() const { return _entry; }
  QSize sizeHint() const override { return {300, 64}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(toQColor(palette.border), 1));
    // The tint depends on underMouse(), which is why enterEvent and leaveEvent both ask for a
    // repaint.
    painter.setBrush(toQColor(underMouse() ? palette.accentTint : palette.surface));
    painter.drawRoundedRect(box, 10, 10);
    drawGlyph(painter, QRectF(12, 0, 22, height()), kHistoryGlyph, 18, toQColor(palette.mutedText));
    const qreal left = 44;
    // The text starts 10 after the icon's box, which ends at 12 + 22 = 34, and stops 12 before the
    // right edge. A row 300 wide leaves 300 - 44 - 12 = 244 for it.
    const qreal textWidth = width() - left - 12;
    const QFont titleFont = kitBaseFont(14, 600);
    painter.setFont(titleFont);
    painter.setPen(toQColor(palette.text));
    const QString title =
        QFontMetricsF(titleFont).elidedText(_entry.displayTitle(), Qt::ElideRight, textWidth);
    painter.drawText(QRectF(left, 10, textWidth, 20), Qt::AlignLeft | Qt::AlignVCenter, title);
    const QFont urlFont = kitBaseFont(12);
    painter.setFont(urlFont);
    painter.setPen(toQColor(palette.mutedText));
    // At most two lines: the first as far as it goes, the rest cut with an ellipsis.
    const QFontMetricsF metrics(urlFont);
    QString first = _entry.url;
    QString rest;
    // Characters move one by one from the end of first to the front of rest, so rest keeps its
    // order. If 40 of 50 characters fit, the last 10 end up in rest. The emptiness test ends the
    // loop when not even one character fits.
    while (!first.isEmpty() && metrics.horizontalAdvance(first) > textWidth) {
      rest.prepend(first.back());
      first.chop(1);
    }
    painter.drawText(QRectF(left, 31, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter, first);
    if (!rest.isEmpty()) {
      painter.drawText(QRectF(left, 46, textWidth, 16), Qt::AlignLeft | Qt::AlignVCenter,
                       metrics.elidedText(rest, Qt::ElideRight, textWidth));
    }
  }
  void enterEvent(QEnterEvent* event) override {
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    update();
    QAbstractButton::leaveEvent(event);
  }

 private:
  BrowserHistoryEntry _entry;
};

}  // namespace

QFuture<bool> showDetectedDownloadSheet(QWidget* host, const DownloadMetadata& metadata,
                                        const AppL10n& l10n) {
  // Without a host there is nothing to lay the sheet over, so the caller gets a finished future
  // that reads like Skip.
  if (!host) return answeredNow(false);
  OverlayAnswer<bool> answer;
  auto* sheet = new OverlaySheet(host, QStringLiteral("browser-detected-download"), kDetectedSheetMaxWidth);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(kDetectedCardPadding, 22, kDetectedCardPadding, 22);
  column->setSpacing(16);

  auto* header = new QHBoxLayout;
  header->addWidget(addLinkLabel(l10n.detectedDownload(), monoLabelFont(12), kBrandPrimary,
                                 QStringLiteral("browser-detected-title")));
  header->addStretch(1);
  // The same flag drives this chip and the badge in FileBlock: with resume the chip is green and
  // the badge appears, without it the chip is red and there is no badge.
  const bool resume = metadata.supportsResume;
  header->addWidget(new MetaChip(resume ? l10n.supported() : l10n.notSupported(),
                                 resume ? kSupportedGreen : kNotSupportedRed, false));
  column->addLayout(header);
  column->addWidget(new FileBlock(metadata, l10n));

  auto* preview = new QWidget;
  preview->setObjectName(QStringLiteral("browser-detected-source"));
  auto* previewColumn = new QVBoxLayout(preview);
  previewColumn->setContentsMargins(0, 0, 0, 0);
  previewColumn->setSpacing(4);
  previewColumn->addWidget(addLinkCaption(l10n.sourceUrl().toUpper()));
  auto* url = new ClampedText(metadata.finalUrl, kitBaseFont(12), 3, addLinkMutedColor(),
                              QStringLiteral("browser-detected-url"));
  previewColumn->addWidget(url);
  column->addWidget(preview);

  auto* skip = addLinkButton(l10n.skip(), QStringLiteral("browser-detected-skip"), "outlined");
  auto* download = addLinkButton(l10n.downloadNow(), QStringLiteral("browser-detected-download-now"));
  download->setIcon(glyphIcon(kDownloadGlyph, 0xFFFFFFFF, 16));
  column->addWidget(new ButtonRow(skip, download));

  sheet->cardLayout()->addWidget(plainScroll(body, QStringLiteral("browser-detected-scroll")));
  // The handlers and the close callback hold copies of answer, which outlive this function. The
  // sheet is the context object, so the connection ends with it.
  QObject::connect(skip, &QPushButton::clicked, sheet, [sheet, answer] {
    answer(false);
    sheet->finish();
  });
  QObject::connect(download, &QPushButton::clicked, sheet, [sheet, answer] {
    // The true has to be given before the sheet is finished, because the close handler below
    // answers false.
    answer(true);
    sheet->finish();
  });
  // Covers the ways of closing that press neither button, so that the future does not stay open
  // for a caller waiting on it.
  sheet->setOnClosed([answer](bool) { answer(false); });
  return answer.future();
}

void showBrowserHistorySheet(QWidget* host, BrowserHistoryController& history, const AppL10n& l10n,
                             std::function<void(const QString& url)> open) {
  if (!host) return;
  auto* sheet = new OverlaySheet(host, QStringLiteral("browser-history-sheet"), kHistorySheetMaxWidth);
  sheet->setBottomSheet();
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(20, 4, 20, 20);
  column->setSpacing(8);
  column->addWidget(addLinkLabel(l10n.browserHistory(), monoLabelFont(12), std::nullopt,
                                 QStringLiteral("browser-history-title")));
  auto* list = new QWidget;
  auto* rows = new QVBoxLayout(list);
  rows->setContentsMargins(0, 4, 0, 0);
  rows->setSpacing(8);
  column->addWidget(list);
  column->addStretch(1);
  sheet->cardLayout()->addWidget(plainScroll(body, QStringLiteral("browser-history-scroll")));

  // Shared, because fill is copied into the subscription and each row's click handler needs the
  // same callback.
  auto openUrl = std::make_shared<std::function<void(const QString&)>>(std::move(open));
  // The text is copied now because fill runs again long after this call, when the l10n reference
  // may no longer be valid.
  const QString emptyText = l10n.noBrowserHistory();
  auto fill = [rows, sheet, openUrl, emptyText](const std::vector<BrowserHistoryEntry>& entries) {
    // takeAt hands over the layout item but leaves its widget alone, so both are deleted here. It
    // returns null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = rows->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    if (entries.empty()) {
      rows->addWidget(new EmptyHistoryCard(emptyText));
      return;
    }
    for (const BrowserHistoryEntry& entry : entries) {
      auto* row = new HistoryRow(entry);
      // The address is captured by value, since entry refers into a list that is only borrowed for
      // this call. The sheet is told to finish before open runs, so the page loads with the
      // history on its way out.
      QObject::connect(row, &QAbstractButton::clicked, sheet, [sheet, openUrl, url = entry.url] {
        sheet->finish();
        (*openUrl)(url);
      });
      rows->addWidget(row);
    }
  };
  // The first fill shows the list as it stands; later ones come through the subscription and
  // rebuild all rows from the list they are given.
  fill(history.state());
  auto subscription = std::make_shared<Subscription>(history.listen(fill));
  // The close handler keeps the subscription alive while the sheet is open and drops it on
  // closing. fill holds bare pointers to rows and sheet, so it must not be called after they are
  // gone.
  sheet->setOnClosed([subscription](bool) mutable { subscription.reset(); });
}

}  // namespace kestrin
