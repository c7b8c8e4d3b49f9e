#pragma once

// A stream's sink over an app-side port: items are posted as action 0, and the last owner
// letting go posts the end of the stream (action 2), so nothing can follow it.
#include <cstdint>

#include "bridge/port.h"
#include "bridge/records_codec.h"
#include "common/item_sink.h"

namespace bridge {

template <class T>
class StreamSink final : public forge::ItemSink<T> {
 public:
  explicit StreamSink(int64_t port) : _port(port) {}
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;

  ~StreamSink() override {
    forge::wire::Encoder end;
    end.put_action(forge::wire::Action::end_of_stream);
    post_message(_port, end.bytes());
  }

  bool add(const T& item) override {
    forge::wire::Encoder message;
    message.put_action(forge::wire::Action::ok);
    encode(message, item);
    return message.ok() && post_message(_port, message.bytes());
  }

  int64_t port() const { return _port; }

 private:
  int64_t _port;
};

}  // namespace bridge
