// The process-wide budget of extra worker threads.
//
// Every data-parallel helper of the program (ParallelRows, RunParallelBatch)
// takes its extra threads from this one budget and gives them back when it
// is done, so helpers that run at the same time, or inside one another,
// never start more threads than the machine has: the budget starts at the
// hardware concurrency less one (the calling thread of the outermost call
// always works too). Taking never waits: a caller that finds the budget
// empty runs its work on its own thread.
#pragma once

#include <cstdint>

namespace vell {

// std::thread::hardware_concurrency, at least 1.
int HardwareThreadCount();

// The extra threads left in the budget right now.
int AvailableExtraThreads();

// Up to `wanted` extra threads taken from the budget (none when it is empty
// or `wanted` is 0 or less), given back when the lease ends.
class ExtraThreadLease {
 public:
  explicit ExtraThreadLease(int wanted);
  ~ExtraThreadLease();
  ExtraThreadLease(const ExtraThreadLease&) = delete;
  ExtraThreadLease& operator=(const ExtraThreadLease&) = delete;

  int taken() const { return taken_; }

 private:
  int taken_ = 0;
};

}  // namespace vell
