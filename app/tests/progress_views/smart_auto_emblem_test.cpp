/*
 * Checks the emblem's animation as plain values, with no widget and no clock: the test passes the
 * time in. A mood change can leave a pulse pending, start() begins it at the given time, and
 * advanceTo() turns the time since then into a value from 0 to 1. The scale and the spark's
 * position are computed from the mood and that value, and the colours from the mood alone.
 */
#include "download/screen/progress/smart_auto_emblem.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using std::chrono::milliseconds;

TEST(SmartAutoPulse, CreatedActivePulsesOnceAndRestsAtTheEnd) {
  SmartAutoPulse pulse(SmartAutoVornMood::active);
  EXPECT_TRUE(pulse.pending());
  // Time counts from the start given here and a pulse lasts 1200 ms: 1600 is 600 / 1200 = 0.5,
  // where the emblem is at full size, and 2200 is the end.
  pulse.start(milliseconds(1000));
  pulse.advanceTo(milliseconds(1600));
  EXPECT_DOUBLE_EQ(pulse.value(), 0.5);
  EXPECT_DOUBLE_EQ(emblemPulseScale(pulse.mood(), pulse.value()), 1.0);
  pulse.advanceTo(milliseconds(2200));
  EXPECT_FALSE(pulse.running());
  EXPECT_DOUBLE_EQ(pulse.value(), 1.0);
  EXPECT_DOUBLE_EQ(emblemPulseScale(pulse.mood(), 1.0), 0.88);
  EXPECT_EQ(pulse.pulsesStarted(), 1);
}

TEST(SmartAutoPulse, PulsesAgainOnlyAfterAnotherMood) {
  struct Step {
    SmartAutoVornMood mood;
    int pulsesAfter;
  };
  const Step steps[] = {
      {SmartAutoVornMood::active, 1},  // rebuilt with the same mood
      {SmartAutoVornMood::idle, 1},   {SmartAutoVornMood::active, 2},
      {SmartAutoVornMood::paused, 2}, {SmartAutoVornMood::active, 3},
  };
  SmartAutoPulse pulse(SmartAutoVornMood::active);
  milliseconds now{0};
  pulse.start(now);
  // Lets the creation pulse finish first, so the table begins with one pulse counted.
  pulse.advanceTo(now += milliseconds(1200));
  for (const auto& step : steps) {
    pulse.setMood(step.mood);
    // Called after each step, also where the mood asks for no pulse; start() must then begin
    // nothing and leave the count alone.
    pulse.start(now);
    pulse.advanceTo(now += milliseconds(1300));
    EXPECT_EQ(pulse.pulsesStarted(), step.pulsesAfter) << static_cast<int>(step.mood);
  }
}

TEST(SmartAutoPulse, OtherMoodsStopAtZeroAndCreatedIdleWaitsForNothing) {
  SmartAutoPulse pulse(SmartAutoVornMood::idle);
  EXPECT_FALSE(pulse.pending());
  // With nothing pending, start() has no effect.
  pulse.start(milliseconds(0));
  EXPECT_EQ(pulse.pulsesStarted(), 0);
  pulse.setMood(SmartAutoVornMood::active);
  pulse.start(milliseconds(0));
  // A quarter of the way, 300 / 1200; the error mood must drop the value to 0 and not hold it at
  // 0.25.
  pulse.advanceTo(milliseconds(300));
  pulse.setMood(SmartAutoVornMood::error);
  EXPECT_FALSE(pulse.running());
  EXPECT_DOUBLE_EQ(pulse.value(), 0);
}

TEST(SmartAutoEmblem, ScaleAndSparkFollowThePulse) {
  struct Case {
    SmartAutoVornMood mood;
    double t;
    double scale;
    std::optional<double> sparkDrop;
  };
  // Only the active mood changes the scale, from 0.88 up to 1 at half time and back; idle and
  // paused stay at 1. The spark is absent at the very start, then goes from 10 to -10 in the
  // second half.
  const Case cases[] = {
      {SmartAutoVornMood::active, 0.0, 0.88, std::nullopt}, {SmartAutoVornMood::active, 0.5, 1.0, 10.0},
      {SmartAutoVornMood::active, 1.0, 0.88, -10.0},        {SmartAutoVornMood::idle, 0.5, 1.0, std::nullopt},
      {SmartAutoVornMood::paused, 0.0, 1.0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(emblemPulseScale(c.mood, c.t), c.scale, 1e-9) << c.t;
    const auto drop = emblemSparkDrop(c.mood, c.t);
    // Asserted before the values are compared, because c.sparkDrop is dereferenced when drop has a
    // value.
    ASSERT_EQ(drop.has_value(), c.sparkDrop.has_value()) << c.t;
    if (drop) {
      EXPECT_NEAR(*drop, *c.sparkDrop, 1e-9);
    }
  }
}

TEST(SmartAutoEmblem, MoodColours) {
  // Active shares the idle colours, so those two moods differ by their motion and not by colour.
  EXPECT_EQ(emblemMoodColors(SmartAutoVornMood::idle), (EmblemMoodColors{0xFF34DCE8, 0xFF12BFD0, 1.0}));
  EXPECT_EQ(emblemMoodColors(SmartAutoVornMood::active), emblemMoodColors(SmartAutoVornMood::idle));
  EXPECT_EQ(emblemMoodColors(SmartAutoVornMood::paused), (EmblemMoodColors{0xFFFFC24A, 0xFFFF9E1F, 0.78}));
  EXPECT_EQ(emblemMoodColors(SmartAutoVornMood::error), (EmblemMoodColors{0xFFFF6B6B, 0xFFE23A3A, 0.72}));
}

}  // namespace
}  // namespace kestrin
