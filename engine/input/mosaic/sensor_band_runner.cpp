#include "engine/input/mosaic/sensor_band_runner.h"

#include <algorithm>

#include "foundation/threads/parallel_batch.h"

namespace vell {

bool RunSensorBands(int count, int bandSize, const std::function<bool(int, int)>& band) {
  if (count <= 0) return true;
  bandSize = std::max(bandSize, 1);
  const int bands = (count + bandSize - 1) / bandSize;
  if (bands == 1) return band(0, count);
  BatchSpec spec;
  spec.itemCap = static_cast<std::uint64_t>(bands);
  spec.itemTotal = static_cast<std::uint64_t>(bands);
  spec.chunkSize = static_cast<std::uint64_t>(bands);
  spec.prepareChunk = [](std::uint64_t, std::uint64_t) { return BatchChunkPlan{2, nullptr}; };
  spec.runItem = [&](std::uint64_t index, bool) -> std::int32_t {
    const int first = static_cast<int>(index) * bandSize;
    const int end = std::min(count, first + bandSize);
    return band(first, end) ? kBatchItemDone : kBatchItemAlternate;
  };
  const BatchSummary summary = RunParallelBatch(spec);
  return summary.done == bands;
}

}  // namespace vell
