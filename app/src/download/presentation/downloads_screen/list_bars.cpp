/*
 * Shows the current selection in the strips that go with the download list and turns clicks there
 * into callbacks. The header and the action bar each take a DownloadSelectionSummary through
 * apply(), and the header passes its select-all state on to the box. A click on the box only calls
 * the callback with the wanted value; the tick changes when showState() is next called. Header
 * captions are painted, not child widgets, so apply() keeps their texts and asks for a repaint.
 * The action bar creates its buttons once, and apply() swaps their handlers.
 */
#include "download/presentation/downloads_screen/list_bars.h"

#include "download/presentation/downloads_screen/download_row_layout.h"
#include "download/presentation/widgets/kit_controls.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace kestrin {

// ---- SelectAllBox

SelectAllBox::SelectAllBox(QWidget* parent) : QCheckBox(parent) {
  setObjectName(QStringLiteral("downloads-select-all"));
  // Three states are needed for the mixed display when only part of the list is selected.
  setTristate(true);
  setFixedSize(18, 18);
  setCursor(Qt::PointingHandCursor);
  // A click here leaves the keyboard focus where it was.
  setFocusPolicy(Qt::NoFocus);
}

// setCheckState() does not pass through nextCheckState(), so showing a state never calls _onChange
// and cannot loop back into the selection.
void SelectAllBox::showState(SelectAllBoxState state) {
  setCheckState(state == SelectAllBoxState::checked ? Qt::Checked
                : state == SelectAllBoxState::mixed ? Qt::PartiallyChecked
                                                    : Qt::Unchecked);
}

// Qt calls this on a click. The base version would step the box through its three states; leaving
// it out keeps the shown state until showState() sets another.
void SelectAllBox::nextCheckState() {
  // Unchecked becomes checked; checked and mixed both clear.
  const bool selectAll = selectAllFromBoxChange(checkState() == Qt::Unchecked ? std::optional<bool>(true)
                                                                              : std::optional<bool>());
  if (_onChange) _onChange(selectAll);
}

void SelectAllBox::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool on = checkState() != Qt::Unchecked;
  // The inset is half of the 1.4 px pen, so the outline stays inside the widget and is not
  // clipped.
  const QRectF box = QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7);
  painter.setPen(QPen(toQColor(on ? kBrandPrimary : palette.border), 1.4));
  painter.setBrush(on ? toQColor(kBrandPrimary) : toQColor(palette.surface));
  painter.drawRoundedRect(box, 4, 4);
  if (checkState() == Qt::Checked) drawKitIcon(painter, rect(), KitIcon::check, 13, Qt::white);
  // The dash runs from 4.5 to 13.5, which centres it across the 18 px box.
  if (checkState() == Qt::PartiallyChecked) painter.fillRect(QRectF(4.5, 8.2, 9, 1.8), Qt::white);
}

// ---- DownloadTableHeader

DownloadTableHeader::DownloadTableHeader(QWidget* parent) : QWidget(parent), _box(new SelectAllBox(this)) {
  setObjectName(QStringLiteral("downloads-table-header"));
  setFixedHeight(34);
}

void DownloadTableHeader::apply(const AppL10n& l10n, const DownloadSelectionSummary& selection,
                                bool workbench) {
  _box->showState(selection.selectAllBox());
  _box->setToolTip(l10n.selectAll());
  _box->setAccessibleName(l10n.selectAll());
  _size = l10n.headerSize();
  _stat = l10n.headerStat();
  _progress = l10n.headerProgress();
  _speed = l10n.headerSpeed();
  _workbench = workbench;
  // The captions are drawn in paintEvent(), so new texts appear only after a repaint.
  update();
}

void DownloadTableHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The box takes its place from the table form whatever form the captions use, so it depends on
  // the header's size alone and apply() need not move it.
  const auto g = downloadRowGeometry(DownloadRowForm::table, QRectF(rect()));
  _box->move(qRound(g.checkbox.left()), qRound(g.checkbox.top()));
}

void DownloadTableHeader::paintEvent(QPaintEvent*) {
  const auto& palette = PixelTheme::of();
  QPainter painter(this);
  // Drawn before the early return, so the compact header keeps its bottom line.
  painter.fillRect(QRectF(0, height() - 1, width(), 1), toQColor(palette.border));
  // The form is worked out from the current width at each paint, so a resize can drop or restore
  // the captions without a call to apply().
  const DownloadRowForm form = downloadRowFormFor(_workbench, width());
  if (form == DownloadRowForm::compact) return;
  const auto g = downloadRowGeometry(form, QRectF(rect()));
  painter.setFont(monoLabelFont(10, 700));
  painter.setPen(toQColor(palette.mutedText));
  const auto caption = [&](qreal left, qreal width, const QString& text,
                           Qt::Alignment align = Qt::AlignLeft) {
    painter.drawText(QRectF(left, 0, width, height()), static_cast<int>(align | Qt::AlignVCenter), text);
  };
  caption(g.fileCell.left(), g.fileCell.width(), QStringLiteral("FILE"));
  caption(g.size.left(), g.size.width(), _size);
  // The caption is centred on the status icon in a 60 px span: an icon centre at 400 gives 370 to
  // 430.
  caption(g.statusIcon.center().x() - 30, 60, _stat, Qt::AlignHCenter);
  caption(g.bar.left(), 180, _progress);
  caption(g.speed.left(), g.speed.width(), _speed);
}

// ---- SelectionActionBar

SelectionActionBar::SelectionActionBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("downloads-selection-bar"));
  setFixedHeight(38);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 6, 0);
  row->setSpacing(6);
  auto* icon = new KitControlButton(KitControlButton::Style::icon, KitIcon::selection, QString());
  icon->setColor(kBrandPrimary);
  icon->setEnabled(true);
  // The icon is decoration, so mouse events pass through it to the bar.
  icon->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(icon);
  _count = new QLabel;
  _count->setObjectName(QStringLiteral("downloads-selection-count"));
  _count->setTextFormat(Qt::PlainText);
  _count->setFont(kitBaseFont(13, 700));
  row->addWidget(_count);
  row->addStretch(1);
  // Each call appends to the row, so the order of the calls below is the order on screen.
  const auto make = [&](KitIcon glyph, const QString& name) {
    auto* b = new KitControlButton(KitControlButton::Style::icon, glyph, QString());
    b->setObjectName(name);
    row->addWidget(b);
    return b;
  };
  _resume = make(KitIcon::resume, QStringLiteral("downloads-selection-resume"));
  _pause = make(KitIcon::pause, QStringLiteral("downloads-selection-pause"));
  _cancel = make(KitIcon::cancel, QStringLiteral("downloads-selection-cancel"));
  _copy = make(KitIcon::copyLink, QStringLiteral("downloads-selection-copy-links"));
  _delete = make(KitIcon::remove, QStringLiteral("downloads-selection-delete"));
  row->addWidget(new KitDivider(22));
  _clear = make(KitIcon::closeWindow, QStringLiteral("downloads-selection-clear"));
}

void SelectionActionBar::apply(const AppL10n& l10n, const DownloadSelectionSummary& s, const Handlers& h) {
  _count->setText(l10n.selectionSelectedCount(s.selectedCount));
  // An action that the selection does not allow gets an empty handler. That also removes the
  // handler from an earlier selection, which would otherwise still run; the button itself stays in
  // the row, so the others keep their places.
  const auto set = [](KitControlButton* b, const QString& tip, bool present,
                      const std::function<void()>& run) {
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setOnPressed(present ? run : std::function<void()>());
  };
  set(_resume, l10n.resume(), s.canResume, h.resume);
  set(_pause, l10n.pause(), s.canPause, h.pause);
  set(_cancel, l10n.cancel(), s.canCancel, h.cancel);
  set(_copy, l10n.copyLink(), s.canCopyLinks, h.copyLinks);
  set(_delete, l10n.deleteAction(), s.canDelete, h.remove);
  set(_clear, l10n.clearSelection(), true, h.clear);
  // Red marks the button only while something can be deleted; otherwise the colour set by an
  // earlier call is withdrawn.
  _delete->setColor(s.canDelete ? std::optional<Argb>(0xFFDC2626) : std::nullopt);
}

void SelectionActionBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(toQColor(withOpacity(kBrandPrimary, 0.35)), 1));
  painter.setBrush(toQColor(withOpacity(kBrandPrimary, PixelTheme::dark() ? 0.14 : 0.06)));
  // The half-pixel inset keeps the 1 px outline inside the widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

}  // namespace kestrin
