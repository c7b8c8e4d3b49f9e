/*
 * Builds the confirmation sheet for clearing the log and reports the user's choice through a
 * callback. Both buttons and the sheet's closing callback lead to one shared answer function,
 * which passes on the first answer and ignores later ones. The dialog clears nothing itself; that
 * is left to the callback.
 */
#include "settings/presentation/clear_logs_dialog.h"

#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "settings/presentation/settings_controls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace kestrin {

namespace {

// The red confirming button: the theme's filled button is indigo, so this one paints itself.
class DangerButton : public QPushButton {
 public:
  explicit DangerButton(const QString& text) : QPushButton(text) {
    setCursor(Qt::PointingHandCursor);
    setFont(kitBaseFont(13.5, 700));
  }
  // Leaves 18 pixels on each side of the text, so a 50 pixel wide label asks for 86 by 36.
  QSize sizeHint() const override { return {QFontMetrics(font()).horizontalAdvance(text()) + 36, 36}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(isDown() ? 0xFFB91C1C : 0xFFDC2626));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
  }
};

}  // namespace

void openClearLogsDialog(QWidget* host, const AppL10n& l10n, std::function<void(bool confirmed)> answered) {
  if (!host) {
    answered(false);
    return;
  }
  // Shared because each lambda below holds its own copy of answer; a plain copied function could
  // be called once from each.
  auto once = std::make_shared<std::function<void(bool)>>(std::move(answered));
  const auto answer = [once](bool confirmed) {
    // The callback is taken out before it runs, so even a call made from within it finds nothing
    // left to call.
    if (auto callback = std::exchange(*once, {})) callback(confirmed);
  };
  auto* sheet = new OverlaySheet(host, QStringLiteral("settings-clear-logs-dialog"), 420);
  auto* body = sheet->cardLayout();
  auto* title = new SettingsLabel(l10n.clearLogsTitle(), 17, 700);
  title->setObjectName(QStringLiteral("settings-clear-logs-dialog-title"));
  body->addWidget(title);
  auto* text = new SettingsLabel(l10n.clearLogsBody(), 13.5, 500, SettingsLabel::Ink::muted);
  text->setWordWrap(true);
  body->addWidget(text);
  auto* cancel = new QPushButton(l10n.cancel());
  cancel->setObjectName(QStringLiteral("settings-clear-logs-dialog-cancel"));
  cancel->setProperty("kitVariant", QStringLiteral("outlined"));
  cancel->setCursor(Qt::PointingHandCursor);
  auto* confirm = new DangerButton(l10n.deleteAction());
  confirm->setObjectName(QStringLiteral("settings-clear-logs-dialog-confirm"));
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  row->addWidget(cancel);
  row->addWidget(confirm);
  body->addLayout(row);
  QObject::connect(cancel, &QPushButton::clicked, sheet, [sheet, answer] {
    answer(false);
    sheet->finish();
  });
  QObject::connect(confirm, &QPushButton::clicked, sheet, [sheet, answer] {
    // Must come before finish: if the closing callback ran first, its false would use up the
    // single answer and the confirmation would be lost.
    answer(true);
    sheet->finish();
  });
  sheet->setOnClosed([answer](bool) { answer(false); });
  // With the focus here, the space bar confirms the deletion.
  confirm->setFocus();
}

}  // namespace kestrin
