/*
 * Keeps texts under keys, either in the system keychain through QKeychain jobs or in a map in
 * memory. Both stores report through callbacks tied to a QObject they own, _context, so destroying
 * a store drops the callbacks still waiting. A missing entry is not an error in either one, which
 * lets the memory store stand in for the keychain.
 */
#include "core/secure_store.h"

#include <qt6keychain/keychain.h>
#include <QMetaObject>

namespace kestrin {

namespace {
// Sets up what the three job kinds share. The job deletes itself after it has finished, so callers
// must not delete it; the context is its parent and removes it if the store goes first.
template <typename Job>
Job* makeJob(const QString& service, const QString& key, QObject* context) {
  auto* job = new Job(service, context);
  job->setAutoDelete(true);
  // Without a usable keychain the job fails instead of storing the value unencrypted.
  job->setInsecureFallback(false);
  job->setKey(key);
  return job;
}
}  // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : _service(std::move(service)), _context(std::make_unique<QObject>()) {}
KeychainSecureStore::~KeychainSecureStore() = default;

void KeychainSecureStore::read(const QString& key, ReadCallback done) {
  auto* job = makeJob<QKeychain::ReadPasswordJob>(_service, key, _context.get());
  QObject::connect(job, &QKeychain::Job::finished, _context.get(), [job, done = std::move(done)] {
    SecureReadResult r;
    if (job->error() == QKeychain::NoError) {
      r.value = job->textData();
    } else if (job->error() != QKeychain::EntryNotFound) {
      r.error = job->errorString();
    }
    if (done) done(std::move(r));
  });
  // Started only after the connection is made, so that the finished signal cannot be missed.
  job->start();
}

void KeychainSecureStore::write(const QString& key, const QString& value, WriteCallback done) {
  auto* job = makeJob<QKeychain::WritePasswordJob>(_service, key, _context.get());
  job->setTextData(value);
  QObject::connect(job, &QKeychain::Job::finished, _context.get(), [job, done = std::move(done)] {
    std::optional<QString> error;
    if (job->error() != QKeychain::NoError) error = job->errorString();
    if (done) done(error);
  });
  job->start();
}

void KeychainSecureStore::remove(const QString& key, WriteCallback done) {
  auto* job = makeJob<QKeychain::DeletePasswordJob>(_service, key, _context.get());
  QObject::connect(job, &QKeychain::Job::finished, _context.get(), [job, done = std::move(done)] {
    std::optional<QString> error;
    // Deleting an entry that does not exist counts as success, so remove() can be repeated.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
      error = job->errorString();
    if (done) done(error);
  });
  job->start();
}

// The context belongs to the constructing thread, whose event loop must run for callbacks to
// arrive.
InMemorySecureStore::InMemorySecureStore() : _context(std::make_unique<QObject>()) {}
InMemorySecureStore::~InMemorySecureStore() = default;

void InMemorySecureStore::read(const QString& key, ReadCallback done) {
  SecureReadResult r;
  // While _failure is set, it is reported and the entries are not consulted.
  if (_failure) {
    r.error = _failure;
  } else if (auto it = _entries.find(key); it != _entries.end()) {
    r.value = it->second;
  }
  // The result is fixed now and delivered later. If read("k") finds nothing and write("k", "v")
  // follows at once, the read still reports a missing entry. Queuing also means the callback never
  // runs inside the call.
  QMetaObject::invokeMethod(
      _context.get(),
      [r, done = std::move(done)] {
        if (done) done(r);
      },
      Qt::QueuedConnection);
}

void InMemorySecureStore::write(const QString& key, const QString& value, WriteCallback done) {
  std::optional<QString> error = _failure;
  // The entry changes at once, so peek() sees it before the callback runs. With _failure set, the
  // old value stays.
  if (!error) _entries[key] = value;
  QMetaObject::invokeMethod(
      _context.get(),
      [error, done = std::move(done)] {
        if (done) done(error);
      },
      Qt::QueuedConnection);
}

void InMemorySecureStore::remove(const QString& key, WriteCallback done) {
  std::optional<QString> error = _failure;
  // Erasing an absent key does nothing and reports no error, as with the keychain.
  if (!error) _entries.erase(key);
  QMetaObject::invokeMethod(
      _context.get(),
      [error, done = std::move(done)] {
        if (done) done(error);
      },
      Qt::QueuedConnection);
}

// Answers directly, without a callback, and ignores _failure.
std::optional<QString> InMemorySecureStore::peek(const QString& key) const {
  auto it = _entries.find(key);
  if (it == _entries.end()) return std::nullopt;
  return it->second;
}

}  // namespace kestrin
