#pragma once

#include <kestrin/channels/method_channel.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kestrin::host {

// The host's side of "pellmoor/safari_extension": "openPreferences" opens the user's browser on
// its extensions page, where the Kestrin extension is switched on and set up. The browser is the
// one named by the preferences key "extension_browser" (a program name or an absolute path),
// else the first of chromium, google-chrome and firefox on PATH.
class SafariExtensionBridge {
 public:
  static constexpr const char* kChannelName = "pellmoor/safari_extension";
  static constexpr const char* kBrowserPreferenceKey = "extension_browser";

  struct Environment {
    // The browser the user chose, empty for none.
    std::function<QString()> configuredBrowser;
    // The absolute path of an executable (a name is looked up on PATH), empty when there is none.
    std::function<QString(const QString& program)> findExecutable;
    // Starts the program detached, without a shell; the reason when it could not start.
    std::function<std::optional<QString>(const QString& program, const QStringList& arguments)> startDetached;
  };

  // The preferences file, PATH and a detached child process.
  static Environment standardEnvironment();

  explicit SafariExtensionBridge(channels::Endpoint& host, Environment environment = standardEnvironment());

  // chrome://extensions for the Chromium family, about:addons for the Firefox family.
  static QString extensionsPageFor(const QString& browserPath);

 private:
  void openPreferences(channels::MethodReply reply);

  channels::MethodChannel _channel;
  Environment _environment;
};

}  // namespace kestrin::host
