#pragma once

#include <QString>

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace kestrin {

// An ordered map of texts with unique keys: request headers keep the order in which they were
// given, because stored rows and the engine's header text are compared and replayed in order.
class HeaderMap {
 public:
  using Entry = std::pair<QString, QString>;
  using const_iterator = std::vector<Entry>::const_iterator;

  HeaderMap() = default;
  HeaderMap(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) insert(e.first, e.second);
  }

  // Replaces the value of an existing key in place, otherwise appends.
  void insert(const QString& key, const QString& value) {
    for (auto& e : _entries) {
      if (e.first == key) {
        e.second = value;
        return;
      }
    }
    _entries.emplace_back(key, value);
  }
  bool remove(const QString& key) {
    for (auto it = _entries.begin(); it != _entries.end(); ++it) {
      if (it->first == key) {
        _entries.erase(it);
        return true;
      }
    }
    return false;
  }
  std::optional<QString> value(const QString& key) const {
    for (const auto& e : _entries)
      if (e.first == key) return e.second;
    return std::nullopt;
  }
  // HTTP header names compare without regard to case.
  std::optional<QString> valueIgnoringCase(const QString& key) const {
    for (const auto& e : _entries)
      if (e.first.compare(key, Qt::CaseInsensitive) == 0) return e.second;
    return std::nullopt;
  }
  bool contains(const QString& key) const { return value(key).has_value(); }
  bool isEmpty() const { return _entries.empty(); }
  std::size_t size() const { return _entries.size(); }
  const_iterator begin() const { return _entries.begin(); }
  const_iterator end() const { return _entries.end(); }
  const std::vector<Entry>& entries() const { return _entries; }

  friend bool operator==(const HeaderMap&, const HeaderMap&) = default;

 private:
  std::vector<Entry> _entries;
};

}  // namespace kestrin
