// GPU debug lines: "[kestrine-gpu] " and the formatted text, on standard
// error only (never the structured diagnostic log), when KESTRINE_GPU_DEBUG
// is set, not empty and does not start with '0'. The variable is read once
// per process (reading the environment from many threads races with a
// writer); tests re-read it through ResetGpuDebugForTesting.
#pragma once

namespace vell::platform {

bool GpuDebugEnabled();

// printf-style; one whole line per call.
void LogGpuDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads KESTRINE_GPU_DEBUG again at the next query.
void ResetGpuDebugForTesting();

}  // namespace vell::platform
