// The machine's memory as this process can use it, on Linux.
//
// Total is MemTotal and available is MemAvailable from /proc/meminfo (which
// counts reclaimable page cache as available), both capped by the limits of
// the process's cgroup v2 hierarchy where memory.max is set. A figure that
// cannot be read is 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vell {

struct MeasuredMemory {
  std::uint64_t totalBytes = 0;
  std::uint64_t availableBytes = 0;
};

MeasuredMemory MeasureSystemMemory();

// The same, reading "<procRoot>/meminfo", "<procRoot>/self/cgroup" and the
// cgroup v2 hierarchy mounted at `cgroupRoot`.
MeasuredMemory MeasureSystemMemoryAt(const std::string& procRoot, const std::string& cgroupRoot);

// MemTotal and MemAvailable of a meminfo text, in bytes (0 when missing).
MeasuredMemory ParseMeminfo(std::string_view text);

// The bytes of a memory.max text; std::nullopt for "max" or unreadable text.
std::optional<std::uint64_t> ParseCgroupMemoryLimit(std::string_view text);

}  // namespace vell
