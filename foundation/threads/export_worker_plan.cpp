#include "foundation/threads/export_worker_plan.h"

#include <algorithm>

#include "foundation/memory/saturating_bytes.h"
#include "foundation/memory/system_memory_info.h"

namespace vell {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kTileSiteCap = 4194304;
constexpr std::uint64_t kMaxWorkers = 2147483647;

bool InSharedRange(std::uint32_t r) { return r >= 2 && r <= 10; }
bool IsDirectRoute(std::uint32_t r) { return r == 4 || r == 6 || r == 7 || r == 8; }

std::uint64_t Reserve(std::uint32_t route, std::uint64_t total) {
  if (InSharedRange(route)) return 512 * kMiB;
  if (total < 4 * kGiB) return std::max(total / 8, 256 * kMiB);
  return std::clamp(total / 10, kGiB, 4 * kGiB);
}

// Fills P1 to P6 and the fixed overhead of the route.
void RouteParts(const ExportWorkerPlanInputs& in, bool staged, ExportWorkerPlan& plan) {
  const std::uint64_t a = in.pixelCount;
  const std::uint64_t l = in.tileCount;
  const std::uint64_t f1 = in.tileFactorOne;
  const std::uint64_t f2 = in.tileFactorTwo;
  std::uint64_t* p = plan.parts;
  const std::uint64_t unstaged20 = staged ? 0 : SatMul(20, a);
  const std::uint64_t unstaged12 = staged ? 0 : SatMul(12, a);
  const std::uint64_t tileSites = SatMul(112, std::min(a, kTileSiteCap));
  switch (in.routeCode) {
    case 4:
    case 6:
      p[0] = SatAdd(SatMul(4, a), in.baseBytes);
      plan.fixedOverhead = 160 * kMiB;
      break;
    case 7:
      p[0] = SatAdd(SatMul(2, a), in.baseBytes);
      plan.fixedOverhead = 160 * kMiB;
      break;
    case 8:
      p[0] = 32 * kMiB;
      plan.fixedOverhead = 160 * kMiB;
      break;
    case 2:
      p[0] = unstaged20;
      p[1] = unstaged12;
      p[3] = tileSites;
      p[4] = l > 0 ? SatMul(l, f1) : 0;
      p[5] = l > 0 ? SatMul(l, f2) : 0;
      plan.fixedOverhead = 128 * kMiB;
      break;
    case 10:
      p[0] = unstaged20;
      p[1] = SatMul(24, a);
      p[4] = SatMul(l > 0 ? l : a, f1);
      p[5] = SatMul(l > 0 ? l : a, f2);
      plan.fixedOverhead = 128 * kMiB;
      break;
    case 3:
    case 5:
    case 9:
      p[0] = unstaged20;
      plan.fixedOverhead = 128 * kMiB;
      break;
    case 1:
      p[0] = unstaged20;
      p[1] = unstaged12;
      p[2] = SatMul(24, a);
      p[3] = SatAdd(SatMul(16, a), tileSites);
      p[4] = (l > 0 && f1 > 0) ? std::max(SatMul(12, a), SatMul(l, f1)) : SatMul(12, a);
      p[5] = (l > 0 && f2 > 0) ? std::max(SatMul(4, a), SatMul(l, f2)) : SatMul(4, a);
      plan.fixedOverhead = 256 * kMiB;
      break;
    default:
      p[0] = unstaged20;
      p[1] = unstaged12;
      p[2] = SatMul(24, a);
      p[3] = SatMul(8, a);
      p[4] = SatMul(12, a);
      p[5] = SatMul(4, a);
      plan.fixedOverhead = 256 * kMiB;
      break;
  }
}

}  // namespace

ExportWorkerPlan PlanExportWorkers(const SystemMemoryInfo& system, const ExportWorkerPlanInputs& in) {
  const std::uint32_t r = in.routeCode;
  const std::uint64_t a = in.pixelCount;
  const bool staged = in.stagedBytes != 0;
  std::uint64_t requested = std::max<std::uint32_t>(in.requestedWorkers, 1);

  ExportWorkerPlan plan;
  plan.extraReserveBytes = in.extraReserveBytes;
  plan.fixedExtraBytes = in.fixedExtraBytes;
  plan.minimumBytes = in.minimumBytes;
  plan.sharedRoute = InSharedRange(r);
  const std::uint64_t total = system.totalBytes != 0 ? system.totalBytes : 8 * kGiB;
  const std::uint64_t available = system.availableBytes != 0 ? system.availableBytes : 4 * kGiB;
  plan.reserveBytes = Reserve(r, total);

  if (a == 0) {
    plan.bytesPerWorker = kGiB;
    plan.fixedOverhead = kGiB;
    requested = 1;
  } else {
    RouteParts(in, staged, plan);
    std::uint64_t* p = plan.parts;
    if (!staged && !IsDirectRoute(r)) p[0] = SatAdd(p[0], in.baseBytes);
    p[0] = std::max(p[0], in.floorBytes);
    const std::uint64_t p1 = std::max(p[0], in.minimumBytes);
    std::uint64_t sum = 0;
    if (!InSharedRange(r)) {
      sum = SatAdd(SatAdd(SatAdd(p[1], p[2]), SatAdd(p[3], p[4])), SatAdd(p[5], p1));
    } else {
      sum = std::max({SatAdd(SatAdd(p[1], p[2]), SatAdd(p[3], p[4])), SatAdd(p[4], p[5]), p1});
    }
    plan.bytesPerWorker = SatAdd(SatAdd(sum, in.fixedExtraBytes), plan.fixedOverhead);
    if (staged && !IsDirectRoute(r)) {
      plan.stagedPart = std::min(in.stagedBytes, SatMul(12, a));
      plan.pixelPart = SatMul(20, a);
    }
  }
  plan.bytesPerWorkerAgain = plan.bytesPerWorker;
  if (plan.bytesPerWorker == kSaturatedBytes) {
    plan.reason = kExportPlanCappedByShare;
    return plan;
  }

  const std::uint64_t cap = PercentOf(total, 45);
  const std::uint64_t usable = SatSub(std::min(available, total), SatAdd(plan.reserveBytes, in.extraReserveBytes));
  const std::uint64_t bounded = std::min(usable, cap);
  const bool overridden = in.jobBudgetOverride != 0 && in.jobBudgetOverride < bounded;
  plan.jobBudget = overridden ? in.jobBudgetOverride : bounded;
  plan.maximumWorkers = static_cast<std::uint32_t>(std::min(plan.jobBudget / plan.bytesPerWorker, kMaxWorkers));

  std::uint32_t reason = kExportPlanFits;
  if (plan.jobBudget < plan.bytesPerWorker) {
    reason = usable < plan.bytesPerWorker ? kExportPlanShortOfMemory : kExportPlanCappedByShare;
  } else {
    plan.ok = true;
    plan.grantedWorkers = static_cast<std::uint32_t>(std::min<std::uint64_t>(requested, plan.maximumWorkers));
    if (a == 0) {
      reason = kExportPlanNoPixels;
    } else if (requested <= plan.maximumWorkers) {
      reason = kExportPlanFits;
    } else {
      reason = usable <= cap ? kExportPlanShortOfMemory : kExportPlanCappedByShare;
    }
  }
  if (overridden && (reason == kExportPlanCappedByShare || reason == kExportPlanShortOfMemory)) {
    reason = kExportPlanCappedByOverride;
  }
  plan.reason = reason;
  return plan;
}

}  // namespace vell
