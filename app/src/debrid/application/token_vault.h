#pragma once

#include "core/secure_store.h"
#include "debrid/domain/debrid_provider_id.h"

#include <QFuture>
#include <QString>

#include <optional>
#include <stdexcept>

namespace kestrin {

// The credential store could not be read or written. The text is the store's own and never
// holds the token.
class TokenVaultError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the API tokens live. Every operation completes on the event loop; failures are
// TokenVaultError.
class TokenVault {
 public:
  virtual ~TokenVault() = default;
  virtual QFuture<std::optional<QString>> read(DebridProviderId id) = 0;
  virtual QFuture<void> write(DebridProviderId id, const QString& token) = 0;
  virtual QFuture<void> remove(DebridProviderId id) = 0;
};

// One item of the desktop's Secret Service per service, key "debrid_token_" + the stored id,
// value the token exactly as written. Nothing else ever holds the token.
class SecureStorageTokenVault final : public TokenVault {
 public:
  explicit SecureStorageTokenVault(SecureStore& store) : _store(store) {}
  QFuture<std::optional<QString>> read(DebridProviderId id) override;
  QFuture<void> write(DebridProviderId id, const QString& token) override;
  QFuture<void> remove(DebridProviderId id) override;

  static QString key(DebridProviderId id);

 private:
  SecureStore& _store;
};

}  // namespace kestrin
