#pragma once

#include "forge/bridge_port.h"
#include "forge/forge_errors.h"
#include "forgecore/wire_codec.h"

#include <QMetaObject>
#include <QString>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrin {

namespace detail {

// The app side of one stream port: decodes the posted items, keeps them until someone listens
// and then hands them over in order on the port's thread.
template <class T>
class ForgeStreamState : public std::enable_shared_from_this<ForgeStreamState<T>> {
 public:
  using DecodeItem = std::function<T(forge::wire::Decoder&)>;
  using OnData = std::function<void(const T&)>;
  using OnError = std::function<void(std::exception_ptr)>;
  using OnDone = std::function<void()>;

  static std::shared_ptr<ForgeStreamState> create(DecodeItem decode) {
    auto state = std::shared_ptr<ForgeStreamState>(new ForgeStreamState(std::move(decode)));
    std::weak_ptr<ForgeStreamState> weak = state;
    state->_port = std::make_unique<BridgePort>([weak](const QByteArray& message) {
      if (auto self = weak.lock()) self->receive(message);
    });
    return state;
  }

  ~ForgeStreamState() = default;

  int64_t portNumber() const { return _port->number(); }

  void listen(OnData onData, OnError onError, OnDone onDone) {
    if (_listened) throw ForgeBridgeStateError(QStringLiteral("Stream has already been listened to."));
    _listened = true;
    _onData = std::move(onData);
    _onError = std::move(onError);
    _onDone = std::move(onDone);
    if (_cancelled) return;
    // Kept alive by itself until the stream ends or the subscription is cancelled, so a
    // listener need not hold anything.
    _keepAlive = this->shared_from_this();
    // Buffered items go out from the event loop, never from inside listen().
    std::weak_ptr<ForgeStreamState> weak = _keepAlive;
    QMetaObject::invokeMethod(
        _port.get(),
        [weak] {
          if (auto self = weak.lock()) self->drain();
        },
        Qt::QueuedConnection);
  }

  void cancel() {
    if (_cancelled) return;
    _cancelled = true;
    _buffer.clear();
    _port->close();
    _keepAlive.reset();
  }

  bool isClosed() const { return _cancelled || _ended; }
  bool hasEnded() const { return _ended; }

 private:
  explicit ForgeStreamState(DecodeItem decode) : _decode(std::move(decode)) {}

  enum class EndKind { none, done, error };

  void receive(const QByteArray& message) {
    if (_ended || _cancelled) return;
    forge::wire::Decoder in(reinterpret_cast<const uint8_t*>(message.constData()),
                            static_cast<size_t>(message.size()));
    const uint8_t action = in.read_u8();
    if (!in.ok())
      return endWith(std::make_exception_ptr(ForgeDecodeError(QStringLiteral("empty stream message"))));
    switch (action) {
      case FORGE_BRIDGE_ACTION_OK: {
        T item = _decode(in);
        if (!in.finish()) {
          return endWith(std::make_exception_ptr(ForgeDecodeError(QString::fromStdString(in.error()))));
        }
        _buffer.push_back(std::move(item));
        break;
      }
      case FORGE_BRIDGE_ACTION_END:
        _ended = true;
        _end = EndKind::done;
        _port->close();
        break;
      case FORGE_BRIDGE_ACTION_ERROR:
      case FORGE_BRIDGE_ACTION_PANIC: {
        const std::string text = in.read_string();
        if (!in.finish()) {
          return endWith(std::make_exception_ptr(ForgeDecodeError(QString::fromStdString(in.error()))));
        }
        const QString q = QString::fromStdString(text);
        return endWith(action == FORGE_BRIDGE_ACTION_ERROR ? std::make_exception_ptr(ForgeEngineError(q))
                                                           : std::make_exception_ptr(ForgePanicError(q)));
      }
      default:
        return endWith(std::make_exception_ptr(
            ForgeDecodeError(QStringLiteral("unknown action %1 on a stream port").arg(action))));
    }
    drain();
  }

  void endWith(std::exception_ptr error) {
    _ended = true;
    _end = EndKind::error;
    _error = std::move(error);
    _port->close();
    drain();
  }

  void drain() {
    if (!_listened || _cancelled) return;
    auto self = this->shared_from_this();  // a listener may cancel or drop the last reference
    while (!_buffer.empty() && !_cancelled) {
      T item = std::move(_buffer.front());
      _buffer.pop_front();
      if (_onData) _onData(item);
    }
    if (_cancelled || _end == EndKind::none || _endDelivered) return;
    _endDelivered = true;
    if (_end == EndKind::error) {
      if (_onError) _onError(_error);
    } else if (_onDone) {
      _onDone();
    }
    _keepAlive.reset();
  }

  DecodeItem _decode;
  std::unique_ptr<BridgePort> _port;
  std::deque<T> _buffer;
  OnData _onData;
  OnError _onError;
  OnDone _onDone;
  std::shared_ptr<ForgeStreamState> _keepAlive;
  std::exception_ptr _error;
  EndKind _end = EndKind::none;
  bool _listened = false;
  bool _cancelled = false;
  bool _ended = false;
  bool _endDelivered = false;
};

}  // namespace detail

// Cancels one stream subscription. Copyable; dropping it does not cancel.
class ForgeStreamSubscription {
 public:
  ForgeStreamSubscription() = default;
  explicit ForgeStreamSubscription(std::function<void()> cancel)
      : _cancel(std::make_shared<std::function<void()>>(std::move(cancel))) {}
  // Closes the port: later items are dropped on the engine's side and no callback follows.
  void cancel() const {
    if (_cancel && *_cancel) std::exchange(*_cancel, {})();
  }

 private:
  std::shared_ptr<std::function<void()>> _cancel;
};

// A single-subscription stream of items posted by the engine. Until listen(), items are kept;
// dropping an unlistened stream closes its port.
template <class T>
class ForgeStream {
 public:
  using State = detail::ForgeStreamState<T>;
  ForgeStream() = default;
  explicit ForgeStream(std::shared_ptr<State> state) : _state(std::move(state)) {}

  bool isValid() const { return static_cast<bool>(_state); }
  int64_t portNumber() const { return _state ? _state->portNumber() : 0; }
  // True once the engine ended the stream (items may still wait for a listener).
  bool hasEnded() const { return _state && _state->hasEnded(); }

  // Items, then either onDone (the engine released the stream) or onError. Throws
  // ForgeBridgeStateError when listened to a second time.
  ForgeStreamSubscription listen(typename State::OnData onData, typename State::OnError onError = {},
                                 typename State::OnDone onDone = {}) {
    if (!_state) throw ForgeBridgeStateError(QStringLiteral("Stream is not connected to the bridge."));
    _state->listen(std::move(onData), std::move(onError), std::move(onDone));
    std::weak_ptr<State> weak = _state;
    _state.reset();
    return ForgeStreamSubscription([weak] {
      if (auto s = weak.lock()) s->cancel();
    });
  }

 private:
  std::shared_ptr<State> _state;
};

}  // namespace kestrin
