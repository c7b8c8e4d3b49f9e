/*
 * Lets tests call the torrent functions by number and check what comes back. Arguments are encoded
 * into one message, call_and_wait sends it and returns the reply, and the readers take the payload
 * apart field by field. A Stream instead passes a port of its own and then collects updates from
 * the mailbox until it is destroyed. Fields are known by their position alone, so the order of
 * puts and reads has to match the other side.
 */
#pragma once

// The torrent calls of libforgecore.so as the app makes them: encoded arguments through the
// dispatcher, TorrentUpdate records read back from the wire layout alone.

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "../bridge/engine_harness.h"

namespace bridge_client {

using namespace std::chrono_literals;
using forge::wire::Decoder;
using forge::wire::Encoder;
using harness::call_and_wait;
using harness::Engine;
using harness::Mailbox;
using harness::Message;
using harness::Reply;

// TorrentUpdate as the app reads it, from the wire layout alone.
struct FileItem {
  uint32_t index = 0;
  std::string path;
  uint64_t length = 0, downloaded = 0;
  bool selected = false;
};
struct UpdateItem {
  std::string id, name, info_hash;
  int32_t state = -1;
  uint64_t total = 0, downloaded = 0, down_rate = 0, up_rate = 0;
  uint32_t seeds = 0, peers = 0;
  double ratio = 0;
  uint64_t eta = 0;
  std::vector<FileItem> files;
  // Empty when the record carries no error text.
  std::optional<std::string> error;
};

// The order of these reads is the layout: one swapped or left out shifts all that follow. It does
// not call finish, because it also reads single elements of a list; that is left to the caller.
inline UpdateItem read_update(Decoder& in) {
  UpdateItem u;
  u.id = in.read_string();
  u.name = in.read_string();
  u.info_hash = in.read_string();
  u.state = in.read_i32();
  u.total = in.read_u64();
  u.downloaded = in.read_u64();
  u.down_rate = in.read_u64();
  u.up_rate = in.read_u64();
  u.seeds = in.read_u32();
  u.peers = in.read_u32();
  u.ratio = in.read_f64();
  u.eta = in.read_u64();
  u.files = in.read_list<FileItem>(25, [](Decoder& d) {
    FileItem f;
    f.index = d.read_u32();
    f.path = d.read_string();
    f.length = d.read_u64();
    f.downloaded = d.read_u64();
    f.selected = d.read_bool();
    return f;
  });
  u.error = in.read_optional_string();
  return u;
}

constexpr int32_t kSeeding = 2;
constexpr int32_t kPaused = 3;

// Encodes the three values in a fixed order, as one piece that join can place after other
// arguments.
inline Message options(const std::vector<uint32_t>& only, const std::string& folder, bool paused) {
  Encoder out;
  out.put_u32_list(only);
  out.put_string(folder);
  out.put_bool(paused);
  return out.take();
}

// Plain concatenation with no separators, so each piece must be a complete encoded argument and
// the pieces must stand in the order of the parameters.
inline Message join(std::initializer_list<Message> parts) {
  Message all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

inline Message bytes_arg(const std::vector<uint8_t>& bytes) {
  Encoder out;
  out.put_byte_list(bytes);
  return out.take();
}

// A failed call is reported but does not stop the test, and the caller then gets the error text in
// place of the result.
inline std::string ok_text(const Reply& reply) {
  EXPECT_EQ(reply.action, FORGE_BRIDGE_ACTION_OK) << reply.text();
  return reply.text();
}

inline void expect_unit(const Reply& reply) {
  // An empty payload holds no text to decode, so the failure message leaves it out.
  EXPECT_EQ(reply.action, FORGE_BRIDGE_ACTION_OK) << (reply.payload.empty() ? "" : reply.text());
  EXPECT_TRUE(reply.payload.empty());
}

inline Reply init(const std::string& downloads, const std::string& session) {
  return call_and_wait(FORGE_BRIDGE_FN_TORRENT_SESSION_INIT,
                       join({harness::encode_string(downloads), harness::encode_string(session)}));
}

inline std::vector<UpdateItem> list() {
  Reply reply = call_and_wait(FORGE_BRIDGE_FN_TORRENT_LIST_SNAPSHOT, {});
  EXPECT_EQ(reply.action, FORGE_BRIDGE_ACTION_OK);
  Decoder in = reply.decoder();
  auto items = in.read_list<UpdateItem>(85, [](Decoder& d) { return read_update(d); });
  // finish comes after the last read and turns a decoding problem into a test failure.
  EXPECT_TRUE(in.finish()) << in.error();
  return items;
}

// An events stream of id 12: its port, and a reader of its items.
class Stream {
 public:
  // Two ports are in play: _port is sent as text among the arguments and receives the updates,
  // while reply_port gets the answer to the call itself. The constructor waits for that answer
  // before it returns.
  Stream() : _port(Engine::new_port()) {
    Encoder out;
    out.put_string(std::to_string(_port));
    const int64_t reply_port = Engine::new_port();
    Engine::instance().call(FORGE_BRIDGE_FN_TORRENT_EVENTS, reply_port, out.take());
    auto reply = Mailbox::instance().next(reply_port);
    EXPECT_TRUE(reply && *reply == harness::kUnitOk);
  }
  ~Stream() { Mailbox::instance().close(_port); }

  template <class Pred>
  std::optional<UpdateItem> wait_for(Pred pred, std::chrono::seconds bound = 60s) {
    // The bound covers the whole search, while a single wait lasts up to 5 seconds. A quiet spell
    // is no failure, and the last wait can run a little past the deadline.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      auto message = Mailbox::instance().next(_port, 5s);
      if (!message) continue;
      Reply item = harness::split(*message);
      EXPECT_EQ(item.action, FORGE_BRIDGE_ACTION_OK);
      Decoder in = item.decoder();
      UpdateItem u = read_update(in);
      EXPECT_TRUE(in.finish()) << in.error();
      // Updates that do not match are used up, and a later call does not see them. Waits therefore
      // have to follow the order in which the states are expected.
      if (pred(u)) return u;
    }
    // Running out of time is not reported as a failure here, so the caller must check the result.
    return std::nullopt;
  }

 private:
  int64_t _port;
};

}  // namespace bridge_client
