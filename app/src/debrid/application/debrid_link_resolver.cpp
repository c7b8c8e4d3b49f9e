/*
 * Unlocks a link by trying the user's connected debrid services in order until one succeeds.
 * makeDebridResolver binds the callbacks to the settings, accounts, link clients and log; resolve
 * hands a copy of them to a coroutine that picks candidates, filters them by host, fetches each
 * token and asks the provider. The outcome is a default resolution when nothing applies, an
 * unlocked link, a failure with its kind, or a bare host that no candidate covers.
 */
#include "debrid/application/debrid_link_resolver.h"

#include "core/async.h"
#include "debrid/application/debrid_controller.h"
#include "debrid/data/debrid_provider_maps.h"
#include "settings/diagnostic_log_controller.h"
#include "settings/settings_controller.h"

#include <QUrl>

#include <algorithm>

namespace kestrin {

namespace {

constexpr const char* kLogSource = "Debrid";

DebridResolution notAttempted() { return DebridResolution{}; }

// The callbacks and link are taken by value because the coroutine goes on after resolve has
// returned and its caller's arguments may be gone.
Async<DebridResolution> resolveImpl(QObject* context, DebridLinkResolver::Callbacks cb, QString link) {
  // An unset callback counts as switched off, which is how detach stops later calls.
  if (!cb.enabled || !cb.enabled()) co_return notAttempted();
  const auto host = DebridLinkResolver::hostOf(link);
  if (!host) co_return notAttempted();

  // One snapshot: an account change during the tries affects them only through tokenFor.
  const DebridAccounts accounts = cb.accounts ? cb.accounts() : DebridAccounts{};
  const std::vector<DebridProviderId> priority =
      cb.priority ? cb.priority() : std::vector<DebridProviderId>{};
  const auto usable = [&](DebridProviderId id) {
    return accounts.isConnected(id) && (!cb.isActive || cb.isActive(id));
  };
  std::vector<DebridProviderId> candidates;
  // The user's order comes first, then the remaining connected services in the order of the map.
  // With priority 2, 3 and services 1, 2, 3 all usable, the candidates are 2, 3, 1. A service
  // repeated in the priority is tried again.
  for (const auto id : priority)
    if (usable(id)) candidates.push_back(id);
  for (const auto& [id, account] : accounts.entries()) {
    (void)account;
    if (std::find(priority.begin(), priority.end(), id) != priority.end()) continue;
    if (usable(id)) candidates.push_back(id);
  }
  if (candidates.empty()) co_return notAttempted();

  bool attempted = false;
  std::optional<DebridErrorKind> lastKind;
  std::optional<QString> lastTried;
  for (const auto id : candidates) {
    const DebridAccount* account = accounts.find(id);
    // Skipping here leaves attempted false, so a host that no candidate covers ends as unsupported
    // and not as a failure. An account whose host list could not be fetched has an empty one and
    // is skipped too.
    if (!account || !DebridLinkResolver::hostSupported(*host, account->hosts)) continue;
    const QString name = debridProviderDisplayName(id);
    lastTried = name;
    DebridProvider* provider = cb.providerFor ? cb.providerFor(id) : nullptr;
    // A missing client or token counts as an attempt without a kind; if nothing else goes wrong,
    // the failure is reported as unknown.
    if (!provider) {
      attempted = true;
      continue;
    }
    std::optional<QString> token;
    if (cb.tokenFor) {
      QFuture<std::optional<QString>> reading = cb.tokenFor(id);
      // Awaited outside the try below, so an unreadable store ends the whole call instead of
      // passing for one service's failure.
      token = co_await awaitOn(context, reading);
    }
    if (!token || token->isEmpty()) {
      attempted = true;
      continue;
    }
    try {
      QFuture<DebridUnlockResult> unlocking = provider->unrestrict(*token, link);
      DebridUnlockResult unlock = co_await awaitOn(context, unlocking);
      if (cb.log) cb.log(*host + QStringLiteral(" \u2192 ") + name + QStringLiteral(": unlocked \u2713"));
      co_return DebridResolution{
          .unlock = std::move(unlock), .host = host, .providerName = name, .attempted = true};
    } catch (const DebridException& e) {
      // A failed service does not end the loop; the next candidate gets the same link, and a later
      // success hides this error.
      attempted = true;
      lastKind = e.kind();
    } catch (...) {
      attempted = true;
      lastKind = DebridErrorKind::unknown;
    }
  }

  if (attempted) {
    const DebridErrorKind kind = lastKind.value_or(DebridErrorKind::unknown);
    if (cb.log)
      cb.log(*host + QStringLiteral(" \u2192 ") + lastTried.value_or(QString()) +
             QStringLiteral(": failed (") + debridErrorKindName(kind) + QStringLiteral(")"));
    co_return DebridResolution{.host = host, .providerName = lastTried, .attempted = true, .errorKind = kind};
  }
  if (cb.log) cb.log(*host + QStringLiteral(": not supported by connected accounts"));
  // Unlike notAttempted, this carries the host, so the caller can tell an uncovered host from a
  // call that never got that far.
  co_return DebridResolution{.host = host};
}

}  // namespace

DebridLinkResolver::DebridLinkResolver(Callbacks callbacks)
    : _callbacks(std::move(callbacks)), _context(std::make_unique<QObject>()) {}

DebridLinkResolver::~DebridLinkResolver() = default;

QFuture<DebridResolution> DebridLinkResolver::resolve(const QString& link) {
  return resolveImpl(_context.get(), _callbacks, link);
}

std::optional<QString> DebridLinkResolver::hostOf(const QString& link) {
  const QUrl url(link.trimmed(), QUrl::TolerantMode);
  // Links without an authority part, such as magnet links, stop here.
  if (!url.isValid() || url.authority().isEmpty()) return std::nullopt;
  QString host = url.host().toLower();
  if (host.isEmpty()) return std::nullopt;
  return host;
}

// Compares case-sensitively: hostOf gives lower case, so the entries must be lower case as well.
// The added dot keeps matches on label borders: the entry "host.test" covers "dl.host.test" but
// not "myhost.test".
bool DebridLinkResolver::hostSupported(const QString& host, const QSet<QString>& hosts) {
  for (const QString& entry : hosts) {
    // An empty entry would leave "." as the suffix and match a host written with a trailing dot.
    if (entry.isEmpty()) continue;
    if (host == entry || host.endsWith(QLatin1Char('.') + entry)) return true;
  }
  return false;
}

// The callbacks hold references to these objects, so they must outlive the resolver's use or the
// owner must call detach first. A null log leaves cb.log unset, and the resolver then skips its
// messages.
std::shared_ptr<DebridLinkResolver> makeDebridResolver(SettingsController& settings,
                                                       DebridController& accounts,
                                                       DebridProviderMap& providers,
                                                       DiagnosticLogController* log) {
  DebridLinkResolver::Callbacks cb;
  cb.enabled = [&settings] { return settings.state().debridEnabled(); };
  cb.accounts = [&accounts] { return accounts.state(); };
  cb.priority = [&settings] {
    std::vector<DebridProviderId> ids;
    for (const QString& text : settings.state().debridProviderPriority())
      if (const auto id = debridProviderFromId(text)) ids.push_back(*id);
    return ids;
  };
  cb.providerFor = [&providers](DebridProviderId id) { return providers.providerFor(id); };
  cb.tokenFor = [&accounts](DebridProviderId id) { return accounts.tokenFor(id); };
  if (log) {
    cb.log = [log](const QString& message) {
      // A log that cannot be saved must not turn an unlocked link into no debrid at all.
      try {
        log->info(QString::fromLatin1(kLogSource), message);
      } catch (const std::exception&) {
      }
    };
  }
  // The disabled list holds text, so the id is converted to its stored form before the lookup. A
  // disabled service keeps its account and is merely passed over when candidates are chosen.
  cb.isActive = [&settings](DebridProviderId id) {
    return !settings.state().debridDisabledProviders().contains(debridProviderStoredId(id));
  };
  return std::make_shared<DebridLinkResolver>(std::move(cb));
}

}  // namespace kestrin
