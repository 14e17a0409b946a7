#include "foundation/threads/worker_profile_selection.h"

#include <algorithm>

#include "foundation/memory/saturating_bytes.h"

namespace vell {
namespace {

bool IsValidCandidate(const WorkerProfile& p, const WorkerProfileRequest& request) {
  if (p.kind > 2) return false;
  for (std::int32_t d : p.dimensions) {
    if (d < 1) return false;
  }
  if (p.tierOneBytes < 1) return false;
  if (p.tierOneBytes == kSaturatedBytes || p.workspaceBytes == kSaturatedBytes || p.netBytes == kSaturatedBytes) {
    return false;
  }
  if (std::max(p.tierOneBytes, p.workspaceBytes) > p.netBytes) return false;
  if (p.netBytes > SatAdd(p.tierOneBytes, p.workspaceBytes)) return false;
  if (p.needD < 1 || p.needD > p.tierOneBytes) return false;
  if (p.needE > p.workspaceBytes || (p.workspaceBytes > 0 && p.needE < 1)) return false;
  if (p.kind != 2 && p.needF != 0) return false;
  return p.tierOneBytes >= std::max(request.minimumOne, request.minimumTwo);
}

std::int32_t FirstShortfall(const WorkerProfile& p, const std::array<std::uint64_t, 6>& l) {
  if (l[0] < p.tierOneBytes) return kWorkerProfileTierOneShort;
  if (l[1] < p.workspaceBytes) return kWorkerProfileWorkspaceShort;
  if (l[2] < p.netBytes) return kWorkerProfileNetShort;
  if (l[3] < p.needD) return kWorkerProfileNeedDShort;
  if (l[4] < p.needE) return kWorkerProfileNeedEShort;
  if (l[5] < p.needF) return kWorkerProfileNeedFShort;
  return kWorkerProfileSelected;
}

}  // namespace

WorkerProfileSelection SelectWorkerProfile(const WorkerProfileRequest& request) {
  const auto& l = request.limits;
  if (l[0] == 0 || l[2] == 0) return {kWorkerProfileInvalid, std::nullopt};
  if (request.candidates.empty()) return {kWorkerProfileNoCandidates, std::nullopt};
  const std::uint64_t m = std::min(l[0], l[2]);
  if (m < request.minimumOne) return {kWorkerProfileBelowFirstMinimum, std::nullopt};
  if (m < request.minimumTwo) return {kWorkerProfileBelowSecondMinimum, std::nullopt};
  for (const WorkerProfile& p : request.candidates) {
    if (!IsValidCandidate(p, request)) return {kWorkerProfileInvalid, std::nullopt};
  }
  std::int32_t status = kWorkerProfileInvalid;
  for (const WorkerProfile& p : request.candidates) {
    status = FirstShortfall(p, l);
    if (status == kWorkerProfileSelected) return {status, p};
  }
  return {status, std::nullopt};
}

WorkerProfileChoice AdmitWorkerProfile(const WorkerProfileRequest& request, MemoryBudget& budget, int priority) {
  const BudgetSnapshot s = budget.Snapshot();
  WorkerProfileRequest narrowed = request;
  if (!request.soleUser) {
    narrowed.limits[0] = std::min(narrowed.limits[0], SatSub(s.tierCapacity[1], s.tierUsed[1]));
    narrowed.limits[2] = std::min(narrowed.limits[2], SatSub(s.total, s.reserved));
  }
  if (!(request.oversizeWhenGpuFree && s.tierUsed[3] == 0)) {
    narrowed.limits[1] = std::min(narrowed.limits[1], SatSub(s.tierCapacity[3], s.tierUsed[3]));
  }
  const WorkerProfileSelection selection = SelectWorkerProfile(narrowed);
  WorkerProfileChoice choice;
  choice.status = selection.status;
  if (!selection.profile) return choice;
  const WorkerProfile& p = *selection.profile;
  MemoryRequest booking;
  booking.tier = 1;
  booking.bytes = p.tierOneBytes;
  booking.workspaceBytes = p.workspaceBytes;
  booking.creditBytes = SatSub(SatAdd(p.tierOneBytes, p.workspaceBytes), p.netBytes);
  booking.expectedTierBytes = request.expectedTierBytes;
  booking.soleUser = request.soleUser;
  booking.oversizeWhenGpuFree = request.oversizeWhenGpuFree;
  std::optional<MemoryLease> lease = budget.TryAdmit(priority, booking);
  choice.profile = p;
  if (!lease) {
    choice.status = kWorkerProfileBudgetRefused;
    return choice;
  }
  choice.selected = true;
  choice.lease = std::move(lease);
  return choice;
}

}  // namespace vell
