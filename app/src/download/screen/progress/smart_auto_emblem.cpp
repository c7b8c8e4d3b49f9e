/*
 * Supplies the emblem's colours and paths, and the timing of its single pulse. SmartAutoPulse
 * moves from pending through start() to running, and advanceTo() or finish() brings it to rest.
 * Its value() is a progress from 0 to 1, the range that emblemPulseScale and emblemSparkDrop take
 * as t.
 */
#include "download/screen/progress/smart_auto_emblem.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrin {

namespace {

using Kind = EmblemPathCommand::Kind;

EmblemPathCommand M(double x, double y) { return {Kind::move, {x, y}}; }
EmblemPathCommand L(double x, double y) { return {Kind::line, {x, y}}; }
// Arguments come with both control points first and the end point last, while the struct stores
// the end point first.
EmblemPathCommand C(double x1, double y1, double x2, double y2, double x, double y) {
  return {Kind::cubic, {x, y}, {x1, y1}, {x2, y2}};
}

// 0 at t 0 and 1, 1 half-way: the shape of both the swell and the spark's sweep.
double pulseWave(double t) { return (1 - std::cos(2 * std::numbers::pi * t)) / 2; }

}  // namespace

EmblemMoodColors emblemMoodColors(SmartAutoVornMood mood) {
  switch (mood) {
    case SmartAutoVornMood::paused:
      return {0xFFFFC24A, 0xFFFF9E1F, 0.78};
    case SmartAutoVornMood::error:
      return {0xFFFF6B6B, 0xFFE23A3A, 0.72};
    case SmartAutoVornMood::idle:
    case SmartAutoVornMood::active:
      break;
  }
  // Idle and active share these colours; only the pulse functions below tell the two apart.
  return {0xFF34DCE8, 0xFF12BFD0, 1.0};
}

// Built once on first use, so the returned reference stays valid for later calls.
const std::vector<EmblemPathCommand>& emblemFlashOutline() {
  static const std::vector<EmblemPathCommand> path{
      M(296, 42),  C(313, 46, 322, 60, 319, 77),    L(296, 220), L(405, 220), C(425, 220, 435, 244, 421, 258),
      L(211, 502), C(198, 517, 174, 506, 178, 486), L(205, 312), L(107, 312), C(87, 312, 77, 288, 91, 273),
      L(278, 54),  C(283, 47, 289, 43, 296, 42),
  };
  return path;
}

const std::vector<EmblemPathCommand>& emblemHighlight() {
  static const std::vector<EmblemPathCommand> path{
      M(290, 72), L(124, 276), L(234, 276), L(211, 454), L(387, 244), L(266, 244), L(290, 72),
  };
  return path;
}

const std::vector<EmblemPathCommand>& emblemSpark() {
  static const std::vector<EmblemPathCommand> path{M(290, 76), L(134, 274), L(215, 274)};
  return path;
}

double emblemPulseScale(SmartAutoVornMood mood, double t) {
  if (mood != SmartAutoVornMood::active) return 1;
  // The scale starts at 0.88, reaches 0.94 at t 0.25 and 1 at t 0.5, then returns to 0.88 at t 1.
  return 0.88 + 0.12 * pulseWave(std::clamp(t, 0.0, 1.0));
}

std::optional<double> emblemSparkDrop(SmartAutoVornMood mood, double t) {
  // Written as a negated comparison so that a NaN also gives no spark.
  if (mood != SmartAutoVornMood::active || !(t > 0)) return std::nullopt;
  // Runs from just above -10 near t 0 through 0 at t 0.25 to 10 at t 0.5, and back to -10 at t 1;
  // negative values lie above the resting place.
  return pulseWave(std::clamp(t, 0.0, 1.0)) * 20 - 10;
}

SmartAutoPulse::SmartAutoPulse(SmartAutoVornMood mood) : _mood(mood) {
  if (mood == SmartAutoVornMood::active) _phase = Phase::pending;
}

// Leaving active in the middle of a pulse drops it without finish(), so the value returns to 0
// rather than 1. _startedAt needs no reset because start() sets it.
void SmartAutoPulse::setMood(SmartAutoVornMood mood) {
  if (mood == _mood) return;
  _mood = mood;
  _value = 0;
  _phase = mood == SmartAutoVornMood::active ? Phase::pending : Phase::resting;
}

void SmartAutoPulse::start(std::chrono::milliseconds now) {
  if (_phase != Phase::pending) return;
  _phase = Phase::running;
  _startedAt = now;
  _value = 0;
  ++_pulsesStarted;
}

void SmartAutoPulse::advanceTo(std::chrono::milliseconds now) {
  if (_phase != Phase::running) return;
  const auto elapsed = now - _startedAt;
  if (elapsed >= kEmblemPulseDuration) {
    finish();
    return;
  }
  // At 300 of 1200 milliseconds the value is 0.25. A time before the start would be negative and
  // is clamped to 0.
  _value = std::clamp(
      static_cast<double>(elapsed.count()) / static_cast<double>(kEmblemPulseDuration.count()), 0.0, 1.0);
}

void SmartAutoPulse::finish() {
  // Keeps a resting emblem's value as it is, so one that never pulsed stays at 0.
  if (_phase == Phase::resting) return;
  // A waiting pulse never passed through start(), so it is counted here; a running one already
  // was.
  if (_phase == Phase::pending) ++_pulsesStarted;
  _phase = Phase::resting;
  _value = 1;
}

}  // namespace kestrin
