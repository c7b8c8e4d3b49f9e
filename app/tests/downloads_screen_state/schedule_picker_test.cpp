// The schedule picker without its view: opening preset, month grid, steppers and labels.
#include "download/screen/schedule_picker_model.h"

#include <gtest/gtest.h>

#include <vector>

namespace kestrin {
namespace {

const AppL10n en(L10nLanguage::en);

QDateTime local(int y, int mo, int d, int h, int mi, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

TEST(SchedulePicker, WithoutPresetOpensTenMinutesAheadAcrossTheYear) {
  const auto picker = SchedulePickerModel::opening(std::nullopt, local(2026, 12, 31, 23, 55, 42));
  EXPECT_EQ(picker.shownMonth(), QDate(2027, 1, 1));
  EXPECT_EQ(picker.selectedDate(), QDate(2027, 1, 1));
  EXPECT_EQ(picker.hour(), 0);
  EXPECT_EQ(picker.minute(), 5);
  EXPECT_EQ(picker.result(), local(2027, 1, 1, 0, 5)) << "seconds are dropped";
  EXPECT_EQ(picker.monthLabel(en), "January 2027");
  EXPECT_EQ(picker.selectionLabel(en), "1/1/2027 at 00:05");
}

TEST(SchedulePicker, KeepsAPastPresetSelectedAndReturnsItUnchanged) {
  const QDate today(2026, 3, 10);
  const auto picker = SchedulePickerModel::opening(local(2026, 3, 7, 9, 5, 30), local(2026, 3, 10, 8, 0));
  EXPECT_EQ(picker.selectionLabel(en), "3/7/2026 at 09:05");
  const auto cells = picker.dayCells(today);
  ASSERT_EQ(cells.size(), 31u);
  EXPECT_EQ(cells[6].date, QDate(2026, 3, 7));
  EXPECT_TRUE(cells[6].selected);
  EXPECT_FALSE(cells[6].pressable);
  EXPECT_FALSE(cells[6].faded) << "the selected day is drawn filled, though past";
  EXPECT_TRUE(cells[5].faded);
  EXPECT_TRUE(cells[9].pressable) << "today";
  EXPECT_FALSE(cells[9].faded);
  EXPECT_EQ(picker.pressDay(QDate(2026, 3, 8), today), picker) << "a past day cannot be pressed";
  EXPECT_EQ(picker.result(), local(2026, 3, 7, 9, 5));
}

TEST(SchedulePicker, TodayWithAPastTimeIsReturnedAsChosen) {
  const QDateTime now = local(2026, 3, 10, 15, 0);
  auto picker = SchedulePickerModel::opening(local(2026, 4, 2, 14, 0), now);
  picker = picker.previousMonth().pressDay(QDate(2026, 3, 10), now.date());
  EXPECT_EQ(picker.result(), local(2026, 3, 10, 14, 0));
  EXPECT_LT(picker.result(), now) << "the picker checks nothing; its callers do";
}

TEST(SchedulePicker, GridLeadsWithTheWeekdayOfTheFirstAndCountsLeapDays) {
  struct Case {
    QDate month;
    int leading;
    int days;
  };
  const std::vector<Case> cases{
      {QDate(2026, 3, 1), 0, 31},                              // starts on a Sunday
      {QDate(2026, 8, 1), 6, 31},                              // starts on a Saturday
      {QDate(2026, 6, 1), 1, 30},                              // a Monday
      {QDate(2028, 2, 1), 2, 29},                              // leap year
      {QDate(2027, 2, 1), 1, 28}, {QDate(2100, 2, 1), 1, 28},  // a century that is not a leap year
      {QDate(2000, 2, 1), 2, 29},
  };
  for (const auto& c : cases) {
    const auto picker =
        SchedulePickerModel::opening(QDateTime(c.month, QTime(10, 0)), local(1990, 1, 1, 0, 0));
    EXPECT_EQ(picker.leadingEmptyCells(), c.leading) << c.month.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(picker.dayCells(QDate(1990, 1, 1)).size(), static_cast<std::size_t>(c.days))
        << c.month.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(daysInMonth(c.month.year(), c.month.month()), c.days);
  }
}

TEST(SchedulePicker, MonthsRollAcrossYearsAndKeepTheSelection) {
  const auto start = SchedulePickerModel::opening(local(2026, 12, 15, 10, 0), local(2026, 12, 1, 0, 0));
  const auto next = start.nextMonth();
  EXPECT_EQ(next.shownMonth(), QDate(2027, 1, 1));
  EXPECT_EQ(next.monthLabel(en), "January 2027");
  EXPECT_EQ(next.selectedDate(), QDate(2026, 12, 15)) << "stepping months keeps the selection";
  const auto chosen = next.pressDay(QDate(2027, 1, 20), QDate(2026, 12, 1));
  EXPECT_EQ(chosen.selectedDate(), QDate(2027, 1, 20));
  EXPECT_EQ(chosen.shownMonth(), QDate(2027, 1, 1)) << "pressing a day does not move the month";
  EXPECT_EQ(chosen.previousMonth().previousMonth().shownMonth(), QDate(2026, 11, 1));
  EXPECT_EQ(chosen.previousMonth().selectedDate(), QDate(2027, 1, 20));
  // Wholly past months show every day faded.
  for (const auto& cell : chosen.previousMonth().previousMonth().dayCells(QDate(2026, 12, 1)))
    EXPECT_TRUE(cell.faded) << cell.date.toString(Qt::ISODate).toStdString();
}

TEST(SchedulePicker, SteppersWrapWithoutCarrying) {
  const auto picker = SchedulePickerModel::opening(local(2026, 3, 31, 23, 0), local(2026, 3, 1, 0, 0));
  const auto hourWrapped = picker.hourUp();
  EXPECT_EQ(hourWrapped.hour(), 0);
  EXPECT_EQ(hourWrapped.selectedDate(), QDate(2026, 3, 31)) << "the date is unchanged";
  const auto minuteWrapped = picker.minuteDown();
  EXPECT_EQ(minuteWrapped.minute(), 59);
  EXPECT_EQ(minuteWrapped.hour(), 23) << "the hour is unchanged";
  EXPECT_EQ(picker.hourDown().hour(), 22);
  EXPECT_EQ(picker.hourUp().hourDown().hour(), 23);
  EXPECT_EQ(picker.minuteDown().minuteUp().minute(), 0);
  EXPECT_EQ(steppedWrapped(0, 23, -1), 23);
  EXPECT_EQ(steppedWrapped(59, 59, +1), 0);
}

TEST(SchedulePicker, NamesEveryMonthAndWeekday) {
  EXPECT_EQ(SchedulePickerModel::weekdayHeads(en), (QStringList{"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"}));
  QStringList names;
  for (int m = 1; m <= 12; ++m) names << SchedulePickerModel::monthName(en, m);
  EXPECT_EQ(names, (QStringList{"January", "February", "March", "April", "May", "June", "July", "August",
                                "September", "October", "November", "December"}));
}

}  // namespace
}  // namespace kestrin
