/*
 * Connects the update controller's state to the sidebar card, the prompt after a finished download
 * and the gate for a mandatory release. State flows one way, from the controller through listeners
 * into the widgets, while button presses call the controller, whose next state then updates what
 * is shown. The binding remembers the previous status and whether its prompt is open, so repeated
 * notifications do not open a second one. The callbacks hold the controller by reference or
 * pointer, so it must outlive these widgets.
 */
#include "update/presentation/update_shell_binding.h"

#include "download/presentation/widgets/overlay_sheet.h"
#include "kit/views/kestrin_theme.h"
#include "kit/views/kit_fonts.h"
#include "kit/views/kit_painting.h"
#include "kit/views/notice_overlay.h"
#include "shell_api/app_quit.h"
#include "update/presentation/forced_update_gate.h"
#include "update/presentation/sidebar_update_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrin {

namespace {

// The download-done mark on an accent tile.
class PromptIcon : public QWidget {
 public:
  PromptIcon() { setFixedSize(40, 40); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(toQColor(withOpacity(kBrandPrimary, 0.12)));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
    drawKitIcon(painter, QRectF(rect()), KitIcon::completed, 20, toQColor(kBrandPrimary));
  }
};

QLabel* promptLabel(const QString& text, qreal size, int weight, Argb color) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(kitBaseFont(size, weight));
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, toQColor(color));
  label->setPalette(palette);
  return label;
}

// Zero counts as unknown: 0 gives none, 0.4 gives 0.4. The gate then gets an indeterminate bar,
// and the compact card its fixed arc.
std::optional<double> shownProgress(const AppUpdateState& state) {
  const double p = state.downloadProgress();
  if (p > 0) return p;
  return std::nullopt;
}

}  // namespace

void openDownloadedUpdatePrompt(QWidget* host, const AppL10n& l10n, const QString& version,
                                std::function<void()> onInstall, std::function<void()> onClosed) {
  auto* sheet = new OverlaySheet(host, QStringLiteral("update-downloaded-prompt"), 440);
  auto* body = sheet->cardLayout();
  auto* head = new QHBoxLayout;
  head->setSpacing(12);
  head->addWidget(new PromptIcon);
  auto* title = promptLabel(l10n.updateDownloadedTitle(), 17, 700, PixelTheme::of().text);
  title->setObjectName(QStringLiteral("update-downloaded-title"));
  head->addWidget(title, 1);
  body->addLayout(head);
  auto* text = promptLabel(l10n.updateDownloadedBody(version), 13.5, 500, PixelTheme::of().mutedText);
  text->setObjectName(QStringLiteral("update-downloaded-body"));
  body->addWidget(text);
  auto* later = new QPushButton(l10n.installLater());
  later->setObjectName(QStringLiteral("update-install-later"));
  later->setProperty("kitVariant", QStringLiteral("text"));
  later->setCursor(Qt::PointingHandCursor);
  auto* install = new QPushButton(l10n.installNow());
  install->setObjectName(QStringLiteral("update-install-now"));
  install->setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  row->addStretch(1);
  row->addWidget(later);
  row->addWidget(install);
  body->addLayout(row);
  // Shared because the click handler writes it and the close callback reads it after this function
  // has returned. It stays false unless the install button was pressed, so closing in another way
  // counts as later.
  auto installChosen = std::make_shared<bool>(false);
  QObject::connect(later, &QPushButton::clicked, sheet, [sheet] { sheet->finish(); });
  // The choice is recorded before finish(), since the close callback depends on it.
  QObject::connect(install, &QPushButton::clicked, sheet, [sheet, installChosen] {
    *installChosen = true;
    sheet->finish();
  });
  // onClosed runs first, so the caller has cleared its open flag before the installation starts
  // and changes the state.
  sheet->setOnClosed([installChosen, onInstall = std::move(onInstall), onClosed = std::move(onClosed)](bool) {
    if (onClosed) onClosed();
    if (*installChosen && onInstall) onInstall();
  });
  install->setFocus();
}

SidebarUpdateCard* makeSidebarUpdateCard(AppUpdateController& updates, bool compact,
                                         std::function<AppL10n()> l10n, Clock* clock) {
  auto* card = new SidebarUpdateCard([&updates] { (void)updates.downloadAvailableUpdate(); },
                                     [&updates] { (void)updates.installDownloadedUpdate(); }, clock);
  // The language is read at each run, so new texts appear with the next state change, while
  // compact stays fixed for the life of the card.
  const auto sync = [card, compact, l10n](const AppUpdateState& state) {
    // The manifest is dereferenced below, so a state without one hides the card and returns.
    const bool shown = state.hasOptionalUpdate() && state.manifest;
    card->setVisible(shown);
    if (!shown) return;
    const AppL10n texts = l10n();
    card->apply({
        .version = state.manifest->version,
        .status = state.status,
        .progress = shownProgress(state),
        .errorMessage = state.errorMessage,
        .compact = compact,
        .title = texts.sidebarUpdateAvailable(state.manifest->version),
        .downloadingText = texts.updateDownloading(),
        .installText = texts.sidebarInstallAction(),
        .retryText = texts.retry(),
        .updateText = texts.updateOptionalAction(),
    });
  };
  // Brings the card in line with the present state without waiting for the next change.
  sync(updates.state());
  updates.listenWhileAlive(card, sync);
  return card;
}

// The base class is initialised before _d, so deps.window is read before deps is moved from.
UpdateShellBinding::UpdateShellBinding(Deps deps) : QObject(deps.window), _d(std::move(deps)) {
  if (!_d.quit) _d.quit = [] { requestQuit(0); };
  // Starting from the current status means an update that was already downloaded at this point
  // does not count as newly arrived and opens no prompt.
  _previous = _d.updates.state().status;
  syncGate(_d.updates.state());
  _d.updates.listenWhileAlive(this, [this](const AppUpdateState& state) { onState(state); });
}

void UpdateShellBinding::onState(const AppUpdateState& state) {
  // Swaps in the new status and keeps the old one for the test below: downloading to downloaded is
  // an arrival, downloaded to downloaded is not.
  const AppUpdateStatus previous = std::exchange(_previous, state.status);
  if (state.status == AppUpdateStatus::error && state.errorMessage)
    showKestrinNotice(_d.window, *state.errorMessage, KestrinNoticeType::error);
  syncGate(state);
  const bool arrived = state.status == AppUpdateStatus::downloaded && previous != AppUpdateStatus::downloaded;
  if (arrived && state.hasOptionalUpdate() && state.manifest && !_downloadedPromptOpen) {
    _downloadedPromptOpen = true;
    // The prompt may close after this binding is gone, so the flag is reset only if the binding
    // still exists. Installing goes through the controller pointer instead and does not need the
    // binding.
    QPointer<UpdateShellBinding> self(this);
    AppUpdateController* updates = &_d.updates;
    openDownloadedUpdatePrompt(
        _d.window, _d.l10n(), state.manifest->version,
        [updates] { (void)updates->installDownloadedUpdate(); },
        [self] {
          if (self) self->_downloadedPromptOpen = false;
        });
  }
}

// Creates, refreshes or removes the gate to fit the state; repeated calls with the same state keep
// the existing gate.
void UpdateShellBinding::syncGate(const AppUpdateState& state) {
  if (!state.isLockRequired() || !state.manifest) {
    // The state may have changed from within one of the gate's own button handlers, so deletion
    // waits for the event loop. The pointer is cleared at once, so a later lock builds a new gate.
    if (_gate) _gate->deleteLater();
    _gate = nullptr;
    return;
  }
  if (!_gate) {
    AppUpdateController* updates = &_d.updates;
    // Over the whole window, above the dialogs of the pages as well.
    _gate = new ForcedUpdateGate([updates] { (void)updates->installAvailableUpdate(); }, _d.quit, _d.clock,
                                 _d.window->window());
    _gate->show();
    // Takes the keyboard away from the covered page, which would otherwise keep receiving keys.
    _gate->setFocus();
  }
  // Runs for new and existing gates alike. An error message is passed on only in the error status,
  // so one still held by another state stays hidden.
  _gate->apply(
      {
          .manifest = *state.manifest,
          .isDownloading = state.status == AppUpdateStatus::downloading,
          .isInstalling = state.status == AppUpdateStatus::installing,
          .progress = shownProgress(state),
          .errorMessage = state.status == AppUpdateStatus::error ? state.errorMessage : std::nullopt,
      },
      _d.l10n());
}

// Works because apply() sets the gate's texts again from the current language. The sidebar card
// and an open prompt are not touched.
void UpdateShellBinding::retranslate() { syncGate(_d.updates.state()); }

}  // namespace kestrin
