#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "api/records.h"
#include "api/shared_download_progress.h"

namespace api {

// Parts whose unrequested remainder is smaller than this are not split.
constexpr uint64_t kMinStealBytes = 2ull * 1024 * 1024;

// Splits off the second half of the unrequested tail of the part with the largest such tail
// (other than `own_index`) and appends it as a new part; nothing when no part has 2 MiB left
// or when its owner's current request already covers the split point.
std::shared_ptr<SharedPartProgress> try_steal(SharedDownloadProgress& progress, size_t own_index);

// Turns the parts of a resumed task into a gapless, non-overlapping cover of 0..total-1,
// indexed by position. A total of 0 leaves the parts as they are.
std::vector<ForgeDownloadPart> normalize_resume_tiling(std::vector<ForgeDownloadPart> parts, uint64_t total);

}  // namespace api
