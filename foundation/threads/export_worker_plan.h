// How many export workers fit in memory, and how many bytes each needs, for
// an export route. The meaning of the route codes and of the staged, base,
// fixed extra, minimum, floor and per-tile inputs belongs to the export
// planner; this only fixes the arithmetic, which saturates throughout.
#pragma once

#include <cstdint>

namespace vell {

struct SystemMemoryInfo;

enum ExportPlanReason : std::uint32_t {
  kExportPlanFits = 0,
  kExportPlanNoPixels = 1,
  kExportPlanCappedByShare = 2,  // the 45 % share of the machine limits it
  kExportPlanShortOfMemory = 3,  // available memory limits it
  kExportPlanCappedByOverride = 4,
};

struct ExportWorkerPlanInputs {
  std::uint64_t pixelCount = 0;
  std::uint32_t requestedWorkers = 1;  // taken as at least 1
  std::uint64_t extraReserveBytes = 0;
  std::uint64_t stagedBytes = 0;
  std::uint32_t routeCode = 0;
  std::uint64_t fixedExtraBytes = 0;
  std::uint64_t jobBudgetOverride = 0;  // 0: none
  std::uint64_t baseBytes = 0;
  std::uint64_t minimumBytes = 0;
  std::uint64_t tileCount = 0;
  std::uint64_t tileFactorOne = 0;
  std::uint64_t tileFactorTwo = 0;
  std::uint64_t floorBytes = 0;
};

struct ExportWorkerPlan {
  bool ok = false;
  std::uint32_t grantedWorkers = 0;
  std::uint32_t maximumWorkers = 0;
  std::uint64_t bytesPerWorker = 0;
  std::uint64_t reserveBytes = 0;
  std::uint64_t extraReserveBytes = 0;
  std::uint64_t jobBudget = 0;
  std::uint64_t stagedPart = 0;  // P7: staged bytes capped at 12 per pixel
  std::uint64_t pixelPart = 0;  // P8: 20 bytes per pixel
  std::uint64_t fixedExtraBytes = 0;
  std::uint64_t parts[6] = {};  // P1 to P6
  std::uint64_t fixedOverhead = 0;
  std::uint64_t minimumBytes = 0;
  bool sharedRoute = false;  // route codes 2 to 10
  std::uint64_t bytesPerWorkerAgain = 0;
  std::uint32_t reason = kExportPlanFits;
};

ExportWorkerPlan PlanExportWorkers(const SystemMemoryInfo& system, const ExportWorkerPlanInputs& in);

}  // namespace vell
