/*
 * Keeps the state of a date and time picker as a value: opening builds it, and each step or press
 * returns a changed copy that the caller must keep, leaving the original as it was. The shown
 * month and the selected date move independently, so paging never alters the result. The current
 * time and today's date are passed in, not read from a clock here. For the day grid,
 * leadingEmptyCells gives the offset before the cells of dayCells.
 */
#include "download/screen/schedule_picker_model.h"

namespace kestrin {

namespace {

constexpr int kLastHour = 23;
constexpr int kLastMinute = 59;

QDate firstOfMonth(const QDate& d) { return QDate(d.year(), d.month(), 1); }

}  // namespace

// Going through the next month covers leap years and December: for February 2028 it steps to 1
// March and back to the 29th. An invalid month yields 0.
int daysInMonth(int year, int month) { return QDate(year, month, 1).addMonths(1).addDays(-1).day(); }

// Only the sign of step counts: any positive value moves up by one, and zero or a negative one
// moves down by one.
int steppedWrapped(int value, int top, int step) {
  if (step > 0) return value >= top ? 0 : value + 1;
  return value <= 0 ? top : value - 1;
}

SchedulePickerModel SchedulePickerModel::opening(const std::optional<QDateTime>& preset,
                                                 const QDateTime& now) {
  // Converted to local time before it is split, so that day, hour and minute belong together.
  // Without a preset, 23:55 opens on 00:05 of the following day.
  const QDateTime at = (preset ? *preset : now.addSecs(kSchedulePresetLeadSeconds)).toLocalTime();
  const QDate day = at.date();
  return SchedulePickerModel(firstOfMonth(day), day, at.time().hour(), at.time().minute());
}

SchedulePickerModel SchedulePickerModel::previousMonth() const {
  SchedulePickerModel next = *this;
  // The shown month is the first of its month, so addMonths never has to shorten the day, and it
  // crosses into another year by itself.
  next._shownMonth = _shownMonth.addMonths(-1);
  return next;
}

SchedulePickerModel SchedulePickerModel::nextMonth() const {
  SchedulePickerModel next = *this;
  next._shownMonth = _shownMonth.addMonths(1);
  return next;
}

SchedulePickerModel SchedulePickerModel::pressDay(const QDate& day, const QDate& today) const {
  // A refused press returns an unchanged copy. Today itself is accepted, whatever hour is set.
  if (!day.isValid() || day < today) return *this;
  SchedulePickerModel next = *this;
  next._selectedDate = day;
  return next;
}

SchedulePickerModel SchedulePickerModel::hourUp() const {
  SchedulePickerModel next = *this;
  next._hour = steppedWrapped(_hour, kLastHour, +1);
  return next;
}

SchedulePickerModel SchedulePickerModel::hourDown() const {
  SchedulePickerModel next = *this;
  next._hour = steppedWrapped(_hour, kLastHour, -1);
  return next;
}

SchedulePickerModel SchedulePickerModel::minuteUp() const {
  SchedulePickerModel next = *this;
  next._minute = steppedWrapped(_minute, kLastMinute, +1);
  return next;
}

SchedulePickerModel SchedulePickerModel::minuteDown() const {
  SchedulePickerModel next = *this;
  next._minute = steppedWrapped(_minute, kLastMinute, -1);
  return next;
}

QDateTime SchedulePickerModel::result() const {
  // A local time that does not exist or exists twice on a clock change is the platform's call.
  return QDateTime(_selectedDate, QTime(_hour, _minute, 0), Qt::LocalTime);
}

int SchedulePickerModel::leadingEmptyCells() const {
  // dayOfWeek counts Monday 1 .. Sunday 7; the grid starts on Sunday.
  return _shownMonth.dayOfWeek() % 7;
}

std::vector<PickerDayCell> SchedulePickerModel::dayCells(const QDate& today) const {
  std::vector<PickerDayCell> cells;
  const int days = daysInMonth(_shownMonth.year(), _shownMonth.month());
  cells.reserve(static_cast<std::size_t>(days));
  for (int d = 1; d <= days; ++d) {
    PickerDayCell cell;
    cell.date = QDate(_shownMonth.year(), _shownMonth.month(), d);
    cell.selected = cell.date == _selectedDate;
    cell.pressable = cell.date >= today;
    // A past day can still be the selected one, when the picker opened on an old preset; it then
    // stays unfaded though it cannot be pressed.
    cell.faded = !cell.pressable && !cell.selected;
    cells.push_back(cell);
  }
  return cells;
}

QString SchedulePickerModel::monthLabel(const AppL10n& l10n) const {
  return l10n.calendarMonthLabel(monthName(l10n, _shownMonth.month()), _shownMonth.year());
}

QString SchedulePickerModel::selectionLabel(const AppL10n& l10n) const {
  // The time is passed as finished text because plain numbers would lose the leading zeros, giving
  // 9:5 for 09:05.
  return l10n.scheduleSelectionLabel(_selectedDate.month(), _selectedDate.day(), _selectedDate.year(),
                                     twoDigits(_hour) + QLatin1Char(':') + twoDigits(_minute));
}

QString SchedulePickerModel::twoDigits(int value) {
  // Pads to a width of two in base 10; longer numbers are not cut.
  return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QStringList SchedulePickerModel::weekdayHeads(const AppL10n& l10n) {
  // Sunday must stay first, since leadingEmptyCells counts its offset from Sunday.
  return {l10n.weekdayShortSun(), l10n.weekdayShortMon(), l10n.weekdayShortTue(), l10n.weekdayShortWed(),
          l10n.weekdayShortThu(), l10n.weekdayShortFri(), l10n.weekdayShortSat()};
}

QString SchedulePickerModel::monthName(const AppL10n& l10n, int month) {
  switch (month) {
    case 1:
      return l10n.monthJanuary();
    case 2:
      return l10n.monthFebruary();
    case 3:
      return l10n.monthMarch();
    case 4:
      return l10n.monthApril();
    case 5:
      return l10n.monthMay();
    case 6:
      return l10n.monthJune();
    case 7:
      return l10n.monthJuly();
    case 8:
      return l10n.monthAugust();
    case 9:
      return l10n.monthSeptember();
    case 10:
      return l10n.monthOctober();
    case 11:
      return l10n.monthNovember();
    // Takes December and also any number outside 1 to 12.
    default:
      return l10n.monthDecember();
  }
}

}  // namespace kestrin
