#include "api/emitters.h"

#include "api/control.h"

namespace api {

forge::Status WyrProgressEmitter::emit(const ForgeDownloadProgress& progress) {
  std::lock_guard<std::mutex> lock(_mutex);
  if (_broken || !_sink) return {};
  try {
    _sink->add(progress);  // a refused post means the app stopped listening; nothing to do
  } catch (...) {
    _broken = true;
  }
  return {};
}

forge::Status RegistryProgressEmitter::emit(const ForgeDownloadProgress& progress) {
  store_progress(progress);
  return {};
}

}  // namespace api
