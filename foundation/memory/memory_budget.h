// The process's account of large host and GPU allocations.
//
// Memory-heavy work asks the budget for a MemoryLease before it allocates and
// gives the bytes back by destroying the lease. Four tiers share one total:
//   0 working memory (committed allocations of running work),
//   1 reservations (provisional bookings; may be committed, grown or split),
//   2 resident memory (what the residency caches hold),
//   3 GPU workspace (also the workspace part of a tier-1 request).
// Priorities run from 0 (most urgent) to 4. Waiters of equal or more urgent
// priority are never overtaken, except by the narrowly defined ways below for
// one large request to run alone. Byte arithmetic is checked: admissions that
// would overflow are refused and releases stop at 0.
//
// Lock order: a caller may hold the work scheduler's mutex while calling in
// here; the budget never calls out while holding its own mutex, except the
// caller's cancel token, which is always asked without it.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

#include "foundation/threads/cancel_token.h"

namespace vell {

inline constexpr int kMemoryTierCount = 4;
inline constexpr int kMemoryPriorityCount = 5;

struct MemoryRequest {
  std::uint8_t tier = 0;  // 0 to 3
  std::uint64_t bytes = 0;  // at least 1; booked in `tier`
  // A priority-0 request that can never fit may still run when nothing at
  // all is booked.
  bool runAlone = false;
  // GPU workspace besides `bytes`, booked in tier 3; tier-1 requests only.
  std::uint64_t workspaceBytes = 0;
  // Bytes the caller already holds and gives up with this request; at most
  // min(bytes, workspaceBytes). Reserved grows by bytes + workspace - credit.
  std::uint64_t creditBytes = 0;
  // With `soleUser`: the tier usage under which the request may exceed the
  // tier's capacity (tier 2 must be empty). Tier 1, priority 0 or 1 only.
  std::uint64_t expectedTierBytes = 0;
  bool soleUser = false;
  // May exceed capacity when tier 3 is entirely unused. Priority 0 or 1, and
  // only tier-3 requests or sole-user requests with workspace.
  bool oversizeWhenGpuFree = false;
};

// Usage a caller expects to stay booked while its request runs.
struct RetainedUsage {
  std::uint64_t reserved = 0;
  std::array<std::uint64_t, kMemoryTierCount> tierUsed{};
};

struct BudgetSnapshot {
  std::uint64_t total = 0;
  std::array<std::uint64_t, kMemoryTierCount> tierCapacity{};
  std::uint64_t reserved = 0;
  std::array<std::uint64_t, kMemoryTierCount> tierUsed{};
  std::array<std::int32_t, kMemoryPriorityCount> waiters{};
  std::array<std::int32_t, kMemoryPriorityCount> activeLeases{};
  std::uint64_t peakReserved = 0;
};

class MemoryBudget;

// One booking. Releasing it (destruction or assignment over it) gives its
// bytes back and wakes the waiters. Must not outlive its budget.
class MemoryLease {
 public:
  MemoryLease() = default;
  MemoryLease(MemoryLease&& other) noexcept;
  MemoryLease& operator=(MemoryLease&& other) noexcept;
  MemoryLease(const MemoryLease&) = delete;
  MemoryLease& operator=(const MemoryLease&) = delete;
  ~MemoryLease();

  bool engaged() const { return engaged_; }
  std::uint8_t priority() const { return priority_; }
  // The request as admitted; commit, grow, split and shrink update it.
  const MemoryRequest& request() const { return request_; }
  MemoryBudget* budget() const { return budget_; }
  void Release();

 private:
  friend class MemoryBudget;
  MemoryLease(MemoryBudget* budget, std::uint8_t priority, const MemoryRequest& request);

  MemoryBudget* budget_ = nullptr;
  std::uint8_t priority_ = 0;
  MemoryRequest request_;
  bool engaged_ = false;
};

enum MemoryAcquireCode : int {
  kMemoryAcquired = 0,
  kMemoryInvalidOrNeverFits = 1,
  kMemoryRetainedDoesNotFit = 2,
  kMemoryCancelled = 3,
  kMemoryDeadlinePassed = 4,
};

struct MemoryAcquireResult {
  int code = kMemoryInvalidOrNeverFits;
  std::optional<MemoryLease> lease;
};

// The outcome of MemoryBudget::AdmitReservation; `status` takes the work
// scheduler's admission codes (acquired, invalid_request,
// budget_unavailable, cancelled, deferred).
struct ReservationAdmission {
  int status = 1;
  std::int64_t elapsedMs = 0;
  std::optional<MemoryLease> lease;
};

class MemoryBudget {
 public:
  using Clock = std::chrono::steady_clock;

  MemoryBudget(std::uint64_t total, const std::array<std::uint64_t, kMemoryTierCount>& tierCapacity);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Admits at once when the request fits now and no queued waiter of equal
  // or more urgent priority blocks it; never waits.
  std::optional<MemoryLease> TryAdmit(int priority, const MemoryRequest& request);

  // Waits in the queue (slices of at most 25 ms) until admitted, cancelled
  // or past `deadline`. `mode` 2 marks a waiter that holds retained memory
  // an earlier mode-1 waiter of its priority may be waiting for.
  MemoryAcquireResult Acquire(int priority, const MemoryRequest& request, Clock::time_point deadline,
                              const RetainedUsage& retained, const CancelToken& cancel, int mode = 1);

  // Books unconditionally; fails only for an invalid request or overflow.
  std::optional<MemoryLease> TryReserve(int priority, const MemoryRequest& request);

  // Tier-1 lease (no workspace, not run-alone) becomes a tier-0 lease of
  // `bytes` (0 keeps its size; more than it holds is refused).
  bool CommitLease(MemoryLease& lease, std::uint64_t bytes);
  // Grows a tier-1 lease (no workspace, not run-alone) to `bytes`; true at
  // once when it already holds that much. Refused when the growth does not
  // fit now or an equal or more urgent waiter is queued.
  bool GrowLease(MemoryLease& lease, std::uint64_t bytes);
  // Carves a new tier-1 lease out of an existing one.
  std::optional<MemoryLease> SplitLease(MemoryLease& lease, const MemoryRequest& request);
  // Lowers a tier-0 lease to `bytes` (not 0, not more than it holds).
  bool ShrinkLease(MemoryLease& lease, std::uint64_t bytes);

  bool CanEverFit(int priority, const MemoryRequest& request) const;
  bool CanAdmitNow(int priority, const MemoryRequest& request) const;
  // 0 fits on top of `retained`, 2 does not, 1 invalid or can never fit.
  int ClassifyAgainstRetained(int priority, const MemoryRequest& request, const RetainedUsage& retained) const;

  BudgetSnapshot Snapshot() const;

  // Books `bytes` in tier 1 at once, without waiting: "acquired", or
  // "budget_unavailable" when the bytes exceed the smaller of the total and
  // the tier-1 capacity, else "deferred". A cancel token that asks to stop
  // gives "cancelled", 0 bytes "invalid_request".
  static ReservationAdmission AdmitReservation(MemoryBudget& budget, std::uint64_t bytes, int priority,
                                               const CancelToken& cancel);

 private:
  friend class MemoryLease;
  struct Waiter {
    std::uint64_t ticket = 0;
    int priority = 0;
    int mode = 1;
    MemoryRequest request;
    RetainedUsage retained;
  };
  using WaiterList = std::list<Waiter>;

  static bool IsValid(int priority, const MemoryRequest& request);
  static std::uint64_t NetBytes(const MemoryRequest& request);
  bool ExceedsEmptyLocked(const MemoryRequest& request) const;
  bool NeverFitsLocked(int priority, const MemoryRequest& request) const;
  bool CanEverFitLocked(int priority, const MemoryRequest& request) const;
  bool FitsNowLocked(int priority, const MemoryRequest& request) const;
  bool FitsOnRetainedLocked(int priority, const MemoryRequest& request, const RetainedUsage& retained) const;
  bool BlockedByQueueLocked(int priority, const MemoryRequest& request) const;
  bool BlockedAheadLocked(WaiterList::const_iterator self) const;
  bool EarlierModeOneWaiterBlocksLocked(const Waiter& earlier, WaiterList::const_iterator self) const;
  bool CanBookLocked(const MemoryRequest& request) const;
  MemoryLease AdmitLocked(int priority, const MemoryRequest& request);
  void ReleaseLease(std::uint8_t priority, const MemoryRequest& request);

  std::uint64_t total_;
  std::array<std::uint64_t, kMemoryTierCount> capacity_;
  std::uint64_t reserved_ = 0;
  std::uint64_t peakReserved_ = 0;
  std::array<std::uint64_t, kMemoryTierCount> used_{};
  std::array<std::int32_t, kMemoryPriorityCount> active_{};
  std::uint64_t nextTicket_ = 1;
  WaiterList waiters_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
};

}  // namespace vell
