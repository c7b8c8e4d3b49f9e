/*
 * Builds and paints the sidebar, and swaps it between a full and a compact form as new models
 * arrive. Each apply() compares the incoming model with the stored one, recreates the widget tree
 * when its structure differs, and then pushes selection and badges into the buttons that exist.
 * Clicks travel the other way: a button reports its index, or the wish to toggle the layout,
 * through a callback, and the selection moves when a further model is applied. A button is tied to
 * its destination by position alone, so the button lists keep the order of the model's
 * destinations.
 */
#include "app/views/shell/navigation_rail.h"

#include "app/shell/shell_layout.h"
#include "app/shell/sidebar_model.h"
#include "app/views/shell/sidebar_buttons.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kestrin {

namespace {

// A hairline across the sidebar in the border colour at 80 %.
class RailDivider : public QWidget {
 public:
  explicit RailDivider(QWidget* parent = nullptr) : QWidget(parent) {
    // The height is fixed and the width expands, so the enclosing layout alone decides how far the
    // line reaches and which margins it keeps.
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), toQColor(withOpacity(PixelTheme::of().border, 0.80)));
  }
};

QFont captionFont() {
  QFont font = monoLabelFont(10, 700);
  // The extra spacing is part of the font, so the caption's sizeHint() and its painting both
  // account for it as long as they take the font from here.
  font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  return font;
}

QFont brandFont() {
  QFont font = kitBaseFont(19, 800);
  font.setItalic(true);
  return font;
}

// The logo: an indigo tile with the download arrow, drawn so it stays sharp at any scale.
void paintLogo(QPainter& painter, const QRectF& box) {
  // The corner radius follows the tile's size: a box 50 wide gets a radius of 13, so both logo
  // sizes keep the same shape.
  const qreal radius = box.width() * 0.26;
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, toQColor(0xFF6366F1));
  fill.setColorAt(1, toQColor(0xFF4338CA));
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, radius, radius);
  // A soft highlight on the upper half gives the tile some depth.
  QPainterPath upper;
  // The path covers the whole tile, not half of it. The gradient ends at the vertical centre with
  // alpha 0 and holds that value below, so the lower half stays as painted while the highlight
  // follows the rounded top corners.
  upper.addRoundedRect(box, radius, radius);
  QLinearGradient shine(box.topLeft(), QPointF(box.left(), box.center().y()));
  shine.setColorAt(0, QColor(255, 255, 255, 46));
  shine.setColorAt(1, QColor(255, 255, 255, 0));
  painter.setBrush(shine);
  painter.drawPath(upper);
  drawKitIcon(painter, box, KitIcon::downloads, box.width() * 0.58, Qt::white);
}

}  // namespace

// ---- SidebarSectionLabel

SidebarSectionLabel::SidebarSectionLabel(const QString& text, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setText(text);
}

void SidebarSectionLabel::setText(const QString& text) {
  _text = text;
  setAccessibleName(text);
  // The size hint is computed from the text, so the layout has to ask for it again; the repaint
  // alone would keep the old size.
  updateGeometry();
  update();
}

QSize SidebarSectionLabel::sizeHint() const {
  const QFontMetricsF metrics(captionFont());
  // The text is painted with insets of 10 on the left and 4 on the right. The 20 added here covers
  // those 14 and leaves 6 to spare, which also absorbs the fraction dropped by the cast.
  return {static_cast<int>(metrics.horizontalAdvance(_text)) + 20, static_cast<int>(metrics.height()) + 8};
}

void SidebarSectionLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(captionFont());
  painter.setPen(toQColor(PixelTheme::of().mutedText));
  painter.drawText(rect().adjusted(10, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   _text);
}

// ---- SidebarBrandMark

SidebarBrandMark::SidebarBrandMark(bool compact, QWidget* parent) : QWidget(parent), _compact(compact) {
  setAccessibleName(QString::fromLatin1(kProductName));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SidebarBrandMark::sizeHint() const {
  // The 200 is a nominal width for the full form, since the horizontal policy lets the layout
  // stretch it. The heights match the logo sizes that paintEvent() uses.
  return _compact ? QSize(kCompactBrandLogo, kCompactBrandLogo) : QSize(200, kFullBrandLogo);
}

void SidebarBrandMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (_compact) {
    // Centred in both directions, because the expanding policy can make the widget wider than the
    // logo.
    const QRectF logo((width() - kCompactBrandLogo) / 2.0, (height() - kCompactBrandLogo) / 2.0,
                      kCompactBrandLogo, kCompactBrandLogo);
    paintLogo(painter, logo);
    return;
  }
  const QRectF logo(6, (height() - kFullBrandLogo) / 2.0, kFullBrandLogo, kFullBrandLogo);
  paintLogo(painter, logo);
  // The name gets what is left after the logo and a gap of 12. With a 40 wide logo in a 200 wide
  // widget, the logo ends at 46, the name starts at 58 and has 142 to fill before it is elided.
  const QRectF name(logo.right() + 12, 0, width() - logo.right() - 12, height());
  painter.setFont(brandFont());
  painter.setPen(toQColor(PixelTheme::of().text));
  painter.drawText(
      name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
      QFontMetricsF(brandFont()).elidedText(QString::fromLatin1(kProductName), Qt::ElideRight, name.width()));
}

// ---- AdaptiveNavigationRail

AdaptiveNavigationRail::AdaptiveNavigationRail(SelectFn onSelect, ToggleFn onToggleLayout, QWidget* parent)
    : QWidget(parent), _onSelect(std::move(onSelect)), _onToggleLayout(std::move(onToggleLayout)) {
  setObjectName(QStringLiteral("desktop-compact-nav-rail"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  auto* layout = new QVBoxLayout(this);
  // The right border stays outside the scrolling content, which fills the height (so the toggle
  // sits at the bottom) and scrolls only in a window too low for it.
  layout->setContentsMargins(0, 0, 1, 0);
  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setAutoFillBackground(false);
  _scroll->viewport()->setAutoFillBackground(false);
  layout->addWidget(_scroll);
  // Until the first apply() there is no content, so the full form's width stands in; rebuild()
  // sets the width that fits the model.
  setFixedWidth(railWidth(false));
}

// Selection and badge count are left out of the comparison because refreshMarks() can change them
// in place. A badge count going from 2 to 3 thus keeps the existing buttons, with their focus and
// hover state, while a changed label or form replaces them. A new field that affects the structure
// must be added to this test.
void AdaptiveNavigationRail::apply(const RailModel& model) {
  const bool reshape =
      !_built || model.compact != _model.compact || model.destinations != _model.destinations ||
      model.sectionLabel != _model.sectionLabel || model.layoutToggleLabel != _model.layoutToggleLabel;
  // Stored before rebuilding, since the build methods and refreshMarks() read _model and not the
  // argument.
  _model = model;
  if (reshape) rebuild();
  refreshMarks();
}

// Before the first apply() the factory is merely kept, and the first build uses it. Afterwards the
// current form is rebuilt to place the new card, and the marks are set again because fresh buttons
// carry neither selection nor badge.
void AdaptiveNavigationRail::setUpdateCardFactory(UpdateCardFactory factory) {
  _updateCard = std::move(factory);
  if (_built) {
    rebuild();
    refreshMarks();
  }
}

void AdaptiveNavigationRail::rebuild() {
  _built = true;
  // Both lists are emptied because just one of the two forms exists at a time; refreshMarks() then
  // runs over the filled list and skips the other.
  _rows.clear();
  _squares.clear();
  setFixedWidth(railWidth(_model.compact));
  QWidget* content = _model.compact ? buildCompact() : buildFull();
  content->setAutoFillBackground(false);
  _scroll->setWidget(content);  // deletes the previous form
  _content = content;
}

// The content starts without a parent. Its layout adopts the widgets added to it, and the scroll
// area takes ownership of the content in rebuild(), so deleting the content removes the whole
// form.
QWidget* AdaptiveNavigationRail::buildFull() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  const int pad = railVerticalPadding(false);
  column->setContentsMargins(12, pad, 12, pad);
  column->setSpacing(0);
  column->addWidget(new SidebarBrandMark(false));
  column->addSpacing(22);
  column->addWidget(new SidebarSectionLabel(_model.sectionLabel));
  column->addSpacing(8);
  for (std::size_t i = 0; i < _model.destinations.size(); ++i) {
    if (i > 0) column->addSpacing(kDestinationButtonSpacing);
    auto* row = new SidebarDestinationButton(_model.destinations[i]);
    // Captured by value, so each handler keeps its own position after the loop has moved on.
    const int index = static_cast<int>(i);
    connect(row, &QAbstractButton::clicked, this, [this, index] {
      if (_onSelect) _onSelect(index);
    });
    column->addWidget(row);
    _rows.emplace_back(row);
  }
  // The stretch takes up spare height and pushes the divider, card and toggle to the bottom. The
  // fixed 16 after it remains as the smallest gap when no height is spare.
  column->addStretch(1);
  column->addSpacing(16);
  column->addWidget(new RailDivider);
  column->addSpacing(10);
  // A missing factory and a factory that returns null are treated alike: no card and no spacing
  // for one.
  if (QWidget* card = _updateCard ? _updateCard(false) : nullptr) {
    column->addWidget(card);
    column->addSpacing(10);
  }
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(4, 0, 0, 0);
  footer->addStretch(1);
  auto* toggle = new SidebarLayoutToggle(_model.layoutToggleLabel);
  connect(toggle, &QAbstractButton::clicked, this, [this] {
    if (_onToggleLayout) _onToggleLayout();
  });
  footer->addWidget(toggle);
  column->addLayout(footer);
  return content;
}

QWidget* AdaptiveNavigationRail::buildCompact() {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  const int pad = railVerticalPadding(true);
  column->setContentsMargins(0, pad, 0, pad);
  column->setSpacing(0);
  column->addWidget(new SidebarBrandMark(true));
  column->addSpacing(18);
  // The squares' widgets are larger than the squares; the gap between squares is what counts.
  const int overlap = kRailIconWidgetSize.height() - kRailIconSquare;
  for (std::size_t i = 0; i < _model.destinations.size(); ++i) {
    const auto& destination = _model.destinations[i];
    if (i > 0) column->addSpacing(kRailIconSpacing - overlap);
    auto* square = new RailIconButton(destination.icon, destination.label);
    square->setObjectName(QStringLiteral("desktop-nav-") + destination.id);
    const int index = static_cast<int>(i);
    connect(square, &QAbstractButton::clicked, this, [this, index] {
      if (_onSelect) _onSelect(index);
    });
    // The alignment keeps the fixed-size square in the middle of the column, whose side margins
    // are 0 in this form. The divider below therefore brings its own margins of 12.
    column->addWidget(square, 0, Qt::AlignHCenter);
    _squares.emplace_back(square);
  }
  column->addStretch(1);
  column->addSpacing(12);
  auto* divider = new RailDivider;
  auto* dividerRow = new QHBoxLayout;
  dividerRow->setContentsMargins(12, 0, 12, 0);
  dividerRow->addWidget(divider);
  column->addLayout(dividerRow);
  column->addSpacing(6);
  auto* toggle = new RailIconButton(KitIcon::layoutToggle, _model.layoutToggleLabel);
  toggle->setObjectName(QStringLiteral("desktop-compact-layout-toggle"));
  connect(toggle, &QAbstractButton::clicked, this, [this] {
    if (_onToggleLayout) _onToggleLayout();
  });
  column->addWidget(toggle, 0, Qt::AlignHCenter);
  // Here the card comes last, below the toggle, whereas the full form puts it above. Its spacing
  // is added before it for the same reason.
  if (QWidget* card = _updateCard ? _updateCard(true) : nullptr) {
    column->addSpacing(6);
    column->addWidget(card, 0, Qt::AlignHCenter);
  }
  return content;
}

// Works on whichever form is built. An index that matches no destination leaves every button
// unselected.
void AdaptiveNavigationRail::refreshMarks() {
  for (std::size_t i = 0; i < _rows.size(); ++i) {
    if (!_rows[i]) continue;
    const int index = static_cast<int>(i);
    _rows[i]->setSelected(index == _model.selectedIndex);
    _rows[i]->setBadge(destinationBadge(index, _model.badgeCount));
  }
  for (std::size_t i = 0; i < _squares.size(); ++i) {
    if (!_squares[i]) continue;
    const int index = static_cast<int>(i);
    const bool selected = index == _model.selectedIndex;
    _squares[i]->setSelected(selected);
    // The lookup stays in range because apply() rebuilds whenever the destinations differ, so the
    // squares and the stored destinations have the same count and order.
    const auto& destination = _model.destinations[i];
    _squares[i]->setIcon(selected ? destination.selectedIcon : destination.icon);
    _squares[i]->setBadge(destinationBadge(index, _model.badgeCount));
  }
}

void AdaptiveNavigationRail::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), toQColor(railFill(PixelTheme::dark())));
  // This last pixel column is the one the layout's right margin of 1 keeps free, so the scroll
  // area does not cover the border.
  painter.fillRect(QRect(width() - 1, 0, 1, height()), toQColor(PixelTheme::of().border));
}

}  // namespace kestrin
