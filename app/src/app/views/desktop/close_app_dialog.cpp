/*
 * Builds the sheet that asks whether to exit, keep running in the tray or stay. The number of
 * active downloads decides the icon, the texts and whether a warning appears. The function returns
 * as soon as the sheet is built; the choice arrives later through the future. An empty choice
 * means that the user stays.
 */
#include "app/views/desktop/close_app_dialog.h"

#include "app/views/desktop/desktop_dialog_parts.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/pixel_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrin {

namespace {

constexpr int kMaxWidth = 460;
constexpr Argb kActiveGreen = 0xFF16A34A;
constexpr Argb kWarningAmber = 0xFFD97706;

// With two active downloads the strip shows the downloads icon in green; with none it shows the
// completed icon in the muted text colour. The wording comes from the same summary, so icon and
// text agree.
QWidget* statusStrip(const AppL10n& l10n, const CloseAppSummary& summary) {
  auto* strip = new QWidget;
  auto* row = new QHBoxLayout(strip);
  // The row has no margins of its own because the panel wrapped around it adds 12 at the sides and
  // 10 above and below.
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  const bool active = summary.activeCount > 0;
  row->addWidget(new DesktopIconTile(active ? KitIcon::downloads : KitIcon::completed,
                                     active ? kActiveGreen : PixelTheme::of().mutedText, 28, 8));
  row->addWidget(desktopPlainLabel(closeAppStatusText(l10n, summary), kitBaseFont(13.5, 600),
                                   QStringLiteral("close-app-dialog-status")),
                 1);
  return new PixelPanel(strip, QMargins(12, 10, 12, 10));
}

}  // namespace

QFuture<std::optional<CloseAppChoice>> showCloseAppDialog(QWidget* host, const AppL10n& l10n,
                                                          const CloseAppSummary& summary) {
  // No host gives the same empty result as the stay button, so callers need no separate case for
  // it.
  if (!host) return answeredNow(std::optional<CloseAppChoice>());
  OverlayAnswer<std::optional<CloseAppChoice>> answer;
  auto* sheet = new OverlaySheet(host, QStringLiteral("close-app-dialog"), kMaxWidth);
  auto* body = sheet->cardLayout();
  const bool active = summary.activeCount > 0;

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new DesktopIconTile(KitIcon::power, kDesktopIndigo, 40, 12), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  texts->addWidget(desktopPlainLabel(l10n.closeAppTitle(), kitBaseFont(17, 700),
                                     QStringLiteral("close-app-dialog-title")));
  auto* bodyText = desktopPlainLabel(active ? l10n.closeAppBodyActive() : l10n.closeAppBodyIdle(),
                                     kitBaseFont(13.5, 500), QStringLiteral("close-app-dialog-body"));
  // The label's palette is copied, changed in one role and set back, which leaves its other
  // colours alone. The muted colour is looked up at this moment and stored in the label.
  QPalette muted = bodyText->palette();
  muted.setColor(QPalette::WindowText, toQColor(PixelTheme::of().mutedText));
  bodyText->setPalette(muted);
  texts->addWidget(bodyText);
  header->addLayout(texts, 1);
  body->addLayout(header);
  body->addWidget(statusStrip(l10n, summary));
  // The exit warning is added only when downloads are active. An idle app gets no hidden label or
  // gap in its place.
  if (active) {
    auto* warning = desktopPlainLabel(l10n.closeAppExitWarning(), kitBaseFont(12.5, 600),
                                      QStringLiteral("close-app-dialog-warning"));
    QPalette amber = warning->palette();
    amber.setColor(QPalette::WindowText, toQColor(kWarningAmber));
    warning->setPalette(amber);
    body->addWidget(warning);
  }

  auto* stay = desktopButton(l10n.stay(), QStringLiteral("close-app-dialog-cancel"), "text");
  auto* exit = desktopButton(l10n.exitApp(), QStringLiteral("close-app-dialog-exit"), "outlined");
  exit->setIcon(desktopKitIcon(KitIcon::power, kDesktopIndigo));
  auto* hide = desktopButton(l10n.hideToTray(), QStringLiteral("close-app-dialog-hide"));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  // The stretch before the buttons pushes them to the right end, in the order stay, exit, hide.
  buttons->addWidget(stay);
  buttons->addWidget(exit);
  buttons->addWidget(hide);
  body->addSpacing(4);
  body->addLayout(buttons);
  // Ties each button to its result. Hiding to the tray is reported as keepRunning, and staying as
  // no choice at all. The buttons do nothing else here: exiting or hiding is left to whoever
  // receives the future.
  answerByButtons(sheet, answer,
                  {{stay, std::nullopt},
                   {exit, std::optional<CloseAppChoice>(CloseAppChoice::exitApp)},
                   {hide, std::optional<CloseAppChoice>(CloseAppChoice::keepRunning)}},
                  std::nullopt);
  // Focus starts on hiding, so pressing Space straight away picks the choice that keeps the app
  // running, not the exit.
  hide->setFocus();
  return answer.future();
}

}  // namespace kestrin
