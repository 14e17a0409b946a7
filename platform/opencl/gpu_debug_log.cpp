#include "platform/opencl/gpu_debug_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vell::platform {
namespace {

// -1 not read yet, 0 off, 1 on.
std::atomic<int> g_state{-1};

int ReadSwitch() {
  const char* value = std::getenv("KESTRINE_GPU_DEBUG");
  return value != nullptr && value[0] != '\0' && value[0] != '0' ? 1 : 0;
}

}  // namespace

bool GpuDebugEnabled() {
  int state = g_state.load(std::memory_order_acquire);
  if (state < 0) {
    state = ReadSwitch();
    g_state.store(state, std::memory_order_release);
  }
  return state == 1;
}

void LogGpuDebug(const char* format, ...) {
  if (!GpuDebugEnabled()) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return;
  std::string line = "[kestrine-gpu] ";
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void ResetGpuDebugForTesting() { g_state.store(-1, std::memory_order_release); }

}  // namespace vell::platform
