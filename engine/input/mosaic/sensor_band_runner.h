// Splits row-band work of the sensor paths over the parallel batch runner.
#pragma once

#include <functional>

namespace vell {

// Runs `band(first, end)` for consecutive bands of `bandSize` items covering
// [0, count), on the batch runner's threads. Returns false when any band
// returned false or threw.
bool RunSensorBands(int count, int bandSize, const std::function<bool(int first, int end)>& band);

}  // namespace vell
