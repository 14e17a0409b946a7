// How much cache the program may keep for the machine's and the process's
// memory state: a pressure level (0 normal, 1 reduced, 2 strongly reduced)
// and the cache budgets scaled to it.
#pragma once

#include <array>
#include <cstdint>

namespace vell {

struct SystemMemoryInfo;
struct ProcessMemoryUsage;

inline constexpr int kPressureBudgetCount = 7;

struct MemoryPressurePolicy {
  std::uint32_t level = 0;
  // In the caller's order; the second is the one capped in absolute bytes.
  std::array<std::uint64_t, kPressureBudgetCount> budgets{};
  std::uint64_t processBytes = 0;  // the larger of resident and footprint
  std::uint32_t availablePercent = 0;  // 0 to 100
};

// `mode` 0 at start-up, 1 and 2 for cache trims (2 the stronger); the level
// is never below `minimumLevel`.
MemoryPressurePolicy ComputeMemoryPressurePolicy(const SystemMemoryInfo& system, const ProcessMemoryUsage& process,
                                                 const std::array<std::uint64_t, kPressureBudgetCount>& baseBudgets,
                                                 int mode, std::uint32_t minimumLevel);

}  // namespace vell
