/*
 * Lets tests call the engine library through its exported symbols and wait for what it posts back.
 * Engine loads the library, binds the exports and installs the post function before any call is
 * made. A call goes out under a port number, the answer arrives through harness_post in the single
 * Mailbox, and the test takes it from that port's queue. The helpers below split such a message
 * into action and payload and decode it. Mailbox state is guarded by one mutex, so posts may
 * arrive on other threads while a test waits.
 */
#pragma once

// Drives the built libforgecore.so the way the app does: through its C exports only, with a
// post function that collects every message the engine sends.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "forgecore/bridge_abi.h"
#include "forgecore/wire_codec.h"

namespace harness {

using Message = std::vector<uint8_t>;

// A bound on how long a test waits for a message it was promised; only reached when the engine
// is broken, never part of a passing run.
inline constexpr std::chrono::seconds kPromised{30};

// Stores each accepted message twice: in a queue per port that next() empties, and in a log that
// keeps the order across ports. Tests can also hold a port to stall its senders, or close it to
// have posts refused.
class Mailbox {
 public:
  static Mailbox& instance() {
    static Mailbox box;
    return box;
  }

  int32_t post(int64_t port, const uint8_t* data, int32_t length) {
    std::unique_lock<std::mutex> lock(_mutex);
    // Checked once, on entry. A post already waiting on a held port is still delivered when the
    // port is let go, even if the port was closed meanwhile.
    if (_closed.count(port)) return 0;
    if (_held.count(port)) {
      // Announces the stalled post, so that wait_blocked() can wake up and see the new count.
      ++_blocked;
      _changed.notify_all();
      // Waiting gives up the mutex, so other ports keep working and let_go() can get in.
      _changed.wait(lock, [&] { return _held.count(port) == 0; });
      --_blocked;
    }
    Message message(data, data + length);
    // The queue gets a copy first and the log takes the original; the other way round, the queue
    // would receive a moved-from message.
    _queues[port].push_back(message);
    _log.push_back({port, std::move(message)});
    // Readers, held posts and wait_blocked() share this condition variable with different
    // conditions. Waking just one could pick a thread that cannot proceed and leave the right one
    // asleep.
    _changed.notify_all();
    return 1;
  }

  // Takes the oldest message of the port, at once if one is already queued. An empty result means
  // that the bound ran out.
  std::optional<Message> next(int64_t port, std::chrono::seconds bound = kPromised) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (!_changed.wait_for(lock, bound, [&] { return !_queues[port].empty(); })) return std::nullopt;
    Message message = std::move(_queues[port].front());
    _queues[port].pop_front();
    return message;
  }

  // Posts to a held port wait inside the post function until the port is let go.
  void hold(int64_t port) {
    std::lock_guard<std::mutex> lock(_mutex);
    _held.insert(port);
  }
  // Frees every post stalled on the port; if there are several, the order in which they are then
  // stored is not fixed.
  void let_go(int64_t port) {
    std::lock_guard<std::mutex> lock(_mutex);
    _held.erase(port);
    _changed.notify_all();
  }
  // Counts stalled posts over all held ports together, so a test that holds two ports cannot tell
  // them apart here.
  bool wait_blocked(size_t count, std::chrono::seconds bound = kPromised) {
    std::unique_lock<std::mutex> lock(_mutex);
    return _changed.wait_for(lock, bound, [&] { return _blocked >= count; });
  }

  // Lasts for the rest of the process. Messages queued earlier can still be read.
  void close(int64_t port) {
    std::lock_guard<std::mutex> lock(_mutex);
    _closed.insert(port);
  }

  // Every message of the given ports, in the order they were posted.
  std::vector<std::pair<int64_t, Message>> log_of(const std::set<int64_t>& ports) {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::pair<int64_t, Message>> out;
    for (const auto& entry : _log) {
      if (ports.count(entry.first)) out.push_back(entry);
    }
    return out;
  }

 private:
  std::mutex _mutex;
  std::condition_variable _changed;
  std::map<int64_t, std::deque<Message>> _queues;
  // Never trimmed, so it still contains messages that next() has already handed out.
  std::vector<std::pair<int64_t, Message>> _log;
  std::set<int64_t> _held;
  std::set<int64_t> _closed;
  size_t _blocked = 0;
};

// The engine takes a plain function pointer with no context argument, which is why the mailbox has
// to be reachable as a single instance. The bytes are copied before this returns.
inline int32_t harness_post(int64_t port, const uint8_t* data, int32_t length) {
  return Mailbox::instance().post(port, data, length);
}

// Stops the whole process when a symbol is absent, since going on would mean calling through a
// null pointer.
template <class Fn>
Fn bind(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    ADD_FAILURE() << "missing export " << name;
    std::abort();
  }
  return reinterpret_cast<Fn>(symbol);
}

// Without the environment variable the path is relative to the working directory, such as
// ./lib/libforgecore.so.
inline std::string library_path(const char* file) {
  const char* build = std::getenv("KESTRIN_BUILD_DIR");
  return std::string(build ? build : ".") + "/lib/" + file;
}

// Tests normally share instance(); the public constructor allows another library file to be loaded
// beside it. Nothing closes the library, so the bound pointers stay usable until the process ends.
class Engine {
 public:
  static Engine& instance() {
    static Engine engine("libforgecore.so");
    return engine;
  }

  explicit Engine(const char* file) {
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a test. RTLD_LOCAL
    // keeps the exports out of the global scope, so they are looked up through this handle.
    _library = dlopen(library_path(file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (_library == nullptr) {
      ADD_FAILURE() << "cannot open " << library_path(file) << ": " << dlerror();
      std::abort();
    }
    dispatch = bind<wyr_dispatcher_fn>(_library, FORGE_BRIDGE_SYM_DISPATCHER_PRIMARY);
    dispatch_sync = bind<wyr_dispatcher_fn>(_library, FORGE_BRIDGE_SYM_DISPATCHER_SYNC);
    content_hash = bind<wyr_content_hash_fn>(_library, FORGE_BRIDGE_SYM_CONTENT_HASH);
    buffer_new = bind<forge_bridge_buffer_new_fn>(_library, FORGE_BRIDGE_SYM_BUFFER_NEW);
    buffer_resize = bind<forge_bridge_buffer_resize_fn>(_library, FORGE_BRIDGE_SYM_BUFFER_RESIZE);
    buffer_free = bind<forge_bridge_buffer_free_fn>(_library, FORGE_BRIDGE_SYM_BUFFER_FREE);
    store_post = bind<forge_bridge_store_post_function_fn>(_library, FORGE_BRIDGE_SYM_STORE_POST_FUNCTION);
    init_dynamic_api = bind<forge_bridge_init_dynamic_api_fn>(_library, FORGE_BRIDGE_SYM_INIT_DYNAMIC_API);
    create_shutdown_hook =
        bind<forge_bridge_create_shutdown_hook_fn>(_library, FORGE_BRIDGE_SYM_CREATE_SHUTDOWN_HOOK);
    wyr_emitter_increment = bind<wyr_strong_count_fn>(_library, FORGE_BRIDGE_SYM_WYR_EMITTER_INCREMENT);
    wyr_emitter_decrement = bind<wyr_strong_count_fn>(_library, FORGE_BRIDGE_SYM_WYR_EMITTER_DECREMENT);
    // Has to come before the first call, as replies reach the mailbox only through this function.
    store_post(&harness_post);
  }

  // Writes the arguments into an engine buffer and hands it to the dispatcher.
  void call(int32_t func_id, int64_t port, const Message& args) {
    uint8_t* buffer = buffer_new(static_cast<int32_t>(args.size()));
    // An empty vector may have a null data pointer, which must not be passed to memcpy even with
    // length zero.
    if (!args.empty()) std::memcpy(buffer, args.data(), args.size());
    dispatch(func_id, port, buffer, static_cast<int32_t>(args.size()), static_cast<int32_t>(args.size()));
  }

  // A port number no other call of this process uses.
  static int64_t new_port() {
    // Atomic, so calls made from several threads still get different numbers, starting at 1000.
    static std::atomic<int64_t> next{1000};
    return next++;
  }

  wyr_dispatcher_fn dispatch = nullptr;
  wyr_dispatcher_fn dispatch_sync = nullptr;
  wyr_content_hash_fn content_hash = nullptr;
  forge_bridge_buffer_new_fn buffer_new = nullptr;
  forge_bridge_buffer_resize_fn buffer_resize = nullptr;
  forge_bridge_buffer_free_fn buffer_free = nullptr;
  forge_bridge_store_post_function_fn store_post = nullptr;
  forge_bridge_init_dynamic_api_fn init_dynamic_api = nullptr;
  forge_bridge_create_shutdown_hook_fn create_shutdown_hook = nullptr;
  wyr_strong_count_fn wyr_emitter_increment = nullptr;
  wyr_strong_count_fn wyr_emitter_decrement = nullptr;

 private:
  void* _library = nullptr;
};

// A reply split into its action and a decoder over the payload.
struct Reply {
  // Keeps this value when the message was empty and held no action byte.
  uint8_t action = 255;
  Message payload;
  forge::wire::Decoder decoder() const { return forge::wire::Decoder(payload); }
  // The payload must be exactly one string. Otherwise the decoder's error becomes part of the
  // returned text, so a failed comparison shows the cause.
  std::string text() const {
    auto d = decoder();
    std::string s = d.read_string();
    return d.finish() ? s : "<undecodable: " + d.error() + ">";
  }
};

// The first byte is the action and the rest the payload: a message of 6 bytes leaves 5 to decode,
// enough for a one-letter string with its count.
inline Reply split(const Message& message) {
  Reply reply;
  if (!message.empty()) {
    reply.action = message[0];
    reply.payload.assign(message.begin() + 1, message.end());
  }
  return reply;
}

// Calls a function and waits for its one reply.
inline Reply call_and_wait(int32_t func_id, const Message& args) {
  // A fresh port ensures that the message waited for belongs to this call.
  const int64_t port = Engine::new_port();
  Engine::instance().call(func_id, port, args);
  auto message = Mailbox::instance().next(port);
  if (!message) {
    // The test is marked as failed but goes on with a default reply, whose action is 255 and whose
    // payload is empty.
    ADD_FAILURE() << "no reply to function " << func_id;
    return {};
  }
  return split(*message);
}

inline Message encode_string(const std::string& text) {
  forge::wire::Encoder out;
  out.put_string(text);
  return out.take();
}

// Records as the app's mirrors read and write them, written here from the wire layout alone.
struct Part {
  int32_t index;
  uint64_t start, end, downloaded;
};

// The field order must stay the same as the one decode_progress() reads.
inline void put_parts(forge::wire::Encoder& out, const std::vector<Part>& parts) {
  out.put_list(parts, [&out](const Part& p) {
    out.put_i32(p.index);
    out.put_u64(p.start);
    out.put_u64(p.end);
    out.put_u64(p.downloaded);
  });
}

struct ProgressItem {
  std::string id, status;
  uint64_t received = 0, network = 0, total = 0;
  std::vector<Part> parts;
  std::optional<std::string> error;
};

// Reads the fields strictly in wire order and does not check for errors itself. The caller has to
// call finish() before relying on the result.
inline ProgressItem decode_progress(forge::wire::Decoder& in) {
  ProgressItem p;
  p.id = in.read_string();
  p.status = in.read_string();
  p.received = in.read_u64();
  p.network = in.read_u64();
  p.total = in.read_u64();
  // 28 is the size of one part on the wire: 4 bytes of index plus three 8-byte values.
  p.parts = in.read_list<Part>(28, [](forge::wire::Decoder& d) {
    Part part{};
    part.index = d.read_i32();
    part.start = d.read_u64();
    part.end = d.read_u64();
    part.downloaded = d.read_u64();
    return part;
  });
  p.error = in.read_optional_string();
  return p;
}

// For stream items: expects an OK action and a record that uses up the whole payload. The item is
// returned even when a check fails.
inline ProgressItem item_of(const Message& message) {
  Reply reply = split(message);
  EXPECT_EQ(reply.action, FORGE_BRIDGE_ACTION_OK);
  forge::wire::Decoder in = reply.decoder();
  ProgressItem item = decode_progress(in);
  EXPECT_TRUE(in.finish()) << in.error();
  return item;
}

// A message of the action byte alone, which is how a finished stream looks in the mailbox.
inline const Message kEnd{FORGE_BRIDGE_ACTION_END};
inline const Message kUnitOk{FORGE_BRIDGE_ACTION_OK};

}  // namespace harness
