/*
 * Loads the engine's shared library, resolves its exports by name and turns typed calls into
 * encoded messages for its dispatcher. A call creates a BridgePort, sends the port's number with
 * the arguments, and decodes what the engine posts back into a QFuture or a ForgeStream.
 * ForgeLib::init must succeed before the first call, since it compares the interface hashes and
 * gives the engine the post function that carries replies. Ports belong to the calling thread, so
 * that thread needs a running event loop for results to arrive.
 */
#include "forge/wyr_generated.h"

#include "forge/bridge_port.h"
#include "forge/wyr_generated_io.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QPromise>

#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <type_traits>

namespace kestrin {

using forge::wire::Decoder;
using forge::wire::Encoder;

namespace {

constexpr const char* kEngineLibraryFileName = "libforgecore.so";

// Bytes are separated by spaces: 0x0a followed by 0xff gives "0a ff".
QString hexBytes(const QByteArray& bytes) { return QString::fromLatin1(bytes.toHex(' ')); }

}  // namespace

// --- ExternalLibrary -------------------------------------------------------------------------

ExternalLibrary ExternalLibrary::open(const QString& path) {
  // RTLD_NOW makes an unresolved function fail here instead of at its first use, and RTLD_LOCAL
  // keeps the engine's symbols out of the lookup of libraries loaded later.
  void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // Reading dlerror() also clears it, so the text is fetched once and kept; it may be null.
    const char* why = dlerror();
    throw std::runtime_error("Failed to open the engine library " + path.toStdString() + ": " +
                             (why ? why : "unknown error"));
  }
  return ExternalLibrary(path, handle);
}

// Null means either that there is no handle or that the symbol is missing; resolve() turns both
// into the same exception.
void* ExternalLibrary::lookup(const char* symbol) const {
  if (!_handle) return nullptr;
  dlerror();
  return dlsym(_handle, symbol);
}

// Both values go through one arg() call, so a path that itself contains "%2" is not substituted
// again. A handle of 255 prints as 0xff.
QString ExternalLibrary::debugDescription() const {
  return QStringLiteral("ExternalLibrary(path: %1, handle: 0x%2)")
      .arg(_path, QString::number(reinterpret_cast<quintptr>(_handle), 16));
}

// Lists the existing library files in order of preference; the result is empty when none is found.
QStringList engineLibraryCandidates() {
  QStringList found;
  Dl_info info{};
  // Asking for the address of this very function yields the file that contains this code, be it
  // the executable or a shared library, so the search does not depend on the working directory
  // when that name is absolute.
  if (dladdr(reinterpret_cast<void*>(&engineLibraryCandidates), &info) != 0 && info.dli_fname) {
    const QString beside = QFileInfo(QFile::decodeName(info.dli_fname))
                               .absoluteDir()
                               .filePath(QLatin1String(kEngineLibraryFileName));
    if (QFileInfo::exists(beside)) found << beside;
  }
#ifdef KESTRIN_ENGINE_DEV_LIB_DIR
  const QString dev =
      QDir(QStringLiteral(KESTRIN_ENGINE_DEV_LIB_DIR)).filePath(QLatin1String(kEngineLibraryFileName));
  // The development copy comes second, so a library beside the app code wins. The contains() check
  // compares path text and avoids listing one path twice.
  if (QFileInfo::exists(dev) && !found.contains(dev)) found << dev;
#endif
  return found;
}

// Opens the first candidate only: if that file exists but fails to load, the exception goes to the
// caller and the next candidate is not tried.
ExternalLibrary openEngineLibrary() {
  const QStringList candidates = engineLibraryCandidates();
  if (candidates.isEmpty()) {
    std::string places = "beside the app code";
#ifdef KESTRIN_ENGINE_DEV_LIB_DIR
    // The macro is joined to the text by literal concatenation, so the build must define it as a
    // quoted string.
    places += " and in " KESTRIN_ENGINE_DEV_LIB_DIR;
#endif
    throw std::runtime_error(std::string(kEngineLibraryFileName) + " was not found " + places);
  }
  return ExternalLibrary::open(candidates.front());
}

// --- ForgeLibWire ----------------------------------------------------------------------------

ForgeLibWire ForgeLibWire::fromExternalLibrary(const ExternalLibrary& library) {
  return ForgeLibWire(library);
}

// Does a fresh lookup per call and never returns null, so the getters below can cast and return
// the address without a check of their own.
void* ForgeLibWire::resolve(const char* symbol) const {
  void* address = _library.lookup(symbol);
  if (!address) {
    throw ForgeBridgeSymbolError(QStringLiteral("Failed to lookup symbol '%1'").arg(QLatin1String(symbol)));
  }
  return address;
}

// The cast is not verified at run time: the function type paired with a symbol here has to match
// the engine's export, and must change together with it.
wyr_dispatcher_fn ForgeLibWire::dispatcherPrimary() const {
  return reinterpret_cast<wyr_dispatcher_fn>(resolve(FORGE_BRIDGE_SYM_DISPATCHER_PRIMARY));
}
wyr_content_hash_fn ForgeLibWire::contentHash() const {
  return reinterpret_cast<wyr_content_hash_fn>(resolve(FORGE_BRIDGE_SYM_CONTENT_HASH));
}
forge_bridge_store_post_function_fn ForgeLibWire::storePostFunction() const {
  return reinterpret_cast<forge_bridge_store_post_function_fn>(resolve(FORGE_BRIDGE_SYM_STORE_POST_FUNCTION));
}
forge_bridge_init_dynamic_api_fn ForgeLibWire::initDynamicApi() const {
  return reinterpret_cast<forge_bridge_init_dynamic_api_fn>(resolve(FORGE_BRIDGE_SYM_INIT_DYNAMIC_API));
}
forge_bridge_create_shutdown_hook_fn ForgeLibWire::createShutdownHook() const {
  return reinterpret_cast<forge_bridge_create_shutdown_hook_fn>(
      resolve(FORGE_BRIDGE_SYM_CREATE_SHUTDOWN_HOOK));
}
forge_bridge_buffer_new_fn ForgeLibWire::bufferNew() const {
  return reinterpret_cast<forge_bridge_buffer_new_fn>(resolve(FORGE_BRIDGE_SYM_BUFFER_NEW));
}
forge_bridge_buffer_free_fn ForgeLibWire::bufferFree() const {
  return reinterpret_cast<forge_bridge_buffer_free_fn>(resolve(FORGE_BRIDGE_SYM_BUFFER_FREE));
}

// --- ForgeLibApiImpl -------------------------------------------------------------------------

namespace {

// How a reply's action-1 payload reads: a text for every function but the snapshot.
enum class ErrorDecoder { text, none };

template <class T>
using DecodeOk = std::function<T(Decoder&)>;

// Settles an already started promise from one reply, whose first byte is the action and whose
// remainder is the payload. The decoder records faults instead of returning them with the value,
// so finish() is asked before a value or error text is used. A malformed reply therefore becomes
// ForgeDecodeError, not a partly read result.
template <class T>
void completeFromReply(QPromise<T>& promise, const QByteArray& message, const DecodeOk<T>& decodeOk,
                       ErrorDecoder errorDecoder) {
  Decoder in(reinterpret_cast<const uint8_t*>(message.constData()), static_cast<size_t>(message.size()));
  const uint8_t action = in.read_u8();
  // Taking the error by value as auto keeps its concrete class in the exception_ptr, so callers
  // can catch ForgeEngineError apart from ForgePanicError.
  auto fail = [&promise](auto error) { promise.setException(std::make_exception_ptr(error)); };
  if (!in.ok()) {
    fail(ForgeDecodeError(QStringLiteral("empty reply")));
  } else if (action == FORGE_BRIDGE_ACTION_OK) {
    // A void reply has no value to read, so decodeOk is not called here and may be empty.
    if constexpr (std::is_void_v<T>) {
      if (!in.finish()) fail(ForgeDecodeError(QString::fromStdString(in.error())));
    } else {
      T value = decodeOk(in);
      if (!in.finish()) {
        fail(ForgeDecodeError(QString::fromStdString(in.error())));
      } else {
        promise.addResult(std::move(value));
      }
    }
  } else if (action == FORGE_BRIDGE_ACTION_ERROR) {
    // mid(1) leaves out the action byte, so only the payload appears in the message.
    if (errorDecoder == ErrorDecoder::none) {
      fail(ForgeDecodeError(QStringLiteral("unexpected error reply: [%1]").arg(hexBytes(message.mid(1)))));
    } else {
      const QString text = wyr::sse_decode_string(in);
      if (!in.finish()) {
        fail(ForgeDecodeError(QString::fromStdString(in.error())));
      } else {
        fail(ForgeEngineError(text));
      }
    }
  } else if (action == FORGE_BRIDGE_ACTION_PANIC) {
    const QString text = wyr::sse_decode_string(in);
    if (!in.finish()) {
      fail(ForgeDecodeError(QString::fromStdString(in.error())));
    } else {
      fail(ForgePanicError(text));
    }
  } else {
    fail(ForgeDecodeError(QStringLiteral("unknown reply action %1").arg(action)));
  }
  // Needed after a value and after an exception alike: the future does not count as finished until
  // this runs.
  promise.finish();
}

// Pairs the typed calls with a function number, an argument encoder and a reply decoder. The order
// of writes in an encoder is the wire order, so reordering them breaks the call without a compile
// error. Encoders run inside dispatch(), before the method returns, which is why they may capture
// the arguments by reference.
class ForgeLibApiImpl final : public ForgeLibApi {
 public:
  explicit ForgeLibApiImpl(ForgeLibWire wire) : _wire(std::move(wire)) {}

  ForgeStream<ForgeDownloadProgress> crateApiStartDownload(const ForgeDownloadTask& task) override {
    return callStream<ForgeDownloadProgress>(
        FORGE_BRIDGE_FN_START_DOWNLOAD, [&task](Encoder& out) { wyr::sse_encode(out, task); },
        wyr::sse_decode_download_progress, "start_download");
  }
  QFuture<void> crateApiPauseDownload(const QString& id) override {
    return callUnit(FORGE_BRIDGE_FN_PAUSE_DOWNLOAD, [&id](Encoder& out) { wyr::sse_encode(out, id); });
  }
  QFuture<void> crateApiCancelDownload(const QString& id) override {
    return callUnit(FORGE_BRIDGE_FN_CANCEL_DOWNLOAD, [&id](Encoder& out) { wyr::sse_encode(out, id); });
  }
  QFuture<QString> crateTorrentTorrentAddFile(const QByteArray& bytes,
                                              const TorrentAddOptions& options) override {
    return call<QString>(
        FORGE_BRIDGE_FN_TORRENT_ADD_FILE,
        [&](Encoder& out) {
          wyr::sse_encode_bytes(out, bytes);
          wyr::sse_encode(out, options);
        },
        wyr::sse_decode_string, ErrorDecoder::text);
  }
  QFuture<QString> crateTorrentTorrentAddMagnet(const QString& magnet,
                                                const TorrentAddOptions& options) override {
    return call<QString>(
        FORGE_BRIDGE_FN_TORRENT_ADD_MAGNET,
        [&](Encoder& out) {
          wyr::sse_encode(out, magnet);
          wyr::sse_encode(out, options);
        },
        wyr::sse_decode_string, ErrorDecoder::text);
  }
  // Writes no arguments of its own; callStream() still appends the sink port, so the message is
  // not empty.
  ForgeStream<TorrentUpdate> crateTorrentTorrentEvents() override {
    return callStream<TorrentUpdate>(
        FORGE_BRIDGE_FN_TORRENT_EVENTS, [](Encoder&) {}, wyr::sse_decode_torrent_update, "torrent_events");
  }
  QFuture<std::vector<TorrentUpdate>> crateTorrentTorrentListSnapshot() override {
    return call<std::vector<TorrentUpdate>>(
        FORGE_BRIDGE_FN_TORRENT_LIST_SNAPSHOT, [](Encoder&) {}, wyr::sse_decode_torrent_update_list,
        ErrorDecoder::none);
  }
  QFuture<void> crateTorrentTorrentPause(const QString& id) override {
    return callUnit(FORGE_BRIDGE_FN_TORRENT_PAUSE, [&id](Encoder& out) { wyr::sse_encode(out, id); });
  }
  QFuture<void> crateTorrentTorrentRemove(const QString& id, bool deleteFiles) override {
    return callUnit(FORGE_BRIDGE_FN_TORRENT_REMOVE, [&](Encoder& out) {
      wyr::sse_encode(out, id);
      out.put_bool(deleteFiles);
    });
  }
  QFuture<void> crateTorrentTorrentResume(const QString& id) override {
    return callUnit(FORGE_BRIDGE_FN_TORRENT_RESUME, [&id](Encoder& out) { wyr::sse_encode(out, id); });
  }
  QFuture<void> crateTorrentTorrentSessionInit(const QString& downloadFolder,
                                               const QString& sessionFolder) override {
    return callUnit(FORGE_BRIDGE_FN_TORRENT_SESSION_INIT, [&](Encoder& out) {
      wyr::sse_encode(out, downloadFolder);
      wyr::sse_encode(out, sessionFolder);
    });
  }
  QFuture<void> crateTorrentTorrentSetFilePriorities(const QString& id,
                                                     const std::vector<int64_t>& files) override {
    return callUnit(FORGE_BRIDGE_FN_TORRENT_SET_FILE_PRIORITIES, [&](Encoder& out) {
      wyr::sse_encode(out, id);
      wyr::sse_encode_u32_list(out, files);
    });
  }
  QFuture<void> crateTorrentTorrentSetRateLimits(uint64_t downloadLimit, uint64_t uploadLimit) override {
    return callUnit(FORGE_BRIDGE_FN_TORRENT_SET_RATE_LIMITS, [&](Encoder& out) {
      out.put_u64(downloadLimit);
      out.put_u64(uploadLimit);
    });
  }

 private:
  using Encode = std::function<void(Encoder&)>;

  // The empty decoder is allowed because the void branch of completeFromReply() does not use it.
  QFuture<void> callUnit(int32_t funcId, const Encode& encode) {
    return call<void>(funcId, encode, {}, ErrorDecoder::text);
  }

  // Copies the arguments into an engine buffer and hands it to the dispatcher, which owns it
  // from then on. Lookup failures throw here, before anything is sent.
  void dispatch(int32_t funcId, int64_t port, const Encode& encode) {
    // Both lookups come before the buffer is allocated, so a missing symbol leaves nothing to
    // release.
    const wyr_dispatcher_fn dispatcher = _wire.dispatcherPrimary();
    const forge_bridge_buffer_new_fn bufferNew = _wire.bufferNew();
    Encoder out;
    encode(out);
    if (!out.ok()) throw std::length_error("bridge arguments too large to encode");
    const std::vector<uint8_t>& bytes = out.bytes();
    const auto length = static_cast<int32_t>(bytes.size());
    // A call without arguments, such as the list snapshot, sends a null buffer with length 0 and
    // allocates nothing.
    uint8_t* buffer = nullptr;
    if (length > 0) {
      buffer = bufferNew(length);
      if (!buffer) throw std::bad_alloc();
      std::memcpy(buffer, bytes.data(), bytes.size());
    }
    dispatcher(funcId, port, buffer, length, length);
  }

  // Runs one request with one reply. Failures before the engine takes the call are thrown to the
  // caller directly; later ones arrive through the future.
  template <class T>
  QFuture<T> call(int32_t funcId, const Encode& encode, DecodeOk<T> decodeOk, ErrorDecoder errorDecoder) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    // Has no parent and is owned by its own handler, which disposes of it when the reply arrives.
    // The handler needs this pointer, so it is set in a second step.
    auto* port = new BridgePort(nullptr);
    // The promise is shared because QPromise can only be moved while std::function needs a
    // copyable callable; the capture also keeps it alive until the reply.
    auto handler = [promise, port, decodeOk = std::move(decodeOk), errorDecoder](const QByteArray& message) {
      // Closing first refuses a second reply. The port is running this very handler, so deletion
      // has to wait for the event loop.
      port->close();
      port->deleteLater();
      completeFromReply<T>(*promise, message, decodeOk, errorDecoder);
    };
    port->setHandler(std::move(handler));
    try {
      dispatch(funcId, port->number(), encode);
    } catch (...) {
      // The engine has not taken the call, so no reply will come to dispose of the port. Deleting
      // it also drops the handler and its hold on the promise.
      delete port;
      throw;
    }
    return future;
  }

  // Uses two ports: the sink receives the items and the end of the stream, while the reply port
  // receives the outcome of the call itself. A failure reported only on the reply port is logged
  // and does not reach the stream's listener.
  template <class T>
  ForgeStream<T> callStream(int32_t funcId, const Encode& encodeArgs, std::function<T(Decoder&)> decodeItem,
                            const char* name) {
    // The sink port is registered before dispatch, so items posted while the call is still being
    // sent find it and are queued.
    auto state = detail::ForgeStreamState<T>::create(std::move(decodeItem));
    const int64_t sink = state->portNumber();
    // The call's own reply says only how the call ended; nobody waits for it.
    auto* reply = new BridgePort(nullptr);
    reply->setHandler([reply, name](const QByteArray& message) {
      reply->close();
      reply->deleteLater();
      // A throwaway promise lets the reply go through the same parsing as ordinary calls.
      QPromise<void> ignored;
      ignored.start();
      completeFromReply<void>(ignored, message, {}, ErrorDecoder::text);
      try {
        // The promise is already finished, so this does not block; it rethrows the stored
        // exception, if there is one, for logging.
        ignored.future().waitForFinished();
      } catch (const std::exception& e) {
        qWarning().noquote() << "Unhandled bridge error in" << name << ":" << e.what();
      }
    });
    try {
      dispatch(funcId, reply->number(), [&](Encoder& out) {
        encodeArgs(out);
        // The sink goes after the call's own arguments: a download sends its task first and then
        // the port number.
        wyr::sse_encode_sink(out, sink);
      });
    } catch (...) {
      // Only the reply port needs deleting by hand; the sink port goes with the local stream
      // state.
      delete reply;
      throw;
    }
    return ForgeStream<T>(state);
  }

  ForgeLibWire _wire;
};

}  // namespace

// --- ForgeLib --------------------------------------------------------------------------------

namespace {

// Guards the set of library handles below, not the rest of ForgeLib.
std::mutex hookMutex;
// Keyed by handle: dlopen() returns the same handle for a library that is already loaded, so
// opening it again does not register its shutdown hook twice.
std::set<void*>& librariesWithHook() {
  static auto* handles = new std::set<void*>;
  return *handles;
}

QString bindingHint(const ExternalLibrary& library, const ForgeBridgeSymbolError& error) {
  return QStringLiteral("%1\nThe engine library was not loaded correctly: %2")
      .arg(error.message(), library.debugDescription());
}

}  // namespace

ForgeLib& ForgeLib::instance() {
  static auto* lib = new ForgeLib;  // lives as long as the process, like the engine
  return *lib;
}

ForgeLib::ForgeLib() = default;
ForgeLib::~ForgeLib() = default;

// Checks come first, then engine setup, and _api is set last. An exception on the way leaves _api
// empty, so api() goes on throwing and init() may be called again.
void ForgeLib::init(const ExternalLibrary& externalLibrary) {
  if (_api) throw ForgeBridgeStateError(QStringLiteral("Should not initialize ForgeLib twice"));
  ForgeLibWire wire = ForgeLibWire::fromExternalLibrary(externalLibrary);

  wyr_content_hash_fn contentHash = nullptr;
  forge_bridge_store_post_function_fn storePost = nullptr;
  forge_bridge_init_dynamic_api_fn initDynamicApi = nullptr;
  forge_bridge_create_shutdown_hook_fn createShutdownHook = nullptr;
  // These four exports are resolved before any of them is called, so a library lacking one is
  // rejected before its state is touched. The dispatcher and the buffer allocator are looked up
  // later, when a call is sent.
  try {
    contentHash = wire.contentHash();
    storePost = wire.storePostFunction();
    initDynamicApi = wire.initDynamicApi();
    createShutdownHook = wire.createShutdownHook();
  } catch (const ForgeBridgeSymbolError& e) {
    throw ForgeBridgeSymbolError(bindingHint(externalLibrary, e));
  }

  // Compared before any other engine function runs, because with differing interfaces the function
  // numbers and record layouts could no longer be relied on to agree.
  const int32_t engineHash = contentHash();
  if (engineHash != kForgeContentHash) {
    throw ForgeBridgeStateError(
        QStringLiteral("Content hash on the app side (%1) is different from the engine side (%2), "
                       "indicating out-of-sync code. Rebuild the app and libforgecore together.")
            .arg(kForgeContentHash)
            .arg(engineHash));
  }

  auto api = std::make_unique<ForgeLibApiImpl>(std::move(wire));
  // Has to precede the first dispatched call, since the engine delivers replies and stream items
  // through this function.
  storePost(&BridgePort::post);
  initDynamicApi(nullptr);
  {
    std::lock_guard lock(hookMutex);
    // insert().second is true only the first time a handle is seen. The handle stays recorded even
    // when the engine returns no hook.
    if (librariesWithHook().insert(externalLibrary.handle()).second) {
      // Called from QCoreApplication's destructor: from then on the engine drops its posts.
      if (forge_bridge_shutdown_fn hook = createShutdownHook()) qAddPostRoutine(hook);
    }
  }
  // From here on api() hands out this object, which ForgeLib keeps owning.
  _api = std::move(api);
}

ForgeLibApi& ForgeLib::api() const {
  if (!_api) {
    throw ForgeBridgeStateError(
        QStringLiteral("ForgeLib has not been initialized. Call ForgeLib.init and wait for it first."));
  }
  return *_api;
}

}  // namespace kestrin
