// PendingSpillPool bounds the memory of images queued for writing to disk:
// a queued image keeps its pixels alive until its write finishes. Before a
// write is queued its owner takes a MemoryAdmissionLease for the image's
// bytes (AcquireMemoryAdmissionLease blocks while the pool is full); the
// lease travels with the write and gives the bytes back when it is released
// or destroyed. When the process memory budget grants it, a lease also holds
// a resident-tier booking of the same bytes, so the budget sees queued
// images too.
//
// The pool is shared (std::shared_ptr): a lease keeps its pool alive, and the
// pool keeps the budget alive. Lock order: the pool's mutex is never held
// while the budget's is taken; callers release their own locks before
// acquiring.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "foundation/memory/memory_budget.h"

namespace vell {

class MemoryAdmissionLease;

class PendingSpillPool {
 public:
  // A limit of 0 means no limit; the budget may be null.
  PendingSpillPool(std::uint64_t limit, std::shared_ptr<MemoryBudget> budget);
  PendingSpillPool(const PendingSpillPool&) = delete;
  PendingSpillPool& operator=(const PendingSpillPool&) = delete;

  // Changes the limit and wakes every waiting request; they go on waiting
  // if the new room still does not fit them.
  void SetLimit(std::uint64_t limit);

  std::uint64_t Limit() const;
  std::uint64_t Used() const;
  std::uint64_t Peak() const;

 private:
  friend class MemoryAdmissionLease;
  friend MemoryAdmissionLease AcquireMemoryAdmissionLease(const std::shared_ptr<PendingSpillPool>& pool,
                                                          std::uint64_t bytes);
  void Give(std::uint64_t bytes);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
  const std::shared_ptr<MemoryBudget> budget_;
};

// Bytes admitted by a pool; one owner at a time.
class MemoryAdmissionLease {
 public:
  MemoryAdmissionLease() = default;
  MemoryAdmissionLease(MemoryAdmissionLease&& other) noexcept;
  MemoryAdmissionLease& operator=(MemoryAdmissionLease&& other) noexcept;
  MemoryAdmissionLease(const MemoryAdmissionLease&) = delete;
  MemoryAdmissionLease& operator=(const MemoryAdmissionLease&) = delete;
  ~MemoryAdmissionLease();

  // Gives the bytes and any budget booking back and wakes the pool's
  // waiters; the lease is empty afterwards. Again: nothing happens.
  void Release();

  bool empty() const { return pool_ == nullptr; }
  std::uint64_t bytes() const { return bytes_; }
  bool holdsBudgetReservation() const { return reservation_.has_value() && reservation_->engaged(); }

 private:
  friend MemoryAdmissionLease AcquireMemoryAdmissionLease(const std::shared_ptr<PendingSpillPool>& pool,
                                                          std::uint64_t bytes);

  std::shared_ptr<PendingSpillPool> pool_;
  std::uint64_t bytes_ = 0;
  std::optional<MemoryLease> reservation_;
};

// Blocks until the pool admits `bytes`: while the pool has a limit, holds
// something and has less room than asked. An empty pool admits any request,
// a pool without limit never waits. 0 bytes or a null pool: an empty lease.
// The booking in the budget is priority 4, tier 2; a budget that refuses it
// leaves the lease without one (the pool admission stands).
MemoryAdmissionLease AcquireMemoryAdmissionLease(const std::shared_ptr<PendingSpillPool>& pool, std::uint64_t bytes);

}  // namespace vell
