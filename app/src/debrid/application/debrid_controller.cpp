/*
 * Runs the token checks and keeps the vault and the published accounts in step. Connecting,
 * restoring and refreshing share validateAndCache, which asks the provider and publishes the
 * outcome, good or bad, before its future yields a bool. The vault is written only after an
 * accepted check and cleared before a disconnect is published. The coroutines are free functions:
 * their arguments live in the coroutine frame, and they reach the controller through the callbacks
 * they are given.
 */
#include "debrid/application/debrid_controller.h"

#include "core/async.h"
#include "debrid/domain/debrid_error.h"

namespace kestrin {

DebridController::DebridController(ProviderFor providerFor, std::vector<DebridProviderId> services,
                                   TokenVault& vault)
    : StateNotifier<DebridAccounts>(DebridAccounts{}),
      _providerFor(std::move(providerFor)),
      _services(std::move(services)),
      _vault(vault),
      _context(std::make_unique<QObject>()) {}

// _context is declared last and therefore destroyed first, which ends the waits while the other
// members and the base state still exist.
DebridController::~DebridController() = default;

// Builds on the map as it is at this moment, not as it was when a check began, so overlapping
// checks of different services keep each other's results.
void DebridController::set(DebridProviderId id, DebridAccount account) {
  setState(state().with(id, std::move(account)));
}

namespace {

Async<void> restoreImpl(QObject* self, std::vector<DebridProviderId> services, TokenVault* vault,
                        std::function<QFuture<bool>(DebridProviderId, QString)> check) {
  for (const auto id : services) {
    QFuture<std::optional<QString>> reading = vault->read(id);
    std::optional<QString> token;
    try {
      token = co_await awaitOn(self, reading);
    } catch (const TokenVaultError&) {
      co_return;
    }
    if (!token || token->isEmpty()) continue;
    QFuture<bool> checking = check(id, *token);
    // The answer is dropped: a refused token has already been published as an account with an
    // error, it stays in the vault, and the next service still gets its turn.
    co_await awaitOn(self, checking);
  }
}

// The provider is used again after the first wait, so it must stay alive until both requests are
// done.
Async<bool> validateImpl(QObject* self, DebridProvider* provider, QString token,
                         std::function<void(DebridAccount)> publish) {
  try {
    QFuture<DebridAccountInfo> validating = provider->validate(token);
    const DebridAccountInfo info = co_await awaitOn(self, validating);
    QSet<QString> hosts;
    // This inner try forgives a DebridException only; anything else from the host listing reaches
    // the outer catch and publishes an error account.
    try {
      QFuture<QSet<QString>> listing = provider->supportedHosts(token);
      hosts = co_await awaitOn(self, listing);
    } catch (const DebridException&) {
      // Still connected: the magnet route needs no host list.
      hosts.clear();
    }
    // Published once, after both requests, so listeners never see a half-filled account between
    // them.
    publish(DebridAccount{.info = info, .hosts = hosts});
    co_return true;
  } catch (const DebridException& e) {
    publish(DebridAccount{.error = e.message()});
  } catch (...) {
    publish(DebridAccount{.error = QStringLiteral("Unexpected error")});
  }
  co_return false;
}

Async<void> connectAndStore(QObject* self, TokenVault* vault, DebridProviderId id, QString token,
                            QFuture<bool> checking, std::function<void()> markNotStored) {
  // By now the check has published the account, so listeners can see it connected before the write
  // has finished.
  const bool accepted = co_await awaitOn(self, checking);
  if (!accepted) co_return;
  QFuture<void> writing = vault->write(id, token);
  try {
    co_await awaitOn(self, writing);
  } catch (const TokenVaultError&) {
    // Connected for this run only: the row says so, and the caller hears of the failure.
    markNotStored();
    throw;
  }
}

Async<void> removeAndPublish(QObject* self, TokenVault* vault, DebridProviderId id,
                             std::function<void()> publish) {
  QFuture<void> removing = vault->remove(id);
  co_await awaitOn(self, removing);
  publish();
}

// A failed vault read is not caught here, unlike in restoreImpl, so it reaches the caller.
Async<void> refreshImpl(QObject* self, TokenVault* vault, DebridProviderId id,
                        std::function<QFuture<bool>(DebridProviderId, QString)> check) {
  QFuture<std::optional<QString>> reading = vault->read(id);
  const std::optional<QString> token = co_await awaitOn(self, reading);
  if (!token) co_return;
  QFuture<bool> checking = check(id, *token);
  co_await awaitOn(self, checking);
}

}  // namespace

QFuture<bool> DebridController::validateAndCache(DebridProviderId id, const QString& token) {
  DebridProvider* provider = _providerFor ? _providerFor(id) : nullptr;
  // With no provider the answer is false at once and nothing is published; connect then ends
  // without an error and without storing the token.
  if (!provider) {
    QPromise<bool> none;
    none.start();
    none.addResult(false);
    none.finish();
    return none.future();
  }
  auto publish = [this, id](DebridAccount account) { set(id, std::move(account)); };
  return validateImpl(_context.get(), provider, token, publish);
}

QFuture<void> DebridController::restore() {
  auto check = [this](DebridProviderId id, QString token) { return validateAndCache(id, token); };
  return restoreImpl(_context.get(), _services, &_vault, check);
}

QFuture<void> DebridController::connect(DebridProviderId id, const QString& token) {
  const QString trimmed = token.trimmed();
  if (trimmed.isEmpty()) {
    set(id, DebridAccount{.error = QStringLiteral("Empty token")});
    return readyFuture();
  }
  QFuture<bool> checking = validateAndCache(id, trimmed);
  auto markNotStored = [this, id] {
    // Looks the account up again, because it may have changed during the write: one disconnected
    // meanwhile is left alone. The flag goes onto a copy, which keeps the account's info and
    // hosts.
    const DebridAccount* current = state().find(id);
    if (!current || !current->connected()) return;
    DebridAccount account = *current;
    account.tokenNotStored = true;
    set(id, std::move(account));
  };
  return connectAndStore(_context.get(), &_vault, id, trimmed, checking, markNotStored);
}

QFuture<void> DebridController::disconnect(DebridProviderId id) {
  // Publishes an empty account instead of dropping the entry, so this service differs from one
  // that was never checked.
  auto publish = [this, id] { set(id, DebridAccount{}); };
  return removeAndPublish(_context.get(), &_vault, id, publish);
}

QFuture<void> DebridController::refreshHosts(DebridProviderId id) {
  auto check = [this](DebridProviderId service, QString token) { return validateAndCache(service, token); };
  return refreshImpl(_context.get(), &_vault, id, check);
}

QFuture<std::optional<QString>> DebridController::tokenFor(DebridProviderId id) { return _vault.read(id); }

}  // namespace kestrin
