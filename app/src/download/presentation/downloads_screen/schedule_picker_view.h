#pragma once

#include "download/screen/schedule_picker_model.h"
#include "l10n/app_l10n.h"

#include <QWidget>

#include <functional>
#include <optional>

class QGridLayout;
class QLabel;

namespace kestrin {

// The schedule picker's card content: a month calendar, an hour and a minute stepper, Cancel
// and Schedule. It only shows SchedulePickerModel and answers once through onDone.
class SchedulePickerView : public QWidget {
 public:
  SchedulePickerView(SchedulePickerModel model, QDate today, AppL10n l10n, QWidget* parent = nullptr);

  void setOnDone(std::function<void(std::optional<QDateTime>)> onDone) { _onDone = std::move(onDone); }
  const SchedulePickerModel& model() const { return _model; }

 private:
  void setModel(SchedulePickerModel model);
  void refresh();

  SchedulePickerModel _model;
  QDate _today;
  AppL10n _l10n;
  std::function<void(std::optional<QDateTime>)> _onDone;
  QLabel* _selection = nullptr;
  QLabel* _month = nullptr;
  QLabel* _hour = nullptr;
  QLabel* _minute = nullptr;
  QWidget* _days = nullptr;
  QGridLayout* _daysGrid = nullptr;
};

}  // namespace kestrin
