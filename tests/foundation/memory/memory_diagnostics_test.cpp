#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/memory/memory_diagnostics.h"
#include "foundation/diagnostics/structured_event_log.h"
#include "foundation/memory/system_memory_info.h"
#include "platform/process_memory.h"

namespace vell {
namespace {

std::string Field(const StructuredEvent& event, const std::string& key) {
  for (const auto& [k, v] : event.fields) {
    if (k == key) return v;
  }
  return "<missing>";
}

std::vector<std::string> Keys(const StructuredEvent& event) {
  std::vector<std::string> keys;
  for (const auto& field : event.fields) keys.push_back(field.first);
  return keys;
}

TEST(MemoryDiagnosticsTest, CheckpointWritesFieldsInOrderWithNaForUnknownFigures) {
  EventCaptureScope capture;
  const SystemMemoryInfo system{16ull << 30, 0, kSystemMemoryFromHost};
  ProcessMemoryUsage process;
  process.available = true;
  process.residentBytes = 1000;
  process.peakResidentBytes = 2000;
  process.footprintBytes = 500;
  MemorySnapshotExtras extras;
  extras.pendingSpillBytes = 0;
  extras.gpuTextureBytes = 42;
  LogMemorySnapshotFrom(system, process, "export_start", extras, "raw", "begin");
  capture.End();
  ASSERT_EQ(capture.events().size(), 1u);
  const StructuredEvent& e = capture.events()[0];
  EXPECT_EQ(e.category, "performance.checkpoint");
  const std::vector<std::string> want = {"event", "phase", "system_source", "system_total_bytes",
                                         "system_available_bytes", "process_source", "process_resident_bytes",
                                         "process_peak_resident_bytes", "process_footprint_bytes",
                                         "process_peak_footprint_bytes", "cpu_cache_bytes", "pending_spill_bytes",
                                         "gpu_texture_bytes", "context", "outcome"};
  EXPECT_EQ(Keys(e), want);
  EXPECT_EQ(Field(e, "event"), "snapshot");
  EXPECT_EQ(Field(e, "phase"), "export_start");
  EXPECT_EQ(Field(e, "system_source"), "linux_sysinfo");
  EXPECT_EQ(Field(e, "system_total_bytes"), "17179869184");
  EXPECT_EQ(Field(e, "system_available_bytes"), "n/a");
  EXPECT_EQ(Field(e, "process_source"), "linux_proc_status");
  EXPECT_EQ(Field(e, "process_resident_bytes"), "1000");
  EXPECT_EQ(Field(e, "process_peak_resident_bytes"), "2000");
  EXPECT_EQ(Field(e, "process_footprint_bytes"), "500");
  EXPECT_EQ(Field(e, "process_peak_footprint_bytes"), "n/a");
  // An absent extra is "n/a", a supplied 0 is "0".
  EXPECT_EQ(Field(e, "cpu_cache_bytes"), "n/a");
  EXPECT_EQ(Field(e, "pending_spill_bytes"), "0");
  EXPECT_EQ(Field(e, "gpu_texture_bytes"), "42");
  EXPECT_EQ(Field(e, "context"), "raw");
  EXPECT_EQ(Field(e, "outcome"), "begin");
}

TEST(MemoryDiagnosticsTest, CheckpointReportsUnreadableProcessAndSourceNames) {
  EventCaptureScope capture;
  ProcessMemoryUsage unreadable;
  unreadable.residentBytes = 77;  // ignored: not available
  LogMemorySnapshotFrom({1, 1, kSystemMemoryFromOverride}, unreadable, "p", {}, "n/a", "n/a");
  LogMemorySnapshotFrom({1, 1, kSystemMemoryFallback}, unreadable, "p", {}, "n/a", "n/a");
  capture.End();
  ASSERT_EQ(capture.events().size(), 2u);
  EXPECT_EQ(Field(capture.events()[0], "system_source"), "diagnostic_override");
  EXPECT_EQ(Field(capture.events()[0], "process_source"), "unavailable");
  EXPECT_EQ(Field(capture.events()[0], "process_resident_bytes"), "n/a");
  EXPECT_EQ(Field(capture.events()[1], "system_source"), "conservative_fallback");
  EXPECT_EQ(SystemMemorySourceName(0), "windows_global_memory_status");
  EXPECT_EQ(SystemMemorySourceName(2), "linux_sysinfo");
}

TEST(MemoryDiagnosticsTest, CheckpointOnThisMachineUsesOverrideAndProcStatus) {
  setenv("KESTRINE_DIAGNOSTIC_MEMORY_TOTAL_MIB", "4096", 1);
  EventCaptureScope capture;
  LogMemorySnapshot("bootstrap_ready", {}, "n/a", "ready");
  capture.End();
  unsetenv("KESTRINE_DIAGNOSTIC_MEMORY_TOTAL_MIB");
  ASSERT_EQ(capture.events().size(), 1u);
  const StructuredEvent& e = capture.events()[0];
  EXPECT_EQ(Field(e, "system_source"), "diagnostic_override");
  EXPECT_EQ(Field(e, "system_total_bytes"), "4294967296");
  EXPECT_EQ(Field(e, "process_source"), "linux_proc_status");
  EXPECT_NE(Field(e, "process_resident_bytes"), "n/a");
}

TEST(MemoryDiagnosticsTest, ScavengeReportsMebibytesAndNeverNegativeReleases) {
  EventCaptureScope capture;
  int calls = 0;
  auto read = [&calls] {
    ProcessMemoryUsage u;
    u.available = true;
    // Resident shrinks by 1.5 MiB, the footprint grows during the run.
    u.residentBytes = calls == 0 ? (10ull << 20) + 1572864 : (10ull << 20);
    u.footprintBytes = calls == 0 ? (4ull << 20) : (5ull << 20);
    ++calls;
    return u;
  };
  ScavengeProcessMemoryWith(nullptr, read, [] { return std::uint64_t{1572864}; });
  ScavengeProcessMemoryWith("project_close", [] { return ProcessMemoryUsage{}; }, [] { return std::uint64_t{0}; });
  capture.End();
  ASSERT_EQ(capture.events().size(), 2u);
  const StructuredEvent& e = capture.events()[0];
  EXPECT_EQ(e.category, "memory.scavenge");
  const std::vector<std::string> want = {"event",
                                         "phase",
                                         "supported",
                                         "allocator_reported_mb",
                                         "resident_before_mb",
                                         "resident_after_mb",
                                         "resident_released_mb",
                                         "footprint_before_mb",
                                         "footprint_after_mb",
                                         "footprint_released_mb"};
  EXPECT_EQ(Keys(e), want);
  EXPECT_EQ(Field(e, "event"), "run");
  EXPECT_EQ(Field(e, "phase"), "unknown");
  EXPECT_EQ(Field(e, "supported"), "yes");
  EXPECT_EQ(Field(e, "allocator_reported_mb"), "1.5");
  EXPECT_EQ(Field(e, "resident_before_mb"), "11.5");
  EXPECT_EQ(Field(e, "resident_after_mb"), "10.0");
  EXPECT_EQ(Field(e, "resident_released_mb"), "1.5");
  EXPECT_EQ(Field(e, "footprint_released_mb"), "0.0");
  const StructuredEvent& failed = capture.events()[1];
  EXPECT_EQ(Field(failed, "phase"), "project_close");
  EXPECT_EQ(Field(failed, "resident_before_mb"), "0.0");
  EXPECT_EQ(Field(failed, "footprint_after_mb"), "0.0");
}

TEST(MemoryDiagnosticsTest, RealScavengeRuns) {
  EventCaptureScope capture;
  ScavengeProcessMemory("export_finish");
  capture.End();
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_EQ(Field(capture.events()[0], "phase"), "export_finish");
  EXPECT_NE(Field(capture.events()[0], "resident_before_mb"), "0.0");
}

TEST(ProcessMemoryTest, ParsesProcStatusFields) {
  const ProcessMemoryUsage u = ParseProcessStatus(
      "Name:\tx\nVmHWM:\t  2048 kB\nVmRSS:\t  1024 kB\nRssAnon:\t   512 kB\nRssFile:\t 100 kB\n");
  EXPECT_TRUE(u.available);
  EXPECT_EQ(u.residentBytes, 1024u * 1024);
  EXPECT_EQ(u.peakResidentBytes, 2048u * 1024);
  EXPECT_EQ(u.footprintBytes, 512u * 1024);
  EXPECT_EQ(u.peakFootprintBytes, 0u);
  EXPECT_FALSE(ParseProcessStatus("VmHWM:\t2048 kB\n").available);
  EXPECT_FALSE(ParseProcessStatus("VmRSS:\tlots kB\n").available);
  EXPECT_TRUE(ReadProcessMemoryUsage().available);
}

}  // namespace
}  // namespace vell
