#include "forge/bridge_port.h"

#include <QMetaObject>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace kestrin {
namespace {

struct PortRegistry {
  std::mutex mutex;
  std::unordered_map<int64_t, BridgePort*> ports;
};

// Never destroyed: engine threads may still post while the process winds down.
PortRegistry& registry() {
  static auto* r = new PortRegistry;
  return *r;
}

std::atomic<int64_t> nextPortNumber{1};

}  // namespace

BridgePort::BridgePort(Handler handler, QObject* parent)
    : QObject(parent), _handler(std::move(handler)), _number(nextPortNumber.fetch_add(1)) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.ports.emplace(_number, this);
}

BridgePort::~BridgePort() { close(); }

void BridgePort::close() {
  if (!_open) return;
  _open = false;
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.ports.erase(_number);
}

int32_t BridgePort::post(int64_t port, const uint8_t* message, int32_t length) {
  if (length < 0 || (length > 0 && message == nullptr)) return 0;
  QByteArray copy(reinterpret_cast<const char*>(message), length);
  auto& r = registry();
  // The lock keeps the port alive until its event is queued; once queued, Qt drops the event
  // if the object goes away first.
  std::lock_guard lock(r.mutex);
  const auto it = r.ports.find(port);
  if (it == r.ports.end()) return 0;
  BridgePort* target = it->second;
  const bool queued = QMetaObject::invokeMethod(
      target, [target, copy = std::move(copy)] { target->deliver(copy); }, Qt::QueuedConnection);
  return queued ? 1 : 0;
}

void BridgePort::deliver(const QByteArray& message) {
  if (_open && _handler) _handler(message);
}

}  // namespace kestrin
