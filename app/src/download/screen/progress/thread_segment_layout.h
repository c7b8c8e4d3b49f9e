#pragma once

#include "core/clock.h"
#include "download/domain/download_item.h"
#include "kit/kit_palettes.h"
#include "l10n/app_l10n.h"

#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace kestrin {

// Grid measures of the segment map.
inline constexpr double kThreadCellMinWidth = 42;
inline constexpr int kThreadGridMaxColumns = 16;
inline constexpr double kThreadGridGap = 4;
inline constexpr double kThreadSegmentHeight = 14;
inline constexpr double kThreadGridPadding = 6;
inline constexpr double kThreadPanelPadding = 8;
inline constexpr double kThreadHeaderHeight = 16;
inline constexpr double kThreadHeaderGap = 8;
inline constexpr double kThreadFallbackHeight = 28;
inline constexpr std::chrono::milliseconds kThreadHighlightDuration{2600};
inline constexpr std::chrono::milliseconds kThreadSegmentEntrance{420};

inline constexpr Argb kThreadDoneColor = 0xFF10B981;
inline constexpr Argb kThreadActiveColor = 0xFF4F46E5;
inline constexpr Argb kThreadIdleColor = 0xFF64748B;

// The parts the map shows, in display order: as stored when the download has no more parts than
// connections (or one connection); otherwise as many as it has connections, unfinished ones
// first, by start byte.
std::vector<DownloadPartProgress> collapseToChosenThreads(const DownloadItem& item);

// How many columns count parts take in width: as many 42 px cells as fit (at most 16), then
// evened out so the rows are as full as they can be.
int threadGridColumns(int count, double width);

// Where everything of the map sits in a box of a given width (the panel's own coordinates).
struct ThreadMapLayout {
  int columns = 1;
  int rows = 0;
  QRectF header;              // icon and count
  QRectF gridBox;             // the bordered box around the grid
  QRectF grid;                // the cells' area inside it
  std::vector<QRectF> cells;  // one per part, in display order
  std::vector<QRectF> emptySlots;
  double height = 0;  // the whole panel
};
ThreadMapLayout threadMapLayout(int count, double width);

// The faint lines between the centres of neighbouring cells of a grid of size gridSize.
std::vector<QLineF> threadConnectionLines(int count, int columns, int rows, QSizeF gridSize);

// Green when finished, indigo once a byte arrived, slate before.
Argb threadSegmentColor(const DownloadPartProgress& part);

// What a segment's box holds: the progress wash from the left and the state bar.
struct ThreadSegmentShapes {
  QRectF fill;  // empty at progress 0
  QRectF bar;
};
ThreadSegmentShapes threadSegmentShapes(const QRectF& cell, double progress);

// Opacity and scale of a segment that entered elapsed ago (an overshooting ease-out over 420 ms).
struct ThreadSegmentEntrance {
  double opacity = 1;
  double scale = 1;
};
ThreadSegmentEntrance threadSegmentEntrance(std::chrono::milliseconds elapsed);

// "THREAD 3" and then "1.0 MB / 2.0 MB · 50%".
QString threadSegmentTooltip(const AppL10n& l10n, const DownloadPartProgress& part);
// "THREAD DETAILS, 8 connections".
QString threadStripAccessibleName(const AppL10n& l10n, const DownloadItem& item);

// The drawing that stands in for the map when there are no parts.
struct ThreadFallbackLook {
  QString text;  // its tooltip and accessible name
  Argb nodeColor;
};
ThreadFallbackLook threadFallbackLook(const AppL10n& l10n, const DownloadItem& item);
struct ThreadFallbackNode {
  QPointF centre;
  double radius;
  bool innerDot;
};
// The four nodes on the mid-line of the drawing's box.
std::vector<ThreadFallbackNode> threadFallbackNodes(const QRectF& box);

// Which parts are new to the map. The parts it starts with are known; every part index that
// appears later is highlighted until 2600 ms after the last arrival. An index is highlighted
// on its first appearance only.
class ThreadHighlightTracker {
 public:
  // onCleared runs when the highlight ends on its own.
  ThreadHighlightTracker(Clock& clock, const std::vector<DownloadPartProgress>& initial,
                         std::function<void()> onCleared = {});

  // Returns the indexes that arrived with parts.
  std::vector<qint64> update(const std::vector<DownloadPartProgress>& parts);

  bool isHighlighted(qint64 index) const { return _highlighted.contains(index); }
  bool anyHighlighted() const { return !_highlighted.empty(); }
  const std::set<qint64>& highlighted() const { return _highlighted; }

 private:
  Clock& _clock;
  std::function<void()> _onCleared;
  std::set<qint64> _seen;
  std::set<qint64> _highlighted;
  TimerHandle _timer;
};

}  // namespace kestrin
