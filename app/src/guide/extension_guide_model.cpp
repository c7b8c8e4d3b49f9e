/*
 * Holds the guide page's texts, addresses and button actions, apart from any widget. State changes
 * go through update(), which tells listeners only when something differs. The actions that wait
 * run as coroutines: they catch the failure, look at shown() after the wait, and only then call
 * back into the model for a notice. The pulse is a one-shot timer that tick() arms again, and its
 * phase travels through a separate notifier. The download controller and the clock are held by
 * reference, so both must outlive the model.
 */
#include "guide/extension_guide_model.h"

#include "core/async.h"
#include "core/error_text.h"
#include "download/application/download_controller.h"
#include "settings/screen/settings_screen_services.h"

#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <exception>

namespace kestrin::guide {

QString normalizedApiBaseUrl(const QString& configured) {
  QString base = configured.trimmed();
  // Trimming comes first, so a value of blanks alone also gets the default.
  if (base.isEmpty()) base = QString::fromLatin1(kDefaultExtensionSiteBase);
  // One slash only: a base that ends in two keeps one, as the address it names.
  if (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return base;
}

QString chromeExtensionInstallUrl(const QString& configuredBase) {
  // The normalised base has lost its trailing slash, so the path brings its own: "site" and
  // "site/" both give "site/ext/chrome".
  return normalizedApiBaseUrl(configuredBase) + QStringLiteral("/ext/chrome");
}

QString firefoxExtensionInstallUrl(const QString& configuredBase) {
  return normalizedApiBaseUrl(configuredBase) + QStringLiteral("/ext/firefox");
}

QString extensionZipDownloadUrl(const QString& configuredBase) {
  return normalizedApiBaseUrl(configuredBase) + QStringLiteral("/downloads/kestrin-extension.zip");
}

DownloadMetadata demonstrationMetadata(const QString& fileUrl) {
  // An address whose path ends in a slash has no file name, hence the fixed one. Size and resume
  // support are stated without asking the server, so another configured address must serve a file
  // they fit.
  QString name = QUrl(fileUrl).fileName();
  if (name.isEmpty()) name = QStringLiteral("100MB.bin");
  return DownloadMetadata{
      .url = fileUrl,
      .finalUrl = fileUrl,
      .fileName = name,
      .mimeType = QStringLiteral("application/octet-stream"),
      .totalBytes = kDemonstrationFileBytes,
      .supportsResume = true,
      .requestHeaders = {},
      .kind = DownloadKind::file,
  };
}

std::optional<GuideStepParts> splitGuideStep(const GuideStep& step) {
  // An empty code must be refused here: indexOf finds an empty string at 0, which would produce an
  // empty chip.
  if (!step.code || step.code->isEmpty()) return std::nullopt;
  // The first occurrence is the one split out. For "Open X now" with code "X", at is 5, giving
  // "Open ", "X" and " now".
  const qsizetype at = step.text.indexOf(*step.code);
  if (at < 0) return std::nullopt;
  return GuideStepParts{step.text.left(at), *step.code, step.text.mid(at + step.code->size())};
}

std::vector<GuideStep> nativeHostSteps(const AppL10n& l10n) {
  return {{l10n.nativeHostStep1(), {}}, {l10n.nativeHostStep2(), {}}, {l10n.nativeHostStep3(), {}}};
}

// Step 3 alone carries a code. It becomes a chip only if the translated sentence contains that
// page address exactly; otherwise splitGuideStep returns none.
std::vector<GuideStep> manualInstallSteps(const AppL10n& l10n) {
  return {
      {l10n.extensionStep1(), {}},
      {l10n.extensionStep2(), {}},
      {l10n.extensionStep3(), QString::fromLatin1(kBrowserExtensionsPage)},
      {l10n.extensionStep4(), {}},
      {l10n.extensionStep5(), {}},
  };
}

QString extensionsPageFallbackNotice(const AppL10n& l10n) {
  return l10n.nativeHostStep1() + QLatin1Char(' ') + l10n.nativeHostStep2();
}

std::array<QString, 2> demonstrationSaveDestinations() {
  return {QStringLiteral("~/Downloads/Kestrin"), QStringLiteral("~/Downloads/General")};
}

// Gives tick() a way to set the phase, while pulsePhase() hands out the base type, which keeps
// set() out of callers' reach.
class ExtensionGuideModel::PhaseNotifier final : public StateNotifier<double> {
 public:
  PhaseNotifier() : StateNotifier<double>(0.0) {}
  void set(double phase) { setState(phase); }
};

ExtensionGuideModel::ExtensionGuideModel(Deps deps)
    : StateNotifier(ExtensionGuideState{}),
      _d(std::move(deps)),
      _phase(std::make_unique<PhaseNotifier>()),
      _context(std::make_unique<QObject>()) {
  // Reads _d, since deps has been moved from by now. The current value is taken first and later
  // changes follow; without a notifier the flag stays false.
  if (_d.extensionConnected) {
    update([connected = _d.extensionConnected->state()](ExtensionGuideState& s) {
      s.extensionConnected = connected;
    });
    _connected = _d.extensionConnected->listen([this](bool connected) {
      update([connected](ExtensionGuideState& s) { s.extensionConnected = connected; });
    });
  }
}

ExtensionGuideModel::~ExtensionGuideModel() { _pulse.cancel(); }

StateNotifier<double>& ExtensionGuideModel::pulsePhase() { return *_phase; }

void ExtensionGuideModel::update(const std::function<void(ExtensionGuideState&)>& change) {
  ExtensionGuideState next = state();
  change(next);
  if (next == state()) return;
  setState(std::move(next));
}

void ExtensionGuideModel::setActive(bool active) {
  // Keeps a single timer chain: arming again while one runs would drive the phase at twice the
  // pace.
  if (active == state().pulsing) return;
  if (active) {
    _pulse = _d.clock.callAfter(kPulseInterval, [this] { tick(); });
  } else {
    _pulse.cancel();
  }
  update([active](ExtensionGuideState& s) { s.pulsing = active; });
}

void ExtensionGuideModel::tick() {
  // Armed before the phase is published, so a listener that calls setActive(false) cancels this
  // new timer. In the other order the pulse would start again after being stopped.
  _pulse = _d.clock.callAfter(kPulseInterval, [this] { tick(); });
  // The remainder keeps the phase below 1: from 0.99 the next step gives 0.015. Stopping leaves
  // the phase where it is, and the next start goes on from there.
  _phase->set(std::fmod(_phase->state() + kPulseStep, 1.0));
}

void ExtensionGuideModel::openChromeWebStore() {
  if (_d.urlOpener) _d.urlOpener->open(chromeExtensionInstallUrl(_d.webServiceBase));
}

void ExtensionGuideModel::openFirefoxAddons() {
  if (_d.urlOpener) _d.urlOpener->open(firefoxExtensionInstallUrl(_d.webServiceBase));
}

namespace {

Async<void> runOpenBrowserExtensions(ExtensionGuideModel* self, QObject* context,
                                     std::function<QFuture<bool>()> openPreferences,
                                     std::function<void()> fallback) {
  bool opened = false;
  try {
    // A missing host function counts as "not opened", and so does an exception, so all three
    // outcomes meet in the one fallback below.
    QFuture<bool> asking = openPreferences ? openPreferences() : QtFuture::makeReadyFuture(false);
    opened = co_await awaitOn(context, asking);
  } catch (...) {
    opened = false;
  }
  if (!opened && self->shown()) fallback();
}

}  // namespace

QFuture<void> ExtensionGuideModel::openBrowserExtensions() {
  // Taken before the wait, so the notice is in the language that was in use at the click.
  const AppL10n l10n = _d.l10n();
  return runOpenBrowserExtensions(this, _context.get(), _d.openPreferences, [this, l10n] {
    if (_d.notify) _d.notify(extensionsPageFallbackNotice(l10n), KestrinNoticeType::info);
  });
}

void ExtensionGuideModel::failed(const std::exception_ptr& error) {
  // The prefix holds characters outside Latin-1, hence fromUtf8.
  if (_shown && _d.notify)
    _d.notify(QString::fromUtf8(kFailurePrefix) + errorText(error), KestrinNoticeType::error);
}

namespace {

Async<void> runZipAdd(ExtensionGuideModel* self, QObject* context, DownloadController* downloads, QString url,
                      std::function<void()> succeeded, std::function<void(std::exception_ptr)> failed) {
  std::exception_ptr failure;
  try {
    QFuture<void> adding = downloads->addUrl(url);
    co_await awaitOn(context, adding);
  } catch (...) {
    failure = std::current_exception();
  }
  // The page may have left the screen during the wait; then neither success nor failure is
  // announced. The download itself is not affected.
  if (!self->shown()) co_return;
  if (failure) {
    failed(failure);
  } else {
    succeeded();
  }
}

Async<void> runSniffedAdd(ExtensionGuideModel* self, QObject* context, DownloadController* downloads,
                          DownloadMetadata metadata, std::function<void()> succeeded,
                          std::function<void(std::exception_ptr)> failed) {
  std::exception_ptr failure;
  bool duplicate = false;
  try {
    AddDownloadOptions options;
    options.startMode = DownloadStartMode::downloadNow;
    QFuture<void> adding = downloads->addMetadata(metadata, options);
    co_await awaitOn(context, adding);
  } catch (const DuplicateDownloadConflict&) {
    // The demonstration file is in the list already; starting it again says nothing.
    duplicate = true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (duplicate || !self->shown()) co_return;
  if (failure) {
    failed(failure);
  } else {
    succeeded();
  }
}

}  // namespace

QFuture<void> ExtensionGuideModel::downloadExtensionZip() {
  const AppL10n l10n = _d.l10n();
  return runZipAdd(
      this, _context.get(), &_d.downloads, extensionZipDownloadUrl(_d.webServiceBase),
      [this, l10n] {
        if (_d.notify) _d.notify(l10n.extensionAddedToQueue(), KestrinNoticeType::success);
      },
      [this](std::exception_ptr error) { failed(error); });
}

void ExtensionGuideModel::showSniffer() {
  update([](ExtensionGuideState& s) { s.snifferShown = true; });
}

void ExtensionGuideModel::cancelSniffer() {
  update([](ExtensionGuideState& s) { s.snifferShown = false; });
}

void ExtensionGuideModel::chooseSaveDestination(int index) {
  // With two destinations only 0 and 1 pass. This also drops the -1 that a combo box reports when
  // it has no current item.
  if (index < 0 || index >= static_cast<int>(demonstrationSaveDestinations().size())) return;
  update([index](ExtensionGuideState& s) { s.saveDestinationIndex = index; });
}

QFuture<void> ExtensionGuideModel::startSniffedDownload() {
  // The overlay closes and the shell switches before the download is added, so neither waits for
  // the controller. When the overlay is already closed, update() sees no difference and notifies
  // nobody.
  cancelSniffer();
  if (_d.showDownloads) _d.showDownloads();
  const AppL10n l10n = _d.l10n();
  // The chosen display path is only a demonstration; the download goes to the default folder.
  return runSniffedAdd(
      this, _context.get(), &_d.downloads, demonstrationMetadata(_d.demonstrationFileUrl),
      [this, l10n] {
        if (_d.notify) _d.notify(l10n.extGuideSnifferStarted(), KestrinNoticeType::success);
      },
      [this](std::exception_ptr error) { failed(error); });
}

}  // namespace kestrin::guide
