// The two diagnostic events every memory-hungry consumer writes:
// "memory.admission", the decision of the process memory budget on one
// request, and "memory.outcome", how the memory-dependent step that followed
// ended. Both are written at once, may be called on any thread and never
// throw.
#pragma once

#include <cstdint>
#include <string_view>

namespace vell {

// What a request asks the memory budget for, by kind of work.
enum MemoryAdmissionProfile : std::int32_t {
  kAdmissionProfileRasterRows = 0,
  kAdmissionProfileRasterWholeCompatibility = 1,
  kAdmissionProfileWorkingImageRestore = 2,
  kAdmissionProfileViewerArtifact = 3,
  kAdmissionProfileViewerResident = 4,
  kAdmissionProfileViewerNative = 5,
  kAdmissionProfileRawHalf = 6,
  kAdmissionProfileRawCompatibility = 7,
  kAdmissionProfileRawTiledLinearDng = 8,
  kAdmissionProfileRawTiledLinearDngPreparedPreview = 9,
  kAdmissionProfileRawCorrectedHalfPreparedPreview = 10,
  kAdmissionProfileRawPackedMatrixPreparedPreview = 11,
  kAdmissionProfileRawNativeBayerPreparedPreview = 12,
  kAdmissionProfilePreparedSourceReplay = 13,
  kAdmissionProfileSourceCompatibility = 14,
};

struct MemoryAdmissionRequest {
  std::int32_t profile = kAdmissionProfileRasterRows;
  std::uint64_t requestedBytes = 0;
  std::int32_t sourceTier = 0;  // 0 for spill restores
};

// How a memory-dependent step ended ("memory.outcome" result codes).
enum MemoryOutcomeCode : std::uint32_t {
  kMemoryOutcomeOk = 0,
  kMemoryOutcomeBudgetUnavailable = 1,
  kMemoryOutcomeAllocationFailed = 2,
  kMemoryOutcomeCorrupt = 3,
  kMemoryOutcomeMetadataUnavailable = 4,
  kMemoryOutcomeCancelled = 5,
  kMemoryOutcomeGpuFailure = 6,
  kMemoryOutcomeDiskFull = 7,
  kMemoryOutcomeInvalidRequest = 8,
  kMemoryOutcomeDeferred = 9,
  kMemoryOutcomeMissing = 10,
};

// "raster_rows" ... "source_compatibility"; "unknown" outside 0 to 14.
std::string_view MemoryAdmissionProfileName(std::int32_t profile);
// "p0_selected" ... "p4_durable_io"; "unknown" outside 0 to 4.
std::string_view MemoryAdmissionPriorityName(std::int32_t priority);
// "ok" ... "missing"; "unknown" above 10.
std::string_view MemoryOutcomeName(std::uint32_t code);

// Writes "memory.admission" with event "decision", the profile, consumer,
// priority and admission result names, the requested bytes, the source tier
// and the wait in milliseconds with six decimals. `admissionResult` takes
// the work scheduler's admission statuses (WorkAdmissionStatus).
void LogMemoryAdmission(const MemoryAdmissionRequest& request, std::int32_t priority, std::string_view consumer,
                        std::int32_t admissionResult, double waitMs);

// Writes "memory.outcome" with exactly "consumer", "result" and
// "retry_count" (no "event" field).
void LogMemoryOutcome(std::string_view consumer, std::uint32_t code, std::int32_t retryCount);

}  // namespace vell
