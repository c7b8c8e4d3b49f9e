#pragma once

#include "debrid/domain/debrid_account_info.h"
#include "debrid/domain/debrid_provider_id.h"

#include <QSet>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace kestrin {

// The cached state of one service: connected (info and hosts), failed (an error text) or
// disconnected (neither).
struct DebridAccount {
  std::optional<DebridAccountInfo> info;  // present exactly when the last check succeeded
  QSet<QString> hosts;                    // lower-cased host names the service unlocks
  std::optional<QString> error;           // why the last check failed
  // Connected, but the keyring did not take the token: it is gone at the next start.
  bool tokenNotStored = false;

  bool connected() const { return info.has_value(); }
  friend bool operator==(const DebridAccount&, const DebridAccount&) = default;
};

// The accounts by service, in insertion order: the resolver falls back in this order.
class DebridAccounts {
 public:
  using Entry = std::pair<DebridProviderId, DebridAccount>;

  const DebridAccount* find(DebridProviderId id) const {
    for (const auto& e : _entries)
      if (e.first == id) return &e.second;
    return nullptr;
  }
  bool isConnected(DebridProviderId id) const {
    const auto* a = find(id);
    return a && a->connected();
  }
  // A copy with one entry set: replaced in place when present, else appended.
  DebridAccounts with(DebridProviderId id, DebridAccount account) const {
    DebridAccounts next = *this;
    for (auto& e : next._entries) {
      if (e.first == id) {
        e.second = std::move(account);
        return next;
      }
    }
    next._entries.emplace_back(id, std::move(account));
    return next;
  }
  bool anyConnected() const {
    for (const auto& e : _entries)
      if (e.second.connected()) return true;
    return false;
  }
  const std::vector<Entry>& entries() const { return _entries; }
  bool isEmpty() const { return _entries.empty(); }
  std::size_t size() const { return _entries.size(); }

  friend bool operator==(const DebridAccounts&, const DebridAccounts&) = default;

 private:
  std::vector<Entry> _entries;
};

}  // namespace kestrin
