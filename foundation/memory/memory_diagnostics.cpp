#include "foundation/memory/memory_diagnostics.h"

#include "foundation/diagnostics/structured_event_log.h"
#include "foundation/memory/system_memory_info.h"
#include "foundation/text_format.h"

namespace vell {
namespace {

std::string BytesOrNa(std::uint64_t bytes) { return bytes == 0 ? std::string("n/a") : FormatUnsigned(bytes); }

std::string ExtraOrNa(const std::optional<std::uint64_t>& bytes) {
  return bytes ? FormatUnsigned(*bytes) : std::string("n/a");
}

std::string ReleasedMebibytes(std::uint64_t before, std::uint64_t after) {
  return FormatMebibytes(before > after ? before - after : 0);
}

}  // namespace

std::string_view SystemMemorySourceName(std::int32_t source) {
  switch (source) {
    case 0:
      return "windows_global_memory_status";
    case kSystemMemoryFromHost:  // measured from /proc/meminfo on this platform
    case 2:
      return "linux_sysinfo";
    case kSystemMemoryFromOverride:
      return "diagnostic_override";
    default:
      return "conservative_fallback";
  }
}

std::string FormatMebibytes(std::uint64_t bytes) {
  return FormatFixed(static_cast<double>(bytes) / 1048576.0, 1);
}

void LogMemorySnapshotFrom(const SystemMemoryInfo& system, const ProcessMemoryUsage& process, std::string_view phase,
                           const MemorySnapshotExtras& extras, std::string_view context, std::string_view outcome) {
  const ProcessMemoryUsage p = process.available ? process : ProcessMemoryUsage{};
  const std::string total = BytesOrNa(system.totalBytes);
  const std::string available = BytesOrNa(system.availableBytes);
  const std::string resident = BytesOrNa(p.residentBytes);
  const std::string peakResident = BytesOrNa(p.peakResidentBytes);
  const std::string footprint = BytesOrNa(p.footprintBytes);
  const std::string peakFootprint = BytesOrNa(p.peakFootprintBytes);
  const std::string cpu = ExtraOrNa(extras.cpuCacheBytes);
  const std::string spill = ExtraOrNa(extras.pendingSpillBytes);
  const std::string gpu = ExtraOrNa(extras.gpuTextureBytes);
  EmitStructuredEvent("performance.checkpoint",
                      {{"event", "snapshot"},
                       {"phase", phase},
                       {"system_source", SystemMemorySourceName(system.source)},
                       {"system_total_bytes", total},
                       {"system_available_bytes", available},
                       {"process_source", process.available ? kProcessMemorySourceName : "unavailable"},
                       {"process_resident_bytes", resident},
                       {"process_peak_resident_bytes", peakResident},
                       {"process_footprint_bytes", footprint},
                       {"process_peak_footprint_bytes", peakFootprint},
                       {"cpu_cache_bytes", cpu},
                       {"pending_spill_bytes", spill},
                       {"gpu_texture_bytes", gpu},
                       {"context", context},
                       {"outcome", outcome}});
}

void LogMemorySnapshot(std::string_view phase, const MemorySnapshotExtras& extras, std::string_view context,
                       std::string_view outcome) {
  LogMemorySnapshotFrom(ReadSystemMemoryInfo(), ReadProcessMemoryUsage(), phase, extras, context, outcome);
}

void ScavengeProcessMemoryWith(const char* phase, const std::function<ProcessMemoryUsage()>& read,
                               const std::function<std::uint64_t()>& release) {
  auto reading = [&read] {
    const ProcessMemoryUsage usage = read();
    return usage.available ? usage : ProcessMemoryUsage{};
  };
  const ProcessMemoryUsage before = reading();
  const std::uint64_t reported = release();
  const ProcessMemoryUsage after = reading();
  const std::string reportedText = FormatMebibytes(reported);
  const std::string residentBefore = FormatMebibytes(before.residentBytes);
  const std::string residentAfter = FormatMebibytes(after.residentBytes);
  const std::string residentReleased = ReleasedMebibytes(before.residentBytes, after.residentBytes);
  const std::string footprintBefore = FormatMebibytes(before.footprintBytes);
  const std::string footprintAfter = FormatMebibytes(after.footprintBytes);
  const std::string footprintReleased = ReleasedMebibytes(before.footprintBytes, after.footprintBytes);
  EmitStructuredEvent("memory.scavenge", {{"event", "run"},
                                          {"phase", phase != nullptr ? phase : "unknown"},
                                          {"supported", "yes"},
                                          {"allocator_reported_mb", reportedText},
                                          {"resident_before_mb", residentBefore},
                                          {"resident_after_mb", residentAfter},
                                          {"resident_released_mb", residentReleased},
                                          {"footprint_before_mb", footprintBefore},
                                          {"footprint_after_mb", footprintAfter},
                                          {"footprint_released_mb", footprintReleased}});
}

void ScavengeProcessMemory(const char* phase) {
  ScavengeProcessMemoryWith(phase, ReadProcessMemoryUsage, ReleaseFreeAllocatorMemory);
}

}  // namespace vell
