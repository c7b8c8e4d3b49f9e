/* The C face of libforgecore, shared by the engine and the app side.

   The app looks the exports up by name (the FORGE_BRIDGE_SYM_* texts), checks the content hash,
   stores its post function and then calls the primary dispatcher with a function id, a reply
   port and an argument buffer that it wrote into engine memory (forge_bridge_buffer_new). Every
   outcome comes back as one message posted to the reply port: an action byte, then the payload
   (see forgecore/wire_codec.h for the byte encoding). */
#ifndef FORGECORE_BRIDGE_ABI_H
#define FORGECORE_BRIDGE_ABI_H

#include <stdint.h>

#if defined(FORGE_BUILDING_ENGINE)
#define FORGE_BRIDGE_EXPORT __attribute__((visibility("default")))
#else
#define FORGE_BRIDGE_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Both sides are built with this value; the app refuses an engine that answers another one. */
#define FORGE_BRIDGE_CONTENT_HASH ((int32_t)0x2F6B31D9)

/* Function ids of the primary dispatcher. There is no id 4. */
enum {
  FORGE_BRIDGE_FN_WYR_PROGRESS_EMITTER_EMIT = 1,
  FORGE_BRIDGE_FN_WYR_PROGRESS_EMITTER_NEW = 2,
  FORGE_BRIDGE_FN_REGISTRY_PROGRESS_EMITTER_EMIT = 3,
  FORGE_BRIDGE_FN_CANCEL_DOWNLOAD = 5,
  FORGE_BRIDGE_FN_PAUSE_DOWNLOAD = 6,
  FORGE_BRIDGE_FN_PROGRESS_JSON = 7,
  FORGE_BRIDGE_FN_SPAWN_DOWNLOAD = 8,
  FORGE_BRIDGE_FN_START_DOWNLOAD = 9,
  FORGE_BRIDGE_FN_TORRENT_ADD_FILE = 10,
  FORGE_BRIDGE_FN_TORRENT_ADD_MAGNET = 11,
  FORGE_BRIDGE_FN_TORRENT_EVENTS = 12,
  FORGE_BRIDGE_FN_TORRENT_LIST_SNAPSHOT = 13,
  FORGE_BRIDGE_FN_TORRENT_PAUSE = 14,
  FORGE_BRIDGE_FN_TORRENT_REMOVE = 15,
  FORGE_BRIDGE_FN_TORRENT_RESUME = 16,
  FORGE_BRIDGE_FN_TORRENT_SESSION_INIT = 17,
  FORGE_BRIDGE_FN_TORRENT_SET_FILE_PRIORITIES = 18,
  FORGE_BRIDGE_FN_TORRENT_SET_RATE_LIMITS = 19
};

/* The first byte of every posted message. */
enum {
  FORGE_BRIDGE_ACTION_OK = 0,    /* success, or one stream item */
  FORGE_BRIDGE_ACTION_ERROR = 1, /* the function's error text */
  FORGE_BRIDGE_ACTION_END = 2,   /* end of stream; stream ports only */
  FORGE_BRIDGE_ACTION_PANIC = 3  /* unexpected failure; a String describing it */
};

/* Posts one message to an app-side port. The engine calls it from any of its threads, the
   message is only valid during the call (the app copies it), and the function must not call
   back into the engine. Returns non-zero when the message was accepted, 0 when it was refused
   (for example because the port is closed). */
typedef int32_t (*forge_bridge_post_fn)(int64_t port, const uint8_t* message, int32_t length);

/* Returned by forge_bridge_create_shutdown_hook; the app calls it once when its runtime shuts
   down. After the last attached runtime is gone the engine drops every message it posts. */
typedef void (*forge_bridge_shutdown_fn)(void);

/* Entry of every call. `buffer` comes from forge_bridge_buffer_new/resize (or is NULL with a
   data length of 0); the dispatcher takes ownership and frees it after decoding. It returns at
   once; the reply arrives on `port`. */
typedef void (*wyr_dispatcher_fn)(int32_t func_id, int64_t port, uint8_t* buffer, int32_t capacity,
                                  int32_t data_len);
FORGE_BRIDGE_EXPORT void wyr_pde_ffi_dispatcher_primary(int32_t func_id, int64_t port, uint8_t* buffer,
                                                        int32_t capacity, int32_t data_len);
/* The synchronous entry: no function uses it; it frees the buffer and posts a panic reply. */
FORGE_BRIDGE_EXPORT void wyr_pde_ffi_dispatcher_sync(int32_t func_id, int64_t port, uint8_t* buffer,
                                                     int32_t capacity, int32_t data_len);

typedef int32_t (*wyr_content_hash_fn)(void);
FORGE_BRIDGE_EXPORT int32_t wyr_get_forge_content_hash(void);

/* Reference counts of the engine objects the app may hold by handle (the app holds none). */
typedef void (*wyr_strong_count_fn)(uint64_t handle);
FORGE_BRIDGE_EXPORT void
wyrgen_pellmoor_forge_arc_increment_strong_count_ForgeOpaque_plyth_forge_bridgefor_generatedForgeAutoOpaqueInnerWyrProgressEmitter(
    uint64_t handle);
FORGE_BRIDGE_EXPORT void
wyrgen_pellmoor_forge_arc_decrement_strong_count_ForgeOpaque_plyth_forge_bridgefor_generatedForgeAutoOpaqueInnerWyrProgressEmitter(
    uint64_t handle);
FORGE_BRIDGE_EXPORT void
wyrgen_pellmoor_forge_arc_increment_strong_count_ForgeOpaque_plyth_forge_bridgefor_generatedForgeAutoOpaqueInnerRegistryProgressEmitter(
    uint64_t handle);
FORGE_BRIDGE_EXPORT void
wyrgen_pellmoor_forge_arc_decrement_strong_count_ForgeOpaque_plyth_forge_bridgefor_generatedForgeAutoOpaqueInnerRegistryProgressEmitter(
    uint64_t handle);

/* The runtime's own exports. */
typedef void (*forge_bridge_store_post_function_fn)(forge_bridge_post_fn post);
FORGE_BRIDGE_EXPORT void forge_bridge_store_post_function(forge_bridge_post_fn post);

/* The app runtime's dynamic API table: the engine needs nothing from it, so the table is
   accepted and ignored. Returns 0. */
typedef intptr_t (*forge_bridge_init_dynamic_api_fn)(void* table);
FORGE_BRIDGE_EXPORT intptr_t forge_bridge_init_dynamic_api(void* table);

typedef forge_bridge_shutdown_fn (*forge_bridge_create_shutdown_hook_fn)(void);
FORGE_BRIDGE_EXPORT forge_bridge_shutdown_fn forge_bridge_create_shutdown_hook(void);

/* Argument buffers in engine memory. new: zero-filled, `length` bytes (capacity = length), NULL
   for a negative length or when memory runs out. resize: keeps the first bytes, zero-fills the
   rest, returns the new pointer (capacity = new_length) or NULL, in which case the old buffer is
   still valid and still the caller's. free: for a buffer the dispatcher did not take. */
typedef uint8_t* (*forge_bridge_buffer_new_fn)(int32_t length);
typedef uint8_t* (*forge_bridge_buffer_resize_fn)(uint8_t* buffer, int32_t old_length, int32_t new_length);
typedef void (*forge_bridge_buffer_free_fn)(uint8_t* buffer, int32_t capacity);
FORGE_BRIDGE_EXPORT uint8_t* forge_bridge_buffer_new(int32_t length);
FORGE_BRIDGE_EXPORT uint8_t* forge_bridge_buffer_resize(uint8_t* buffer, int32_t old_length,
                                                        int32_t new_length);
FORGE_BRIDGE_EXPORT void forge_bridge_buffer_free(uint8_t* buffer, int32_t capacity);

/* Export names, for lookups by name. */
#define FORGE_BRIDGE_SYM_DISPATCHER_PRIMARY "wyr_pde_ffi_dispatcher_primary"
#define FORGE_BRIDGE_SYM_DISPATCHER_SYNC "wyr_pde_ffi_dispatcher_sync"
#define FORGE_BRIDGE_SYM_CONTENT_HASH "wyr_get_forge_content_hash"
#define FORGE_BRIDGE_SYM_STORE_POST_FUNCTION "forge_bridge_store_post_function"
#define FORGE_BRIDGE_SYM_INIT_DYNAMIC_API "forge_bridge_init_dynamic_api"
#define FORGE_BRIDGE_SYM_CREATE_SHUTDOWN_HOOK "forge_bridge_create_shutdown_hook"
#define FORGE_BRIDGE_SYM_BUFFER_NEW "forge_bridge_buffer_new"
#define FORGE_BRIDGE_SYM_BUFFER_RESIZE "forge_bridge_buffer_resize"
#define FORGE_BRIDGE_SYM_BUFFER_FREE "forge_bridge_buffer_free"
#define FORGE_BRIDGE_SYM_WYR_EMITTER_INCREMENT                                          \
  "wyrgen_pellmoor_forge_arc_increment_strong_count_ForgeOpaque_plyth_forge_bridgefor_" \
  "generatedForgeAutoOpaqueInnerWyrProgressEmitter"
#define FORGE_BRIDGE_SYM_WYR_EMITTER_DECREMENT                                          \
  "wyrgen_pellmoor_forge_arc_decrement_strong_count_ForgeOpaque_plyth_forge_bridgefor_" \
  "generatedForgeAutoOpaqueInnerWyrProgressEmitter"
#define FORGE_BRIDGE_SYM_REGISTRY_EMITTER_INCREMENT                                     \
  "wyrgen_pellmoor_forge_arc_increment_strong_count_ForgeOpaque_plyth_forge_bridgefor_" \
  "generatedForgeAutoOpaqueInnerRegistryProgressEmitter"
#define FORGE_BRIDGE_SYM_REGISTRY_EMITTER_DECREMENT                                     \
  "wyrgen_pellmoor_forge_arc_decrement_strong_count_ForgeOpaque_plyth_forge_bridgefor_" \
  "generatedForgeAutoOpaqueInnerRegistryProgressEmitter"

#ifdef __cplusplus
}
#endif

#endif /* FORGECORE_BRIDGE_ABI_H */
