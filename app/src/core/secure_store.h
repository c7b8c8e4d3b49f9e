#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kestrin {

// What a read of the secure store found: a value, no entry (both empty), or an error.
struct SecureReadResult {
  std::optional<QString> value;
  std::optional<QString> error;
};

// The credential store. Every operation completes later on the event loop, never inside the call.
class SecureStore {
 public:
  using ReadCallback = std::function<void(SecureReadResult)>;
  // Called with an error text, or nullopt on success.
  using WriteCallback = std::function<void(std::optional<QString> error)>;
  virtual ~SecureStore() = default;
  virtual void read(const QString& key, ReadCallback done) = 0;
  virtual void write(const QString& key, const QString& value, WriteCallback done) = 0;
  // Removing an absent entry succeeds.
  virtual void remove(const QString& key, WriteCallback done) = 0;
};

// The desktop's Secret Service, through qtkeychain. It never falls back to storing secrets in a
// plain file: without a reachable Secret Service every operation fails.
class KeychainSecureStore final : public SecureStore {
 public:
  // service names the entries of this application in the keyring.
  explicit KeychainSecureStore(QString service);
  ~KeychainSecureStore() override;
  void read(const QString& key, ReadCallback done) override;
  void write(const QString& key, const QString& value, WriteCallback done) override;
  void remove(const QString& key, WriteCallback done) override;

 private:
  QString _service;
  std::unique_ptr<QObject> _context;
};

// Keeps entries in memory, for unit tests; can be told to fail.
class InMemorySecureStore final : public SecureStore {
 public:
  InMemorySecureStore();
  ~InMemorySecureStore() override;
  void read(const QString& key, ReadCallback done) override;
  void write(const QString& key, const QString& value, WriteCallback done) override;
  void remove(const QString& key, WriteCallback done) override;

  void setFailure(std::optional<QString> error) { _failure = std::move(error); }
  std::optional<QString> peek(const QString& key) const;
  void put(const QString& key, const QString& value) { _entries[key] = value; }

 private:
  std::map<QString, QString> _entries;
  std::optional<QString> _failure;
  std::unique_ptr<QObject> _context;
};

}  // namespace kestrin
