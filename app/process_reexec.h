// Start-up re-execution: run the program once more with fixed threading and
// allocator variables set before any library reads them.
#pragma once

namespace vell {

// When KESTRINE_REEXEC is unset: sets OMP_NUM_THREADS=1, MallocLargeCache=0
// and KESTRINE_REEXEC=1, then replaces the process image with this program
// (/proc/self/exe, never argv[0], so a binary planted in the working folder
// cannot be run) and the same arguments. Returns only when the re-execution
// failed or was not needed; start-up then goes on in this process.
void ReexecuteOnce(char** argv);

}  // namespace vell
