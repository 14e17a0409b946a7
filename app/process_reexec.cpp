#include "app/process_reexec.h"

#include <unistd.h>

#include <cstdlib>

namespace vell {

void ReexecuteOnce(char** argv) {
  if (std::getenv("KESTRINE_REEXEC") != nullptr) return;
  ::setenv("OMP_NUM_THREADS", "1", 1);
  ::setenv("MallocLargeCache", "0", 1);
  ::setenv("KESTRINE_REEXEC", "1", 1);
  if (argv == nullptr || argv[0] == nullptr) return;
  ::execv("/proc/self/exe", argv);
  // execv returned: it failed. Carry on in this process with the variables set.
}

}  // namespace vell
