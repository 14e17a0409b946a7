#include "cache/residency/pending_spill_pool.h"

#include <utility>

#include "cache/residency/long_wait_notice.h"
#include "foundation/memory/saturating_bytes.h"

namespace vell {
namespace {

// Queued spill writes are the least urgent users of the budget and their
// images are resident memory.
constexpr int kSpillReservationPriority = 4;
constexpr std::uint8_t kSpillReservationTier = 2;

}  // namespace

PendingSpillPool::PendingSpillPool(std::uint64_t limit, std::shared_ptr<MemoryBudget> budget)
    : limit_(limit), budget_(std::move(budget)) {}

void PendingSpillPool::SetLimit(std::uint64_t limit) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = limit;
  }
  wake_.notify_all();
}

std::uint64_t PendingSpillPool::Limit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return limit_;
}

std::uint64_t PendingSpillPool::Used() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

std::uint64_t PendingSpillPool::Peak() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

void PendingSpillPool::Give(std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  used_ = SatSub(used_, bytes);
}

MemoryAdmissionLease AcquireMemoryAdmissionLease(const std::shared_ptr<PendingSpillPool>& pool, std::uint64_t bytes) {
  MemoryAdmissionLease lease;
  if (bytes == 0 || !pool) return lease;

  std::shared_ptr<MemoryBudget> budget;
  {
    std::unique_lock<std::mutex> lock(pool->mutex_);
    const auto fits = [&] {
      return pool->limit_ == 0 || pool->used_ == 0 || SatSub(pool->limit_, pool->used_) >= bytes;
    };
    WaitWithLongWaitNotice(lock, pool->wake_, fits,
                           [](std::int64_t waitedMs) { EmitLongWaitNotice("pending_spill_pool", {}, waitedMs); });
    pool->used_ = SatAdd(pool->used_, bytes);
    if (pool->used_ > pool->peak_) pool->peak_ = pool->used_;
    budget = pool->budget_;
  }

  // From here the lease owns the admitted bytes, so they are given back
  // even if booking in the budget throws.
  lease.pool_ = pool;
  lease.bytes_ = bytes;
  if (budget) {
    MemoryRequest request;
    request.tier = kSpillReservationTier;
    request.bytes = bytes;
    lease.reservation_ = budget->TryReserve(kSpillReservationPriority, request);
  }
  return lease;
}

MemoryAdmissionLease::MemoryAdmissionLease(MemoryAdmissionLease&& other) noexcept
    : pool_(std::move(other.pool_)), bytes_(std::exchange(other.bytes_, 0)), reservation_(std::move(other.reservation_)) {
  other.reservation_.reset();
}

MemoryAdmissionLease& MemoryAdmissionLease::operator=(MemoryAdmissionLease&& other) noexcept {
  if (this != &other) {
    Release();
    reservation_.reset();
    pool_ = std::move(other.pool_);
    bytes_ = std::exchange(other.bytes_, 0);
    reservation_ = std::move(other.reservation_);
    other.reservation_.reset();
  }
  return *this;
}

MemoryAdmissionLease::~MemoryAdmissionLease() {
  Release();
  // Only a lease that held no pool can still hold a booking here.
  reservation_.reset();
}

void MemoryAdmissionLease::Release() {
  if (!pool_) return;
  const std::shared_ptr<PendingSpillPool> pool = std::move(pool_);
  pool_.reset();
  pool->Give(bytes_);
  bytes_ = 0;
  // Gives the booking back and wakes the budget's waiters; the pool's mutex
  // is not held here.
  reservation_.reset();
  pool->wake_.notify_all();
}

}  // namespace vell
