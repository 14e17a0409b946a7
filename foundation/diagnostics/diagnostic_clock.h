// The diagnostic clock: whole milliseconds since one process-wide reading of
// the steady clock. Every t_ms in the diagnostic log counts from that zero.
#pragma once

#include <cstdint>

namespace vell {

// Takes the clock's zero if nobody has yet. Start-up calls it first thing so
// that the zero is the process start in practice.
void StartDiagnosticClock();

// Milliseconds elapsed since the zero (taken now if this is the first use),
// truncated towards zero.
std::int64_t ElapsedDiagnosticMs();

}  // namespace vell
