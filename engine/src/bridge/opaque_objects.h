#pragma once

// The pools of the two emitter types that the bridge can hand out by handle.
#include "api/emitters.h"
#include "bridge/opaque_pool.h"

namespace bridge {

OpaquePool<api::WyrProgressEmitter>& wyr_progress_emitter_pool();
OpaquePool<api::RegistryProgressEmitter>& registry_progress_emitter_pool();

}  // namespace bridge
