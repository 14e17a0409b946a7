// Fork-and-kill harness for crash-safety tests: runs a piece of file work in
// a child process that ends abruptly (no destructors, no clean-up) at a
// chosen call of the platform fault seam, so a test can check what a crash
// at every step of a write leaves on disk.
#pragma once

#include <functional>

namespace vell::testing {

// Runs `work` in a forked child with a fault hook that ends the child at its
// `kill_at`-th seam call (counting from 1; -1 never kills). Answers 0 when
// the child was killed, the number of seam calls the child made when `work`
// ran to its end and returned true, and -1 when `work` returned false or the
// child failed in another way. The child never returns into the caller.
int RunKilledAtSeamCall(int kill_at, const std::function<bool()>& work);

}  // namespace vell::testing
