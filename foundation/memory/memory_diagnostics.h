// Diagnostic events describing the program's memory at chosen moments:
// "performance.checkpoint" snapshots and "memory.scavenge" runs. Both only
// observe and report; both may be called on any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process_memory.h"

namespace vell {

struct SystemMemoryInfo;

// Byte counts the caller knows; an absent one is written "n/a".
struct MemorySnapshotExtras {
  std::optional<std::uint64_t> cpuCacheBytes;
  std::optional<std::uint64_t> pendingSpillBytes;
  std::optional<std::uint64_t> gpuTextureBytes;
};

// Emits one "performance.checkpoint" event for `phase`, with the machine's and
// the process's memory and the caller's extras.
void LogMemorySnapshot(std::string_view phase, const MemorySnapshotExtras& extras, std::string_view context,
                       std::string_view outcome);

// Asks the allocator to release its free memory and emits one
// "memory.scavenge" event (a null phase is written "unknown").
void ScavengeProcessMemory(const char* phase);

// The same over given readings, for tests.
void LogMemorySnapshotFrom(const SystemMemoryInfo& system, const ProcessMemoryUsage& process, std::string_view phase,
                           const MemorySnapshotExtras& extras, std::string_view context, std::string_view outcome);
void ScavengeProcessMemoryWith(const char* phase, const std::function<ProcessMemoryUsage()>& read,
                               const std::function<std::uint64_t()>& release);

// The name of a system memory source code in the checkpoint event.
std::string_view SystemMemorySourceName(std::int32_t source);

// Bytes as mebibytes with one decimal ("1.5" for 1,572,864).
std::string FormatMebibytes(std::uint64_t bytes);

}  // namespace vell
