// The texts the compute layer reports: the backend status fields and the
// reason codes of backend selection. Callers compare them as text, so a
// text never changes once it has shipped; add a new one instead.
#pragma once

namespace vell::compute_reason {

// Backend status: backend names, states and reasons.
inline constexpr const char* kBackendUninitialized = "uninitialized";
inline constexpr const char* kBackendCpu = "cpu";
inline constexpr const char* kStatePending = "pending";
inline constexpr const char* kStateReady = "ready";
inline constexpr const char* kStateForced = "forced";
inline constexpr const char* kStateFallback = "fallback";
inline constexpr const char* kNotRequested = "not_requested";
inline constexpr const char* kNone = "none";
inline constexpr const char* kForcedByEnv = "forced_by_env";
// A GPU start-up that failed without naming a reason, or none at all.
inline constexpr const char* kUnknown = "unknown";
// UnavailableReason of the CPU backend.
inline constexpr const char* kCpuBackend = "cpu_backend";

}  // namespace vell::compute_reason
