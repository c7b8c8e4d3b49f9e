/*
 * Checks how notices live and end in the centre without any window: attachHost() stands in for an
 * overlay, and a ManualClock decides when time passes. The centre accepts a notice while at least
 * one host is attached, holds one at a time, and reports each change to its listeners. Several
 * tests also count pending timers, because a leftover timer could end a later notice too early.
 */
#include "kit/notice_center.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kestrin;
using namespace std::chrono_literals;

namespace {

struct NoticeCenterTest : ::testing::Test {
  ManualClock clock;
  NoticeCenter center{clock};
  std::vector<std::optional<KestrinNotice>> seen;
  // Declared last, so it is destroyed first and the callback cannot write to seen after that is
  // gone. An empty entry in seen means the notice went away.
  Subscription recording = center.listen([this](const auto& n) { seen.push_back(n); });
};

}  // namespace

TEST_F(NoticeCenterTest, DropsNoticesWhileNoHostIsAttached) {
  EXPECT_FALSE(center.show("lost"));
  EXPECT_FALSE(center.state());
  EXPECT_TRUE(seen.empty());
  // A refused notice must not start a timer either.
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // A host that came later does not bring the dropped notice back.
  auto host = center.attachHost();
  EXPECT_FALSE(center.state());
}

TEST_F(NoticeCenterTest, ANoticeLastsThreeSeconds) {
  auto host = center.attachHost();
  ASSERT_TRUE(center.show("Saved", KestrinNoticeType::success));
  ASSERT_TRUE(center.state());
  EXPECT_EQ(center.state()->message, "Saved");
  EXPECT_EQ(center.state()->type, KestrinNoticeType::success);

  clock.advance(2999ms);
  EXPECT_TRUE(center.state());
  clock.advance(1ms);
  EXPECT_FALSE(center.state());
  // One entry for the notice appearing and one for it going.
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(NoticeCenterTest, ANewNoticeReplacesTheOneOnScreenAndGetsItsOwnThreeSeconds) {
  auto host = center.attachHost();
  center.show("first");
  clock.advance(2000ms);
  center.show("second", KestrinNoticeType::error);
  ASSERT_TRUE(center.state());
  EXPECT_EQ(center.state()->message, "second");
  // Replacing a notice cancels its timer instead of adding a second one.
  EXPECT_EQ(clock.pendingTimers(), 1u);

  // The first notice's time runs out here; it must not take the second one with it.
  clock.advance(1500ms);
  // Now at 3500 ms, past the first notice's end at 3000. The second started at 2000 and ends at
  // 5000.
  ASSERT_TRUE(center.state());
  EXPECT_EQ(center.state()->message, "second");
  clock.advance(1500ms);
  EXPECT_FALSE(center.state());
}

TEST_F(NoticeCenterTest, TheSameTextTwiceIsTwoNotices) {
  auto host = center.attachHost();
  center.show("again");
  const auto first = center.state()->serial;
  center.show("again");
  // The serial sets equal texts apart, so listeners hear about the repeat as well.
  EXPECT_NE(center.state()->serial, first);
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(NoticeCenterTest, DismissAndTheLastHostLeavingTakeTheNoticeAway) {
  auto host = center.attachHost();
  auto second = center.attachHost();
  center.show("swipe me");
  center.dismiss();
  EXPECT_FALSE(center.state());
  EXPECT_EQ(clock.pendingTimers(), 0u);

  center.show("window closes");
  second.reset();
  // One host is still attached, so the notice stays until that one leaves too.
  EXPECT_TRUE(center.state());
  host.reset();
  EXPECT_FALSE(center.state());
  EXPECT_FALSE(center.show("after"));
}

TEST(NoticeCenterLifetime, AHostRegistrationMayOutliveTheCentre) {
  ManualClock clock;
  // Declared outside the block so that the registration outlives the centre; releasing it
  // afterwards must do nothing.
  Subscription host;
  {
    NoticeCenter center(clock);
    host = center.attachHost();
    center.show("bye");
  }
  host.reset();
  // The notice was still running when the centre went, so the centre has to cancel its timer on
  // destruction.
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(NoticeLooks, EachTypeHasItsColourAndBadgeWord) {
  struct Case {
    KestrinNoticeType type;
    KitIcon icon;
    Argb color;
    const char* word;
  } cases[] = {
      {KestrinNoticeType::info, KitIcon::info, 0xFF2563EB, "INFO"},
      {KestrinNoticeType::success, KitIcon::success, 0xFF10B981, "DONE"},
      {KestrinNoticeType::warning, KitIcon::warning, 0xFFF59E0B, "NOTICE"},
      {KestrinNoticeType::error, KitIcon::error, 0xFFDC2626, "ERROR"},
  };
  for (const auto& c : cases) {
    // Compares icon, colour and word in one go. The words differ from the type names in two rows:
    // success reads DONE and warning reads NOTICE.
    EXPECT_EQ(noticeLookFor(c.type), (NoticeLook{c.icon, c.color, QString::fromLatin1(c.word)})) << c.word;
  }
}
