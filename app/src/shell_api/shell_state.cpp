/*
 * Delivers link texts in two steps: add() notes the ids of the current listeners and queues one
 * call, which later looks each id up again before calling it. The closed flag and the listeners
 * live in a shared core that queued calls and subscriptions hold only weakly, so a subscription
 * may outlive the inbox.
 */
#include "shell_api/shell_state.h"

#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <map>

namespace kestrin {

struct IncomingLinkInbox::Core {
  bool closed = false;
  std::uint64_t nextId = 0;
  std::map<std::uint64_t, Listener> listeners;
};

IncomingLinkInbox::IncomingLinkInbox()
    : _core(std::make_shared<Core>()), _deliveries(std::make_unique<QObject>()) {}

IncomingLinkInbox::~IncomingLinkInbox() { close(); }

bool IncomingLinkInbox::add(const QString& link) {
  if (_core->closed) return false;
  if (_core->listeners.empty()) return true;
  std::vector<std::uint64_t> recipients;
  recipients.reserve(_core->listeners.size());
  for (const auto& [id, _] : _core->listeners) recipients.push_back(id);
  std::weak_ptr<Core> weak = _core;
  // Queued on an object of the inbox: closing it drops what was not delivered yet.
  QMetaObject::invokeMethod(
      _deliveries.get(),
      [weak, recipients = std::move(recipients), link] {
        for (auto id : recipients) {
          // Checked again for each id, because a listener may close the inbox: with recipients 0,
          // 1 and 2, a close during 0 leaves 1 and 2 uncalled.
          auto core = weak.lock();
          if (!core || core->closed) return;
          const auto it = core->listeners.find(id);
          if (it == core->listeners.end()) continue;
          // Copied, since a listener that unsubscribes while running erases its own map entry.
          const auto listener = it->second;
          listener(link);
        }
      },
      Qt::QueuedConnection);
  return true;
}

Subscription IncomingLinkInbox::subscribe(Listener listener) {
  // Ids are not reused, so a late unsubscribe cannot remove another listener.
  const auto id = _core->nextId++;
  if (!_core->closed) _core->listeners.emplace(id, std::move(listener));
  std::weak_ptr<Core> weak = _core;
  return Subscription([weak, id] {
    if (auto core = weak.lock()) core->listeners.erase(id);
  });
}

bool IncomingLinkInbox::hasListener() const { return !_core->listeners.empty(); }

void IncomingLinkInbox::close() {
  if (_core->closed) return;
  _core->closed = true;
  _core->listeners.clear();
  _deliveries.reset();
}

bool IncomingLinkInbox::isClosed() const { return _core->closed; }

ShellState::ShellState() = default;
ShellState::~ShellState() = default;

}  // namespace kestrin
