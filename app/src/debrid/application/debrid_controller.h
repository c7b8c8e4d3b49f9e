#pragma once

#include "core/state_notifier.h"
#include "debrid/application/token_vault.h"
#include "debrid/data/debrid_provider.h"
#include "debrid/domain/debrid_account.h"

#include <QFuture>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

// The user's debrid accounts: checks tokens against their services, keeps them in the vault and
// caches what each service says about the account and the hosts it unlocks. The state is the
// accounts map in insertion order; every change publishes a whole new map. Operations that are
// still running when the controller goes away simply end.
class DebridController : public StateNotifier<DebridAccounts> {
 public:
  using ProviderFor = std::function<DebridProvider*(DebridProviderId)>;

  // services: the order restore walks (the link-client map's order).
  DebridController(ProviderFor providerFor, std::vector<DebridProviderId> services, TokenVault& vault);
  ~DebridController() override;

  // Loads and checks every stored token, one service after another. A store that cannot be read
  // ends the pass; the services not reached stay absent.
  QFuture<void> restore();
  // Trims the token; checks it and stores it only when the service accepts it. A blank token is
  // refused without a request. A failing store write marks the connected account as not stored
  // and then reaches the caller as TokenVaultError.
  QFuture<void> connect(DebridProviderId id, const QString& token);
  // Deletes the stored token, then marks the service disconnected; a store failure reaches the
  // caller and leaves the account as it was.
  QFuture<void> disconnect(DebridProviderId id);
  // Checks the stored token again; nothing happens when none is stored.
  QFuture<void> refreshHosts(DebridProviderId id);
  QFuture<std::optional<QString>> tokenFor(DebridProviderId id);

 private:
  QFuture<bool> validateAndCache(DebridProviderId id, const QString& token);
  void set(DebridProviderId id, DebridAccount account);

  ProviderFor _providerFor;
  std::vector<DebridProviderId> _services;
  TokenVault& _vault;
  // Every wait resumes through it, so nothing resumes once the controller is gone.
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin
