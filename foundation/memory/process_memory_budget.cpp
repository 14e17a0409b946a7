#include "foundation/memory/process_memory_budget.h"

#include "foundation/memory/memory_budget.h"
#include "foundation/memory/system_memory_info.h"

namespace vell {

std::shared_ptr<MemoryBudget> ProcessMemoryBudget() {
  static const std::shared_ptr<MemoryBudget> budget = [] {
    const std::uint64_t bytes = ReadSystemMemoryInfo().availableBytes;
    std::array<std::uint64_t, kMemoryTierCount> tiers{};
    tiers.fill(bytes);
    return std::make_shared<MemoryBudget>(bytes, tiers);
  }();
  return budget;
}

}  // namespace vell
