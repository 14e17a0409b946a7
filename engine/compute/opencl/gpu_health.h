// Whether the GPU may still be used in this process. One state, reached in
// one of two ways: a wait that outlived the watchdog (the device stopped
// making progress), or three failed GPU operations in a row. From then on
// every GPU operation answers its failure result and callers take their CPU
// roads; the process keeps its backend object. Said once on standard error.
#pragma once

#include <atomic>
#include <string>

namespace vell {

class GpuHealth {
 public:
  static constexpr int kFailuresInARow = 3;

  bool Healthy() const { return !unhealthy_.load(std::memory_order_acquire); }
  // A wait past the watchdog: unhealthy at once.
  void MarkHung(const std::string& what);
  // The end of one GPU operation.
  void RecordFailure(const std::string& what);
  void RecordSuccess();

 private:
  void MarkUnhealthy(const std::string& why);

  std::atomic<bool> unhealthy_{false};
  std::atomic<int> failuresInARow_{0};
  std::atomic<bool> reported_{false};
};

}  // namespace vell
