/*
 * Supplies the pages beside the sidebar: placeholder texts per destination, a page that paints
 * them centred, and a stack that creates pages on demand. The stack holds one widget per
 * destination index from the start, an empty box at first, so a destination's index is also its
 * stack index. showDestination() swaps boxes for pages made by the factory and then selects one.
 * The placeholder computes its whole layout at paint time, so new texts need just a repaint.
 */
#include "app/views/shell/shell_pages.h"

#include "app/shell/shell_layout.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QFontMetricsF>
#include <QPainter>

namespace kestrin {

namespace {

constexpr qreal kTile = 60;
constexpr qreal kTileRadius = 16;
// A limit on the line length: wider windows add space at the sides instead of longer lines.
constexpr qreal kBodyMaxWidth = 440;

QFont eyebrowFont() {
  QFont font = monoLabelFont(10, 700);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
  return font;
}
QFont titleFont() { return kitBaseFont(24, 800); }
QFont bodyFont() { return kitBaseFont(14, 500); }

}  // namespace

// Parts left as {} are empty strings, for which the page reserves no height. The default branch
// serves the settings destination and also any index without a case of its own.
ShellPlaceholderPage::Texts placeholderTexts(int index, const AppL10n& l10n) {
  switch (index) {
    case kDownloadsDestination:
      return {l10n.overviewTab(), l10n.downloads(), l10n.emptyDownloadsBody()};
    case kVideoDestination:
      return {{}, l10n.videoTab(), l10n.youtubeVideoOptionDesc()};
    case kTorrentDestination:
      return {{}, QStringLiteral("Torrent"), l10n.torrentEmptyBody()};
    case kLinkGrabberDestination:
      return {{}, l10n.extensionGuideTitle(), l10n.extensionGuideSubtitle()};
    default:
      return {l10n.settingsSubtitle(), l10n.settings(), {}};
  }
}

// Pages that share a destination are passed on by index, so their texts are kept in one place. The
// browser and the file manager have no case in the index version and are answered here.
ShellPlaceholderPage::Texts placeholderTexts(ShellPage page, const AppL10n& l10n) {
  switch (page) {
    case ShellPage::downloads:
      return placeholderTexts(kDownloadsDestination, l10n);
    case ShellPage::video:
      return placeholderTexts(kVideoDestination, l10n);
    case ShellPage::torrent:
      return placeholderTexts(kTorrentDestination, l10n);
    case ShellPage::extensionGuide:
      return placeholderTexts(kLinkGrabberDestination, l10n);
    case ShellPage::browser:
      return {{}, l10n.browserTab(), l10n.emptyStepBrowserCatch()};
    case ShellPage::fileManager:
      return {{}, l10n.filesTab(), l10n.fileManagerEmpty()};
    case ShellPage::settings:
      // Leaves the switch for the return below, which also gives the function a result for a value
      // outside the enumeration.
      break;
  }
  return placeholderTexts(kSettingsDestination, l10n);
}

// ---- ShellPlaceholderPage

ShellPlaceholderPage::ShellPlaceholderPage(const AppDestination& destination, Texts texts, QWidget* parent)
    : QWidget(parent), _icon(destination.icon) {
  setObjectName(QStringLiteral("shell-placeholder-") + destination.id);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setTexts(std::move(texts));
}

// The texts are painted, not held in child labels, so the accessible name and description are what
// tells assistive tools the page's content. They must be renewed together with the texts.
void ShellPlaceholderPage::setTexts(Texts texts) {
  _texts = std::move(texts);
  setAccessibleName(_texts.title);
  setAccessibleDescription(_texts.body);
  update();
}

void ShellPlaceholderPage::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), toQColor(palette.background));

  // Keeps 24 free on either side: a page 800 wide uses the full 440, one 400 wide uses 352.
  const qreal width = qMin<qreal>(kBodyMaxWidth, this->width() - 48);
  const QFontMetricsF eyebrowMetrics(eyebrowFont());
  const QFontMetricsF titleMetrics(titleFont());
  const QFontMetricsF bodyMetrics(bodyFont());
  const int wrap = Qt::AlignHCenter | Qt::TextWordWrap;
  // The wrapped body is measured before anything is drawn, because its height decides where the
  // tile starts. Measuring and painting share the width, font and flags, so the lines break in the
  // same places.
  const QRectF bodyBox = _texts.body.isEmpty()
                             ? QRectF()
                             : bodyMetrics.boundingRect(QRectF(0, 0, width, 1000), wrap, _texts.body);
  const qreal eyebrowHeight = _texts.eyebrow.isEmpty() ? 0 : eyebrowMetrics.height() + 10;
  const qreal bodyHeight = _texts.body.isEmpty() ? 0 : bodyBox.height() + 10;
  const qreal total = kTile + 22 + eyebrowHeight + titleMetrics.height() + bodyHeight;
  // A little above the middle reads as centred to the eye.
  qreal y = qMax<qreal>(24, (height() - total) / 2 - height() * 0.04);
  const qreal cx = this->width() / 2.0;

  const QRectF tile(cx - kTile / 2, y, kTile, kTile);
  painter.setPen(QPen(toQColor(withOpacity(kShellAccent, 0.22)), 1));
  painter.setBrush(toQColor(withOpacity(kShellAccent, PixelTheme::dark() ? 0.16 : 0.08)));
  // The half-pixel inset centres the 1 wide outline on whole pixels, which keeps it crisp under
  // antialiasing.
  painter.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), kTileRadius, kTileRadius);
  drawKitIcon(painter, tile, _icon, 28, toQColor(kShellAccent));
  y = tile.bottom() + 22;

  if (!_texts.eyebrow.isEmpty()) {
    painter.setFont(eyebrowFont());
    painter.setPen(toQColor(palette.mutedText));
    painter.drawText(QRectF(cx - width / 2, y, width, eyebrowMetrics.height()),
                     Qt::AlignHCenter | Qt::TextSingleLine, _texts.eyebrow);
    y += eyebrowHeight;
  }
  painter.setFont(titleFont());
  painter.setPen(toQColor(palette.text));
  painter.drawText(QRectF(cx - width / 2, y, width, titleMetrics.height()),
                   Qt::AlignHCenter | Qt::TextSingleLine,
                   titleMetrics.elidedText(_texts.title, Qt::ElideRight, width));
  // This 10 is the same gap that bodyHeight includes; the two must change together or the block is
  // no longer placed correctly.
  y += titleMetrics.height() + 10;
  if (!_texts.body.isEmpty()) {
    painter.setFont(bodyFont());
    painter.setPen(toQColor(palette.mutedText));
    painter.drawText(QRectF(cx - width / 2, y, width, bodyBox.height()), wrap, _texts.body);
  }
}

// ---- AppContent

AppContent::AppContent(PageFactory factory, QWidget* parent)
    : QStackedWidget(parent), _factory(std::move(factory)) {
  setObjectName(QStringLiteral("app-shell-content"));
  for (int i = 0; i < kAppDestinationCount; ++i) addWidget(new QWidget);  // an empty box until visited
}

// Builds what is marked visited and still lacks a page, so repeated calls do not recreate pages or
// lose their state. A selected destination that is not marked visited shows its empty box.
void AppContent::showDestination(int selectedIndex,
                                 const std::array<bool, kVisitedDestinationSlots>& visited) {
  for (int i = 0; i < kAppDestinationCount; ++i) {
    if (!visited[static_cast<std::size_t>(i)] || _pages[static_cast<std::size_t>(i)]) continue;
    QWidget* built = _factory(i);
    QWidget* empty = widget(i);
    // Inserting first moves the empty box to i + 1, and removing the box then restores the
    // numbering, so the other destinations keep their indices.
    insertWidget(i, built);
    removeWidget(empty);
    // Removing a widget from the stack does not delete it, so the box has to be freed here. The
    // new page belongs to the stack, and _pages just points to it.
    delete empty;
    _pages[static_cast<std::size_t>(i)] = built;
  }
  // An index out of range leaves the current page showing, though the visited pages have been
  // built by then.
  if (selectedIndex >= 0 && selectedIndex < kAppDestinationCount) setCurrentIndex(selectedIndex);
}

QWidget* AppContent::page(int index) const {
  if (index < 0 || index >= kAppDestinationCount) return nullptr;
  return _pages[static_cast<std::size_t>(index)];
}

}  // namespace kestrin
