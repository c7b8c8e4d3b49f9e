/*
 * Shows a sheet with a running countdown and answers a future with whether the action should run.
 * Both buttons go through the countdown instead of answering themselves, so button presses and the
 * end of the time reach the same callback. That callback answers the future and closes the sheet.
 * Ticks only rewrite the title.
 */
#include "app/views/desktop/after_downloads_countdown_dialog.h"

#include "app/views/desktop/desktop_dialog_parts.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrin {

namespace {
constexpr int kMaxWidth = 420;
}

AfterDownloadsCountdownDialog::AfterDownloadsCountdownDialog(QWidget* host, const AppL10n& l10n, Clock& clock,
                                                             const QString& label)
    : OverlaySheet(host, QStringLiteral("after-downloads-countdown"), kMaxWidth), _l10n(l10n), _label(label) {
  // Created before the title, whose first text already reads the remaining seconds.
  _countdown = std::make_unique<AfterDownloadsCountdown>(clock, [this](bool run) { answerWith(run); });
  auto* body = cardLayout();
  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new DesktopIconTile(KitIcon::scheduled, kDesktopIndigo, 40, 12));
  _title = desktopPlainLabel(_l10n.afterDownloadsCountdownTitle(_label, _countdown->remaining()),
                             kitBaseFont(17, 700), QStringLiteral("after-downloads-countdown-title"));
  header->addWidget(_title, 1);
  body->addLayout(header);

  _cancel = desktopButton(_l10n.cancel(), QStringLiteral("after-downloads-countdown-cancel"), "outlined");
  _doNow = desktopButton(_l10n.afterDownloadsDoNow(), QStringLiteral("after-downloads-countdown-do-now"));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  buttons->addWidget(_cancel);
  buttons->addWidget(_doNow);
  body->addSpacing(6);
  body->addLayout(buttons);

  connect(_cancel, &QPushButton::clicked, this, [this] { _countdown->cancel(); });
  connect(_doNow, &QPushButton::clicked, this, [this] { _countdown->runNow(); });
  _countdown->setOnTick(
      [this](int remaining) { _title->setText(_l10n.afterDownloadsCountdownTitle(_label, remaining)); });
  // However the sheet goes (its window closing too), the timer stops with a false answer.
  setOnClosed([answer = _answer](bool) { answer(false); });
  _doNow->setFocus();
  // Started last, when the title, the tick handler and the closed callback are in place.
  _countdown->start();
}

// The answer is given before the sheet is finished because the closed callback answers false; a
// true from the do-now button has to come ahead of it.
void AfterDownloadsCountdownDialog::answerWith(bool run) {
  _answer(run);
  // A sheet that is already on its way out must not be finished a second time.
  if (!isClosing()) finish();
}

void AfterDownloadsCountdownDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Accepting the key keeps it from travelling on to the parent widgets, and returning early
    // keeps it from the base sheet. Other keys are handled there as usual.
    event->accept();
    return;
  }
  OverlaySheet::keyPressEvent(event);
}

// The press stops here and never reaches the base sheet's handler.
void AfterDownloadsCountdownDialog::mousePressEvent(QMouseEvent* event) { event->accept(); }

QFuture<bool> showAfterDownloadsCountdown(QWidget* host, const AppL10n& l10n, Clock& clock,
                                          const QString& label) {
  // Without a window to show it in, the countdown counts as declined, so the action does not run
  // unannounced.
  if (!host) return answeredNow(false);
  auto* dialog = new AfterDownloadsCountdownDialog(host, l10n, clock, label);
  return dialog->answer();
}

}  // namespace kestrin
