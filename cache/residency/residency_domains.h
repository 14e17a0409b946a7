// The four residency domains of a project's preview runtime and the set
// that owns them with their shared pending spill pool.
//
//   domain               category        entries  spill format  write mode     disk tier, budget
//   "transmittance_f32"  cache.preview   128      NumPy f32     write-through  yes
//   "display_rgb8"       cache.preview   128      PNG RGB8      write-back     yes
//   "demasked_rgb8"      cache.preview   12       PNG RGB8      write-through  yes
//   "demasked_base_f32"  cache.artifact  48       NumPy f32     write-back     no (memory only)
//
// The three domains with a disk tier share one PendingSpillPool and take
// the pending spill limit as their pending write limit.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "cache/residency/cache_residency_manager.h"

namespace vell {

class MemoryBudget;
class PendingSpillPool;

enum class ResidencyDomain : int {
  kTransmittanceF32 = 0,
  kDisplayRgb8 = 1,
  kDemaskedRgb8 = 2,
  kDemaskedBaseF32 = 3,
};

inline constexpr std::array<ResidencyDomain, 4> kResidencyDomains = {
    ResidencyDomain::kTransmittanceF32, ResidencyDomain::kDisplayRgb8, ResidencyDomain::kDemaskedRgb8,
    ResidencyDomain::kDemaskedBaseF32};

std::string_view ResidencyDomainName(ResidencyDomain domain);
bool ResidencyDomainHasDiskTier(ResidencyDomain domain);

// The domain's configuration; `processBudget` goes to the domains that
// meter restores (those with a disk tier).
CacheResidencyConfig ResidencyDomainConfig(ResidencyDomain domain, std::shared_ptr<MemoryBudget> processBudget);

// The byte budgets the runtime gives the domains.
struct ResidencyDomainBudgets {
  std::uint64_t transmittance = 1;
  std::uint64_t display = 1;
  std::uint64_t demasked = 1;
  std::uint64_t demaskedBase = 1;
  std::uint64_t pendingSpill = 0;  // 0: no limit
};

class ResidencyDomainSet {
 public:
  ResidencyDomainSet(const ResidencyDomainBudgets& budgets, std::shared_ptr<MemoryBudget> processBudget);
  ResidencyDomainSet(const ResidencyDomainSet&) = delete;
  ResidencyDomainSet& operator=(const ResidencyDomainSet&) = delete;
  // Destroys "demasked_rgb8", "demasked_base_f32", "display_rgb8",
  // "transmittance_f32" in this order, then drops the pool.
  ~ResidencyDomainSet();

  CacheResidencyManager& Domain(ResidencyDomain domain);
  const std::shared_ptr<PendingSpillPool>& pool() const { return pool_; }

  // New budgets: the pool's limit first (waking its waiters), then every
  // domain's byte budget in table order, then the pending write limits.
  void Rebudget(const ResidencyDomainBudgets& budgets);

  void ClearAll(const char* reason);

  // Frees reclaimable memory from "display_rgb8", then what is still
  // missing from "demasked_rgb8". Returns the bytes freed.
  std::uint64_t ReclaimBytes(std::uint64_t wanted);

  std::uint64_t CacheBytes() const;
  std::uint64_t PendingWriteBytes() const;

 private:
  std::shared_ptr<PendingSpillPool> pool_;
  std::array<std::unique_ptr<CacheResidencyManager>, 4> domains_;
};

}  // namespace vell
