#include "cache/cache_size_policy.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace vell {
namespace {

constexpr std::uint64_t kGiB = 1073741824ULL;
constexpr std::uint64_t kMinimumAutomaticLimit = 8 * kGiB;
constexpr std::uint64_t kMaximumAutomaticLimit = 20 * kGiB;
constexpr std::uint64_t kMinimumReserve = 10 * kGiB;
constexpr std::uint64_t kMaximumReserve = 50 * kGiB;

constexpr std::array<std::string_view, 9> kDecisionNames = {
    "admit",          "needs_reclaim", "disabled", "invalid_policy", "invalid_root", "volume_unavailable",
    "read_only",      "inventory_unavailable", "insufficient_capacity"};

bool AddOverflows(std::uint64_t a, std::uint64_t b, std::uint64_t* sum) {
  *sum = a + b;
  return *sum < a;
}

}  // namespace

CachePolicyLimits ComputeCachePolicyLimits(const CachePolicy& policy, std::uint64_t capacity_bytes) {
  CachePolicyLimits limits;
  const std::uint64_t c = capacity_bytes;
  if (c == 0 || policy.mode == kCachePolicyOff) return limits;
  const std::uint64_t five_percent = (c / 100) * 5 + (c % 100) / 20;
  limits.configuredLimitBytes = policy.mode == kCachePolicyCustomLimit
                                    ? policy.customLimitBytes
                                    : std::clamp(five_percent, kMinimumAutomaticLimit, kMaximumAutomaticLimit);
  limits.reserveBytes = std::clamp(five_percent, kMinimumReserve, kMaximumReserve);
  const std::uint64_t room = c > limits.reserveBytes ? c - limits.reserveBytes : 0;
  limits.effectiveLimitBytes = std::min(limits.configuredLimitBytes, room);
  const std::uint64_t e = limits.effectiveLimitBytes;
  limits.cleanupTargetBytes = (e / 100) * 85 + ((e % 100) * 85) / 100;
  const std::uint64_t margin = std::max(limits.reserveBytes / 10, kGiB);
  std::uint64_t floor = 0;
  if (AddOverflows(limits.reserveBytes, margin, &floor)) floor = c;
  limits.freeSpaceFloorBytes = std::min(floor, c);
  return limits;
}

std::string_view CacheAdmissionDecisionName(std::uint32_t decision) {
  return decision < kDecisionNames.size() ? kDecisionNames[decision] : kDecisionNames[kCacheInventoryUnavailable];
}

CacheAdmissionEvaluation EvaluateCacheAdmission(const CachePolicy& policy, const CacheRootSnapshot& snapshot,
                                                const CacheAdmissionRequest& request) {
  CacheAdmissionEvaluation out;
  out.limits = ComputeCachePolicyLimits(policy, snapshot.capacityBytes);
  const CachePolicyLimits& limits = out.limits;
  auto decide = [&out](std::uint32_t decision) {
    out.decision = decision;
    return out;
  };
  if (policy.schema != 1 || policy.mode > kCachePolicyOff ||
      (policy.mode == kCachePolicyCustomLimit && policy.customLimitBytes == 0)) {
    return decide(kCacheInvalidPolicy);
  }
  if (policy.mode == kCachePolicyOff) return decide(kCacheDisabled);
  switch (snapshot.health) {
    case CacheHealth::kScanning:
      return decide(kCacheInventoryUnavailable);
    case CacheHealth::kInvalidRoot:
      return decide(kCacheInvalidRoot);
    case CacheHealth::kNotReady:
    case CacheHealth::kWrongVolume:
    case CacheHealth::kPermissionDenied:
    case CacheHealth::kIoError:
      return decide(kCacheVolumeUnavailable);
    case CacheHealth::kReadOnly:
      return decide(kCacheReadOnly);
    default:
      break;
  }
  if (!snapshot.complete) return decide(kCacheInventoryUnavailable);
  if (limits.effectiveLimitBytes == 0 || request.incomingBytes > limits.effectiveLimitBytes) {
    return decide(kCacheInsufficientCapacity);
  }
  const std::uint64_t capacity = snapshot.capacityBytes;
  const std::uint64_t room = capacity > limits.reserveBytes ? capacity - limits.reserveBytes : 0;
  if (AddOverflows(request.incomingBytes, request.extraBytes, &out.requiredBytes) || out.requiredBytes > room) {
    return decide(kCacheInsufficientCapacity);
  }
  const std::uint64_t kept =
      snapshot.totalBytes > request.replacedBytes ? snapshot.totalBytes - request.replacedBytes : 0;
  if (AddOverflows(kept, request.incomingBytes, &out.projectedBytes)) return decide(kCacheInsufficientCapacity);
  if (out.projectedBytes > limits.effectiveLimitBytes) {
    out.overLimitReclaimBytes = out.projectedBytes - limits.cleanupTargetBytes;
  }
  std::uint64_t floor_need = 0;
  if (AddOverflows(limits.freeSpaceFloorBytes, out.requiredBytes, &floor_need)) {
    return decide(kCacheInsufficientCapacity);
  }
  const std::uint64_t free_bytes = snapshot.freeBytes;
  if (free_bytes < limits.reserveBytes || free_bytes - limits.reserveBytes < out.requiredBytes) {
    out.freeSpaceReclaimBytes = floor_need > free_bytes ? floor_need - free_bytes : 0;
  }
  out.reclaimBytes = std::max(out.overLimitReclaimBytes, out.freeSpaceReclaimBytes);
  return decide(out.reclaimBytes != 0 ? kCacheNeedsReclaim : kCacheAdmit);
}

CacheReclaimSelection SelectReclaimCandidates(std::vector<CacheInventoryEntry> entries, std::uint64_t target_bytes,
                                              std::optional<int> category_limit) {
  CacheReclaimSelection out;
  out.targetBytes = target_bytes;
  const bool limited = category_limit && *category_limit <= 5;
  std::erase_if(entries, [&](const CacheInventoryEntry& entry) {
    return entry.Protected() || (limited && CategoryRank(entry.category) > *category_limit);
  });
  // Sort on precomputed keys: the path's generic text is built once per entry.
  struct Keyed {
    int rank;
    std::int64_t access;
    std::uint64_t bytes;
    std::string path;
    std::size_t index;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keyed.push_back({CategoryRank(entries[i].category), entries[i].lastAccessUnixMs, entries[i].bytes,
                     entries[i].path.generic_string(), i});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.access != b.access) return a.access < b.access;
    if (a.bytes != b.bytes) return a.bytes > b.bytes;
    return a.path < b.path;
  });
  for (const Keyed& k : keyed) {
    if (out.selectedBytes >= target_bytes) break;
    CacheInventoryEntry& entry = entries[k.index];
    std::uint64_t sum = 0;
    out.selectedBytes = AddOverflows(out.selectedBytes, entry.bytes, &sum) ? UINT64_MAX : sum;
    out.entries.push_back(std::move(entry));
  }
  return out;
}

}  // namespace vell
