// Admission of the open project's heavy work items by urgency class.
//
// The scheduler counts scarce resources (source reads, RAW decodes, the GPU,
// a fourth exclusive slot, camera reads, host bytes and headroom bytes),
// limits how many leases of each class run at once (6, 5, 3, 1, 1 for
// classes 0 to 4; 0 is the most urgent) and keeps one queue of waiting
// requests ordered by class and arrival. A WorkLease gives everything back
// when it is destroyed.
//
// When a MemoryBudget is coupled, host bytes are booked there as tier-1
// requests at the class's priority. Lock order: the scheduler's mutex may be
// held while the budget's is taken, never the reverse. Cancel tokens are asked
// with neither held.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "foundation/memory/memory_budget.h"

namespace vell {

inline constexpr int kWorkClassCount = 5;

struct WorkRequest {
  std::int32_t sourceReads = 0;
  std::int32_t rawDecodes = 0;
  std::int32_t gpuCompute = 0;
  std::int32_t fourthSlot = 0;
  std::uint64_t hostBytes = 0;
  std::int32_t cameraReads = 0;    // a subset of the source reads
  std::uint64_t headroomBytes = 0;  // part of the host bytes; classes 1 to 3 only
  // As in MemoryRequest: the host usage under which a sole user may exceed
  // capacity; classes 0 and 1 only.
  std::uint64_t expectedHostBytes = 0;
  bool soleUser = false;
  bool foreground = false;
};

// Result codes of the scheduler's operations.
enum WorkAcquireCode : int {
  kWorkAcquired = 0,
  kWorkInvalid = 1,
  kWorkBudgetUnavailable = 2,
  kWorkDeferred = 3,  // refused now; may succeed later
  kWorkRetainedUnavailable = 4,
  kWorkCancelled = 5,
  kWorkTimedOut = 6,
};

// Admission statuses reported by WorkScheduler::Admit.
enum WorkAdmissionStatus : int {
  kAdmissionAcquired = 0,
  kAdmissionInvalidRequest = 1,
  kAdmissionBudgetUnavailable = 2,
  kAdmissionRetainedCapacityUnavailable = 3,
  kAdmissionCancelled = 4,
  kAdmissionTimedOut = 5,
  kAdmissionDeferred = 6,
};
// "acquired", "invalid_request", ...; "unknown" above 6.
std::string_view AdmissionStatusName(int status);
// The "memory.outcome" code logged for an admission status.
std::int32_t AdmissionStatusToMemoryOutcome(int status);

class WorkScheduler;

// Handle of one fourth-kind slot taken out of a lease.
class FourthSlotHandle {
 public:
  FourthSlotHandle() = default;
  FourthSlotHandle(FourthSlotHandle&& other) noexcept;
  FourthSlotHandle& operator=(FourthSlotHandle&& other) noexcept;
  FourthSlotHandle(const FourthSlotHandle&) = delete;
  FourthSlotHandle& operator=(const FourthSlotHandle&) = delete;
  ~FourthSlotHandle();
  void Release();
  bool engaged() const { return scheduler_ != nullptr; }

 private:
  friend class WorkLease;
  explicit FourthSlotHandle(WorkScheduler* scheduler) : scheduler_(scheduler) {}
  WorkScheduler* scheduler_ = nullptr;
};

class WorkLease {
 public:
  WorkLease() = default;
  WorkLease(WorkLease&& other) noexcept;
  WorkLease& operator=(WorkLease&& other) noexcept;
  WorkLease(const WorkLease&) = delete;
  WorkLease& operator=(const WorkLease&) = delete;
  ~WorkLease();

  bool engaged() const { return scheduler_ != nullptr; }
  int workClass() const { return workClass_; }
  // The resources this lease holds now.
  const WorkRequest& granted() const { return granted_; }
  const std::optional<MemoryLease>& memory() const { return memory_; }

  // Gives the lease's GPU slots back at once.
  void ReleaseExtraSlots();
  // Grows the lease's budget booking to `bytes`; false without a budget.
  bool GrowHostBytes(std::uint64_t bytes);
  // Commits the budget booking to tier 0 with `bytes`, hands it out and
  // releases the rest of this lease.
  std::optional<MemoryLease> DetachCommittedMemory(std::uint64_t bytes);
  // Moves one held fourth-kind slot into its own handle.
  FourthSlotHandle DetachFourthSlot();
  void Release();

 private:
  friend class WorkScheduler;
  WorkScheduler* scheduler_ = nullptr;
  int workClass_ = 0;
  WorkRequest granted_;
  std::optional<MemoryLease> memory_;
  std::shared_ptr<void> foregroundToken_;
};

struct WorkAcquireResult {
  int code = kWorkInvalid;
  std::optional<WorkLease> lease;
};

struct WorkAdmissionPolicy {
  bool tryOnce = false;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  RetainedUsage retained;
  // May wait although the budget cannot serve the request now.
  bool defer = false;
};

struct WorkAdmission {
  int status = kAdmissionInvalidRequest;
  double elapsedMs = 0.0;
  std::optional<WorkLease> lease;
};

struct WorkSchedulerSnapshot {
  std::int32_t sourceReadCapacity = 0, rawDecodeCapacity = 0, gpuCapacity = 0, fourthSlotCapacity = 0;
  std::int32_t cameraReadCapacity = 0;
  std::uint64_t hostCapacity = 0;
  std::int32_t sourceReadsInUse = 0, rawDecodesInUse = 0, gpuInUse = 0, fourthSlotInUse = 0, cameraReadsInUse = 0;
  std::uint64_t hostBytesInUse = 0, headroomBytesInUse = 0;
  std::array<std::int32_t, kWorkClassCount> classLimits{};
  std::array<std::int32_t, kWorkClassCount> activeLeases{};
  std::array<std::int32_t, kWorkClassCount> waiters{};
  std::uint64_t freeHostBytes = 0;
};

class WorkScheduler {
 public:
  using Clock = std::chrono::steady_clock;

  WorkScheduler() = default;
  WorkScheduler(const WorkScheduler&) = delete;
  WorkScheduler& operator=(const WorkScheduler&) = delete;

  // Couples the memory budget. Only while nothing is queued or in use;
  // otherwise throws std::logic_error.
  void AttachBudget(std::shared_ptr<MemoryBudget> budget);

  WorkAcquireResult AcquireWithin(int workClass, const WorkRequest& request, Clock::time_point deadline,
                                  const RetainedUsage& retained, const CancelToken& cancel, bool defer);
  WorkAcquireResult Acquire(int workClass, const WorkRequest& request, const CancelToken& cancel);
  // One attempt; never waits.
  WorkAcquireResult TryAcquire(int workClass, const WorkRequest& request);
  // Books `estimatedBytes` of host memory with the request (which must carry
  // none itself) under `policy`, timing the admission.
  WorkAdmission Admit(std::uint64_t estimatedBytes, int workClass, WorkRequest request,
                      const WorkAdmissionPolicy& policy, const CancelToken& cancel);

  // 0 possible, 1 invalid, 2 not with the current memory capacity.
  int CanEverAdmit(int workClass, const WorkRequest& request) const;

  // Gives back the lease's source-read, RAW-decode and camera-read counts
  // and waits, exempt from the class limit, for one GPU slot.
  bool YieldAndReacquire(WorkLease& lease, const CancelToken& cancel);
  // Waits until no more urgent class holds or could be granted work.
  bool WaitForHigherClassesIdle(int workClass, const CancelToken& cancel);
  // Lets a queued class-0 foreground request go first.
  void WaitWhileForegroundActive(const CancelToken& cancel);
  // The foreground path stays inactive unless this is switched on.
  void SetForegroundSwitch(bool on);

  WorkSchedulerSnapshot Snapshot() const;

 private:
  friend class WorkLease;
  friend class FourthSlotHandle;

  struct Waiter {
    std::uint64_t ticket = 0;
    int workClass = 0;
    WorkRequest request;
    bool exempt = false;
    bool skippable = false;
    std::shared_ptr<void> foregroundToken;
  };
  using WaiterList = std::list<Waiter>;

  static bool IsValidShape(int workClass, const WorkRequest& request);
  static MemoryRequest HostMemoryRequest(const WorkRequest& request);
  int CanEverAdmitLocked(int workClass, const WorkRequest& request) const;
  bool HeadroomFitsLocked(const WorkRequest& request) const;
  bool ResourcesFitLocked(const Waiter& waiter) const;
  bool BlockedByEarlierLocked(const Waiter& waiter) const;
  bool GrantableLocked(const Waiter& waiter) const;
  WorkLease GrantLocked(const Waiter& waiter, std::optional<MemoryLease> memory);
  void ReleaseCounts(int workClass, const WorkRequest& counts);
  void ReleaseFourthSlot();

  std::int32_t sourceReadCapacity_ = 6;
  std::int32_t rawDecodeCapacity_ = 6;
  std::int32_t gpuCapacity_ = 1;
  std::int32_t fourthSlotCapacity_ = 1;
  std::uint64_t hostCapacity_ = 768ull << 20;
  std::int32_t cameraReadCapacity_ = 3;
  std::int32_t sourceReadsInUse_ = 0;
  std::int32_t rawDecodesInUse_ = 0;
  std::int32_t gpuInUse_ = 0;
  std::int32_t fourthSlotInUse_ = 0;
  std::uint64_t hostBytesInUse_ = 0;
  std::int32_t cameraReadsInUse_ = 0;
  std::uint64_t headroomBytesInUse_ = 0;
  std::array<std::int32_t, kWorkClassCount> classLimits_{6, 5, 3, 1, 1};
  std::array<std::int32_t, kWorkClassCount> activeLeases_{};
  std::int32_t foregroundSwitch_ = 0;
  std::weak_ptr<void> currentForeground_;
  std::uint64_t nextTicket_ = 1;
  WaiterList waiters_;
  std::shared_ptr<MemoryBudget> budget_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace vell
