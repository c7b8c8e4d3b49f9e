#include "download/presentation/downloads_screen/schedule_picker_view.h"

#include "kit/views/kit_fonts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrin {

namespace {

QLabel* plain(const QString& text, const QFont& font, const QString& name = {}) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

QPushButton* smallButton(const QString& text, const QString& name) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  b->setProperty("kitVariant", QStringLiteral("outlined"));
  b->setFixedSize(32, 30);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

SchedulePickerView::SchedulePickerView(SchedulePickerModel model, QDate today, AppL10n l10n, QWidget* parent)
    : QWidget(parent), _model(model), _today(today), _l10n(std::move(l10n)) {
  setObjectName(QStringLiteral("schedule-picker"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  column->addWidget(plain(_l10n.scheduleDownloadTitle(), kitBaseFont(17, 700)));
  _selection = plain({}, kitBaseFont(13.5, 700), QStringLiteral("schedule-picker-selection"));
  QPalette indigo = _selection->palette();
  indigo.setColor(QPalette::WindowText, QColor(0x4F, 0x46, 0xE5));
  _selection->setPalette(indigo);
  column->addWidget(_selection);

  auto* panels = new QHBoxLayout;
  panels->setSpacing(16);
  auto* calendar = new QVBoxLayout;
  auto* header = new QHBoxLayout;
  auto* previous = smallButton(QStringLiteral("\u2039"), QStringLiteral("schedule-picker-previous-month"));
  auto* next = smallButton(QStringLiteral("\u203A"), QStringLiteral("schedule-picker-next-month"));
  _month = plain({}, kitBaseFont(14, 700), QStringLiteral("schedule-picker-month"));
  _month->setAlignment(Qt::AlignCenter);
  header->addWidget(previous);
  header->addWidget(_month, 1);
  header->addWidget(next);
  calendar->addLayout(header);
  auto* heads = new QHBoxLayout;
  heads->setSpacing(4);
  for (const QString& head : SchedulePickerModel::weekdayHeads(_l10n)) {
    auto* label = plain(head, monoLabelFont(10.5, 700));
    label->setAlignment(Qt::AlignCenter);
    heads->addWidget(label, 1);
  }
  calendar->addLayout(heads);
  _days = new QWidget;
  _daysGrid = new QGridLayout(_days);
  _daysGrid->setContentsMargins(0, 0, 0, 0);
  _daysGrid->setSpacing(4);
  calendar->addWidget(_days);
  calendar->addStretch(1);
  panels->addLayout(calendar, 3);

  auto* time = new QVBoxLayout;
  time->setSpacing(12);
  const auto stepper = [&](const QString& label, const QString& key, QLabel*& value, auto down, auto up) {
    auto* box = new QVBoxLayout;
    box->addWidget(plain(label, monoLabelFont(10.5, 700)));
    auto* row = new QHBoxLayout;
    auto* minus = smallButton(QStringLiteral("\u2212"), key + QStringLiteral("-down"));
    auto* plus = smallButton(QStringLiteral("+"), key + QStringLiteral("-up"));
    value = plain({}, monoLabelFont(22, 700), key + QStringLiteral("-value"));
    value->setAlignment(Qt::AlignCenter);
    row->addWidget(minus);
    row->addWidget(value, 1);
    row->addWidget(plus);
    box->addLayout(row);
    time->addLayout(box);
    connect(minus, &QPushButton::clicked, this, [this, down] { setModel((_model.*down)()); });
    connect(plus, &QPushButton::clicked, this, [this, up] { setModel((_model.*up)()); });
  };
  stepper(_l10n.hour(), QStringLiteral("schedule-picker-hour"), _hour, &SchedulePickerModel::hourDown,
          &SchedulePickerModel::hourUp);
  stepper(_l10n.minute(), QStringLiteral("schedule-picker-minute"), _minute, &SchedulePickerModel::minuteDown,
          &SchedulePickerModel::minuteUp);
  time->addStretch(1);
  panels->addLayout(time, 2);
  column->addLayout(panels);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* cancel = new QPushButton(_l10n.cancel());
  cancel->setObjectName(QStringLiteral("schedule-picker-cancel"));
  cancel->setProperty("kitVariant", QStringLiteral("outlined"));
  auto* schedule = new QPushButton(_l10n.schedule());
  schedule->setObjectName(QStringLiteral("schedule-picker-confirm"));
  buttons->addWidget(cancel);
  buttons->addWidget(schedule);
  column->addLayout(buttons);

  connect(previous, &QPushButton::clicked, this, [this] { setModel(_model.previousMonth()); });
  connect(next, &QPushButton::clicked, this, [this] { setModel(_model.nextMonth()); });
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (auto done = std::exchange(_onDone, {})) done(std::nullopt);
  });
  connect(schedule, &QPushButton::clicked, this, [this] {
    if (auto done = std::exchange(_onDone, {})) done(_model.result());
  });
  refresh();
}

void SchedulePickerView::setModel(SchedulePickerModel model) {
  _model = model;
  refresh();
}

void SchedulePickerView::refresh() {
  _selection->setText(_model.selectionLabel(_l10n));
  _month->setText(_model.monthLabel(_l10n));
  _hour->setText(SchedulePickerModel::twoDigits(_model.hour()));
  _minute->setText(SchedulePickerModel::twoDigits(_model.minute()));
  while (QLayoutItem* item = _daysGrid->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  int cell = _model.leadingEmptyCells();
  for (const PickerDayCell& day : _model.dayCells(_today)) {
    auto* b = new QPushButton(QString::number(day.date.day()));
    b->setObjectName(QStringLiteral("schedule-picker-day-") + QString::number(day.date.day()));
    b->setFixedHeight(30);
    b->setEnabled(day.pressable);
    if (!day.selected) b->setProperty("kitVariant", QStringLiteral("text"));
    const QDate date = day.date;
    connect(b, &QPushButton::clicked, this, [this, date] { setModel(_model.pressDay(date, _today)); });
    _daysGrid->addWidget(b, cell / 7, cell % 7);
    ++cell;
  }
}

}  // namespace kestrin
