// The listing of a cache root: one entry per regular file with its size,
// category and modification time, walking real directories only. Symbolic
// links are counted and never followed; the root's own files, everything in
// the control folder and AppleDouble files are left out.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "cache/cache_inventory_entry.h"

namespace vell {

enum CacheScanStatus : int {
  kCacheScanComplete = 0,
  kCacheScanStopped = 1,
  kCacheScanInvalidRoot = 2,
  kCacheScanIoError = 5,
};

struct CacheInventory {
  int status = kCacheScanComplete;
  std::uint64_t totalBytes = 0;
  std::uint64_t fileCount = 0;
  std::array<std::uint64_t, kCacheCategoryCount> categoryBytes{};
  bool complete = false;  // the walk reached its end
  std::vector<CacheInventoryEntry> entries;  // in walk order
  std::uint64_t linkCount = 0;    // symbolic links met anywhere below the root
  std::uint64_t unsafeCount = 0;  // regular files whose relative path breaks the path rule
  std::string error;              // for statuses 2 and 5
};

// Walks `root` (an owned directory) depth first in the directory's own
// order. The stop token is tested before every entry: a stop gives status 1
// with the entries found so far. An input/output error gives status 5 with
// the system message and no entries. An entry that vanishes during the walk
// is passed over.
CacheInventory ScanCacheDirectory(const std::filesystem::path& root, std::stop_token stop = {});

}  // namespace vell
