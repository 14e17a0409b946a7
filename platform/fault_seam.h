// Test seam of the file-system layer: a process-wide hook consulted at named
// points before selected system calls and between the steps of multi-step
// file operations.
//
// Without a hook every query answers 0 at the cost of one atomic load. A test
// installs a hook to make one call fail with a chosen errno (a full disk, an
// unsupported rename flag, a refused chown), to change the file system between
// two steps (an entry swapped between open and use) or to end the process at a
// given step (an interrupted replacement).
#pragma once

#include <functional>
#include <string_view>

namespace vell::platform {

// Answers the errno a call at `point` should fail with, or 0 to proceed.
// Notification points ignore the answer; the hook may still act there.
using FaultHook = std::function<int(std::string_view point)>;

// Installs the hook (an empty function removes it). Not meant to be swapped
// while file operations run on other threads.
void SetFaultHook(FaultHook hook);
bool FaultHookInstalled();

// The hook's answer for `point`, 0 when no hook is installed.
int FaultAt(std::string_view point);

// Installs a hook for the lifetime of the object and removes it afterwards.
class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(FaultHook hook) { SetFaultHook(std::move(hook)); }
  ~ScopedFaultHook() { SetFaultHook({}); }
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
};

}  // namespace vell::platform
