#include "cache/service/cache_usage_snapshot.h"

#include "foundation/memory/saturating_bytes.h"

namespace vell {

CacheRootSnapshot BuildCacheUsageSnapshot(const CacheRootLocation& location, const CacheVolumeInfo& volume,
                                          const std::vector<CacheInventoryEntry>& entries) {
  CacheRootSnapshot snapshot;
  snapshot.location = location;
  snapshot.capacityBytes = volume.totalBytes;
  snapshot.freeBytes = volume.availableBytes;
  snapshot.complete = true;
  for (const CacheInventoryEntry& entry : entries) {
    const int rank = CategoryRank(entry.category);
    if (rank > 5) continue;
    auto& bucket = snapshot.categoryBytes[static_cast<std::size_t>(rank)];
    bucket = SatAdd(bucket, entry.bytes);
    snapshot.totalBytes = SatAdd(snapshot.totalBytes, entry.bytes);
    ++snapshot.fileCount;
  }
  snapshot.health = !volume.ready     ? CacheHealth::kNotReady
                    : volume.readOnly ? CacheHealth::kReadOnly
                                      : CacheHealth::kHealthy;
  return snapshot;
}

}  // namespace vell
