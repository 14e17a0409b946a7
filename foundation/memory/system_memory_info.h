// The machine's total and available memory, with developer overrides.
#pragma once

#include <cstdint>

namespace vell {

enum SystemMemorySource : std::int32_t {
  kSystemMemoryFromHost = 1,
  kSystemMemoryFromOverride = 3,
  kSystemMemoryFallback = 4,
};

struct SystemMemoryInfo {
  std::uint64_t totalBytes = 0;
  std::uint64_t availableBytes = 0;
  std::int32_t source = kSystemMemoryFallback;
};

// Measures the machine (see platform/system_memory.h); when a figure is
// missing or inconsistent, assumes 8 GiB total and 4 GiB available.
// KESTRINE_DIAGNOSTIC_MEMORY_TOTAL_MIB and
// KESTRINE_DIAGNOSTIC_MEMORY_AVAILABLE_MIB (whole MiB, 1 to 2^44 - 1)
// override either figure. Never fails.
SystemMemoryInfo ReadSystemMemoryInfo();

// The same over given measured figures (0: unknown); for tests.
SystemMemoryInfo ResolveSystemMemoryInfo(std::uint64_t measuredTotal, std::uint64_t measuredAvailable);

}  // namespace vell
