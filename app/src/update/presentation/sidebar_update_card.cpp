/*
 * Shows an optional update in the sidebar either as a card built from child widgets or as a small
 * tile that is painted entirely by hand. apply() is the single entry for new data: it stores the
 * model, rebuilds the children when the form changes and then refreshes what is shown. action()
 * derives the current callback from the stored status, and the hover tint, the tile's press and
 * the card's button all go through it, so they agree on whether there is something to do.
 */
#include "update/presentation/sidebar_update_card.h"

#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "update/presentation/update_widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrin {

namespace {
constexpr int kCompactTile = 44;
constexpr qreal kRadius = 8;

// A label in the card's colours whose text is never read as markup.
QLabel* cardLabel(qreal size, int weight, Argb color) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setFont(kitBaseFont(size, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, toQColor(color));
  label->setPalette(palette);
  return label;
}
}  // namespace

// Creates no children; the first apply() does, since the form is known only from the model.
SidebarUpdateCard::SidebarUpdateCard(std::function<void()> onUpdate, std::function<void()> onInstall,
                                     Clock* clock, QWidget* parent)
    : QWidget(parent), _onUpdate(std::move(onUpdate)), _onInstall(std::move(onInstall)), _clock(clock) {
  setObjectName(QStringLiteral("sidebar-update-card"));
  // Makes Qt deliver the HoverEnter and HoverLeave events that event() looks for.
  setAttribute(Qt::WA_Hover);
}

std::function<void()> SidebarUpdateCard::action() const {
  switch (_model.status) {
    // The empty function tests as false, which turns off both the hover tint and the press.
    case AppUpdateStatus::downloading:
      return {};
    case AppUpdateStatus::downloaded:
      return _onInstall;
    // Includes the error status, so retrying starts the update callback again.
    default:
      return _onUpdate;
  }
}

void SidebarUpdateCard::apply(const SidebarUpdateCardModel& model) {
  // Compared before _model is overwritten, while build() must run after it because it reads the
  // new form from _model.
  const bool reshape = !_built || model.compact != _model.compact;
  _model = model;
  if (reshape) build();
  // The tile has no child widgets, so it must return before the label pointers are used; they are
  // null in this form. An error message can appear only in its tooltip.
  if (_model.compact) {
    setCursor(_model.status == AppUpdateStatus::downloading ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setAccessibleName(_model.title);
    const bool failed = _model.status == AppUpdateStatus::error && _model.errorMessage;
    setToolTip(failed ? *_model.errorMessage : _model.title);
    update();
    return;
  }
  const bool downloading = _model.status == AppUpdateStatus::downloading;
  const bool failed = _model.status == AppUpdateStatus::error && _model.errorMessage;
  _title->setText(_model.title);
  _bar->setVisible(downloading);
  _bar->setValue(_model.progress);
  _downloading->setVisible(downloading);
  _downloading->setText(_model.downloadingText);
  _error->setVisible(failed);
  if (failed) {
    // At most two lines of the message.
    const QFontMetrics metrics(_error->font());
    _error->setText(*_model.errorMessage);
    // With a line spacing of 15 the label is at most 30 high and further lines are cut off.
    _error->setMaximumHeight(metrics.lineSpacing() * 2);
  }
  _button->setVisible(!downloading);
  // These texts have to match the callbacks that action() picks for the same statuses.
  _button->setText(_model.status == AppUpdateStatus::downloaded ? _model.installText
                   : _model.status == AppUpdateStatus::error    ? _model.retryText
                                                                : _model.updateText);
  // The height policy is Fixed, so the surrounding layout must ask for the size hint again after
  // rows were shown or hidden.
  updateGeometry();
}

void SidebarUpdateCard::build() {
  _built = true;
  // Deleting a layout leaves its widgets alive, so they are deleted separately. The old layout
  // must go first because a widget accepts only one. The QPointer members of deleted children
  // become null by themselves.
  delete layout();
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
  if (_model.compact) {
    setFixedSize(kCompactTile, kCompactTile);
    return;
  }
  // Lifts the limits that setFixedSize() left behind in the compact form; without this the card
  // would stay 44 by 44.
  setMinimumSize(0, 0);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  // The icon's box runs from x 11 to 31, and the title starts at 12 + 20 = 32 at the earliest.
  head->addSpacing(20);  // the icon is painted here
  _title = cardLabel(12.5, 700, PixelTheme::of().text);
  _title->setObjectName(QStringLiteral("sidebar-update-title"));
  _title->setWordWrap(true);
  head->addWidget(_title, 1);
  column->addLayout(head);
  _bar = new UpdateProgressBar(kUpdateGreen, _clock);
  _bar->setObjectName(QStringLiteral("sidebar-update-progress"));
  column->addWidget(_bar);
  _downloading = cardLabel(11.5, 500, PixelTheme::of().mutedText);
  column->addWidget(_downloading);
  _error = cardLabel(11.5, 500, kUpdateErrorRed);
  _error->setObjectName(QStringLiteral("sidebar-update-error"));
  _error->setWordWrap(true);
  column->addWidget(_error);
  _button = new UpdateFilledButton(QString(), kUpdateGreen, _clock);
  _button->setObjectName(QStringLiteral("sidebar-update-action"));
  // The action is looked up at each click, so one button can update, retry or install as the
  // status changes.
  connect(_button, &QPushButton::clicked, this, [this] {
    if (auto act = action()) act();
  });
  column->addWidget(_button);
}

QSize SidebarUpdateCard::sizeHint() const {
  if (_model.compact) return {kCompactTile, kCompactTile};
  return QWidget::sizeHint();
}

void SidebarUpdateCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool hovered = underMouse() && action();
  painter.setPen(QPen(toQColor(withOpacity(kUpdateGreen, 0.35)), 1));
  painter.setBrush(toQColor(withOpacity(kUpdateGreen, hovered ? 0.16 : 0.10)));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
  if (!_model.compact) {
    const int top = _title ? _title->geometry().top() : 12;
    drawKitIcon(painter, QRectF(11, top, 20, 18), KitIcon::update, 15, toQColor(kUpdateGreen));
    return;
  }
  const QRectF box(rect());
  if (_model.status == AppUpdateStatus::downloading) {
    const QRectF ring = box.adjusted(10, 10, -10, -10);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(toQColor(withOpacity(kUpdateGreen, 0.25)), 3));
    painter.drawEllipse(ring);
    // Without a known progress the arc stays a fixed quarter of the ring.
    const double share = _model.progress.value_or(0.25);
    painter.setPen(QPen(toQColor(kUpdateGreen), 3, Qt::SolidLine, Qt::RoundCap));
    // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
    // therefore starts at the top and the minus sign runs it clockwise: a share of 0.5 gives
    // -2880, half a turn.
    painter.drawArc(ring, 90 * 16, -static_cast<int>(360 * 16 * share));
    return;
  }
  const KitIcon icon = _model.status == AppUpdateStatus::downloaded ? KitIcon::check : KitIcon::update;
  drawKitIcon(painter, box, icon, 20, toQColor(kUpdateGreen));
}

void SidebarUpdateCard::mousePressEvent(QMouseEvent* event) {
  // The tile reacts to the press itself, not the release. The event is accepted even when there is
  // no action, so a press while downloading does not reach the parent.
  if (_model.compact && event->button() == Qt::LeftButton) {
    if (auto act = action()) act();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

bool SidebarUpdateCard::event(QEvent* event) {
  if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
  return QWidget::event(event);
}

}  // namespace kestrin
