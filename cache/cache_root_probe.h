// The health probe of a cache root: the volume's facts, the health code the
// service publishes and, for a healthy root, its inventory.
#pragma once

#include <stop_token>
#include <string_view>
#include <vector>

#include "cache/cache_inventory_entry.h"
#include "cache/cache_root_snapshot.h"

namespace vell {

class CacheVolumeProbe;

inline constexpr std::string_view kCacheHealthDetailUnsafeEntries = "unsafe_entries";

// Fills `snapshot` for `location` (its volume identifier filled from the
// probe when empty): invalid_root for an empty root, not_ready,
// wrong_volume, read_only (and going on), missing (an absent root is a known
// empty cache), permission_denied, or the scan's outcome: healthy with the
// entries moved into `entries`, io_error "unsafe_entries" when the root holds
// links or unsafe names, io_error with the scan's message. A stopped scan
// publishes no inventory and leaves the health as decided so far.
void ProbeCacheRoot(CacheRootSnapshot* snapshot, const CacheRootLocation& location, const CacheVolumeProbe& probe,
                    std::stop_token stop, std::vector<CacheInventoryEntry>* entries);

}  // namespace vell
