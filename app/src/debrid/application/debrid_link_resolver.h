#pragma once

#include "debrid/application/debrid_resolver.h"
#include "debrid/data/debrid_provider.h"
#include "debrid/domain/debrid_account.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

class DebridController;
class DebridProviderMap;
class DiagnosticLogController;
class SettingsController;

// The resolver over the user's accounts. Created once: every callback is asked afresh at each
// call, so a changed setting or account applies to the next link without rebuilding anything.
class DebridLinkResolver final : public DebridResolver {
 public:
  struct Callbacks {
    std::function<bool()> enabled;
    std::function<DebridAccounts()> accounts;
    // Services in the user's order; ids that name no service already dropped, repeats kept.
    std::function<std::vector<DebridProviderId>()> priority;
    std::function<DebridProvider*(DebridProviderId)> providerFor;
    std::function<QFuture<std::optional<QString>>(DebridProviderId)> tokenFor;
    std::function<void(const QString&)> log;
    std::function<bool(DebridProviderId)> isActive;
  };

  explicit DebridLinkResolver(Callbacks callbacks);
  ~DebridLinkResolver() override;

  // Never fails because of a service: every service failure ends in the resolution. Only a
  // credential store that cannot be read fails the future (callers take that as no debrid).
  QFuture<DebridResolution> resolve(const QString& link) override;
  // Drops every callback: from now on nothing is attempted. For an owner that goes away while a
  // download controller may still hold the resolver.
  void detach() { _callbacks = {}; }

  // The trimmed link's lower-cased host; none without an authority part or with an empty host.
  static std::optional<QString> hostOf(const QString& link);
  // The host is listed, or is a subdomain of a listed host.
  static bool hostSupported(const QString& host, const QSet<QString>& hosts);

 private:
  Callbacks _callbacks;
  std::unique_ptr<QObject> _context;
};

// The resolver of the running app: the debrid settings, the accounts of the controller, the link
// clients of the map, and info lines with source "Debrid" in the diagnostic log.
std::shared_ptr<DebridLinkResolver> makeDebridResolver(SettingsController& settings,
                                                       DebridController& accounts,
                                                       DebridProviderMap& providers,
                                                       DiagnosticLogController* log);

}  // namespace kestrin
