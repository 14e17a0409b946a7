// The pure arithmetic of the cache size policy: the limits a volume's
// capacity yields, the admission decision for a write or a maintenance
// check, and the order in which entries are given up to reclaim space.
// Nothing here touches the disk or takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cache/cache_inventory_entry.h"
#include "cache/cache_root_snapshot.h"

namespace vell {

enum CachePolicyMode : std::uint32_t {
  kCachePolicyAutomatic = 0,
  kCachePolicyCustomLimit = 1,
  kCachePolicyOff = 2,
};

struct CachePolicy {
  std::uint32_t schema = 1;  // 1 is the only valid version
  std::uint32_t mode = kCachePolicyAutomatic;
  std::uint64_t customLimitBytes = 0;  // 0: not set
};

struct CachePolicyLimits {
  std::uint64_t configuredLimitBytes = 0;
  std::uint64_t effectiveLimitBytes = 0;
  std::uint64_t cleanupTargetBytes = 0;
  std::uint64_t reserveBytes = 0;
  std::uint64_t freeSpaceFloorBytes = 0;
};

// Limits for a volume of `capacity_bytes`: all zero for capacity 0 or mode
// off. Five per cent of the capacity, clamped to 8..20 GiB, is the automatic
// limit and, clamped to 10..50 GiB, the reserve kept free on the volume.
CachePolicyLimits ComputeCachePolicyLimits(const CachePolicy& policy, std::uint64_t capacity_bytes);

enum CacheAdmissionDecision : std::uint32_t {
  kCacheAdmit = 0,
  kCacheNeedsReclaim = 1,
  kCacheDisabled = 2,
  kCacheInvalidPolicy = 3,
  kCacheInvalidRoot = 4,
  kCacheVolumeUnavailable = 5,
  kCacheReadOnly = 6,
  kCacheInventoryUnavailable = 7,
  kCacheInsufficientCapacity = 8,
};

// "admit", "needs_reclaim", ..., "insufficient_capacity"; any other code is
// "inventory_unavailable".
std::string_view CacheAdmissionDecisionName(std::uint32_t decision);

struct CacheAdmissionRequest {
  std::uint64_t incomingBytes = 0;  // about to be written
  std::uint64_t replacedBytes = 0;  // what the write replaces
  std::uint64_t extraBytes = 0;     // further room needed meanwhile
};

struct CacheAdmissionEvaluation {
  std::uint32_t decision = kCacheAdmit;
  CachePolicyLimits limits;
  std::uint64_t projectedBytes = 0;
  std::uint64_t requiredBytes = 0;
  std::uint64_t overLimitReclaimBytes = 0;
  std::uint64_t freeSpaceReclaimBytes = 0;
  std::uint64_t reclaimBytes = 0;
};

// Judges a request against the policy and the snapshot's capacity, free
// bytes, usage, health and inventory flag. An over-limit cache is cut back to
// the cleanup target and a volume short of space is brought back to the
// free-space floor.
CacheAdmissionEvaluation EvaluateCacheAdmission(const CachePolicy& policy, const CacheRootSnapshot& snapshot,
                                                const CacheAdmissionRequest& request);

struct CacheReclaimSelection {
  std::vector<CacheInventoryEntry> entries;  // in deletion order
  std::uint64_t selectedBytes = 0;           // saturating
  std::uint64_t targetBytes = 0;
};

// Unprotected entries (and, with a category limit of 5 or below, only those
// not above it) in reclaim order: category, least recently used, larger
// first, path text; taken while the selected bytes are below the target.
CacheReclaimSelection SelectReclaimCandidates(std::vector<CacheInventoryEntry> entries, std::uint64_t target_bytes,
                                              std::optional<int> category_limit = std::nullopt);

}  // namespace vell
