#include "foundation/memory/memory_admission_events.h"

#include <array>
#include <string>

#include "foundation/diagnostics/structured_event_log.h"
#include "foundation/text_format.h"
#include "foundation/threads/work_scheduler.h"

namespace vell {
namespace {

constexpr std::string_view kUnknownName = "unknown";

constexpr std::array<std::string_view, 15> kProfileNames = {
    "raster_rows",
    "raster_whole_compatibility",
    "working_image_restore",
    "viewer_artifact",
    "viewer_resident",
    "viewer_native",
    "raw_half",
    "raw_compatibility",
    "raw_tiled_linear_dng",
    "raw_tiled_linear_dng_prepared_preview",
    "raw_corrected_half_prepared_preview",
    "raw_packed_matrix_prepared_preview",
    "raw_native_bayer_prepared_preview",
    "prepared_source_replay",
    "source_compatibility",
};

constexpr std::array<std::string_view, 5> kPriorityNames = {
    "p0_selected", "p1_calibration", "p2_thumbnail", "p3_prefetch", "p4_durable_io",
};

constexpr std::array<std::string_view, 11> kOutcomeNames = {
    "ok",      "budget_unavailable", "allocation_failed", "corrupt",  "metadata_unavailable", "cancelled",
    "gpu_failure", "disk_full",      "invalid_request",   "deferred", "missing",
};

template <std::size_t N>
std::string_view NameAt(const std::array<std::string_view, N>& names, std::int64_t index) {
  return index >= 0 && index < static_cast<std::int64_t>(N) ? names[static_cast<std::size_t>(index)] : kUnknownName;
}

}  // namespace

std::string_view MemoryAdmissionProfileName(std::int32_t profile) { return NameAt(kProfileNames, profile); }

std::string_view MemoryAdmissionPriorityName(std::int32_t priority) { return NameAt(kPriorityNames, priority); }

std::string_view MemoryOutcomeName(std::uint32_t code) { return NameAt(kOutcomeNames, code); }

void LogMemoryAdmission(const MemoryAdmissionRequest& request, std::int32_t priority, std::string_view consumer,
                        std::int32_t admissionResult, double waitMs) {
  try {
    const std::string requested = FormatUnsigned(request.requestedBytes);
    const std::string tier = FormatInteger(request.sourceTier);
    const std::string wait = FormatFixed(waitMs, 6);
    EmitStructuredEvent("memory.admission", {{"event", "decision"},
                                             {"profile", MemoryAdmissionProfileName(request.profile)},
                                             {"consumer", consumer},
                                             {"priority", MemoryAdmissionPriorityName(priority)},
                                             {"admission_result", AdmissionStatusName(admissionResult)},
                                             {"requested_bytes", requested},
                                             {"source_tier", tier},
                                             {"wait_ms", wait}});
  } catch (...) {
    // A number that cannot be formatted drops the event.
  }
}

void LogMemoryOutcome(std::string_view consumer, std::uint32_t code, std::int32_t retryCount) {
  try {
    const std::string retries = FormatInteger(retryCount);
    EmitStructuredEvent("memory.outcome",
                        {{"consumer", consumer}, {"result", MemoryOutcomeName(code)}, {"retry_count", retries}});
  } catch (...) {
    // A number that cannot be formatted drops the event.
  }
}

}  // namespace vell
