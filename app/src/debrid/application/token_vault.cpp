/*
 * Bridges the callback-style secure store to QFuture. Each operation shares a promise with the
 * callback it gives the store and returns the future without waiting; the callback later delivers
 * the outcome, with a store error turned into a TokenVaultError. All three operations name their
 * item through key(), so what write stores under an id is what read and remove address.
 */
#include "debrid/application/token_vault.h"

#include <QPromise>

#include <memory>

namespace kestrin {

QString SecureStorageTokenVault::key(DebridProviderId id) {
  return QStringLiteral("debrid_token_") + debridProviderStoredId(id);
}

QFuture<std::optional<QString>> SecureStorageTokenVault::read(DebridProviderId id) {
  // QPromise can only be moved. Shared ownership lets the callback be copied and keeps the promise
  // alive after this method has returned.
  auto promise = std::make_shared<QPromise<std::optional<QString>>>();
  promise->start();
  auto future = promise->future();
  _store.read(key(id), [promise](SecureReadResult r) {
    if (r.error) {
      promise->setException(std::make_exception_ptr(TokenVaultError(r.error->toStdString())));
    } else {
      promise->addResult(r.value);
    }
    // Runs after an error too: storing the exception does not by itself finish the future.
    promise->finish();
  });
  return future;
}

namespace {
QFuture<void> writeResult(const std::function<void(SecureStore::WriteCallback)>& run) {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  auto future = promise->future();
  run([promise](std::optional<QString> error) {
    if (error) promise->setException(std::make_exception_ptr(TokenVaultError(error->toStdString())));
    promise->finish();
  });
  return future;
}
}  // namespace

QFuture<void> SecureStorageTokenVault::write(DebridProviderId id, const QString& token) {
  return writeResult(
      [this, id, token](SecureStore::WriteCallback done) { _store.write(key(id), token, std::move(done)); });
}

QFuture<void> SecureStorageTokenVault::remove(DebridProviderId id) {
  return writeResult(
      [this, id](SecureStore::WriteCallback done) { _store.remove(key(id), std::move(done)); });
}

}  // namespace kestrin
