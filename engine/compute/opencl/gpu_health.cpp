#include "engine/compute/opencl/gpu_health.h"

#include <cstdio>

namespace vell {

void GpuHealth::MarkHung(const std::string& what) { MarkUnhealthy(what); }

void GpuHealth::RecordFailure(const std::string& what) {
  if (failuresInARow_.fetch_add(1, std::memory_order_acq_rel) + 1 >= kFailuresInARow) {
    MarkUnhealthy(what + " (three failed GPU operations in a row)");
  }
}

void GpuHealth::RecordSuccess() { failuresInARow_.store(0, std::memory_order_release); }

void GpuHealth::MarkUnhealthy(const std::string& why) {
  unhealthy_.store(true, std::memory_order_release);
  if (reported_.exchange(true)) return;
  std::fprintf(stderr, "OpenCL device stopped working (%s): GPU operations take the CPU road from now on\n",
               why.c_str());
}

}  // namespace vell
