/*
 * Provides a hand-painted button with an animated hover background, and a step row assembled from
 * small child widgets. In the button, enter and leave events go through easeTo, whose animation
 * writes _mix and requests a repaint; paintEvent then blends the two backgrounds by that value.
 * The row does no painting itself: its constructor builds the bullet, the labels and the optional
 * chip once from the step. Labels take their text colour when they are built, while the chip asks
 * the theme at each paint.
 */
#include "guide/presentation/guide_widgets.h"

#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

namespace kestrin::guide {

namespace {

// Blends each channel on a straight line, alpha included: t 0 gives a, t 1 gives b, and red going
// from 0.2 to 0.6 stands at 0.4 for t 0.5.
QColor mix(Argb a, Argb b, double t) {
  const QColor x = toQColor(a);
  const QColor y = toQColor(b);
  return QColor::fromRgbF(static_cast<float>(x.redF() + (y.redF() - x.redF()) * t),
                          static_cast<float>(x.greenF() + (y.greenF() - x.greenF()) * t),
                          static_cast<float>(x.blueF() + (y.blueF() - x.blueF()) * t),
                          static_cast<float>(x.alphaF() + (y.alphaF() - x.alphaF()) * t));
}

// Shared by sizeHint and paintEvent, so the width that is measured is the width that is drawn.
QFont buttonFont() { return kitBaseFont(13, 700); }

// A plain-text label in the palette's text or muted colour.
QLabel* stepLabel(const QString& text) {
  auto* label = new QLabel(text);
  // Left to detect the format itself, QLabel would render text that looks like markup as rich
  // text.
  label->setTextFormat(Qt::PlainText);
  label->setFont(kitBaseFont(13, 500));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, toQColor(PixelTheme::of().text));
  label->setPalette(palette);
  return label;
}

class CodeChip final : public QWidget {
 public:
  explicit CodeChip(QString text) : _text(std::move(text)) {
    setObjectName(QStringLiteral("ext-guide-step-code"));
    setAccessibleName(_text);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  const QString& text() const { return _text; }
  QSize sizeHint() const override {
    const QFontMetricsF metrics(ksMonoFont(12, 600));
    // Rounds the text width up so the last glyph is not cut, then adds 7 px on each side: 80.3 px
    // of text makes a chip 95 px wide.
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(_text))) + 14, 22};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const auto& palette = PixelTheme::of();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(toQColor(palette.border), 1));
    painter.setBrush(toQColor(withOpacity(kBrandPrimary, PixelTheme::dark() ? 0.14 : 0.06)));
    // The half-pixel inset puts the 1 px outline on whole pixels inside the widget instead of
    // letting its outer half be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter.setFont(ksMonoFont(12, 600));
    painter.setPen(toQColor(PixelTheme::dark() ? 0xFFA5B4FC : kBrandPrimary));
    painter.drawText(rect(), Qt::AlignCenter, _text);
  }

 private:
  QString _text;
};

class Bullet final : public QWidget {
 public:
  Bullet() { setFixedSize(16, 20); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 16 px icon box starts 2 px down, which centres it in the 20 px height.
    drawKitIcon(painter, QRectF(0, 2, 16, 16), KitIcon::check, 12, toQColor(kBrandSecondary));
  }
};

}  // namespace

// ---- SleekButton

SleekButton::SleekButton(const QString& label, KitIcon icon, Look look, std::function<void()> onTap,
                         bool fillsWidth, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _look(look), _ease(new QVariantAnimation(this)) {
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(fillsWidth ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  _ease->setDuration(kHoverMs);
  connect(_ease, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    _mix = value.toDouble();
    update();
  });
  // An empty callback is allowed and simply leaves clicked unconnected.
  if (onTap) connect(this, &QAbstractButton::clicked, this, [onTap = std::move(onTap)] { onTap(); });
}

void SleekButton::setLabel(const QString& label) {
  setText(label);
  setAccessibleName(label);
  // The preferred width depends on the text, so the layout has to ask for it again.
  updateGeometry();
  update();
}

QSize SleekButton::sizeHint() const {
  const QFontMetricsF metrics(buttonFont());
  // Text, icon, gap and 36 px of padding. paintEvent reserves only 24 px of padding, so at this
  // width the label is not shortened: 100 px of text gives a width of 158, which leaves 112 for
  // the label.
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 14 + 8 + 36, kHeight};
}

// This matters to a button that fills its width: its Expanding policy lets a layout shrink it this
// far, while a Fixed one keeps to sizeHint.
QSize SleekButton::minimumSizeHint() const { return {60, kHeight}; }

void SleekButton::easeTo(bool hovered) {
  _hovered = hovered;
  // start() does nothing on a running animation, so it is stopped first. Beginning at the current
  // mix avoids a jump when the pointer turns back: leaving at 0.4 eases from 0.4 down to 0.
  _ease->stop();
  _ease->setStartValue(_mix);
  _ease->setEndValue(hovered ? 1.0 : 0.0);
  _ease->start();
}

void SleekButton::enterEvent(QEnterEvent* event) {
  QAbstractButton::enterEvent(event);
  easeTo(true);
}

void SleekButton::leaveEvent(QEvent* event) {
  QAbstractButton::leaveEvent(event);
  easeTo(false);
}

void SleekButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(_look.border ? QPen(toQColor(*_look.border), 1) : Qt::NoPen);
  painter.setBrush(mix(_look.background, _look.hoverBackground, _mix));
  painter.drawRoundedRect(box, 8, 8);

  const QFont font = buttonFont();
  const QFontMetricsF metrics(font);
  const qreal iconWidth = 14;
  const qreal gap = 8;
  // Never negative, even in a very narrow button. The label is shortened to this room first, and
  // the icon and label are then centred as one block.
  const qreal room = std::max<qreal>(0, width() - 24 - iconWidth - gap);
  const QString label = metrics.elidedText(text(), Qt::ElideRight, room);
  const qreal total = iconWidth + gap + metrics.horizontalAdvance(label);
  const qreal left = (width() - total) / 2;
  const QColor foreground = toQColor(_look.foreground);
  drawKitIcon(painter, QRectF(left, (height() - iconWidth) / 2, iconWidth, iconWidth), _icon, 14, foreground);
  painter.setFont(font);
  painter.setPen(foreground);
  painter.drawText(QRectF(left + iconWidth + gap, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   label);
  if (hasFocus()) {
    painter.setPen(QPen(toQColor(withOpacity(kBrandPrimary, 0.6)), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 7, 7);
  }
}

// ---- StepRow

StepRow::StepRow(const GuideStep& step, QWidget* parent) : QWidget(parent), _step(step) {
  setObjectName(QStringLiteral("ext-guide-step"));
  setAccessibleName(step.text);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(8);
  // Aligned to the top so that the check stays beside the first line when the text wraps.
  row->addWidget(new Bullet, 0, Qt::AlignTop);
  if (const auto parts = splitGuideStep(step)) {
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    // The layout's 4 px spacing stands in for the blanks trimmed off around the code. A part that
    // is blank gets no label, so a step that begins with its code starts with the chip.
    if (!parts->before.trimmed().isEmpty()) line->addWidget(stepLabel(parts->before.trimmed()));
    _chip = new CodeChip(parts->code);
    line->addWidget(_chip);
    if (!parts->after.trimmed().isEmpty()) line->addWidget(stepLabel(parts->after.trimmed()));
    line->addStretch(1);
    row->addLayout(line, 1);
  } else {
    auto* label = stepLabel(step.text);
    label->setWordWrap(true);
    row->addWidget(label, 1);
  }
}

QString StepRow::chipText() const {
  // The cast yields null for a row without a chip as well, which leads to the empty result.
  if (auto* chip = dynamic_cast<CodeChip*>(_chip)) return chip->text();
  return {};
}

}  // namespace kestrin::guide
