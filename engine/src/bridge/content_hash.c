/* Kept out of the shared objects so that a second library can be linked from the same objects
   with another value (the app's refusal of a mismatched engine is tested against it). */
#include "forgecore/bridge_abi.h"

#ifndef FORGE_BRIDGE_BUILT_CONTENT_HASH
#define FORGE_BRIDGE_BUILT_CONTENT_HASH FORGE_BRIDGE_CONTENT_HASH
#endif

FORGE_BRIDGE_EXPORT int32_t wyr_get_forge_content_hash(void) { return FORGE_BRIDGE_BUILT_CONTENT_HASH; }
