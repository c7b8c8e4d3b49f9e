#pragma once

#include "l10n/app_l10n.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kestrin {

// How far ahead the picker starts when it is given no time: ten minutes from now.
inline constexpr qint64 kSchedulePresetLeadSeconds = 600;

// The number of days of a month: the day before the first of the next month.
int daysInMonth(int year, int month);
// The value one step up or down in 0..top, wrapping round at either end.
int steppedWrapped(int value, int top, int step);

// One cell of the picker's day grid.
struct PickerDayCell {
  QDate date;
  bool selected = false;
  // Days before today cannot be pressed; they are faded unless selected.
  bool pressable = false;
  bool faded = false;
  friend bool operator==(const PickerDayCell&, const PickerDayCell&) = default;
};

// The schedule picker without its view: a month calendar, an hour and a minute. It picks a local
// time and checks nothing against the current one; its callers reject a past result.
class SchedulePickerModel {
 public:
  // Opens on the preset (its seconds dropped), or on now plus ten minutes without one; its month
  // is shown and its day selected, even a day that lies in the past.
  static SchedulePickerModel opening(const std::optional<QDateTime>& preset, const QDateTime& now);

  QDate shownMonth() const { return _shownMonth; }  // the first of the month
  QDate selectedDate() const { return _selectedDate; }
  int hour() const { return _hour; }
  int minute() const { return _minute; }

  SchedulePickerModel previousMonth() const;
  SchedulePickerModel nextMonth() const;
  // Pressing a day selects it (the shown month stays); a day before today cannot be pressed.
  SchedulePickerModel pressDay(const QDate& day, const QDate& today) const;
  // The steppers wrap within their range and never carry into the hour or the date.
  SchedulePickerModel hourUp() const;
  SchedulePickerModel hourDown() const;
  SchedulePickerModel minuteUp() const;
  SchedulePickerModel minuteDown() const;

  // What "Schedule" answers: the selected day at the chosen hour and minute, zero seconds, local.
  QDateTime result() const;

  // Empty cells before day 1, counted from Sunday (a month starting on Saturday has six).
  int leadingEmptyCells() const;
  std::vector<PickerDayCell> dayCells(const QDate& today) const;

  // "March 2026"
  QString monthLabel(const AppL10n& l10n) const;
  // "3/7/2026 at 09:05"
  QString selectionLabel(const AppL10n& l10n) const;
  // "09", "05"
  static QString twoDigits(int value);
  // Su .. Sa
  static QStringList weekdayHeads(const AppL10n& l10n);
  static QString monthName(const AppL10n& l10n, int month);

  friend bool operator==(const SchedulePickerModel&, const SchedulePickerModel&) = default;

 private:
  SchedulePickerModel(QDate shownMonth, QDate selectedDate, int hour, int minute)
      : _shownMonth(shownMonth), _selectedDate(selectedDate), _hour(hour), _minute(minute) {}

  QDate _shownMonth;
  QDate _selectedDate;
  int _hour = 0;
  int _minute = 0;
};

}  // namespace kestrin
