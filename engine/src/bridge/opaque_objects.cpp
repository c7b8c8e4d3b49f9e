/*
 * Lets C callers add or drop one reference to an emitter they hold by handle. Each exported
 * function picks the pool of its emitter type and passes it with the handle to change_count, which
 * calls the pool and turns an exception into a log line. Each pool is created on first use and
 * then shared by the whole process.
 */
#include "bridge/opaque_objects.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "forgecore/bridge_abi.h"

namespace bridge {

// The static local is initialised once even when several threads arrive together. The pool is not
// destroyed at exit, so late calls still find it.
OpaquePool<api::WyrProgressEmitter>& wyr_progress_emitter_pool() {
  static auto* pool = new OpaquePool<api::WyrProgressEmitter>();
  return *pool;
}

OpaquePool<api::RegistryProgressEmitter>& registry_progress_emitter_pool() {
  static auto* pool = new OpaquePool<api::RegistryProgressEmitter>();
  return *pool;
}

namespace {

// These exports have no reply port: a failure can only be logged.
template <class Pool>
void change_count(Pool& pool, uint64_t handle, bool increment) {
  // The pool throws for an unknown handle. The exception has to end here, because the callers are
  // C functions with no way to receive it.
  try {
    if (increment) {
      pool.increment(handle);
    } else {
      pool.decrement(handle);
    }
  } catch (const std::exception& e) {
    std::printf("[Forge] bridge: reference count change refused: %s\n", e.what());
    std::fflush(stdout);
  }
}

}  // namespace
}  // namespace bridge

extern "C" {

FORGE_BRIDGE_EXPORT void
wyrgen_pellmoor_forge_arc_increment_strong_count_ForgeOpaque_plyth_forge_bridgefor_generatedForgeAutoOpaqueInnerWyrProgressEmitter(
    uint64_t handle) {
  bridge::change_count(bridge::wyr_progress_emitter_pool(), handle, true);
}

FORGE_BRIDGE_EXPORT void
wyrgen_pellmoor_forge_arc_decrement_strong_count_ForgeOpaque_plyth_forge_bridgefor_generatedForgeAutoOpaqueInnerWyrProgressEmitter(
    uint64_t handle) {
  bridge::change_count(bridge::wyr_progress_emitter_pool(), handle, false);
}

FORGE_BRIDGE_EXPORT void
wyrgen_pellmoor_forge_arc_increment_strong_count_ForgeOpaque_plyth_forge_bridgefor_generatedForgeAutoOpaqueInnerRegistryProgressEmitter(
    uint64_t handle) {
  bridge::change_count(bridge::registry_progress_emitter_pool(), handle, true);
}

FORGE_BRIDGE_EXPORT void
wyrgen_pellmoor_forge_arc_decrement_strong_count_ForgeOpaque_plyth_forge_bridgefor_generatedForgeAutoOpaqueInnerRegistryProgressEmitter(
    uint64_t handle) {
  bridge::change_count(bridge::registry_progress_emitter_pool(), handle, false);
}

}  // extern "C"
