/*
 * Builds the content of the empty list area as a fresh widget tree for each shown state. apply()
 * stores the texts, status and form, and calls rebuild() only when language, status or form
 * differs from the last build; setDebridHintShown() rebuilds too, but not before the first
 * apply(). rebuild() hands the tree to the scroll area, which deletes the one before, so widgets
 * inside it must not be kept across a rebuild. The clear button reads the stored callback when
 * clicked, so a new callback needs no rebuild.
 */
#include "download/presentation/downloads_screen/empty_views.h"

#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/pixel_widgets.h"
#include "l10n/app_l10n_x.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrin {

namespace {

constexpr Argb kSlate = 0xFF64748B;
constexpr int kNarrowChrome = 48;

// A glyph in a fixed box, painted, so that it needs no image file.
class GlyphBox : public QWidget {
 public:
  // The box is 8 px larger than the glyph each way: a size of 16 gives a fixed 24 by 24 box.
  GlyphBox(KitIcon icon, int size, Argb color) : _icon(icon), _size(size), _color(color) {
    setFixedSize(size + 8, size + 8);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    drawKitIcon(painter, rect(), _icon, _size, toQColor(_color));
  }

 private:
  KitIcon _icon;
  int _size;
  Argb _color;
};

QLabel* text(const QString& value, const QFont& font, bool muted, Qt::Alignment align = Qt::AlignHCenter) {
  auto* label = new QLabel(value);
  // Without this QLabel guesses the format, and a text that looks like markup would be rendered as
  // rich text.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  label->setAlignment(align);
  if (muted) {
    // Only the WindowText role of a copied palette changes; the other roles stay as they were.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, toQColor(kSlate));
    label->setPalette(p);
  }
  return label;
}

QWidget* step(KitIcon icon, const QString& value) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  layout->addWidget(new GlyphBox(icon, 16, kBrandPrimary), 0, Qt::AlignTop);
  // The stretch gives the text the width left beside the glyph, and both align to the top, so a
  // wrapped text keeps the glyph at its first line.
  layout->addWidget(text(value, kitBaseFont(13, 500), true, Qt::AlignLeft | Qt::AlignTop), 1);
  return row;
}

}  // namespace

KitIcon statusGlyph(DownloadStatus status) {
  switch (status) {
    case DownloadStatus::queued:
      return KitIcon::checkedList;
    case DownloadStatus::pending:
      return KitIcon::scheduled;
    case DownloadStatus::downloading:
      return KitIcon::downloads;
    case DownloadStatus::merging:
      return KitIcon::layers;
    case DownloadStatus::extracting:
      return KitIcon::processing;
    case DownloadStatus::pausing:
      return KitIcon::pausing;
    case DownloadStatus::paused:
      return KitIcon::pause;
    case DownloadStatus::completed:
      return KitIcon::completed;
    case DownloadStatus::failed:
      return KitIcon::warning;
    case DownloadStatus::cancelled:
      return KitIcon::cancel;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new status lacks a glyph.
  return KitIcon::downloads;
}

// Nothing is built here: English only fills _l10n until the first apply(), and title() is empty
// until then.
EmptyDownloadsView::EmptyDownloadsView(Kind kind, QWidget* parent)
    : QScrollArea(parent), _kind(kind), _l10n(L10nLanguage::en) {
  setObjectName(kind == Kind::noDownloads ? QStringLiteral("downloads-empty-view")
                                          : QStringLiteral("downloads-filtered-empty-view"));
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setAutoFillBackground(false);
}

void EmptyDownloadsView::apply(const AppL10n& l10n, DownloadStatus status, bool wide,
                               std::function<void()> onClear) {
  // Stored before the comparison takes effect, so the callback is replaced even when nothing is
  // rebuilt.
  _onClear = std::move(onClear);
  // This must run before the members are overwritten. _built forces the first build even if the
  // arguments equal the defaults, for example English, pending and wide.
  const bool same = _built && _wide == wide && _status == status && _l10n.language() == l10n.language();
  _l10n = l10n;
  _status = status;
  _wide = wide;
  if (!same) rebuild();
}

void EmptyDownloadsView::setDebridHintShown(bool shown) {
  if (_debridHint == shown) return;
  _debridHint = shown;
  // Before the first apply() the flag is only remembered; building now would show the placeholder
  // language.
  if (_built) rebuild();
}

QString EmptyDownloadsView::title() const { return _title ? _title->text() : QString(); }

void EmptyDownloadsView::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // The narrow content must follow the viewport's height, or the stretches around the panel have
  // no room to centre it. A resize can come before the first build, when widget() is null.
  if (widget() && !_wide) widget()->setMinimumHeight(qMax(0, viewport()->height()));
}

void EmptyDownloadsView::rebuild() {
  _built = true;
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setSpacing(10);
  const bool filtered = _kind == Kind::filtered;
  if (filtered) {
    column->addWidget(new GlyphBox(statusGlyph(_status), _wide ? 34 : 48, kSlate), 0, Qt::AlignHCenter);
    _title = text(AppL10nX::emptyFilterTitleFor(_l10n, _status), kitBaseFont(16, 700), false);
    column->addWidget(_title);
    column->addWidget(text(AppL10nX::emptyFilterBodyFor(_l10n, _status), kitBaseFont(13, 500), true));
    auto* clear = new QPushButton(QStringLiteral("\u2298  ") + _l10n.clearFilter());
    clear->setObjectName(QStringLiteral("downloads-clear-filter"));
    clear->setProperty("kitVariant", QStringLiteral("outlined"));
    clear->setCursor(Qt::PointingHandCursor);
    connect(clear, &QPushButton::clicked, this, [this] {
      if (_onClear) _onClear();
    });
    column->addSpacing(4);
    column->addWidget(clear, 0, Qt::AlignHCenter);
  } else {
    // Without the mascot's picture in this build, the narrow form shows the same glyph larger.
    column->addWidget(new GlyphBox(KitIcon::downloads, _wide ? 34 : 64, kSlate), 0, Qt::AlignHCenter);
    _title = text(_l10n.emptyDownloadsTitle(), kitBaseFont(16, 700), false);
    column->addWidget(_title);
    column->addWidget(text(_l10n.emptyDownloadsBody(), kitBaseFont(13, 500), true));
    column->addSpacing(6);
    column->addWidget(step(KitIcon::copyLink, _l10n.emptyStepPasteUrl()));
    column->addWidget(step(KitIcon::web, _l10n.emptyStepExtensionCatch()));
    column->addWidget(step(KitIcon::threads, _l10n.emptyStepTuneThreads()));
    if (_debridHint) {
      column->addSpacing(6);
      auto* hint = text(_l10n.debridEmptyHint(), kitBaseFont(12, 500), true);
      hint->setObjectName(QStringLiteral("downloads-debrid-hint"));
      column->addWidget(hint);
    }
  }
  _panel = new PixelPanel(content, QMargins(24, 22, 24, 22), QMargins(8, 8, 8, 24));
  if (_wide) {
    _panel->setObjectName(filtered ? QStringLiteral("desktop-compact-filter-empty")
                                   : QStringLiteral("desktop-compact-empty-downloads"));
  }
  auto* outer = new QWidget;
  auto* outerLayout = new QVBoxLayout(outer);
  outerLayout->setContentsMargins(0, _wide ? 12 : 0, 0, 0);
  const int maxWidth = _wide ? (filtered ? 620 : 560) : 760;
  auto* constrained = new PixelConstrainedContent(_panel, maxWidth);
  // Stretches above and below centre the narrow panel; the wide form has only the lower one, which
  // keeps the panel at the top.
  if (!_wide) outerLayout->addStretch(1);
  outerLayout->addWidget(constrained);
  outerLayout->addStretch(1);
  setWidget(outer);
  // This has to follow setWidget(), which switches the widget's background filling on.
  outer->setAutoFillBackground(false);
  // A viewport 600 px high gives a minimum of 552; one of 40 would give -8, which qMax raises to
  // 0.
  if (!_wide) outer->setMinimumHeight(qMax(0, viewport()->height() - kNarrowChrome));
}

}  // namespace kestrin
