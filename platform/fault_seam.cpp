#include "platform/fault_seam.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace vell::platform {
namespace {

std::atomic<bool> g_installed{false};
std::mutex g_mutex;
std::shared_ptr<FaultHook> g_hook;

}  // namespace

void SetFaultHook(FaultHook hook) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (hook) {
    g_hook = std::make_shared<FaultHook>(std::move(hook));
    g_installed.store(true, std::memory_order_release);
  } else {
    g_hook.reset();
    g_installed.store(false, std::memory_order_release);
  }
}

bool FaultHookInstalled() { return g_installed.load(std::memory_order_acquire); }

int FaultAt(std::string_view point) {
  if (!g_installed.load(std::memory_order_acquire)) return 0;
  std::shared_ptr<FaultHook> hook;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    hook = g_hook;
  }
  if (!hook || !*hook) return 0;
  return (*hook)(point);
}

}  // namespace vell::platform
