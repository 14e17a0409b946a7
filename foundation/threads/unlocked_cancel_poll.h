// Asks a cancel token with a waiter's lock released, as every wait that must
// notice cancellation does once per slice. The lock is held again when this
// returns; if the token's check throws, `onThrow` runs with the lock held
// (to withdraw the waiter) and the exception goes on.
#pragma once

#include <mutex>

#include "foundation/threads/cancel_token.h"

namespace vell {

template <class OnThrow>
bool PollCancelUnlocked(std::unique_lock<std::mutex>& lock, const CancelToken& cancel, OnThrow&& onThrow) {
  lock.unlock();
  bool cancelled = false;
  try {
    cancelled = cancel.Cancelled();
  } catch (...) {
    lock.lock();
    onThrow();
    throw;
  }
  lock.lock();
  return cancelled;
}

}  // namespace vell
