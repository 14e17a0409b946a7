#include "foundation/memory/memory_budget.h"
#include "foundation/threads/unlocked_cancel_poll.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace vell {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr auto kWaitSlice = std::chrono::milliseconds(25);

bool AddOverflows(std::uint64_t a, std::uint64_t b) { return a > kMax - b; }
std::uint64_t Room(std::uint64_t capacity, std::uint64_t used) { return capacity > used ? capacity - used : 0; }
std::uint64_t SubClamped(std::uint64_t value, std::uint64_t minus) { return value > minus ? value - minus : 0; }
std::uint64_t AddSaturating(std::uint64_t a, std::uint64_t b) { return AddOverflows(a, b) ? kMax : a + b; }

bool IsAllZero(const RetainedUsage& v) {
  return v.reserved == 0 && v.tierUsed[0] == 0 && v.tierUsed[1] == 0 && v.tierUsed[2] == 0 && v.tierUsed[3] == 0;
}

}  // namespace

// ---- MemoryLease ----------------------------------------------------------

MemoryLease::MemoryLease(MemoryBudget* budget, std::uint8_t priority, const MemoryRequest& request)
    : budget_(budget), priority_(priority), request_(request), engaged_(true) {}

MemoryLease::MemoryLease(MemoryLease&& other) noexcept
    : budget_(other.budget_),
      priority_(other.priority_),
      request_(other.request_),
      engaged_(std::exchange(other.engaged_, false)) {}

MemoryLease& MemoryLease::operator=(MemoryLease&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = other.budget_;
    priority_ = other.priority_;
    request_ = other.request_;
    engaged_ = std::exchange(other.engaged_, false);
  }
  return *this;
}

MemoryLease::~MemoryLease() { Release(); }

void MemoryLease::Release() {
  if (!engaged_) return;
  engaged_ = false;
  if (budget_) budget_->ReleaseLease(priority_, request_);
}

// ---- MemoryBudget: rules --------------------------------------------------

MemoryBudget::MemoryBudget(std::uint64_t total, const std::array<std::uint64_t, kMemoryTierCount>& tierCapacity)
    : total_(total), capacity_(tierCapacity) {}

bool MemoryBudget::IsValid(int priority, const MemoryRequest& r) {
  if (priority < 0 || priority >= kMemoryPriorityCount) return false;
  if (r.tier >= kMemoryTierCount || r.bytes < 1) return false;
  if (r.soleUser && (priority > 1 || r.tier != 1)) return false;
  if (r.oversizeWhenGpuFree && (priority > 1 || !(r.tier == 3 || (r.soleUser && r.workspaceBytes > 0)))) {
    return false;
  }
  if (r.workspaceBytes > 0 && r.tier != 1) return false;
  if (r.creditBytes > std::min(r.bytes, r.workspaceBytes)) return false;
  if (AddOverflows(r.bytes, r.workspaceBytes)) return false;
  return true;
}

std::uint64_t MemoryBudget::NetBytes(const MemoryRequest& r) { return r.bytes + r.workspaceBytes - r.creditBytes; }

bool MemoryBudget::ExceedsEmptyLocked(const MemoryRequest& r) const {
  return total_ < NetBytes(r) || capacity_[r.tier] < r.bytes || capacity_[3] < r.workspaceBytes;
}

bool MemoryBudget::NeverFitsLocked(int priority, const MemoryRequest& r) const {
  if (!ExceedsEmptyLocked(r)) return false;
  if (r.oversizeWhenGpuFree) return false;
  if (r.soleUser && r.workspaceBytes <= capacity_[3]) return false;
  if (priority == 0 && r.runAlone) return false;
  return true;
}

bool MemoryBudget::CanEverFitLocked(int priority, const MemoryRequest& r) const {
  return IsValid(priority, r) && !NeverFitsLocked(priority, r);
}

bool MemoryBudget::FitsNowLocked(int priority, const MemoryRequest& r) const {
  const std::uint64_t net = NetBytes(r);
  // 1. Plain room everywhere.
  if (Room(total_, reserved_) >= net && Room(capacity_[r.tier], used_[r.tier]) >= r.bytes &&
      (r.workspaceBytes == 0 || Room(capacity_[3], used_[3]) >= r.workspaceBytes)) {
    return true;
  }
  // 2. Oversize GPU work when the GPU tier is idle.
  if (r.oversizeWhenGpuFree && r.tier == 3 && used_[3] == 0) return !AddOverflows(reserved_, r.bytes);
  // 3. Sole user of its tier.
  if (r.soleUser) {
    if (used_[r.tier] == r.expectedTierBytes && used_[2] == 0 && !AddOverflows(reserved_, net)) {
      if (r.workspaceBytes == 0) return true;
      if (used_[3] == 0 && r.oversizeWhenGpuFree) return true;
      if (Room(capacity_[3], used_[3]) >= r.workspaceBytes) return true;
    }
    return false;
  }
  // 4. Urgent work alone in an empty budget.
  if (reserved_ == 0 && priority == 0 && r.runAlone) return used_[r.tier] == 0;
  return false;
}

bool MemoryBudget::FitsOnRetainedLocked(int priority, const MemoryRequest& r, const RetainedUsage& v) const {
  if (r.oversizeWhenGpuFree && r.tier == 3 && v.tierUsed[3] == 0) return true;
  if (r.soleUser) {
    if (r.expectedTierBytes < v.tierUsed[r.tier]) return false;
    return r.workspaceBytes == 0 || (r.oversizeWhenGpuFree && v.tierUsed[3] == 0) ||
           Room(capacity_[3], v.tierUsed[3]) >= r.workspaceBytes;
  }
  for (int tier = 0; tier < 3; ++tier) {
    if (v.tierUsed[tier] > capacity_[tier]) return false;
  }
  if (Room(total_, v.reserved) >= NetBytes(r) && Room(capacity_[r.tier], v.tierUsed[r.tier]) >= r.bytes &&
      (r.workspaceBytes == 0 || Room(capacity_[3], v.tierUsed[3]) >= r.workspaceBytes)) {
    return v.tierUsed[3] <= capacity_[3];
  }
  if (v.tierUsed[3] > capacity_[3]) return false;
  return ExceedsEmptyLocked(r) && priority == 0 && r.runAlone && IsAllZero(v);
}

bool MemoryBudget::BlockedByQueueLocked(int priority, const MemoryRequest& r) const {
  const bool gpuOversize = r.oversizeWhenGpuFree && r.tier == 3;
  for (const Waiter& w : waiters_) {
    if (w.priority > priority) continue;
    if (!gpuOversize) return true;
    // A tier-1 waiter that waits for tier 1 to drain while the GPU tier is
    // idle does not hold up GPU work.
    if (w.request.tier != 1 || used_[1] == 0 || used_[3] != 0 || FitsNowLocked(w.priority, w.request)) return true;
  }
  return false;
}

bool MemoryBudget::EarlierModeOneWaiterBlocksLocked(const Waiter& earlier, WaiterList::const_iterator self) const {
  if (!CanEverFitLocked(earlier.priority, earlier.request) || FitsNowLocked(earlier.priority, earlier.request)) {
    return true;
  }
  if (!FitsOnRetainedLocked(earlier.priority, earlier.request, self->retained)) return false;
  // The earlier waiter would fit once the memory retained by the mode-2
  // waiters behind it is back: they go first.
  if (self->retained.tierUsed[1] == 0 || earlier.request.tier != 1) return true;
  std::uint64_t sum = 0;
  for (const Waiter& w : waiters_) {
    if (w.ticket <= earlier.ticket || w.mode != 2 || w.priority != earlier.priority) continue;
    sum = AddSaturating(sum, w.retained.tierUsed[1]);
    if (sum > used_[1]) return true;
  }
  RetainedUsage held;
  held.reserved = sum;
  held.tierUsed[1] = sum;
  return FitsOnRetainedLocked(earlier.priority, earlier.request, held);
}

bool MemoryBudget::BlockedAheadLocked(WaiterList::const_iterator self) const {
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (it == self) continue;
    if (it->priority < self->priority) return true;
    if (it->priority != self->priority || it->ticket > self->ticket) continue;
    if (self->mode == 2 && it->mode == 1) {
      if (EarlierModeOneWaiterBlocksLocked(*it, self)) return true;
      continue;
    }
    return true;
  }
  return false;
}

bool MemoryBudget::CanBookLocked(const MemoryRequest& r) const {
  return !AddOverflows(reserved_, NetBytes(r)) && !AddOverflows(used_[r.tier], r.bytes) &&
         !AddOverflows(used_[3], r.workspaceBytes);
}

MemoryLease MemoryBudget::AdmitLocked(int priority, const MemoryRequest& r) {
  ++active_[priority];
  reserved_ += NetBytes(r);
  peakReserved_ = std::max(peakReserved_, reserved_);
  used_[r.tier] += r.bytes;
  used_[3] += r.workspaceBytes;
  return MemoryLease(this, static_cast<std::uint8_t>(priority), r);
}

void MemoryBudget::ReleaseLease(std::uint8_t priority, const MemoryRequest& r) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reserved_ = SubClamped(reserved_, NetBytes(r));
    used_[r.tier] = SubClamped(used_[r.tier], r.bytes);
    used_[3] = SubClamped(used_[3], r.workspaceBytes);
    if (priority < kMemoryPriorityCount && active_[priority] > 0) --active_[priority];
  }
  wake_.notify_all();
}

// ---- MemoryBudget: operations ---------------------------------------------

std::optional<MemoryLease> MemoryBudget::TryAdmit(int priority, const MemoryRequest& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!IsValid(priority, r) || !FitsNowLocked(priority, r) || BlockedByQueueLocked(priority, r) || !CanBookLocked(r)) {
    return std::nullopt;
  }
  return AdmitLocked(priority, r);
}

MemoryAcquireResult MemoryBudget::Acquire(int priority, const MemoryRequest& r, Clock::time_point deadline,
                                          const RetainedUsage& retained, const CancelToken& cancel, int mode) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool queueWasEmpty = waiters_.empty();
  const auto self = waiters_.insert(waiters_.end(), Waiter{nextTicket_++, priority, mode == 2 ? 2 : 1, r, retained});
  if (mode == 2 && !queueWasEmpty) wake_.notify_all();

  auto finish = [&](int code) {
    waiters_.erase(self);
    lock.unlock();
    wake_.notify_all();
    return MemoryAcquireResult{code, std::nullopt};
  };

  for (;;) {
    if (cancel && PollCancelUnlocked(lock, cancel, [&] { finish(kMemoryCancelled); })) {
      return finish(kMemoryCancelled);
    }
    if (!CanEverFitLocked(priority, r)) return finish(kMemoryInvalidOrNeverFits);
    if (!FitsOnRetainedLocked(priority, r, retained)) return finish(kMemoryRetainedDoesNotFit);
    if (FitsNowLocked(priority, r) && !BlockedAheadLocked(self) && CanBookLocked(r)) {
      waiters_.erase(self);
      return MemoryAcquireResult{kMemoryAcquired, AdmitLocked(priority, r)};
    }
    const auto now = Clock::now();
    if (now >= deadline) return finish(kMemoryDeadlinePassed);
    const auto slice = now + kWaitSlice;
    wake_.wait_until(lock, deadline < slice ? deadline : slice);
  }
}

std::optional<MemoryLease> MemoryBudget::TryReserve(int priority, const MemoryRequest& r) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!IsValid(priority, r) || !CanBookLocked(r)) return std::nullopt;
  return AdmitLocked(priority, r);
}

bool MemoryBudget::CommitLease(MemoryLease& lease, std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    MemoryRequest& r = lease.request_;
    if (!lease.engaged_ || lease.budget_ != this || r.tier != 1 || r.workspaceBytes != 0 || r.runAlone) return false;
    if (bytes > r.bytes) return false;
    const std::uint64_t newBytes = bytes == 0 ? r.bytes : bytes;
    if (AddOverflows(used_[0], newBytes)) return false;
    used_[0] += newBytes;
    used_[1] = SubClamped(used_[1], r.bytes);
    reserved_ = SubClamped(reserved_, (r.bytes - r.creditBytes) - newBytes);
    r.tier = 0;
    r.bytes = newBytes;
    r.creditBytes = 0;
  }
  wake_.notify_all();
  return true;
}

bool MemoryBudget::GrowLease(MemoryLease& lease, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  MemoryRequest& r = lease.request_;
  if (!lease.engaged_ || lease.budget_ != this || r.tier != 1 || r.workspaceBytes != 0 || r.runAlone) return false;
  if (bytes <= r.bytes) return true;
  MemoryRequest growth;
  growth.tier = 1;
  growth.bytes = bytes - r.bytes;
  growth.soleUser = r.soleUser;
  growth.expectedTierBytes = r.soleUser ? AddSaturating(r.expectedTierBytes, r.bytes) : r.expectedTierBytes;
  if (!FitsNowLocked(lease.priority_, growth) || !CanBookLocked(growth)) return false;
  for (const Waiter& w : waiters_) {
    if (w.priority <= lease.priority_) return false;
  }
  used_[1] += growth.bytes;
  reserved_ += growth.bytes;
  peakReserved_ = std::max(peakReserved_, reserved_);
  r.bytes = bytes;
  return true;
}

std::optional<MemoryLease> MemoryBudget::SplitLease(MemoryLease& lease, const MemoryRequest& request) {
  std::optional<MemoryLease> carved;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    MemoryRequest& r = lease.request_;
    if (!lease.engaged_ || lease.budget_ != this || r.tier != 1 || r.workspaceBytes != 0 || r.creditBytes != 0 ||
        r.runAlone) {
      return std::nullopt;
    }
    if (request.tier != 1 || request.creditBytes != 0 || request.runAlone || !IsValid(lease.priority_, request)) {
      return std::nullopt;
    }
    const std::uint64_t carvedBytes = request.bytes + request.workspaceBytes;
    if (carvedBytes >= r.bytes) return std::nullopt;
    if (total_ < reserved_) return std::nullopt;
    if (capacity_[1] < SubClamped(used_[1], request.workspaceBytes)) return std::nullopt;
    if (Room(capacity_[3], used_[3]) < request.workspaceBytes) return std::nullopt;
    r.bytes -= carvedBytes;
    used_[1] = SubClamped(used_[1], request.workspaceBytes);
    used_[3] += request.workspaceBytes;
    ++active_[lease.priority_];
    carved = MemoryLease(this, lease.priority_, request);
  }
  wake_.notify_all();
  return carved;
}

bool MemoryBudget::ShrinkLease(MemoryLease& lease, std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    MemoryRequest& r = lease.request_;
    if (!lease.engaged_ || lease.budget_ != this || r.tier != 0 || bytes == 0 || bytes > r.bytes) return false;
    const std::uint64_t diff = r.bytes - bytes;
    used_[0] = SubClamped(used_[0], diff);
    reserved_ = SubClamped(reserved_, diff);
    r.bytes = bytes;
  }
  wake_.notify_all();
  return true;
}

bool MemoryBudget::CanEverFit(int priority, const MemoryRequest& r) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CanEverFitLocked(priority, r);
}

bool MemoryBudget::CanAdmitNow(int priority, const MemoryRequest& r) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return IsValid(priority, r) && FitsNowLocked(priority, r) && !BlockedByQueueLocked(priority, r) &&
         CanBookLocked(r);
}

int MemoryBudget::ClassifyAgainstRetained(int priority, const MemoryRequest& r, const RetainedUsage& retained) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!CanEverFitLocked(priority, r)) return 1;
  return FitsOnRetainedLocked(priority, r, retained) ? 0 : 2;
}

BudgetSnapshot MemoryBudget::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  BudgetSnapshot s;
  s.total = total_;
  s.tierCapacity = capacity_;
  s.reserved = reserved_;
  s.tierUsed = used_;
  for (const Waiter& w : waiters_) {
    if (w.priority >= 0 && w.priority < kMemoryPriorityCount) ++s.waiters[w.priority];
  }
  s.activeLeases = active_;
  s.peakReserved = peakReserved_;
  return s;
}

}  // namespace vell
