// The process's own memory figures and the allocator's give-back, on Linux.
//
// Figures come from /proc/self/status: resident VmRSS, peak resident VmHWM,
// footprint RssAnon (the anonymous resident pages, which is what the process
// itself has dirtied). Linux keeps no peak of the anonymous part, so the
// peak footprint is reported as 0 (unknown).
#pragma once

#include <cstdint>
#include <string_view>

namespace vell {

inline constexpr const char* kProcessMemorySourceName = "linux_proc_status";

struct ProcessMemoryUsage {
  bool available = false;  // false: the figures could not be read (all 0)
  std::uint64_t residentBytes = 0;
  std::uint64_t peakResidentBytes = 0;
  std::uint64_t footprintBytes = 0;
  std::uint64_t peakFootprintBytes = 0;
};

ProcessMemoryUsage ReadProcessMemoryUsage();

// The same over a /proc/<pid>/status text; unavailable without VmRSS.
ProcessMemoryUsage ParseProcessStatus(std::string_view text);

// Asks the allocator to return its free memory to the system and returns the
// bytes it no longer holds from the system afterwards (0 when it grew).
std::uint64_t ReleaseFreeAllocatorMemory();

}  // namespace vell
