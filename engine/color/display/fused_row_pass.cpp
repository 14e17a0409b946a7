#include "engine/color/display/fused_row_pass.h"

#include "foundation/threads/parallel_rows.h"

#include <opencv2/core.hpp>

#include <algorithm>

namespace vell {
namespace {

// About 384 KiB of float RGB: a chunk stays in a core's cache from the
// first step to the last.
constexpr int kChunkPixels = 32768;

}  // namespace

void RunFusedRowPass(cv::Mat& image, const std::vector<RowPassStep>& steps) {
  if (image.empty() || steps.empty()) {
    return;
  }
  const int chunkRows = std::max(1, kChunkPixels / std::max(image.cols, 1));
  ParallelRows(image.rows, RowBandCount(image.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; y += chunkRows) {
      const int chunkEnd = std::min(y + chunkRows, endRow);
      cv::Mat rows = image.rowRange(y, chunkEnd);
      for (const RowPassStep& step : steps) step(rows, y);
    }
  });
}

}  // namespace vell
