#pragma once

#include "l10n/app_l10n.h"
#include "update/app_update_models.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace kestrin {

class Clock;
class UpdateFilledButton;
class UpdateProgressBar;

struct ForcedUpdateGateModel {
  AppUpdateManifest manifest;
  bool isDownloading = false;
  bool isInstalling = false;
  std::optional<double> progress;       // none: an indeterminate bar while busy
  std::optional<QString> errorMessage;  // only in the error status

  friend bool operator==(const ForcedUpdateGateModel&, const ForcedUpdateGateModel&) = default;
};

// The lock screen of a mandatory release: it covers its parent (the whole window) until the
// user updates or quits.
class ForcedUpdateGate : public QWidget {
 public:
  ForcedUpdateGate(std::function<void()> onUpdate, std::function<void()> onQuit, Clock* clock = nullptr,
                   QWidget* parent = nullptr);

  void apply(const ForcedUpdateGateModel& model, const AppL10n& l10n);
  const ForcedUpdateGateModel& model() const { return _model; }
  bool busy() const { return _model.isDownloading || _model.isInstalling; }

  static constexpr int kMaxContentWidth = 520;
  static constexpr int kMaxNotesHeight = 160;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void cover();

  std::function<void()> _onUpdate;
  std::function<void()> _onQuit;
  ForcedUpdateGateModel _model;
  QLabel* _title = nullptr;
  QLabel* _body = nullptr;
  QLabel* _notesCaption = nullptr;
  QScrollArea* _notesBox = nullptr;
  QLabel* _notes = nullptr;
  UpdateProgressBar* _bar = nullptr;
  QLabel* _error = nullptr;
  UpdateFilledButton* _update = nullptr;
  QPushButton* _quit = nullptr;
};

}  // namespace kestrin
