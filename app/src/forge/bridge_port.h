#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>

namespace kestrin {

// A receive port of the bridge: the engine posts byte messages to its number from any of its
// threads; each message is copied and handed to the handler on the thread that owns this
// object, through that thread's event loop, in the order of posting.
class BridgePort : public QObject {
 public:
  using Handler = std::function<void(const QByteArray& message)>;

  explicit BridgePort(Handler handler, QObject* parent = nullptr);
  ~BridgePort() override;
  BridgePort(const BridgePort&) = delete;
  BridgePort& operator=(const BridgePort&) = delete;

  int64_t number() const { return _number; }
  void setHandler(Handler handler) { _handler = std::move(handler); }
  // Refuses later posts and drops those still queued. Safe to call more than once.
  void close();
  bool isOpen() const { return _open; }

  // The post function handed to the engine. Returns 1 when the port took the message, 0 when
  // it is unknown or closed.
  static int32_t post(int64_t port, const uint8_t* message, int32_t length);

 private:
  void deliver(const QByteArray& message);

  Handler _handler;
  int64_t _number;
  bool _open = true;
};

}  // namespace kestrin
