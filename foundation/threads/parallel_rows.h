// Row loops of whole images spread over short-lived helper threads.
//
// The program runs OpenCV with one thread; every pass worth spreading goes
// through ParallelRows instead. The caller states the budget of the pass
// where it submits the work: the number of bands the rows are split into,
// which is also the most threads that work on them, the caller's own thread
// included (1 stays on the calling thread). The extra threads come from the
// process-wide budget (foundation/threads/thread_budget.h); whatever it cannot give,
// the calling thread does itself, so a pass inside another parallel pass, or
// beside it, never oversubscribes the machine and gives the same result.
#pragma once

#include <cstdint>
#include <functional>

namespace vell {

// Pixels per band for passes whose cost grows with the pixel count.
inline constexpr std::uint64_t kPixelsPerRowBand = 262144;

// The budget for a pass over `pixels` pixels: one band per
// kPixelsPerRowBand pixels (at least one), at most the hardware
// concurrency and, when `cap` is above 0, at most `cap`.
int RowBandCount(std::uint64_t pixels, int cap = 0);

// Calls body(firstRow, endRow) once for each of `budget` bands of [0, rows)
// (any range of independent indices works the same way): bands of nearly
// equal height, the first rows % budget bands one row taller, so the split
// depends only on rows and budget; never more bands than rows, at least
// one. The calling thread takes bands too; it returns when every band has
// run. The body must only write rows of its own band.
// An exception thrown by a body is rethrown here after every band has run.
// A helper thread that cannot be started leaves its bands to the others;
// once every band has run, std::system_error ("thread constructor failed")
// leaves the call.
void ParallelRows(int rows, int budget, const std::function<void(int firstRow, int endRow)>& body);

}  // namespace vell
