#pragma once

#include "core/clock.h"
#include "download/domain/download_item.h"
#include "l10n/app_l10n.h"

#include <QWidget>

#include <memory>
#include <optional>

namespace kestrin {

// How one download is split into byte ranges: a grid of equal segments, one per chosen part,
// each filled to its own progress, with a tooltip of its bytes. Parts that appear while the map
// shows the same download are highlighted for 2600 ms. Without parts a small placeholder
// drawing with an explanatory tooltip takes the grid's place.
class ThreadSegmentMapWidget : public QWidget {
 public:
  // Without a clock the map runs on the system's time.
  explicit ThreadSegmentMapWidget(QWidget* parent = nullptr, Clock* clock = nullptr);
  ~ThreadSegmentMapWidget() override;

  // Updates in place: the same download keeps its highlight state; another one starts afresh.
  void setItem(const DownloadItem& item);
  void setL10n(const AppL10n& l10n);

  // What the map shows now, for the views and tests that read it.
  const std::vector<DownloadPartProgress>& shownParts() const;
  bool isHighlighted(qint64 partIndex) const;
  bool anyHighlighted() const;
  bool showsPlaceholder() const;
  // The tooltip at a point of the widget: a segment's bytes, the placeholder's text, or empty.
  QString toolTipAt(QPoint position) const;
  // A segment's box in widget coordinates, by its position in shownParts().
  QRectF segmentRect(std::size_t position) const;
  // Segment entrance animations are under way.
  bool isAnimating() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  bool canAnimate() const;
  void scheduleFrame();
  void skipEntrances();

  struct Impl;
  std::unique_ptr<Impl> _d;
};

}  // namespace kestrin
