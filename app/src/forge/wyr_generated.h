#pragma once

// The app side of the engine bridge: binds libforgecore's exports, checks that both sides were
// built from the same bridge interface, and turns calls into dispatcher requests and posted
// replies into results.
#include "forge/api.h"
#include "forge/forge_errors.h"
#include "forge/forge_stream.h"
#include "forge/torrent.h"
#include "forgecore/bridge_abi.h"

#include <QByteArray>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace kestrin {

// The content hash this app was built with; the engine must answer the same value.
inline constexpr int32_t kForgeContentHash = FORGE_BRIDGE_CONTENT_HASH;

// An engine library opened by path. The library is never closed: engine threads may run until
// the process ends.
class ExternalLibrary {
 public:
  // Throws std::runtime_error with the loader's message when the file cannot be opened.
  static ExternalLibrary open(const QString& path);

  const QString& path() const { return _path; }
  void* handle() const { return _handle; }
  void* lookup(const char* symbol) const;
  QString debugDescription() const;

 private:
  ExternalLibrary(QString path, void* handle) : _path(std::move(path)), _handle(handle) {}
  QString _path;
  void* _handle = nullptr;
};

// Where libforgecore.so may be: beside the app code's own binary (the installed layout), then
// the build tree's library folder of a development build. Only existing files are listed.
QStringList engineLibraryCandidates();
// Opens the first candidate; throws std::runtime_error naming the places looked at.
ExternalLibrary openEngineLibrary();

// The generated low-level binding: each export is looked up by name on its first use.
class ForgeLibWire {
 public:
  static ForgeLibWire fromExternalLibrary(const ExternalLibrary& library);

  wyr_dispatcher_fn dispatcherPrimary() const;
  wyr_content_hash_fn contentHash() const;
  forge_bridge_store_post_function_fn storePostFunction() const;
  forge_bridge_init_dynamic_api_fn initDynamicApi() const;
  forge_bridge_create_shutdown_hook_fn createShutdownHook() const;
  forge_bridge_buffer_new_fn bufferNew() const;
  forge_bridge_buffer_free_fn bufferFree() const;

  const ExternalLibrary& library() const { return _library; }

 private:
  explicit ForgeLibWire(ExternalLibrary library) : _library(std::move(library)) {}
  // Throws ForgeBridgeSymbolError naming the symbol.
  void* resolve(const char* symbol) const;

  ExternalLibrary _library;
};

// One operation per bridge function the app uses, named after the engine's module and function.
class ForgeLibApi {
 public:
  virtual ~ForgeLibApi() = default;
  virtual ForgeStream<ForgeDownloadProgress> crateApiStartDownload(const ForgeDownloadTask& task) = 0;
  virtual QFuture<void> crateApiPauseDownload(const QString& id) = 0;
  virtual QFuture<void> crateApiCancelDownload(const QString& id) = 0;
  virtual QFuture<QString> crateTorrentTorrentAddFile(const QByteArray& bytes,
                                                      const TorrentAddOptions& options) = 0;
  virtual QFuture<QString> crateTorrentTorrentAddMagnet(const QString& magnet,
                                                        const TorrentAddOptions& options) = 0;
  virtual ForgeStream<TorrentUpdate> crateTorrentTorrentEvents() = 0;
  virtual QFuture<std::vector<TorrentUpdate>> crateTorrentTorrentListSnapshot() = 0;
  virtual QFuture<void> crateTorrentTorrentPause(const QString& id) = 0;
  virtual QFuture<void> crateTorrentTorrentRemove(const QString& id, bool deleteFiles) = 0;
  virtual QFuture<void> crateTorrentTorrentResume(const QString& id) = 0;
  virtual QFuture<void> crateTorrentTorrentSessionInit(const QString& downloadFolder,
                                                       const QString& sessionFolder) = 0;
  virtual QFuture<void> crateTorrentTorrentSetFilePriorities(const QString& id,
                                                             const std::vector<int64_t>& files) = 0;
  virtual QFuture<void> crateTorrentTorrentSetRateLimits(uint64_t downloadLimit, uint64_t uploadLimit) = 0;
};

// The bridge. The process uses ForgeLib::instance(); tests may build separate ones, each bound
// to its own library (ports and the post function are shared by the whole process).
class ForgeLib {
 public:
  static ForgeLib& instance();

  ForgeLib();
  ~ForgeLib();
  ForgeLib(const ForgeLib&) = delete;
  ForgeLib& operator=(const ForgeLib&) = delete;

  // Binds the library once. Throws ForgeBridgeStateError when already initialised or when the
  // content hashes differ (the bridge then stays uninitialised), ForgeBridgeSymbolError when an
  // export needed for binding is missing.
  void init(const ExternalLibrary& externalLibrary);
  bool isInitialized() const { return static_cast<bool>(_api); }

  // Throws ForgeBridgeStateError when not initialised.
  ForgeLibApi& api() const;

 private:
  std::unique_ptr<ForgeLibApi> _api;
};

}  // namespace kestrin
