/*
 * Opens the engine library and initialises the shared bridge instance with the result.
 */
#include "app/startup/engine_binding.h"

#include "forge/wyr_generated.h"

namespace kestrin {

void bindEngineLibrary() { ForgeLib::instance().init(openEngineLibrary()); }

}  // namespace kestrin
