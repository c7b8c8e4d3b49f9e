#pragma once

namespace kestrin {

// The compiled-in version, written as a build label.
inline constexpr const char* kBuildLabel = "BUILD 1.0.3+29";

}  // namespace kestrin
