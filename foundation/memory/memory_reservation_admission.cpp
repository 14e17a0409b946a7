// MemoryBudget::AdmitReservation: one immediate tier-1 booking for a byte
// estimate, with the scheduler's admission statuses.
#include <chrono>

#include "foundation/memory/memory_budget.h"
#include "foundation/threads/work_scheduler.h"

namespace vell {

ReservationAdmission MemoryBudget::AdmitReservation(MemoryBudget& budget, std::uint64_t bytes, int priority,
                                                    const CancelToken& cancel) {
  const Clock::time_point start = Clock::now();
  ReservationAdmission result;
  auto finish = [&](int status) {
    result.status = status;
    result.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return std::move(result);
  };
  if (cancel.Cancelled()) return finish(kAdmissionCancelled);
  if (bytes == 0 || priority < 0 || priority >= kMemoryPriorityCount) return finish(kAdmissionInvalidRequest);
  MemoryRequest request;
  request.tier = 1;
  request.bytes = bytes;
  result.lease = budget.TryAdmit(priority, request);
  if (result.lease) return finish(kAdmissionAcquired);
  const BudgetSnapshot s = budget.Snapshot();
  const std::uint64_t ceiling = s.total < s.tierCapacity[1] ? s.total : s.tierCapacity[1];
  return finish(ceiling < bytes ? kAdmissionBudgetUnavailable : kAdmissionDeferred);
}

}  // namespace vell
