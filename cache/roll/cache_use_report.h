// Tells the installed cache write coordinator that a cache file was read, so
// that its last access in the catalog moves forward and reclaim takes the
// least recently used files first. Without an authority nothing happens.
#pragma once

#include <filesystem>

namespace vell {

void ReportCacheFileUse(const std::filesystem::path& path);

}  // namespace vell
