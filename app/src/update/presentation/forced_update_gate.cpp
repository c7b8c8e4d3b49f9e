/*
 * Builds a page that covers its parent widget and offers only two ways on, updating or quitting.
 * The constructor creates the widgets once, most of them without text, and apply() fills them from
 * a model, so apply() has to run before the page shows anything useful. The stored model also
 * drives busy(), which decides the progress bar, the button states and whether a click is passed
 * to the callbacks. An event filter on the parent keeps the page at full size and on top.
 */
#include "update/presentation/forced_update_gate.h"

#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "update/presentation/update_widgets.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrin {

namespace {

// Plain text matters because release notes and error messages end up in these labels; by default
// QLabel renders text that looks like HTML as markup. The label has no parent yet and gets one
// when it is added to a layout or set on a scroll area.
QLabel* gateLabel(qreal size, int weight, Argb color, Qt::Alignment align = Qt::AlignHCenter) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(align);
  label->setFont(kitBaseFont(size, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, toQColor(color));
  label->setPalette(palette);
  return label;
}

// The update mark above the title.
class GateIcon : public QWidget {
 public:
  GateIcon() { setFixedSize(56, 56); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawKitIcon(painter, QRectF(rect()), KitIcon::update, 56, toQColor(kUpdateIndigo));
  }
};

// A box with a hairline outline that holds the release notes.
class NotesFrame : public QScrollArea {
 public:
  NotesFrame() {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setViewportMargins(12, 10, 12, 10);
  }

  // Called by the column and not from a paintEvent here, because a scroll area's paintEvent draws
  // on the viewport and could not reach the margins where the outline runs. The half-pixel inset
  // puts the 1-pixel pen on pixel centres: a 200-wide area is outlined from 0.5 to 199.5, so no
  // edge is cut off.
  void paintFrame(QPainter& painter, const QRect& area) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toQColor(PixelTheme::of().border), 1));
    painter.setBrush(toQColor(PixelTheme::of().surface));
    painter.drawRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  }
};

// The column's backdrop: draws the notes' outline behind the scroll area.
class GateColumn : public QWidget {
 public:
  NotesFrame* notes = nullptr;

 protected:
  void paintEvent(QPaintEvent*) override {
    // Hidden notes get no outline, so a release without notes leaves no empty box. geometry() fits
    // this painter only while the notes are a direct child of the column.
    if (!notes || !notes->isVisible()) return;
    QPainter painter(this);
    notes->paintFrame(painter, notes->geometry());
  }
};

}  // namespace

ForcedUpdateGate::ForcedUpdateGate(std::function<void()> onUpdate, std::function<void()> onQuit, Clock* clock,
                                   QWidget* parent)
    : QWidget(parent), _onUpdate(std::move(onUpdate)), _onQuit(std::move(onQuit)) {
  setObjectName(QStringLiteral("forced-update-gate"));
  // Mouse events that nothing here handles stop at the gate and are not passed on to the covered
  // parent.
  setAttribute(Qt::WA_NoMousePropagation);
  setFocusPolicy(Qt::StrongFocus);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  outer->addWidget(scroll);

  auto* page = new QWidget;
  page->setAutoFillBackground(false);
  auto* pageRow = new QHBoxLayout(page);
  pageRow->setContentsMargins(24, 32, 24, 32);
  auto* column = new GateColumn;
  column->setMaximumWidth(kMaxContentWidth);
  pageRow->addStretch(1);
  // The large stretch factor gives the column nearly all the width until its maximum stops it; the
  // side stretches then share the rest. In a 1000-wide page, 952 remain inside the margins, the
  // column takes 520 and about 216 go to each side.
  pageRow->addWidget(column, 100);
  pageRow->addStretch(1);
  auto* v = new QVBoxLayout(column);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addStretch(1);
  v->addWidget(new GateIcon, 0, Qt::AlignHCenter);
  v->addSpacing(18);
  _title = gateLabel(24, 800, PixelTheme::of().text);
  _title->setObjectName(QStringLiteral("forced-update-title"));
  v->addWidget(_title);
  v->addSpacing(8);
  _body = gateLabel(14, 500, PixelTheme::of().mutedText);
  _body->setObjectName(QStringLiteral("forced-update-body"));
  v->addWidget(_body);
  v->addSpacing(20);
  _notesCaption = gateLabel(11, 800, PixelTheme::of().mutedText, Qt::AlignLeft);
  _notesCaption->setFont(monoLabelFont(11, 800));
  v->addWidget(_notesCaption);
  v->addSpacing(6);
  auto* notesBox = new NotesFrame;
  column->notes = notesBox;
  _notesBox = notesBox;
  _notesBox->setObjectName(QStringLiteral("forced-update-notes"));
  _notesBox->setMaximumHeight(kMaxNotesHeight);
  _notes = gateLabel(13, 500, PixelTheme::of().text, Qt::AlignLeft | Qt::AlignTop);
  _notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
  _notesBox->setWidget(_notes);
  v->addWidget(_notesBox);
  v->addSpacing(20);
  _bar = new UpdateProgressBar(kUpdateIndigo, clock);
  _bar->setObjectName(QStringLiteral("forced-update-progress"));
  v->addWidget(_bar);
  v->addSpacing(12);
  _error = gateLabel(13, 600, kUpdateErrorRed);
  _error->setObjectName(QStringLiteral("forced-update-error"));
  v->addWidget(_error);
  v->addSpacing(12);
  _update = new UpdateFilledButton(QString(), kUpdateIndigo, clock);
  _update->setObjectName(QStringLiteral("forced-update-now"));
  _update->setFont(kitBaseFont(13.5, 800));
  _update->setMinimumHeight(40);
  // busy() is asked at the click, so the current model counts. Calling an empty std::function
  // would throw, hence the second test.
  connect(_update, &QPushButton::clicked, this, [this] {
    if (!busy() && _onUpdate) _onUpdate();
  });
  v->addWidget(_update);
  v->addSpacing(6);
  _quit = new QPushButton;
  _quit->setObjectName(QStringLiteral("forced-update-quit"));
  _quit->setProperty("kitVariant", QStringLiteral("text"));
  _quit->setCursor(Qt::PointingHandCursor);
  connect(_quit, &QPushButton::clicked, this, [this] {
    if (!busy() && _onQuit) _onQuit();
  });
  v->addWidget(_quit, 0, Qt::AlignHCenter);
  v->addStretch(1);
  scroll->setWidget(page);

  // The filter stays on this first parent; moving the gate to another widget would not carry it
  // over.
  if (parent) {
    parent->installEventFilter(this);
    cover();
  }
}

void ForcedUpdateGate::apply(const ForcedUpdateGateModel& model, const AppL10n& l10n) {
  // Stored first because busy() reads _model, and the bar and both buttons below depend on it.
  _model = model;
  _title->setText(l10n.updateRequiredTitle());
  _body->setText(l10n.updateRequiredBody(model.manifest.version));
  const bool notes = !model.manifest.releaseNotes.isEmpty();
  _notesCaption->setVisible(notes);
  _notesCaption->setText(l10n.updateReleaseNotes().toUpper());
  _notesBox->setVisible(notes);
  _notes->setText(model.manifest.releaseNotes);
  _bar->setVisible(busy());
  _bar->setValue(model.progress);
  _error->setVisible(model.errorMessage.has_value());
  _error->setText(model.errorMessage.value_or(QString()));
  _update->setText(busy() ? l10n.updateDownloading() : l10n.updateNow());
  _update->setEnabled(!busy());
  _update->setSpinning(busy());
  // The optional is spelled out because the two branches of the conditional need a common type
  // with std::nullopt.
  _update->setLeadingIcon(busy() ? std::nullopt : std::optional<KitIcon>(KitIcon::downloads));
  _quit->setText(l10n.quitApp());
  _quit->setEnabled(!busy());
  cover();
}

// Takes the parent's whole rectangle in the parent's own coordinates and moves above its siblings.
// Without a parent the geometry is left alone.
void ForcedUpdateGate::cover() {
  if (!parentWidget()) return;
  setGeometry(parentWidget()->rect());
  raise();
}

bool ForcedUpdateGate::eventFilter(QObject* watched, QEvent* event) {
  // A resize event arrives after the parent has its new size, so rect() is already current. A
  // child added later is stacked on top of its siblings, so the gate has to be raised again.
  if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
    cover();
  return QWidget::eventFilter(watched, event);
}

// Child widgets are not filled by default, so this fill keeps the covered window from showing
// through around the content.
void ForcedUpdateGate::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), toQColor(PixelTheme::of().background));
}

}  // namespace kestrin
