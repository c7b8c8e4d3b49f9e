// The bridge runtime's own exports: the post function, the shutdown hook and argument buffers.
#include <cstdlib>
#include <cstring>

#include "bridge/port.h"
#include "forgecore/bridge_abi.h"

extern "C" {

// Null is accepted: it installs a function that refuses each message, so posting reports false
// instead of calling through a null pointer.
FORGE_BRIDGE_EXPORT void forge_bridge_store_post_function(forge_bridge_post_fn post) {
  bridge::store_post_function(post);
}

FORGE_BRIDGE_EXPORT intptr_t forge_bridge_init_dynamic_api(void*) { return 0; }

// Each call counts one more attached runtime, and the returned function takes one off. Messages
// are dropped once the count reaches 0, so call it once per hook created.
FORGE_BRIDGE_EXPORT forge_bridge_shutdown_fn forge_bridge_create_shutdown_hook(void) {
  return bridge::create_shutdown_hook();
}

// A length of 0 still allocates one byte, so null means a negative length or a failed allocation.
FORGE_BRIDGE_EXPORT uint8_t* forge_bridge_buffer_new(int32_t length) {
  if (length < 0) return nullptr;
  return static_cast<uint8_t*>(std::calloc(length > 0 ? static_cast<size_t>(length) : 1, 1));
}

FORGE_BRIDGE_EXPORT uint8_t* forge_bridge_buffer_resize(uint8_t* buffer, int32_t old_length,
                                                        int32_t new_length) {
  if (new_length < 0) return nullptr;
  if (buffer == nullptr) return forge_bridge_buffer_new(new_length);
  if (old_length < 0) old_length = 0;
  auto* grown =
      static_cast<uint8_t*>(std::realloc(buffer, new_length > 0 ? static_cast<size_t>(new_length) : 1));
  // A failed realloc leaves the old buffer valid, and the caller still has to free it.
  if (grown == nullptr) return nullptr;
  // realloc leaves added bytes undefined; growing from 4 to 10 clears bytes 4 to 9.
  if (new_length > old_length)
    std::memset(grown + old_length, 0, static_cast<size_t>(new_length - old_length));
  return grown;
}

FORGE_BRIDGE_EXPORT void forge_bridge_buffer_free(uint8_t* buffer, int32_t) { std::free(buffer); }

}  // extern "C"
