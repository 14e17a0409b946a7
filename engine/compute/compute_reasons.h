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

// Why the OpenCL backend did not start.
inline constexpr const char* kNoOpenClDevice = "no_opencl_device";
inline constexpr const char* kOpenClCpuDeviceOnly = "opencl_cpu_device_only";
inline constexpr const char* kEmbeddedKernelsUnavailable = "embedded_kernels_unavailable";
inline constexpr const char* kKernelProgramBuildFailed = "kernel_program_build_failed";
inline constexpr const char* kRequiredKernelMissing = "required_kernel_missing";
inline constexpr const char* kPerFramePipelineFailed = "per_frame_pipeline_failed";
inline constexpr const char* kRollPipelineFailed = "roll_pipeline_failed";
inline constexpr const char* kBlackWhitePipelineFailed = "black_white_pipeline_failed";
inline constexpr const char* kCommandQueueUnavailable = "command_queue_unavailable";
// BackendName of the OpenCL backend.
inline constexpr const char* kBackendOpenCl = "opencl";

}  // namespace vell::compute_reason
