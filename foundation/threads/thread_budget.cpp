#include "foundation/threads/thread_budget.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace vell {
namespace {

std::atomic<int>& ProcessExtraThreads() {
  static std::atomic<int> budget(HardwareThreadCount() - 1);
  return budget;
}

}  // namespace

int HardwareThreadCount() { return std::max(static_cast<int>(std::thread::hardware_concurrency()), 1); }

int AvailableExtraThreads() { return ProcessExtraThreads().load(); }

ExtraThreadLease::ExtraThreadLease(int wanted) {
  std::atomic<int>& budget = ProcessExtraThreads();
  int available = budget.load();
  while (wanted > 0 && available > 0) {
    const int take = std::min(available, wanted);
    if (budget.compare_exchange_weak(available, available - take)) {
      taken_ = take;
      break;
    }
  }
}

ExtraThreadLease::~ExtraThreadLease() {
  if (taken_ > 0) ProcessExtraThreads().fetch_add(taken_);
}

}  // namespace vell
