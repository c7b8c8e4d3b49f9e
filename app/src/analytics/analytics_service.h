#pragma once

#include "core/http_client.h"
#include "core/json.h"
#include "core/preferences_store.h"
#include "settings/app_settings.h"

#include <QFuture>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace kestrin {

inline constexpr const char* kAnalyticsInstallIdKey = "analytics_install_id";
inline constexpr std::chrono::milliseconds kAnalyticsCallLimit{5000};

// Anonymous usage events, sent to the capture service and to the maker's own web service. The
// installation is known by a random id kept in the preferences; with analytics switched off
// nothing is sent and no id is made. Failures of either sink are swallowed: the caller always
// completes normally. Neither the project key nor a body is ever written to a log.
class AnalyticsService {
 public:
  using ClientFactory = std::function<std::shared_ptr<HttpClient>()>;
  using RandomBytes = std::function<std::array<std::uint8_t, 16>()>;

  struct Config {
    bool enabled = true;
    QString language = QStringLiteral("en");  // the chosen language, "en" while following the system
    QString baseUrl;                          // the maker's web service
    QString projectKey;                       // empty: no capture sink
    QString captureHost;                      // empty: the default host
    std::chrono::milliseconds callLimit = kAnalyticsCallLimit;
  };
  // The enabled flag, the language and the endpoints of a settings record.
  static Config configFor(const AppSettings& settings);

  AnalyticsService(Config config, PreferencesStore& preferences, ClientFactory client,
                   RandomBytes random = {});

  // Sends the event to both sinks at once and completes when both have finished.
  QFuture<void> track(const QString& event, const Json& metadata = Json::object());
  // Sends "app_opened" with the properties to the capture sink only.
  QFuture<void> trackPostHogOnly(const Json& properties = Json::object());
  // The installation id: 32 lower-case hex digits, made on first use and kept.
  QString installId();

  const Config& config() const { return _config; }
  static QString normalizedPostHogHost(const QString& host);
  // https only; plain http only to a loopback host.
  static bool isAllowedEndpoint(const QString& url);

 private:
  bool hasFirstPartySink() const;
  bool hasCaptureSink() const;
  QFuture<void> trackPostHog(const QString& event, const QString& id, const Json& properties);
  QFuture<void> trackFirstParty(const QString& event, const QString& id, const Json& metadata);
  QFuture<void> post(const QString& url, const Json& body);

  Config _config;
  PreferencesStore& _preferences;
  ClientFactory _client;
  RandomBytes _random;
};

}  // namespace kestrin
