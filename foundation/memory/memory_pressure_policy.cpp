#include "foundation/memory/memory_pressure_policy.h"

#include <algorithm>

#include "foundation/memory/saturating_bytes.h"
#include "foundation/memory/system_memory_info.h"
#include "platform/process_memory.h"

namespace vell {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

std::uint32_t PressureLevel(std::uint64_t percent, std::uint64_t processBytes, int mode) {
  if (percent < 11 || processBytes >= 2 * kGiB + kGiB / 2) return 2;
  if (mode == 2) return (processBytes >= 2 * kGiB + kGiB / 4 || percent < 16) ? 2 : 1;
  std::uint32_t level = (processBytes >= 2 * kGiB || percent < 21) ? 1 : 0;
  if (mode == 1 && level == 0 && (percent < 26 || processBytes >= kGiB + 3 * kGiB / 4)) level = 1;
  return level;
}

}  // namespace

MemoryPressurePolicy ComputeMemoryPressurePolicy(const SystemMemoryInfo& system, const ProcessMemoryUsage& process,
                                                 const std::array<std::uint64_t, kPressureBudgetCount>& baseBudgets,
                                                 int mode, std::uint32_t minimumLevel) {
  const std::uint64_t total = system.totalBytes != 0 ? system.totalBytes : 8 * kGiB;
  std::uint64_t available = system.availableBytes != 0 ? system.availableBytes : 4 * kGiB;
  available = std::min(available, total);
  const std::uint64_t hundredth = total / 100;
  const std::uint64_t percent = hundredth == 0 ? 0 : available / hundredth;

  MemoryPressurePolicy policy;
  policy.processBytes = process.available ? std::max(process.residentBytes, process.footprintBytes) : 0;
  policy.level = std::max(PressureLevel(percent, policy.processBytes, mode), std::min<std::uint32_t>(minimumLevel, 2));
  policy.availablePercent = static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, 100));

  policy.budgets = baseBudgets;
  policy.budgets[1] = std::min(policy.budgets[1], 512 * kMiB);
  if (policy.level != 0) {
    const std::uint64_t share = policy.level == 1 ? 75 : 50;
    const std::uint64_t secondCap = policy.level == 1 ? 384 * kMiB : 256 * kMiB;
    for (int i = 0; i < kPressureBudgetCount; ++i) {
      if (i == 1) {
        policy.budgets[1] = std::min(policy.budgets[1], secondCap);
      } else {
        policy.budgets[i] = std::max<std::uint64_t>(PercentOf(policy.budgets[i], share), 1);
      }
    }
  }
  return policy;
}

}  // namespace vell
