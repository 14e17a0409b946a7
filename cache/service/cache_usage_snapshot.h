// The usage snapshot of a cache root built from its volume's facts and an
// entry list (catalog or scan), as admissions, publications and reclaim
// judge and publish it.
#pragma once

#include <vector>

#include "cache/cache_inventory_entry.h"
#include "cache/cache_root_snapshot.h"
#include "cache/cache_volume_probe.h"

namespace vell {

// Capacity and free bytes from `volume`; per-category and total bytes
// (saturating) and the entry count from `entries` (codes above 5 skipped);
// complete; health not_ready, read_only or healthy from the volume.
CacheRootSnapshot BuildCacheUsageSnapshot(const CacheRootLocation& location, const CacheVolumeInfo& volume,
                                          const std::vector<CacheInventoryEntry>& entries);

}  // namespace vell
