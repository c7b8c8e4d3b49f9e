/*
 * Lays out the welcome card, a sheet over the host with a header, three numbered steps and two
 * buttons, and returns a future that completes with the card's answer. Inside, the answer is a
 * bool, but both buttons give true and the value is dropped at the end, so the caller learns just
 * that the card is done. The install button also runs the caller's callback.
 */
#include "app/views/desktop/welcome_onboarding_dialog.h"

#include "app/views/desktop/desktop_dialog_parts.h"
#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrin {

namespace {

constexpr int kMaxWidth = 460;

// The number of one step in its 22 by 22 square.
class StepNumber : public QWidget {
 public:
  StepNumber(int number, bool highlighted) : _number(number), _highlighted(highlighted) {
    setFixedSize(22, 22);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = toQColor(kDesktopIndigo);
    // The highlighted step keeps the solid fill under a white number; the others put an indigo
    // number on a 12 % tint, so both stay readable.
    if (!_highlighted) fill.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    painter.setPen(_highlighted ? QColor(Qt::white) : toQColor(kDesktopIndigo));
    painter.setFont(kitBaseFont(12, 700));
    painter.drawText(rect(), Qt::AlignCenter, QString::number(_number));
  }

 private:
  int _number;
  bool _highlighted;
};

QWidget* welcomeStep(int number, const QString& text, bool highlighted) {
  auto* step = new QWidget;
  step->setObjectName(QStringLiteral("welcome-step-%1").arg(number));
  auto* row = new QHBoxLayout(step);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  // Stretch 0 and AlignTop hold the number beside the first line when the text wraps, while the
  // label's stretch of 1 takes the remaining width.
  row->addWidget(new StepNumber(number, highlighted), 0, Qt::AlignTop);
  row->addWidget(desktopPlainLabel(text, kitBaseFont(13.5, highlighted ? 700 : 500)), 1);
  return step;
}

}  // namespace

QFuture<void> showWelcomeOnboardingDialog(QWidget* host, const AppL10n& l10n,
                                          std::function<void()> openExtensionStore) {
  // Without a host no card is built and openExtensionStore is not run; the continuation just turns
  // the bool future into a void one.
  if (!host) return answeredNow(true).then([](bool) {});
  OverlayAnswer<bool> answer;
  auto* sheet = new OverlaySheet(host, QStringLiteral("welcome-onboarding-dialog"), kMaxWidth);
  auto* body = sheet->cardLayout();

  auto* header = new QHBoxLayout;
  header->setSpacing(12);
  header->addWidget(new DesktopIconTile(KitIcon::lightning, kDesktopIndigo, 44, 12), 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(4);
  titles->addWidget(desktopPlainLabel(l10n.welcomeTitle(), kitBaseFont(18, 700),
                                      QStringLiteral("welcome-onboarding-title")));
  auto* subtitle = desktopPlainLabel(l10n.welcomeSubtitle(), kitBaseFont(13.5, 500));
  // A copy of the label's palette with one role changed, the one QLabel draws its text in. The
  // footer gets the same copy, so both share the muted colour.
  QPalette muted = subtitle->palette();
  muted.setColor(QPalette::WindowText, toQColor(PixelTheme::of().mutedText));
  subtitle->setPalette(muted);
  titles->addWidget(subtitle);
  header->addLayout(titles, 1);
  body->addLayout(header);
  body->addSpacing(4);
  body->addWidget(welcomeStep(1, l10n.welcomeStepPaste(), false));
  body->addWidget(welcomeStep(2, l10n.welcomeStepExtension(), true));
  body->addWidget(welcomeStep(3, l10n.welcomeStepThreads(), false));

  auto* start =
      desktopButton(l10n.welcomeGetStarted(), QStringLiteral("welcome-onboarding-get-started"), "text");
  auto* install =
      desktopButton(l10n.welcomeInstallExtension(), QStringLiteral("welcome-onboarding-install-extension"));
  install->setIcon(desktopKitIcon(KitIcon::extension, 0xFFFFFFFF));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  buttons->addWidget(start);
  buttons->addWidget(install);
  body->addSpacing(4);
  body->addLayout(buttons);
  auto* footer = desktopPlainLabel(l10n.welcomeFooterHint(), kitBaseFont(12, 500),
                                   QStringLiteral("welcome-onboarding-footer"));
  footer->setPalette(muted);
  body->addWidget(footer);

  // The sheet is the context object, so the connection ends with it. Qt calls slots in the order
  // they were connected, which puts this one ahead of those added later for the same click. An
  // empty std::function would throw when called, hence the test.
  QObject::connect(install, &QPushButton::clicked, sheet, [open = std::move(openExtensionStore)] {
    if (open) open();
  });
  answerByButtons(sheet, answer, {{start, true}, {install, true}}, true);
  // With the focus here, the space bar picks the install button straight away.
  install->setFocus();
  return answer.future().then([](bool) {});
}

}  // namespace kestrin
