#pragma once

#include "update/app_update_models.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace kestrin {

class UpdateFilledButton;
class UpdateProgressBar;
class Clock;

// Everything the card shows, with its texts already in the user's language.
struct SidebarUpdateCardModel {
  QString version;
  AppUpdateStatus status = AppUpdateStatus::available;
  std::optional<double> progress;
  std::optional<QString> errorMessage;
  bool compact = false;
  QString title;            // "Update available 1.0.4"
  QString downloadingText;  // "Downloading update..."
  QString installText;      // "Install"
  QString retryText;        // "Retry"
  QString updateText;       // "Update"

  friend bool operator==(const SidebarUpdateCardModel&, const SidebarUpdateCardModel&) = default;
};

// The sidebar's entry for an optional release: a tinted card with the release, its download
// progress or error and one action (full form), or a 44 by 44 tile (compact form).
class SidebarUpdateCard : public QWidget {
 public:
  SidebarUpdateCard(std::function<void()> onUpdate, std::function<void()> onInstall, Clock* clock = nullptr,
                    QWidget* parent = nullptr);

  void apply(const SidebarUpdateCardModel& model);
  const SidebarUpdateCardModel& model() const { return _model; }
  // What a press on the card (compact) or its button (full) does now; none while downloading.
  std::function<void()> action() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void build();

  std::function<void()> _onUpdate;
  std::function<void()> _onInstall;
  Clock* _clock;
  SidebarUpdateCardModel _model;
  bool _built = false;
  QPointer<QLabel> _title;
  QPointer<UpdateProgressBar> _bar;
  QPointer<QLabel> _downloading;
  QPointer<QLabel> _error;
  QPointer<UpdateFilledButton> _button;
};

}  // namespace kestrin
