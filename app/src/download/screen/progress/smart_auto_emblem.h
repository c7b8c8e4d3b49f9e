#pragma once

#include "kit/kit_palettes.h"

#include <QPointF>

#include <chrono>
#include <optional>
#include <vector>

namespace kestrin {

// How the Smart Auto emblem feels; the app shows idle and active, all four are drawn.
enum class SmartAutoVornMood { idle, active, paused, error };

// The emblem's side on the screens that show it.
inline constexpr int kSmartAutoEmblemMinSize = 18;
inline constexpr int kSmartAutoEmblemMaxSize = 20;
// The emblem's drawing is made on a square grid of this side.
inline constexpr double kEmblemGridSide = 512;
inline constexpr std::chrono::milliseconds kEmblemPulseDuration{1200};

struct EmblemMoodColors {
  Argb top;
  Argb bottom;
  double bodyOpacity;
  friend bool operator==(const EmblemMoodColors&, const EmblemMoodColors&) = default;
};
EmblemMoodColors emblemMoodColors(SmartAutoVornMood mood);

// One command of a path on the design grid: move, line, or cubic curve through c1 and c2 to to.
struct EmblemPathCommand {
  enum class Kind { move, line, cubic };
  Kind kind;
  QPointF to;
  QPointF c1{};
  QPointF c2{};
};

// The flash outline, its highlight (both closed) and the open spark stroke.
const std::vector<EmblemPathCommand>& emblemFlashOutline();
const std::vector<EmblemPathCommand>& emblemHighlight();
const std::vector<EmblemPathCommand>& emblemSpark();

// The body gradient runs over this rectangle of the grid, top colour at the top.
inline constexpr double kEmblemGradientTop = 42;
inline constexpr double kEmblemGradientBottom = 502;
inline constexpr double kEmblemShadowDrop = 10;
inline constexpr double kEmblemShadowSigma = 12;
inline constexpr double kEmblemShadowOpacity = 0.20;
inline constexpr double kEmblemHighlightOpacity = 0.20;
inline constexpr double kEmblemSparkOpacity = 0.34;
inline constexpr double kEmblemSparkWidth = 18;

// The scale of the flash about the grid centre at pulse value t (0..1); 1 unless active.
double emblemPulseScale(SmartAutoVornMood mood, double t);
// How far the spark is moved down at t, or none when no spark is drawn (not active, or t 0).
std::optional<double> emblemSparkDrop(SmartAutoVornMood mood, double t);

// The emblem's one pulse on a time line the widget feeds. A pulse that is asked for while the
// emblem cannot animate (hidden, app inactive) waits until start() is called, so the user sees
// it; one that is interrupted jumps to its end.
class SmartAutoPulse {
 public:
  // Created active, the emblem asks for its pulse.
  explicit SmartAutoPulse(SmartAutoVornMood mood);

  SmartAutoVornMood mood() const { return _mood; }
  // A different mood restarts the pulse (active) or stops it at 0; the same mood changes nothing.
  void setMood(SmartAutoVornMood mood);

  // A pulse is waiting to begin.
  bool pending() const { return _phase == Phase::pending; }
  bool running() const { return _phase == Phase::running; }
  // Begins a waiting pulse at now; nothing otherwise.
  void start(std::chrono::milliseconds now);
  // Moves a running pulse to now; it ends at kEmblemPulseDuration.
  void advanceTo(std::chrono::milliseconds now);
  // A running or waiting pulse jumps to its end.
  void finish();

  // The animation value 0..1.
  double value() const { return _value; }
  // How many pulses have begun: what a user counts.
  int pulsesStarted() const { return _pulsesStarted; }

 private:
  enum class Phase { resting, pending, running };
  SmartAutoVornMood _mood;
  Phase _phase = Phase::resting;
  std::chrono::milliseconds _startedAt{0};
  double _value = 0;
  int _pulsesStarted = 0;
};

}  // namespace kestrin
