#include "foundation/threads/work_scheduler.h"
#include "foundation/foundation_reasons.h"
#include "foundation/threads/unlocked_cancel_poll.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <utility>

namespace vell {
namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(25);
constexpr auto kForegroundHandOver = std::chrono::milliseconds(50);

std::uint64_t SubClamped(std::uint64_t value, std::uint64_t minus) { return value > minus ? value - minus : 0; }
std::int32_t SubClamped(std::int32_t value, std::int32_t minus) { return value > minus ? value - minus : 0; }
bool AddOverflows(std::uint64_t a, std::uint64_t b) { return a > std::numeric_limits<std::uint64_t>::max() - b; }

bool SharesResource(const WorkRequest& a, const WorkRequest& b) {
  return (a.sourceReads > 0 && b.sourceReads > 0) || (a.cameraReads > 0 && b.cameraReads > 0) ||
         (a.headroomBytes > 0 && b.headroomBytes > 0) || (a.rawDecodes > 0 && b.rawDecodes > 0) ||
         (a.gpuCompute > 0 && b.gpuCompute > 0) || (a.fourthSlot > 0 && b.fourthSlot > 0) ||
         (a.hostBytes > 0 && b.hostBytes > 0);
}

int StatusOfCode(int code) {
  switch (code) {
    case kWorkAcquired: return kAdmissionAcquired;
    case kWorkInvalid: return kAdmissionInvalidRequest;
    case kWorkBudgetUnavailable: return kAdmissionBudgetUnavailable;
    case kWorkDeferred: return kAdmissionDeferred;
    case kWorkRetainedUnavailable: return kAdmissionRetainedCapacityUnavailable;
    case kWorkCancelled: return kAdmissionCancelled;
    case kWorkTimedOut: return kAdmissionTimedOut;
    default: return kAdmissionInvalidRequest;
  }
}

}  // namespace

std::string_view AdmissionStatusName(int status) {
  switch (status) {
    case kAdmissionAcquired: return foundation_reason::kAcquired;
    case kAdmissionInvalidRequest: return foundation_reason::kInvalidRequest;
    case kAdmissionBudgetUnavailable: return foundation_reason::kBudgetUnavailable;
    case kAdmissionRetainedCapacityUnavailable: return foundation_reason::kRetainedCapacityUnavailable;
    case kAdmissionCancelled: return foundation_reason::kCancelled;
    case kAdmissionTimedOut: return foundation_reason::kTimedOut;
    case kAdmissionDeferred: return foundation_reason::kDeferred;
    default: return "unknown";
  }
}

std::int32_t AdmissionStatusToMemoryOutcome(int status) {
  switch (status) {
    case kAdmissionAcquired: return 0;
    case kAdmissionInvalidRequest: return 8;
    case kAdmissionBudgetUnavailable: return 1;
    case kAdmissionRetainedCapacityUnavailable: return 9;
    case kAdmissionCancelled: return 5;
    case kAdmissionTimedOut: return 9;
    case kAdmissionDeferred: return 9;
    default: return 8;
  }
}

// ---- FourthSlotHandle ----------------------------------------------------------

FourthSlotHandle::FourthSlotHandle(FourthSlotHandle&& other) noexcept
    : scheduler_(std::exchange(other.scheduler_, nullptr)) {}

FourthSlotHandle& FourthSlotHandle::operator=(FourthSlotHandle&& other) noexcept {
  if (this != &other) {
    Release();
    scheduler_ = std::exchange(other.scheduler_, nullptr);
  }
  return *this;
}

FourthSlotHandle::~FourthSlotHandle() { Release(); }

void FourthSlotHandle::Release() {
  if (WorkScheduler* scheduler = std::exchange(scheduler_, nullptr)) scheduler->ReleaseFourthSlot();
}

// ---- WorkLease -------------------------------------------------------------------

WorkLease::WorkLease(WorkLease&& other) noexcept
    : scheduler_(std::exchange(other.scheduler_, nullptr)),
      workClass_(other.workClass_),
      granted_(other.granted_),
      memory_(std::move(other.memory_)),
      foregroundToken_(std::move(other.foregroundToken_)) {
  other.memory_.reset();
}

WorkLease& WorkLease::operator=(WorkLease&& other) noexcept {
  if (this != &other) {
    Release();
    scheduler_ = std::exchange(other.scheduler_, nullptr);
    workClass_ = other.workClass_;
    granted_ = other.granted_;
    memory_ = std::move(other.memory_);
    other.memory_.reset();
    foregroundToken_ = std::move(other.foregroundToken_);
  }
  return *this;
}

WorkLease::~WorkLease() { Release(); }

void WorkLease::Release() {
  WorkScheduler* scheduler = std::exchange(scheduler_, nullptr);
  memory_.reset();  // the budget booking goes first
  foregroundToken_.reset();
  if (scheduler) scheduler->ReleaseCounts(workClass_, granted_);
  granted_ = WorkRequest{};
}

void WorkLease::ReleaseExtraSlots() {
  if (!scheduler_ || granted_.gpuCompute == 0) return;
  WorkRequest gpu;
  gpu.gpuCompute = std::exchange(granted_.gpuCompute, 0);
  scheduler_->ReleaseCounts(-1, gpu);
}

bool WorkLease::GrowHostBytes(std::uint64_t bytes) {
  if (!scheduler_) return false;
  std::lock_guard<std::mutex> lock(scheduler_->mutex_);
  if (!scheduler_->budget_ || !memory_) return false;
  if (granted_.hostBytes >= bytes) return true;
  if (!scheduler_->budget_->GrowLease(*memory_, bytes)) return false;
  scheduler_->hostBytesInUse_ += bytes - granted_.hostBytes;
  granted_.hostBytes = bytes;
  return true;
}

std::optional<MemoryLease> WorkLease::DetachCommittedMemory(std::uint64_t bytes) {
  if (!scheduler_ || !memory_) return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(scheduler_->mutex_);
    if (!scheduler_->budget_ || !scheduler_->budget_->CommitLease(*memory_, bytes)) return std::nullopt;
  }
  std::optional<MemoryLease> committed = std::move(memory_);
  memory_.reset();
  Release();
  return committed;
}

FourthSlotHandle WorkLease::DetachFourthSlot() {
  if (!scheduler_ || granted_.fourthSlot <= 0) return {};
  --granted_.fourthSlot;
  return FourthSlotHandle(scheduler_);
}

// ---- WorkScheduler: rules -----------------------------------------------------

MemoryRequest WorkScheduler::HostMemoryRequest(const WorkRequest& r) {
  MemoryRequest m;
  m.tier = 1;
  m.bytes = r.hostBytes;
  m.expectedTierBytes = r.expectedHostBytes;
  m.soleUser = r.soleUser;
  return m;
}

bool WorkScheduler::IsValidShape(int workClass, const WorkRequest& r) {
  if (workClass < 0 || workClass >= kWorkClassCount) return false;
  if (r.soleUser && workClass > 1) return false;
  if (r.sourceReads < 0 || r.rawDecodes < 0 || r.gpuCompute < 0 || r.fourthSlot < 0 || r.cameraReads < 0) {
    return false;
  }
  if (r.headroomBytes > r.hostBytes) return false;
  if (r.headroomBytes > 0 && (workClass < 1 || workClass > 3)) return false;
  if (r.cameraReads > r.sourceReads) return false;
  return true;
}

int WorkScheduler::CanEverAdmitLocked(int workClass, const WorkRequest& r) const {
  if (!IsValidShape(workClass, r)) return 1;
  if (r.sourceReads > sourceReadCapacity_ || r.rawDecodes > rawDecodeCapacity_ || r.gpuCompute > gpuCapacity_ ||
      r.fourthSlot > fourthSlotCapacity_ || r.cameraReads > cameraReadCapacity_) {
    return 1;
  }
  if (r.hostBytes > 0) {
    if (budget_) {
      if (!budget_->CanEverFit(workClass, HostMemoryRequest(r))) return 2;
    } else if (r.hostBytes > hostCapacity_ && !r.soleUser) {
      return 2;
    }
  }
  return 0;
}

bool WorkScheduler::HeadroomFitsLocked(const WorkRequest& r) const {
  if (r.headroomBytes == 0 || headroomBytesInUse_ == 0) return true;
  std::uint64_t capacity = hostCapacity_;
  std::uint64_t free = SubClamped(hostCapacity_, hostBytesInUse_);
  if (budget_) {
    const BudgetSnapshot s = budget_->Snapshot();
    capacity = std::min(s.total, s.tierCapacity[1]);
    free = std::min(SubClamped(s.total, s.reserved), SubClamped(s.tierCapacity[1], s.tierUsed[1]));
  }
  const std::uint64_t limit = SubClamped(capacity / 2, SubClamped(SubClamped(capacity, free), headroomBytesInUse_));
  return !AddOverflows(headroomBytesInUse_, r.headroomBytes) && headroomBytesInUse_ + r.headroomBytes <= limit;
}

bool WorkScheduler::ResourcesFitLocked(const Waiter& w) const {
  const WorkRequest& r = w.request;
  if (!budget_ && r.hostBytes > 0) {
    const bool fits = (!AddOverflows(hostBytesInUse_, r.hostBytes) && hostBytesInUse_ + r.hostBytes <= hostCapacity_) ||
                      (r.soleUser && hostBytesInUse_ == r.expectedHostBytes);
    if (!fits) return false;
  }
  if (!HeadroomFitsLocked(r)) return false;
  if (sourceReadsInUse_ + r.sourceReads > sourceReadCapacity_ || rawDecodesInUse_ + r.rawDecodes > rawDecodeCapacity_ ||
      gpuInUse_ + r.gpuCompute > gpuCapacity_ || fourthSlotInUse_ + r.fourthSlot > fourthSlotCapacity_ ||
      cameraReadsInUse_ + r.cameraReads > cameraReadCapacity_) {
    return false;
  }
  if (!w.exempt && activeLeases_[w.workClass] >= classLimits_[w.workClass]) return false;
  if (budget_ && r.hostBytes > 0 && !budget_->CanAdmitNow(w.workClass, HostMemoryRequest(r))) return false;
  return true;
}

bool WorkScheduler::BlockedByEarlierLocked(const Waiter& w) const {
  for (const Waiter& e : waiters_) {
    if (&e == &w) continue;
    const bool earlier = e.workClass < w.workClass || (e.workClass == w.workClass && e.ticket < w.ticket);
    if (!earlier) continue;
    if (!e.exempt && activeLeases_[e.workClass] >= classLimits_[e.workClass]) continue;  // held back itself
    if (!SharesResource(e.request, w.request)) continue;
    if (e.skippable && CanEverAdmitLocked(e.workClass, e.request) != 0) continue;
    // E waits for something W does not want.
    if (e.request.cameraReads > cameraReadCapacity_ - cameraReadsInUse_ && w.request.cameraReads == 0) continue;
    if (e.request.headroomBytes > 0 && !HeadroomFitsLocked(e.request) && w.request.headroomBytes == 0) continue;
    if (w.exempt && !ResourcesFitLocked(e)) continue;
    return true;
  }
  return false;
}

bool WorkScheduler::GrantableLocked(const Waiter& w) const {
  return ResourcesFitLocked(w) && !BlockedByEarlierLocked(w);
}

WorkLease WorkScheduler::GrantLocked(const Waiter& w, std::optional<MemoryLease> memory) {
  const WorkRequest& r = w.request;
  sourceReadsInUse_ += r.sourceReads;
  rawDecodesInUse_ += r.rawDecodes;
  gpuInUse_ += r.gpuCompute;
  fourthSlotInUse_ += r.fourthSlot;
  cameraReadsInUse_ += r.cameraReads;
  hostBytesInUse_ += r.hostBytes;
  headroomBytesInUse_ += r.headroomBytes;
  ++activeLeases_[w.workClass];
  WorkLease lease;
  lease.scheduler_ = this;
  lease.workClass_ = w.workClass;
  lease.granted_ = r;
  lease.memory_ = std::move(memory);
  lease.foregroundToken_ = w.foregroundToken;
  if (w.foregroundToken) currentForeground_ = w.foregroundToken;
  return lease;
}

// `workClass` -1 gives back counts without ending a lease.
void WorkScheduler::ReleaseCounts(int workClass, const WorkRequest& r) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sourceReadsInUse_ = SubClamped(sourceReadsInUse_, r.sourceReads);
    rawDecodesInUse_ = SubClamped(rawDecodesInUse_, r.rawDecodes);
    gpuInUse_ = SubClamped(gpuInUse_, r.gpuCompute);
    fourthSlotInUse_ = SubClamped(fourthSlotInUse_, r.fourthSlot);
    cameraReadsInUse_ = SubClamped(cameraReadsInUse_, r.cameraReads);
    hostBytesInUse_ = SubClamped(hostBytesInUse_, r.hostBytes);
    headroomBytesInUse_ = SubClamped(headroomBytesInUse_, r.headroomBytes);
    if (workClass >= 0 && workClass < kWorkClassCount && activeLeases_[workClass] > 0) --activeLeases_[workClass];
  }
  wake_.notify_all();
}

void WorkScheduler::ReleaseFourthSlot() {
  WorkRequest fourth;
  fourth.fourthSlot = 1;
  ReleaseCounts(-1, fourth);
}

// ---- WorkScheduler: operations --------------------------------------------

void WorkScheduler::AttachBudget(std::shared_ptr<MemoryBudget> budget) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!waiters_.empty() || sourceReadsInUse_ != 0 || rawDecodesInUse_ != 0 || gpuInUse_ != 0 ||
      fourthSlotInUse_ != 0 || cameraReadsInUse_ != 0 || hostBytesInUse_ != 0 || headroomBytesInUse_ != 0) {
    throw std::logic_error("memory governor attached after work started");
  }
  budget_ = std::move(budget);
}

int WorkScheduler::CanEverAdmit(int workClass, const WorkRequest& request) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CanEverAdmitLocked(workClass, request);
}

WorkAcquireResult WorkScheduler::AcquireWithin(int workClass, const WorkRequest& request, Clock::time_point deadline,
                                               const RetainedUsage& retained, const CancelToken& cancel,
                                               bool defer) {
  std::unique_lock<std::mutex> lock(mutex_);
  const int possible = CanEverAdmitLocked(workClass, request);
  if (possible == 1) return {kWorkInvalid, std::nullopt};
  if (possible == 2 && !(defer && budget_ && deadline != Clock::time_point::max())) {
    return {kWorkBudgetUnavailable, std::nullopt};
  }

  Waiter waiter{nextTicket_++, workClass, request, false, defer, nullptr};
  if (request.foreground && foregroundSwitch_ != 0) waiter.foregroundToken = std::make_shared<int>(0);
  const auto self = waiters_.insert(waiters_.end(), std::move(waiter));

  auto fail = [&](int code) {
    waiters_.erase(self);
    lock.unlock();
    wake_.notify_all();
    return WorkAcquireResult{code, std::nullopt};
  };

  const bool wantsHost = request.hostBytes > 0;
  for (;;) {
    if (cancel && PollCancelUnlocked(lock, cancel, [&] { fail(kWorkCancelled); })) {
      return fail(kWorkCancelled);
    }
    bool budgetRefused = false;
    if (budget_ && wantsHost) {
      const int fit = budget_->ClassifyAgainstRetained(workClass, HostMemoryRequest(request), retained);
      if (fit == 1 && !defer) return fail(kWorkBudgetUnavailable);
      if (fit == 2) return fail(kWorkRetainedUnavailable);
      budgetRefused = fit == 1;
    }
    if (!budgetRefused && GrantableLocked(*self)) {
      std::optional<MemoryLease> memory;
      if (budget_ && wantsHost) {
        memory = budget_->TryAdmit(workClass, HostMemoryRequest(request));
        budgetRefused = !memory;
      }
      if (!budgetRefused) {
        WorkLease lease = GrantLocked(*self, std::move(memory));
        waiters_.erase(self);
        return {kWorkAcquired, std::move(lease)};
      }
    }
    const auto now = Clock::now();
    const bool foregroundHold =
        foregroundSwitch_ != 0 && workClass == 0 && request.foreground && !budgetRefused;
    if (now >= deadline && !foregroundHold) return fail(kWorkTimedOut);
    const auto slice = now + kWaitSlice;
    wake_.wait_until(lock, (foregroundHold || slice < deadline) ? slice : deadline);
  }
}

WorkAcquireResult WorkScheduler::Acquire(int workClass, const WorkRequest& request, const CancelToken& cancel) {
  return AcquireWithin(workClass, request, Clock::time_point::max(), RetainedUsage{}, cancel, false);
}

WorkAcquireResult WorkScheduler::TryAcquire(int workClass, const WorkRequest& request) {
  std::unique_lock<std::mutex> lock(mutex_);
  const int possible = CanEverAdmitLocked(workClass, request);
  if (possible != 0) return {possible, std::nullopt};
  const auto self = waiters_.insert(waiters_.end(), Waiter{nextTicket_++, workClass, request, false, false, nullptr});
  int code = kWorkDeferred;
  std::optional<WorkLease> lease;
  if (GrantableLocked(*self)) {
    std::optional<MemoryLease> memory;
    bool refused = false;
    if (budget_ && request.hostBytes > 0) {
      memory = budget_->TryAdmit(workClass, HostMemoryRequest(request));
      refused = !memory;
    }
    if (!refused) {
      lease = GrantLocked(*self, std::move(memory));
      code = kWorkAcquired;
    }
  }
  waiters_.erase(self);
  return {code, std::move(lease)};
}

WorkAdmission WorkScheduler::Admit(std::uint64_t estimatedBytes, int workClass, WorkRequest request,
                                   const WorkAdmissionPolicy& policy, const CancelToken& cancel) {
  const auto start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  WorkAdmission admission;
  if (estimatedBytes == 0 || request.hostBytes != 0) {
    admission.status = kAdmissionInvalidRequest;
    admission.elapsedMs = elapsed();
    return admission;
  }
  if (cancel.Cancelled()) {
    admission.status = kAdmissionCancelled;
    admission.elapsedMs = elapsed();
    return admission;
  }
  request.hostBytes = estimatedBytes;
  if (workClass <= 1 && !policy.tryOnce && !request.soleUser) {
    // Urgent work runs when no other host memory is held.
    request.soleUser = true;
    request.expectedHostBytes = 0;
  }
  WorkAcquireResult result = policy.tryOnce
                                 ? TryAcquire(workClass, request)
                                 : AcquireWithin(workClass, request, policy.deadline, policy.retained, cancel,
                                                 policy.defer);
  admission.status = StatusOfCode(result.code);
  admission.lease = std::move(result.lease);
  admission.elapsedMs = elapsed();
  return admission;
}

bool WorkScheduler::YieldAndReacquire(WorkLease& lease, const CancelToken& cancel) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (lease.scheduler_ != this || gpuCapacity_ <= 0 || lease.granted_.gpuCompute > 1 || lease.granted_.fourthSlot > 0) {
    return false;
  }
  // Give the read and decode slots back now.
  sourceReadsInUse_ = SubClamped(sourceReadsInUse_, lease.granted_.sourceReads);
  rawDecodesInUse_ = SubClamped(rawDecodesInUse_, lease.granted_.rawDecodes);
  cameraReadsInUse_ = SubClamped(cameraReadsInUse_, lease.granted_.cameraReads);
  lease.granted_.sourceReads = 0;
  lease.granted_.rawDecodes = 0;
  lease.granted_.cameraReads = 0;
  wake_.notify_all();
  if (lease.granted_.gpuCompute == 1) {
    lock.unlock();
    return !(cancel.Cancelled());
  }

  WorkRequest gpu;
  gpu.gpuCompute = 1;
  const auto self = waiters_.insert(waiters_.end(), Waiter{nextTicket_++, lease.workClass_, gpu, true, false, nullptr});
  auto leave = [&](bool granted) {
    waiters_.erase(self);
    lock.unlock();
    if (!granted) wake_.notify_all();
    return granted;
  };
  for (;;) {
    if (cancel && PollCancelUnlocked(lock, cancel, [&] { leave(false); })) return leave(false);
    if (GrantableLocked(*self)) {
      ++gpuInUse_;
      lease.granted_.gpuCompute = 1;
      return leave(true);
    }
    wake_.wait_for(lock, kWaitSlice);
  }
}

bool WorkScheduler::WaitForHigherClassesIdle(int workClass, const CancelToken& cancel) {
  if (workClass < 0 || workClass >= kWorkClassCount) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (cancel) {
      lock.unlock();
      const bool cancelled = cancel.Cancelled();
      lock.lock();
      if (cancelled) return false;
    }
    bool busy = false;
    for (int c = 0; c < workClass && !busy; ++c) busy = activeLeases_[c] > 0;
    for (const Waiter& w : waiters_) {
      if (busy) break;
      busy = w.workClass < workClass && GrantableLocked(w);
    }
    if (!busy) return true;
    wake_.wait_for(lock, kWaitSlice);
  }
}

void WorkScheduler::WaitWhileForegroundActive(const CancelToken& cancel) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (currentForeground_.expired()) {
    for (Waiter& w : waiters_) {
      if (w.workClass != 0 || !w.request.foreground || !GrantableLocked(w)) continue;
      w.foregroundToken = std::make_shared<int>(0);
      currentForeground_ = w.foregroundToken;
      const std::uint64_t ticket = w.ticket;
      wake_.notify_all();
      const auto until = Clock::now() + kForegroundHandOver;
      auto queued = [&] {
        return std::any_of(waiters_.begin(), waiters_.end(), [&](const Waiter& q) { return q.ticket == ticket; });
      };
      while (queued() && Clock::now() < until) wake_.wait_until(lock, until);
      break;
    }
  }
  while (!currentForeground_.expired()) {
    if (cancel) {
      lock.unlock();
      const bool cancelled = cancel.Cancelled();
      lock.lock();
      if (cancelled) return;
    }
    wake_.wait_for(lock, kWaitSlice);
  }
}

void WorkScheduler::SetForegroundSwitch(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  foregroundSwitch_ = on ? 1 : 0;
}

WorkSchedulerSnapshot WorkScheduler::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  WorkSchedulerSnapshot s;
  s.sourceReadCapacity = sourceReadCapacity_;
  s.rawDecodeCapacity = rawDecodeCapacity_;
  s.gpuCapacity = gpuCapacity_;
  s.fourthSlotCapacity = fourthSlotCapacity_;
  s.cameraReadCapacity = cameraReadCapacity_;
  s.hostCapacity = hostCapacity_;
  s.sourceReadsInUse = sourceReadsInUse_;
  s.rawDecodesInUse = rawDecodesInUse_;
  s.gpuInUse = gpuInUse_;
  s.fourthSlotInUse = fourthSlotInUse_;
  s.cameraReadsInUse = cameraReadsInUse_;
  s.hostBytesInUse = hostBytesInUse_;
  s.headroomBytesInUse = headroomBytesInUse_;
  s.classLimits = classLimits_;
  s.activeLeases = activeLeases_;
  for (const Waiter& w : waiters_) ++s.waiters[w.workClass];
  if (budget_) {
    const BudgetSnapshot b = budget_->Snapshot();
    s.freeHostBytes = std::min(SubClamped(b.total, b.reserved), SubClamped(b.tierCapacity[1], b.tierUsed[1]));
  } else {
    s.freeHostBytes = SubClamped(hostCapacity_, hostBytesInUse_);
  }
  return s;
}

}  // namespace vell
