#pragma once

#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace kestrin {

// Ends a listener registration when destroyed. Move-only; outliving the notifier is safe.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : _cancel(std::move(cancel)) {}
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  Subscription(Subscription&& other) noexcept : _cancel(std::exchange(other._cancel, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      _cancel = std::exchange(other._cancel, {});
    }
    return *this;
  }
  ~Subscription() { reset(); }

  void reset() {
    if (auto cancel = std::exchange(_cancel, {})) cancel();
  }
  bool active() const { return static_cast<bool>(_cancel); }

 private:
  std::function<void()> _cancel;
};

// Observable state of one controller: the state is a whole immutable value that is only ever
// replaced, never changed in place, so a listener always sees a consistent snapshot.
template <typename T>
class StateNotifier {
 public:
  using Listener = std::function<void(const T&)>;

  explicit StateNotifier(T initial)
      : _state(std::make_shared<const T>(std::move(initial))), _core(std::make_shared<Core>()) {}
  virtual ~StateNotifier() { _core->alive = false; }
  StateNotifier(const StateNotifier&) = delete;
  StateNotifier& operator=(const StateNotifier&) = delete;

  const T& state() const { return *_state; }
  // The state itself, shared: for a listener that keeps it beyond the notification without
  // copying it.
  std::shared_ptr<const T> snapshot() const { return _state; }

  // The listener is called after every replacement, and once at once when fireImmediately.
  [[nodiscard]] Subscription listen(Listener listener, bool fireImmediately = false) {
    const auto id = _core->nextId++;
    _core->listeners.emplace(id, std::move(listener));
    if (fireImmediately) {
      const auto snapshot = _state;
      _core->listeners.at(id)(*snapshot);
    }
    std::weak_ptr<Core> weak = _core;
    return Subscription([weak, id] {
      if (auto core = weak.lock()) core->listeners.erase(id);
    });
  }

  // Ties a listener to a QObject: it stops when either the object or the notifier goes away.
  void listenWhileAlive(QObject* owner, Listener listener) {
    // The connection holds the subscription; both go when the owner is destroyed.
    auto sub = std::make_shared<Subscription>(listen(std::move(listener)));
    QObject::connect(owner, &QObject::destroyed, [sub] { sub->reset(); });
  }

 protected:
  void setState(T next) { setSharedState(std::make_shared<const T>(std::move(next))); }
  // For a state made with a holder of its own (one freed elsewhere, say).
  void setSharedState(std::shared_ptr<const T> next) {
    _state = std::move(next);
    notify();
  }

 private:
  struct Core {
    bool alive = true;
    std::uint64_t nextId = 0;
    std::map<std::uint64_t, Listener> listeners;
  };

  void notify() {
    // Copy the ids first: listeners may subscribe or unsubscribe while being called.
    std::vector<std::uint64_t> ids;
    ids.reserve(_core->listeners.size());
    for (const auto& [id, _] : _core->listeners) ids.push_back(id);
    auto core = _core;
    const std::shared_ptr<const T> snapshot = _state;
    for (auto id : ids) {
      if (!core->alive) return;
      auto it = core->listeners.find(id);
      if (it == core->listeners.end()) continue;
      auto listener = it->second;
      listener(*snapshot);
    }
  }

  // Held behind a shared pointer so that a notification hands every listener the same value
  // without copying it, even when a listener replaces the state meanwhile.
  std::shared_ptr<const T> _state;
  std::shared_ptr<Core> _core;
};

}  // namespace kestrin
