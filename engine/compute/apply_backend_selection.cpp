#include "engine/compute/apply_backend_selection.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "engine/compute/compute_reasons.h"
#include "engine/compute/cpu_apply_backend.h"

namespace vell {
namespace {

std::mutex& StatusMutex() {
  static std::mutex mutex;
  return mutex;
}

BackendStatus& Status() {
  static BackendStatus status;
  return status;
}

bool CpuForcedByEnvironment() {
  const char* value = std::getenv("KESTRINE_FORCE_CPU");
  return value != nullptr && value[0] == '1';
}

void ReportFallback(const std::string& reason) {
  static std::atomic<bool> reported{false};
  if (reported.exchange(true)) return;
  std::fprintf(stderr, "OpenCL unavailable (%s): running on the CPU backend\n", reason.c_str());
}

// The GPU start-up of this build: none yet.
const GpuBackendStartup& ProcessGpuStartup() {
  static const GpuBackendStartup startup;
  return startup;
}

}  // namespace

void SetBackendStatus(std::string_view backend, std::string_view state, std::string_view reason) {
  BackendStatus next{std::string(backend), std::string(state), std::string(reason)};
  const std::lock_guard<std::mutex> lock(StatusMutex());
  Status() = std::move(next);
}

BackendStatus GetBackendStatus() {
  const std::lock_guard<std::mutex> lock(StatusMutex());
  return Status();
}

std::unique_ptr<ApplyBackend> CreateApplyBackend(const GpuBackendStartup& startup) {
  if (CpuForcedByEnvironment()) {
    SetBackendStatus(compute_reason::kBackendCpu, compute_reason::kStateForced, compute_reason::kForcedByEnv);
    return std::make_unique<CpuApplyBackend>();
  }
  std::string reason;
  std::unique_ptr<ApplyBackend> gpu = startup ? startup(reason) : nullptr;
  if (gpu) {
    SetBackendStatus(gpu->BackendName(), compute_reason::kStateReady, compute_reason::kNone);
    return gpu;
  }
  if (reason.empty()) reason = compute_reason::kUnknown;
  SetBackendStatus(compute_reason::kBackendCpu, compute_reason::kStateFallback, reason);
  ReportFallback(reason);
  return std::make_unique<CpuApplyBackend>();
}

ApplyBackend& GetApplyBackend() {
  static const std::unique_ptr<ApplyBackend> backend = CreateApplyBackend(ProcessGpuStartup());
  return *backend;
}

}  // namespace vell
