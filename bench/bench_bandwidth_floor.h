// The bandwidth floor of a whole-frame pass: read a CV_32FC3 frame and write
// a second, already mapped, image of its size over the program's row bands.
// No apply or conversion of the frame can beat it.
#pragma once

#include <opencv2/core.hpp>

#include "foundation/threads/parallel_rows.h"

namespace vell::bench {

inline void ReadFrameWriteSecond(const cv::Mat& frame, cv::Mat& second) {
  const int values = frame.cols * 3;
  ParallelRows(frame.rows, RowBandCount(frame.total()), [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      const float* in = frame.ptr<float>(y);
      float* out = second.ptr<float>(y);
      for (int i = 0; i < values; ++i) out[i] = in[i] * 0.5f;
    }
  });
}

}  // namespace vell::bench
