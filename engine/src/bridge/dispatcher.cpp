// The primary dispatcher: decodes a call's arguments on the caller's thread, runs the call on a
// bridge worker and posts exactly one reply to the call's port.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/control.h"
#include "api/emitters.h"
#include "bridge/opaque_objects.h"
#include "bridge/port.h"
#include "bridge/records_codec.h"
#include "bridge/stream_sink.h"
#include "bridge/worker_pool.h"
#include "forgecore/bridge_abi.h"
#include "forgecore/wire_codec.h"
#include "torrent/torrent_api.h"

namespace bridge {
namespace {

using forge::wire::Action;
using forge::wire::Decoder;
using forge::wire::Encoder;
using Message = std::vector<uint8_t>;
// A decoded call, ready to run; it returns the encoded reply.
using Job = std::function<Message()>;

// A call without a return value answers with the action alone, and no payload follows.
Message reply_unit() {
  Encoder out;
  out.put_action(Action::ok);
  return out.take();
}

// For failures that the called API reports through its status or result; the exceptions and
// rejected calls of this dispatcher use the panic action instead.
Message reply_error_text(const std::string& text) {
  Encoder out;
  out.put_action(Action::error);
  out.put_string(text);
  return out.take();
}

// Used for an unknown function id, malformed arguments and any exception caught while dispatching
// or running a call.
Message reply_panic(const std::string& text) {
  Encoder out;
  out.put_action(Action::panic);
  out.put_string(text);
  return out.take();
}

Message reply_status(const forge::Status& status) {
  return status.ok() ? reply_unit() : reply_error_text(status.error());
}

Message reply_text(const forge::Result<std::string>& result) {
  if (!result.ok()) return reply_error_text(result.error());
  Encoder out;
  out.put_action(Action::ok);
  out.put_string(result.value());
  return out.take();
}

void log_line(const std::string& line) {
  // Flushed at once because stdout may be fully buffered when it is not a terminal.
  std::printf("[Forge] bridge: %s\n", line.c_str());
  std::fflush(stdout);
}

void post_reply(int64_t port, const char* name, const Message& reply) {
  // A reply that cannot be posted is logged and dropped, with no second attempt, so the failure
  // does not affect the worker that ran the call.
  if (!post_message(port, reply)) {
    log_line(std::string("warning: the reply of ") + name + " to port " + std::to_string(port) +
             " could not be posted");
  }
}

// Turns the outcome of a job into one reply, posted after the try block so that a failing job
// cannot lead to two. The job outlives the post: captures that the call did not move out, such as
// a passed object reference, are let go only after the reply.
void run_job(int64_t port, const char* name, const Job& job) {
  Message reply;
  try {
    reply = job();
  } catch (const std::exception& e) {
    reply = reply_panic(e.what());
  } catch (...) {
    reply = reply_panic(std::string("unknown failure in ") + name);
  }
  post_reply(port, name, reply);
}

// Gives null when the text cannot be read or is no port. The jobs use their sink without a null
// check, relying on dispatch() to drop the job when the decoder does not finish cleanly.
template <class T>
std::shared_ptr<StreamSink<T>> read_sink(Decoder& in) {
  const std::string text = in.read_string();
  if (!in.ok()) return nullptr;
  const auto port = parse_port_text(text);
  if (!port) {
    in.fail("unparsable stream sink \"" + text + "\"");
    return nullptr;
  }
  return std::make_shared<StreamSink<T>>(*port);
}

// The app passes one reference with each handle; it is given back when the call is done with
// the object (or when the call never runs).
template <class T>
class PassedReference {
 public:
  // Must not be copied, since each copy would give the same reference back once more. The jobs
  // therefore hold it through a shared_ptr, because std::function needs captures that can be
  // copied.
  PassedReference(OpaquePool<T>& pool, MoiArc<T> arc) : _pool(pool), _arc(std::move(arc)) {}
  ~PassedReference() {
    // Destructors are noexcept by default, so an exception from the pool would end the process; it
    // is logged instead.
    try {
      _pool.decrement(_arc.handle);
    } catch (const std::exception& e) {
      log_line(e.what());
    }
  }
  T& object() { return *_arc.object; }

 private:
  OpaquePool<T>& _pool;
  MoiArc<T> _arc;
};

template <class T>
std::shared_ptr<PassedReference<T>> read_opaque(Decoder& in, OpaquePool<T>& pool) {
  // The handle is resolved on the caller's thread, before the job is queued. From then on the
  // reference is given back however the call ends, even if a later argument fails to decode.
  const uint64_t handle = in.read_u64();
  if (!in.ok()) return nullptr;
  return std::make_shared<PassedReference<T>>(pool, pool.lookup(handle));
}

// --- one decoder per function id; each reads its arguments in wire order ---

Job decode_wyr_emitter_emit(Decoder& in) {
  // Object first, then progress: the order of these two statements is the wire order.
  auto that = read_opaque(in, wyr_progress_emitter_pool());
  auto progress = decode_download_progress(in);
  return [that, progress]() {
    that->object().emit(progress);
    return reply_unit();
  };
}

Job decode_wyr_emitter_new(Decoder& in) {
  auto sink = read_sink<api::ForgeDownloadProgress>(in);
  // The lambda is mutable because the sink is moved into the new emitter; the job can thus run
  // only once.
  return [sink]() mutable {
    auto arc = wyr_progress_emitter_pool().add(std::make_shared<api::WyrProgressEmitter>(std::move(sink)));
    Encoder out;
    out.put_action(Action::ok);
    // The payload is the new handle as u64, followed by the size of the emitter object as i32.
    out.put_u64(arc.handle);
    out.put_i32(static_cast<int32_t>(sizeof(api::WyrProgressEmitter)));
    return out.take();
  };
}

Job decode_registry_emitter_emit(Decoder& in) {
  auto that = read_opaque(in, registry_progress_emitter_pool());
  auto progress = decode_download_progress(in);
  return [that, progress]() {
    that->object().emit(progress);
    return reply_unit();
  };
}

Job decode_cancel_download(Decoder& in) {
  // Captured by value, because the argument buffer is freed before the job runs.
  std::string id = in.read_string();
  return [id]() { return reply_status(api::cancel_download(id)); };
}

Job decode_pause_download(Decoder& in) {
  std::string id = in.read_string();
  return [id]() { return reply_status(api::pause_download(id)); };
}

Job decode_progress_json(Decoder& in) {
  std::string id = in.read_string();
  return [id]() { return reply_text(api::progress_json(id)); };
}

Job decode_spawn_download(Decoder& in) {
  auto task = decode_download_task(in);
  return [task]() {
    // The reply says only that spawn_download returned; an outcome of the download itself is not
    // part of it.
    api::spawn_download(task);
    return reply_unit();
  };
}

Job decode_start_download(Decoder& in) {
  // The shared_ptr lets the job move the task into the download instead of copying it, while the
  // lambda stays copyable for std::function.
  auto task = std::make_shared<api::ForgeDownloadTask>(decode_download_task(in));
  auto sink = read_sink<api::ForgeDownloadProgress>(in);
  // The sink moves into the download, so the stream ends (after its last item) when the
  // download lets go of it, before the call's own reply is posted.
  return
      [task, sink]() mutable { return reply_status(api::start_download(std::move(*task), std::move(sink))); };
}

Job decode_torrent_add_file(Decoder& in) {
  auto bytes = in.read_byte_list();
  auto options = decode_torrent_add_options(in);
  return [bytes, options]() { return reply_text(torrent::torrent_add_file(bytes, options)); };
}

Job decode_torrent_add_magnet(Decoder& in) {
  auto magnet = in.read_string();
  auto options = decode_torrent_add_options(in);
  return [magnet, options]() { return reply_text(torrent::torrent_add_magnet(magnet, options)); };
}

Job decode_torrent_events(Decoder& in) {
  auto sink = read_sink<torrent::TorrentUpdate>(in);
  // The sink is moved out of the job, so how long the stream stays open is up to torrent_events
  // and not to this call's reply.
  return [sink]() mutable { return reply_status(torrent::torrent_events(std::move(sink))); };
}

Job decode_torrent_list_snapshot(Decoder&) {
  return []() {
    // Taken when the job runs on the worker, not when the call was decoded.
    const auto updates = torrent::torrent_list_snapshot();
    Encoder out;
    out.put_action(Action::ok);
    out.put_list(updates, [&out](const torrent::TorrentUpdate& u) { encode(out, u); });
    return out.take();
  };
}

Job decode_torrent_pause(Decoder& in) {
  auto id = in.read_string();
  return [id]() { return reply_status(torrent::torrent_pause(id)); };
}

Job decode_torrent_remove(Decoder& in) {
  auto id = in.read_string();
  const bool delete_files = in.read_bool();
  return [id, delete_files]() { return reply_status(torrent::torrent_remove(id, delete_files)); };
}

Job decode_torrent_resume(Decoder& in) {
  auto id = in.read_string();
  return [id]() { return reply_status(torrent::torrent_resume(id)); };
}

Job decode_torrent_session_init(Decoder& in) {
  // Both folders are strings, so swapping these two reads would still decode cleanly and only mix
  // up their meaning.
  auto download_folder = in.read_string();
  auto session_folder = in.read_string();
  return [download_folder, session_folder]() {
    return reply_status(torrent::torrent_session_init(download_folder, session_folder));
  };
}

Job decode_torrent_set_file_priorities(Decoder& in) {
  auto id = in.read_string();
  auto files = in.read_u32_list();
  return [id, files]() { return reply_status(torrent::torrent_set_file_priorities(id, files)); };
}

Job decode_torrent_set_rate_limits(Decoder& in) {
  // Read in separate statements because C++ leaves the evaluation order of function arguments
  // open; with two u64 values a swap would not be noticed.
  const uint64_t download_bps = in.read_u64();
  const uint64_t upload_bps = in.read_u64();
  return [download_bps, upload_bps]() {
    return reply_status(torrent::torrent_set_rate_limits(download_bps, upload_bps));
  };
}

enum class Runs { on_worker, on_own_thread };

// A default-constructed entry has no decoder and marks an id that cannot be called.
struct Function {
  const char* name = nullptr;
  Job (*decode)(Decoder&) = nullptr;
  Runs runs = Runs::on_worker;
};

// The position in the table is the function id, so entries cannot be reordered or removed without
// changing the ids that the app calls. Id 9 gives start_download, for example, while 0 and 4 are
// empty places and give null.
const Function* find_function(int32_t id) {
  // A download holds its thread until it ends, so each one gets a thread of its own: the
  // workers stay free for pause, cancel and torrent calls however many downloads run.
  static const Function kFunctions[] = {
      {},
      {"WyrProgressEmitter_emit", decode_wyr_emitter_emit},
      {"WyrProgressEmitter_new", decode_wyr_emitter_new},
      {"RegistryProgressEmitter_emit", decode_registry_emitter_emit},
      {},
      {"cancel_download", decode_cancel_download},
      {"pause_download", decode_pause_download},
      {"progress_json", decode_progress_json},
      {"spawn_download", decode_spawn_download},
      {"start_download", decode_start_download, Runs::on_own_thread},
      {"torrent_add_file", decode_torrent_add_file},
      {"torrent_add_magnet", decode_torrent_add_magnet},
      {"torrent_events", decode_torrent_events},
      {"torrent_list_snapshot", decode_torrent_list_snapshot},
      {"torrent_pause", decode_torrent_pause},
      {"torrent_remove", decode_torrent_remove},
      {"torrent_resume", decode_torrent_resume},
      {"torrent_session_init", decode_torrent_session_init},
      {"torrent_set_file_priorities", decode_torrent_set_file_priorities},
      {"torrent_set_rate_limits", decode_torrent_set_rate_limits},
  };
  constexpr int32_t kCount = static_cast<int32_t>(sizeof(kFunctions) / sizeof(kFunctions[0]));
  // The range is checked before the table is indexed; with 20 entries, ids 1 to 19 get as far as
  // the decoder check.
  if (id <= 0 || id >= kCount || kFunctions[id].decode == nullptr) return nullptr;
  return &kFunctions[id];
}

// The argument buffer is the engine's from the moment the dispatcher is entered.
struct OwnedBuffer {
  uint8_t* bytes;
  // Frees the buffer on every way out of dispatch(), the early returns and exceptions included.
  // The buffer must come from malloc or a matching allocator.
  ~OwnedBuffer() { release(); }
  void release() {
    std::free(bytes);
    // Makes a second release harmless, since freeing null does nothing.
    bytes = nullptr;
  }
};

// Takes a call through lookup, buffer check, decoding and hand-over to a thread. Each rejected
// call gets its panic reply here, and an accepted one gets its reply from run_job. Decoding
// happens before this function returns, the call itself on another thread, so the caller does not
// wait for it.
void dispatch(int32_t func_id, int64_t port, uint8_t* buffer, int32_t capacity, int32_t data_len) {
  OwnedBuffer owned{buffer};
  // Stands in for the name in replies and log lines until the lookup has succeeded.
  const char* name = "unknown function";
  try {
    const Function* function = find_function(func_id);
    if (function == nullptr) {
      post_reply(port, name, reply_panic("no bridge function has the id " + std::to_string(func_id)));
      return;
    }
    name = function->name;
    // A null buffer is accepted only with length 0, and a length of 12 in a capacity of 8 is
    // refused. A negative length must stop here, because the cast below would turn it into a huge
    // size.
    if (data_len < 0 || (buffer == nullptr && data_len != 0) || (buffer != nullptr && data_len > capacity)) {
      post_reply(port, name,
                 reply_panic(std::string(name) + ": malformed argument buffer (capacity " +
                             std::to_string(capacity) + ", data length " + std::to_string(data_len) + ")"));
      return;
    }

    Decoder in(buffer, static_cast<size_t>(data_len));
    Job job = function->decode(in);
    // Decoding errors are collected in the decoder and looked at only here, after the job has been
    // built but before it can run.
    if (!in.finish()) {
      job = nullptr;  // lets go of any sink or handle the arguments held
      post_reply(port, name, reply_panic(std::string(name) + ": " + in.error()));
      return;
    }
    // Decoding is over, so no job may keep a pointer into the buffer beyond this line.
    owned.release();

    if (function->runs == Runs::on_own_thread) {
      // The name can be captured as a bare pointer because it comes from the static function
      // table. Nothing joins the detached thread; its only report is the reply.
      std::thread([port, name, job = std::move(job)]() { run_job(port, name, job); }).detach();
    } else {
      run_on_bridge_worker([port, name, job = std::move(job)]() { run_job(port, name, job); });
    }
  } catch (const std::exception& e) {
    // Also reached when no thread can be started; the job has not run then, so this is still the
    // call's only reply.
    post_reply(port, name, reply_panic(e.what()));
  } catch (...) {
    post_reply(port, name, reply_panic(std::string("unknown failure while dispatching ") + name));
  }
}

}  // namespace
}  // namespace bridge

extern "C" {

FORGE_BRIDGE_EXPORT void wyr_pde_ffi_dispatcher_primary(int32_t func_id, int64_t port, uint8_t* buffer,
                                                        int32_t capacity, int32_t data_len) {
  bridge::dispatch(func_id, port, buffer, capacity, data_len);
}

FORGE_BRIDGE_EXPORT void wyr_pde_ffi_dispatcher_sync(int32_t func_id, int64_t port, uint8_t* buffer, int32_t,
                                                     int32_t) {
  // The buffer belongs to the engine here too, although its content is never read: no synchronous
  // function exists, and every id gets a panic reply.
  std::free(buffer);
  // Building the text can throw, and an exception must not cross into the C caller.
  try {
    bridge::post_reply(
        port, "synchronous call",
        bridge::reply_panic("no synchronous bridge function has the id " + std::to_string(func_id)));
  } catch (...) {
  }
}

}  // extern "C"
