// Selection of the one process-wide compute backend and its status record.
//
// The first GetApplyBackend call creates the backend with CreateApplyBackend:
// the CPU backend when KESTRINE_FORCE_CPU starts with '1', otherwise the GPU
// backend of the GPU start-up, falling back to the CPU backend when the
// start-up fails (or there is none). The status moves once, at that call,
// from ("uninitialized", "pending", "not_requested") to ("cpu", "forced",
// "forced_by_env"), ("cpu", "fallback", reason) or (gpu name, "ready",
// "none"), and never changes again.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/compute/compute_reasons.h"
#include "engine/compute/interface/apply_backend.h"

namespace vell {

struct BackendStatus {
  std::string backend = compute_reason::kBackendUninitialized;
  std::string state = compute_reason::kStatePending;
  std::string reason = compute_reason::kNotRequested;
};

// The three texts are written and read together under one mutex.
void SetBackendStatus(std::string_view backend, std::string_view state, std::string_view reason);
BackendStatus GetBackendStatus();

// Starts a GPU backend: the started backend, or null with `reason` set to
// the start-up's reason code (left empty: "unknown").
using GpuBackendStartup = std::function<std::unique_ptr<ApplyBackend>(std::string& reason)>;

// Creates a backend and records the status. A fallback to the CPU backend
// writes "OpenCL unavailable (<reason>): running on the CPU backend" to
// standard error, once per process. Called only by GetApplyBackend (and by
// tests), so the status is set once per process.
std::unique_ptr<ApplyBackend> CreateApplyBackend(const GpuBackendStartup& startup);

}  // namespace vell
