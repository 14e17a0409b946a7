// Asks a cancel predicate with a waiter's lock released, as every wait that
// must notice cancellation does once per slice. The lock is held again when
// this returns; if the predicate throws, `onThrow` runs with the lock held
// (to withdraw the waiter) and the exception goes on.
#pragma once

#include <mutex>

namespace vell {

template <class Predicate, class OnThrow>
bool PollCancelUnlocked(std::unique_lock<std::mutex>& lock, const Predicate& cancel, OnThrow&& onThrow) {
  lock.unlock();
  bool cancelled = false;
  try {
    cancelled = cancel();
  } catch (...) {
    lock.lock();
    onThrow();
    throw;
  }
  lock.lock();
  return cancelled;
}

}  // namespace vell
