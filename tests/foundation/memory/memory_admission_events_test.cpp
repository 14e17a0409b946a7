#include "foundation/memory/memory_admission_events.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/diagnostics/structured_event_log.h"
#include "foundation/threads/work_scheduler.h"

namespace vell {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

std::vector<StructuredEvent> Capture(const std::function<void()>& emit) {
  EventCaptureScope capture;
  emit();
  capture.End();
  return std::move(capture.events());
}

TEST(MemoryAdmissionEventTest, WritesEightFieldsInOrder) {
  const auto events = Capture([] {
    LogMemoryAdmission({kAdmissionProfileWorkingImageRestore, 4718592, 0}, 2, "display_rgb8", kAdmissionAcquired,
                       1.5);
  });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].category, "memory.admission");
  const Fields expected = {{"event", "decision"},          {"profile", "working_image_restore"},
                           {"consumer", "display_rgb8"},   {"priority", "p2_thumbnail"},
                           {"admission_result", "acquired"}, {"requested_bytes", "4718592"},
                           {"source_tier", "0"},           {"wait_ms", "1.500000"}};
  EXPECT_EQ(events[0].fields, expected);
}

TEST(MemoryAdmissionEventTest, NamesEveryTableValueAndUnknownOutside) {
  struct Row {
    std::int32_t profile;
    std::int32_t priority;
    std::int32_t result;
    const char* profileName;
    const char* priorityName;
    const char* resultName;
  };
  const Row rows[] = {
      {0, 0, 0, "raster_rows", "p0_selected", "acquired"},
      {1, 1, 1, "raster_whole_compatibility", "p1_calibration", "invalid_request"},
      {3, 3, 2, "viewer_artifact", "p3_prefetch", "budget_unavailable"},
      {4, 4, 3, "viewer_resident", "p4_durable_io", "retained_capacity_unavailable"},
      {5, 0, 4, "viewer_native", "p0_selected", "cancelled"},
      {6, 0, 5, "raw_half", "p0_selected", "timed_out"},
      {7, 0, 6, "raw_compatibility", "p0_selected", "deferred"},
      {8, 0, 0, "raw_tiled_linear_dng", "p0_selected", "acquired"},
      {9, 0, 0, "raw_tiled_linear_dng_prepared_preview", "p0_selected", "acquired"},
      {10, 0, 0, "raw_corrected_half_prepared_preview", "p0_selected", "acquired"},
      {11, 0, 0, "raw_packed_matrix_prepared_preview", "p0_selected", "acquired"},
      {12, 0, 0, "raw_native_bayer_prepared_preview", "p0_selected", "acquired"},
      {13, 0, 0, "prepared_source_replay", "p0_selected", "acquired"},
      {14, 0, 0, "source_compatibility", "p0_selected", "acquired"},
      // Out of the tables: only the field concerned becomes "unknown".
      {15, 0, 0, "unknown", "p0_selected", "acquired"},
      {0, 5, 0, "raster_rows", "unknown", "acquired"},
      {0, 0, 7, "raster_rows", "p0_selected", "unknown"},
      {-1, -1, -1, "unknown", "unknown", "unknown"},
  };
  for (const Row& row : rows) {
    const auto events = Capture([&] { LogMemoryAdmission({row.profile, 1, 3}, row.priority, "c", row.result, 0.0); });
    ASSERT_EQ(events.size(), 1u);
    const Fields& f = events[0].fields;
    ASSERT_EQ(f.size(), 8u);
    EXPECT_EQ(f[1].second, row.profileName) << row.profile;
    EXPECT_EQ(f[3].second, row.priorityName) << row.priority;
    EXPECT_EQ(f[4].second, row.resultName) << row.result;
    EXPECT_EQ(f[6].second, "3");
    EXPECT_EQ(f[7].second, "0.000000");
  }
}

TEST(MemoryAdmissionEventTest, WaitHasSixDecimals) {
  const auto events = Capture([] { LogMemoryAdmission({2, 10, 0}, 0, "c", 6, 12.3456789); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields[7].second, "12.345679");
}

TEST(MemoryOutcomeEventTest, WritesThreeFieldsWithoutEvent) {
  const auto events = Capture([] { LogMemoryOutcome("preview", kMemoryOutcomeBudgetUnavailable, 1); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].category, "memory.outcome");
  const Fields expected = {{"consumer", "preview"}, {"result", "budget_unavailable"}, {"retry_count", "1"}};
  EXPECT_EQ(events[0].fields, expected);
}

TEST(MemoryOutcomeEventTest, NamesEveryCodeAndUnknownAboveTen) {
  const char* const names[] = {"ok",          "budget_unavailable", "allocation_failed", "corrupt",
                               "metadata_unavailable", "cancelled", "gpu_failure",       "disk_full",
                               "invalid_request",      "deferred",  "missing"};
  for (std::uint32_t code = 0; code <= 10; ++code) EXPECT_EQ(MemoryOutcomeName(code), names[code]) << code;
  EXPECT_EQ(MemoryOutcomeName(11), "unknown");
  const auto events = Capture([] { LogMemoryOutcome("export", 42, -2); });
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].fields[1].second, "unknown");
  EXPECT_EQ(events[0].fields[2].second, "-2");
}

}  // namespace
}  // namespace vell
