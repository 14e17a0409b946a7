// Row loops of large images split over short-lived helper threads. The
// program runs OpenCV with one thread, so whole-image passes that are worth
// spreading use this instead. Helper threads come from one process-wide
// budget (the hardware concurrency less one), so callers running at the
// same time do not oversubscribe the machine; when the budget is spent the
// bands run on the calling thread.
#pragma once

#include <cstdint>
#include <functional>

namespace vell {

// The band count worth using for a pass over `pixels` pixels: one band per
// 262,144 pixels (at least one), at most the hardware concurrency.
int RowBandCount(std::uint64_t pixels);

// Calls body(firstRow, endRow) once for each of `bands` bands of [0, rows):
// bands of nearly equal height (the first rows % bands bands one row
// taller), so the split depends only on rows and bands. The calling thread
// takes part; it returns when every band has run. The body must only write
// rows of its own band. An exception thrown by a body is rethrown here
// after all bands have finished; a helper that cannot be started leaves its
// bands to the others.
void RunRowBands(int rows, int bands, const std::function<void(int firstRow, int endRow)>& body);

}  // namespace vell
