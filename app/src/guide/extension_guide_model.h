#pragma once

#include "core/clock.h"
#include "core/state_notifier.h"
#include "download/application/download_metadata.h"
#include "kit/notice_center.h"
#include "l10n/app_l10n.h"
#include "settings/screen/settings_screen_choices.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

class DownloadController;
class ExternalUrlOpener;

namespace guide {

// The maker's web site when the build sets none; the settings screen links to the same one.
inline constexpr const char* kDefaultExtensionSiteBase = kDefaultWebServiceBase;
// A 100 MiB file on a public speed-test server: the sniffer demonstration starts a real download.
inline constexpr const char* kDefaultDemonstrationFileUrl = "https://nbg1-speed.hetzner.com/100MB.bin";
inline constexpr qint64 kDemonstrationFileBytes = 104857600;
// Where manual installation step 3 sends the user.
inline constexpr const char* kBrowserExtensionsPage = "chrome://extensions";
// The pulse advances a fortieth of its path every 50 ms, so one pulse crosses in 2 s.
inline constexpr std::chrono::milliseconds kPulseInterval{50};
inline constexpr double kPulseStep = 0.025;
// Every failure notice of the page starts with this.
inline constexpr const char* kFailurePrefix = "Lỗi: ";

// The configured base trimmed, the default when blank, without one trailing slash.
QString normalizedApiBaseUrl(const QString& configured);
QString chromeExtensionInstallUrl(const QString& configuredBase);
QString firefoxExtensionInstallUrl(const QString& configuredBase);
QString extensionZipDownloadUrl(const QString& configuredBase);

// What the sniffer's START DOWNLOAD adds: the demonstration file as a plain resumable download.
DownloadMetadata demonstrationMetadata(const QString& fileUrl);

// One step line; with a code text that occurs in it, the code shows as a chip inside the line.
struct GuideStep {
  QString text;
  std::optional<QString> code;

  friend bool operator==(const GuideStep&, const GuideStep&) = default;
};

// A step split around its code chip: before, code, after. None: the step shows as plain text.
struct GuideStepParts {
  QString before;
  QString code;
  QString after;

  friend bool operator==(const GuideStepParts&, const GuideStepParts&) = default;
};
std::optional<GuideStepParts> splitGuideStep(const GuideStep& step);

// How the extension is turned on in the browser, whose native-messaging host Kestrin registered.
std::vector<GuideStep> nativeHostSteps(const AppL10n& l10n);
std::vector<GuideStep> manualInstallSteps(const AppL10n& l10n);
// The notice shown when the browser's extension settings could not be opened.
QString extensionsPageFallbackNotice(const AppL10n& l10n);

// The two fixed entries of the sniffer's save-destination drop-down.
std::array<QString, 2> demonstrationSaveDestinations();

struct ExtensionGuideState {
  bool snifferShown = false;
  int saveDestinationIndex = 0;
  bool extensionConnected = false;
  // The pulse timer runs.
  bool pulsing = false;

  friend bool operator==(const ExtensionGuideState&, const ExtensionGuideState&) = default;
};

// The extension guide's behaviour without its widgets: the buttons' actions, the sniffer
// overlay, and the pulse that animates the lens while the page is the destination on screen.
// The pulse phase is its own notifier, so a tick touches only the pulse layer.
class ExtensionGuideModel : public StateNotifier<ExtensionGuideState> {
 public:
  using Notify = std::function<void(const QString& message, KestrinNoticeType type)>;

  struct Deps {
    DownloadController& downloads;
    Clock& clock;
    std::function<AppL10n()> l10n;
    // Opens a web page in the user's browser.
    std::shared_ptr<ExternalUrlOpener> urlOpener;
    // Asks the host to open the browser's extension settings; true when it did.
    std::function<QFuture<bool>()> openPreferences;
    // Switches the shell to the downloads destination.
    std::function<void()> showDownloads;
    Notify notify;
    // True once a browser extension has delivered a link; absent: never.
    StateNotifier<bool>* extensionConnected = nullptr;
    QString webServiceBase = QString::fromLatin1(kDefaultExtensionSiteBase);
    QString demonstrationFileUrl = QString::fromLatin1(kDefaultDemonstrationFileUrl);
  };

  explicit ExtensionGuideModel(Deps deps);
  ~ExtensionGuideModel() override;

  StateNotifier<double>& pulsePhase();

  // Whether the page is on screen; notices after a wait show only while it is.
  void setShown(bool shown) { _shown = shown; }
  bool shown() const { return _shown; }
  // Whether the page's animations run (its destination is selected and the app is in front).
  void setActive(bool active);

  void openChromeWebStore();
  void openFirefoxAddons();
  // Asks the host to open the browser's extensions page; the fallback notice when it cannot.
  QFuture<void> openBrowserExtensions();
  QFuture<void> downloadExtensionZip();

  void showSniffer();
  void cancelSniffer();
  void chooseSaveDestination(int index);
  QFuture<void> startSniffedDownload();

 private:
  class PhaseNotifier;
  void tick();
  void update(const std::function<void(ExtensionGuideState&)>& change);
  void failed(const std::exception_ptr& error);

  Deps _d;
  std::unique_ptr<PhaseNotifier> _phase;
  std::unique_ptr<QObject> _context;
  TimerHandle _pulse;
  Subscription _connected;
  bool _shown = true;
};

}  // namespace guide
}  // namespace kestrin
