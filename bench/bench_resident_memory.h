// The process's resident memory as the kernel counts it, for benchmarks that
// report the peak a run adds over its start.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace vell::bench {

// Resets the kernel's peak resident counter (VmHWM); false when the kernel
// refuses.
inline bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear);
}

// A memory field of /proc/self/status ("VmRSS", "VmHWM") in MiB; 0 when
// absent.
inline double ProcStatusMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024.0;
  }
  return 0.0;
}

}  // namespace vell::bench
