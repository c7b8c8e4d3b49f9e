#pragma once

#include "app/desktop/after_downloads_countdown.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "l10n/app_l10n.h"

#include <QFuture>

#include <memory>

class QPushButton;
class QLabel;

namespace kestrin {

// The 30 s before the after-downloads action: Cancel answers false, "Do it now" and the end of
// the time answer true. A click outside and Escape do not close it.
class AfterDownloadsCountdownDialog : public OverlaySheet {
  Q_OBJECT

 public:
  AfterDownloadsCountdownDialog(QWidget* host, const AppL10n& l10n, Clock& clock, const QString& label);

  QFuture<bool> answer() const { return _answer.future(); }
  const AfterDownloadsCountdown& countdown() const { return *_countdown; }
  QLabel* titleLabel() const { return _title; }
  QPushButton* cancelButton() const { return _cancel; }
  QPushButton* doNowButton() const { return _doNow; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void answerWith(bool run);

  const AppL10n _l10n;
  QString _label;
  OverlayAnswer<bool> _answer;
  std::unique_ptr<AfterDownloadsCountdown> _countdown;
  QLabel* _title;
  QPushButton* _cancel;
  QPushButton* _doNow;
};

QFuture<bool> showAfterDownloadsCountdown(QWidget* host, const AppL10n& l10n, Clock& clock,
                                          const QString& label);

}  // namespace kestrin
