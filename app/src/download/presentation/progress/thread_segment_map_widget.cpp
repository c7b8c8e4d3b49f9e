#include "download/presentation/progress/thread_segment_map_widget.h"

#include "download/screen/progress/thread_segment_layout.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QGuiApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <map>

namespace kestrin {

namespace {

constexpr std::chrono::milliseconds kFrameInterval{16};
constexpr double kGridRadius = 8;
constexpr double kSegmentRadius = 4;
constexpr double kSegmentInnerRadius = 3;
constexpr double kHeaderIconSize = 13;
constexpr double kLineOpacity = 0.16;

QColor colorAt(Argb argb, double opacity) { return toQColor(withOpacity(argb, opacity)); }

QRectF fallbackBox(double width) {
  return QRectF(kThreadPanelPadding, kThreadPanelPadding, std::max(0.0, width - 2 * kThreadPanelPadding),
                kThreadFallbackHeight);
}

void paintBox(QPainter& p, const QRectF& box, const PixelPalette& palette) {
  QPainterPath path;
  path.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kGridRadius, kGridRadius);
  p.fillPath(path, toQColor(palette.background));
  p.strokePath(path, QPen(toQColor(palette.border), 1));
}

}  // namespace

struct ThreadSegmentMapWidget::Impl {
  std::unique_ptr<SystemClock> ownClock;
  Clock* clock;
  AppL10n l10n{L10nLanguage::en};
  std::optional<DownloadItem> item;
  std::vector<DownloadPartProgress> parts;
  // Lives while the map shows parts of the same download, as the highlight state does.
  std::unique_ptr<ThreadHighlightTracker> tracker;
  // When each highlighted part began to enter, for those still entering.
  std::map<qint64, std::chrono::milliseconds> entering;
  TimerHandle frame;

  explicit Impl(Clock* given)
      : ownClock(given ? nullptr : std::make_unique<SystemClock>()), clock(given ? given : ownClock.get()) {}
};

ThreadSegmentMapWidget::ThreadSegmentMapWidget(QWidget* parent, Clock* clock)
    : QWidget(parent), _d(std::make_unique<Impl>(clock)) {
  setObjectName(QStringLiteral("thread-segment-map"));
  // As tall as its rows need at the width it gets, never stretched below them.
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Maximum);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setMouseTracking(true);
  connect(&ThemeNotifier::instance(), &ThemeNotifier::darkChanged, this, [this] { update(); });
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) skipEntrances();
  });
}

ThreadSegmentMapWidget::~ThreadSegmentMapWidget() = default;

void ThreadSegmentMapWidget::setItem(const DownloadItem& item) {
  const bool sameDownload = _d->item && _d->item->id() == item.id();
  const auto oldCount = _d->parts.size();
  _d->item = item;
  _d->parts = collapseToChosenThreads(item);
  if (!sameDownload || _d->parts.empty()) {
    _d->tracker.reset();
    _d->entering.clear();
    _d->frame.cancel();
  }
  if (!_d->parts.empty()) {
    if (!_d->tracker) {
      _d->tracker = std::make_unique<ThreadHighlightTracker>(*_d->clock, _d->parts, [this] {
        _d->entering.clear();
        update();
      });
    } else {
      const auto arrived = _d->tracker->update(_d->parts);
      const auto now = _d->clock->monotonic();
      for (const qint64 index : arrived) _d->entering[index] = now;
      if (!canAnimate()) {
        _d->entering.clear();
      } else if (!arrived.empty()) {
        scheduleFrame();
      }
    }
  }
  if (_d->parts.empty()) {
    const auto look = threadFallbackLook(_d->l10n, item);
    setAccessibleName(look.text);
  } else {
    setAccessibleName(threadStripAccessibleName(_d->l10n, item));
  }
  if (oldCount != _d->parts.size()) updateGeometry();
  update();
}

void ThreadSegmentMapWidget::setL10n(const AppL10n& l10n) {
  _d->l10n = l10n;
  if (_d->item) setItem(*_d->item);
}

const std::vector<DownloadPartProgress>& ThreadSegmentMapWidget::shownParts() const { return _d->parts; }

bool ThreadSegmentMapWidget::isHighlighted(qint64 partIndex) const {
  return _d->tracker && _d->tracker->isHighlighted(partIndex);
}

bool ThreadSegmentMapWidget::anyHighlighted() const { return _d->tracker && _d->tracker->anyHighlighted(); }

bool ThreadSegmentMapWidget::showsPlaceholder() const { return _d->item && _d->parts.empty(); }

QString ThreadSegmentMapWidget::toolTipAt(QPoint position) const {
  if (!_d->item) return {};
  if (_d->parts.empty()) {
    return fallbackBox(width()).contains(position) ? threadFallbackLook(_d->l10n, *_d->item).text : QString();
  }
  const auto layout = threadMapLayout(static_cast<int>(_d->parts.size()), width());
  for (std::size_t i = 0; i < layout.cells.size(); ++i) {
    if (layout.cells[i].contains(position)) return threadSegmentTooltip(_d->l10n, _d->parts[i]);
  }
  return {};
}

QRectF ThreadSegmentMapWidget::segmentRect(std::size_t position) const {
  const auto layout = threadMapLayout(static_cast<int>(_d->parts.size()), width());
  return position < layout.cells.size() ? layout.cells[position] : QRectF();
}

bool ThreadSegmentMapWidget::isAnimating() const { return !_d->entering.empty(); }

int ThreadSegmentMapWidget::heightForWidth(int width) const {
  if (_d->parts.empty()) return static_cast<int>(fallbackBox(width).bottom() + kThreadPanelPadding);
  return static_cast<int>(std::ceil(threadMapLayout(static_cast<int>(_d->parts.size()), width).height));
}

QSize ThreadSegmentMapWidget::sizeHint() const {
  const int w = std::max(width(), 320);
  return {w, heightForWidth(w)};
}

QSize ThreadSegmentMapWidget::minimumSizeHint() const { return {80, heightForWidth(std::max(width(), 80))}; }

bool ThreadSegmentMapWidget::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = toolTipAt(help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
  }
  return QWidget::event(event);
}

void ThreadSegmentMapWidget::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateGeometry();
}

void ThreadSegmentMapWidget::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  skipEntrances();
}

// Entrances are cosmetic: a map nobody sees skips to their end rather than ticking unseen.
void ThreadSegmentMapWidget::skipEntrances() {
  if (_d->entering.empty()) return;
  _d->frame.cancel();
  _d->entering.clear();
  update();
}

bool ThreadSegmentMapWidget::canAnimate() const {
  return isVisible() && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void ThreadSegmentMapWidget::scheduleFrame() {
  if (_d->entering.empty()) return;
  _d->frame = _d->clock->callAfter(kFrameInterval, [this] {
    const auto now = _d->clock->monotonic();
    std::erase_if(_d->entering, [now](const auto& e) { return now - e.second >= kThreadSegmentEntrance; });
    update();
    scheduleFrame();
  });
}

void ThreadSegmentMapWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const PixelPalette& palette = PixelTheme::of();

  QPainterPath panel;
  panel.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kGridRadius, kGridRadius);
  p.fillPath(panel, toQColor(palette.surface));
  p.strokePath(panel, QPen(toQColor(palette.border), 1));
  if (!_d->item) return;

  if (_d->parts.empty()) {
    const QRectF box = fallbackBox(width());
    paintBox(p, box, palette);
    const auto look = threadFallbackLook(_d->l10n, *_d->item);
    const auto nodes = threadFallbackNodes(box.adjusted(8, 6, -8, -6));
    QPen line(toQColor(palette.border), 1);
    line.setCapStyle(Qt::RoundCap);
    p.setPen(line);
    for (std::size_t i = 1; i < nodes.size(); ++i) p.drawLine(nodes[i - 1].centre, nodes[i].centre);
    for (const auto& node : nodes) {
      p.setPen(QPen(colorAt(look.nodeColor, 0.38), 1));
      p.setBrush(colorAt(look.nodeColor, 0.16));
      p.drawEllipse(node.centre, node.radius, node.radius);
      if (node.innerDot) {
        p.setPen(Qt::NoPen);
        p.setBrush(colorAt(look.nodeColor, 0.68));
        p.drawEllipse(node.centre, 2, 2);
      }
    }
    return;
  }

  const int count = static_cast<int>(_d->parts.size());
  const auto layout = threadMapLayout(count, width());
  const bool highlighted = anyHighlighted();

  // Header: what the map is doing and how many segments it shows.
  const QColor headerColor = highlighted ? toQColor(kThreadActiveColor) : toQColor(palette.mutedText);
  const QRectF icon(layout.header.left(), layout.header.center().y() - kHeaderIconSize / 2, kHeaderIconSize,
                    kHeaderIconSize);
  drawKitIcon(p, icon, highlighted ? KitIcon::threads : KitIcon::lightning, kHeaderIconSize, headerColor);
  p.setFont(monoLabelFont(11, 700));
  p.setPen(headerColor);
  p.drawText(layout.header.adjusted(kHeaderIconSize + 6, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
             QString::number(count));

  paintBox(p, layout.gridBox, palette);
  {
    QPen pen(colorAt(kThreadActiveColor, kLineOpacity), 1);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.save();
    p.translate(layout.grid.topLeft());
    for (const auto& l : threadConnectionLines(count, layout.columns, layout.rows, layout.grid.size()))
      p.drawLine(l);
    p.restore();
  }

  const auto now = _d->clock->monotonic();
  for (std::size_t i = 0; i < layout.cells.size(); ++i) {
    const auto& part = _d->parts[i];
    const QRectF cell = layout.cells[i];
    const bool isNew = isHighlighted(part.index);
    const QColor state = toQColor(threadSegmentColor(part));

    p.save();
    if (isNew) {
      if (const auto it = _d->entering.find(part.index); it != _d->entering.end()) {
        const auto entrance = threadSegmentEntrance(now - it->second);
        p.setOpacity(entrance.opacity);
        p.translate(cell.center());
        p.scale(entrance.scale, entrance.scale);
        p.translate(-cell.center());
      }
    }
    QPainterPath outer;
    outer.addRoundedRect(cell, kSegmentRadius, kSegmentRadius);
    p.fillPath(outer, colorAt(palette.surface, 0.94));

    QPainterPath inner;
    inner.addRoundedRect(cell, kSegmentInnerRadius, kSegmentInnerRadius);
    p.save();
    p.setClipPath(inner);
    const auto shapes = threadSegmentShapes(cell, part.progress());
    QColor wash = state;
    wash.setAlphaF(0.24f);
    if (shapes.fill.width() > 0) p.fillRect(shapes.fill, wash);
    QPainterPath bar;
    bar.addRoundedRect(shapes.bar, 1.5, 1.5);
    p.fillPath(bar, state);
    p.restore();

    if (isNew) {
      p.strokePath(outer, QPen(toQColor(kThreadActiveColor), 2));
    } else {
      QColor edge = state;
      edge.setAlphaF(0.5f);
      QPainterPath edgePath;
      edgePath.addRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), kSegmentRadius, kSegmentRadius);
      p.strokePath(edgePath, QPen(edge, 1));
    }
    p.restore();
  }
}

}  // namespace kestrin
