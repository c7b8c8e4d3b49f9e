#pragma once

namespace kestrin {

// Finds libforgecore.so (beside the app library, else in a development build's library folder),
// opens it and binds the engine bridge to it. Throws, with the places looked at or the loader's
// or the bridge's reason, when there is no usable engine: the app cannot run without one.
void bindEngineLibrary();

}  // namespace kestrin
