// The pyramid levels of the density LLF: a 5-tap binomial-like kernel
// (0.05, 0.25, 0.4, 0.25, 0.05) applied separably, with the weights
// renormalised over the taps that fall inside the image, and the
// neighbourhood minimum and maximum that bound the density feeding each
// pyramid sample. All images are CV_64F; rows are spread over threads with
// results that do not depend on the split.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vell {

// The source samples of one output sample along one axis: a run of `count`
// consecutive samples from `first`, with their renormalised weights.
struct PyramidTaps {
  int first = 0;
  int count = 0;
  std::array<double, 5> weight{};
};

// The taps of every sample of one axis. Samples [regularBegin, regularEnd)
// lie away from the borders, where every sample has the same tap pattern
// (five taps when reducing; three and two, alternating, when expanding).
struct PyramidTapTable {
  std::vector<PyramidTaps> taps;
  bool reduce = false;
  int regularBegin = 0;
  int regularEnd = 0;
};

// The next coarser level: ceil(rows/2) x ceil(cols/2), any channel count.
cv::Mat ReducePyramidLevel(const cv::Mat& image);

// `image` spread onto the even samples of a `size` grid and interpolated
// with the kernel, normalised by the weights of the samples actually
// present; any channel count. A sample with no present neighbour within two
// pixels is 0.
cv::Mat ExpandPyramidLevel(const cv::Mat& image, cv::Size size);

// ExpandPyramidLevel one row at a time, for passes that use the expanded
// level once and need not keep it. Row() may run on several threads at once,
// each with its own scratch of ScratchSize() doubles.
class PyramidLevelExpander {
 public:
  PyramidLevelExpander(const cv::Mat& coarse, cv::Size size);
  ~PyramidLevelExpander();
  PyramidLevelExpander(const PyramidLevelExpander&) = delete;
  PyramidLevelExpander& operator=(const PyramidLevelExpander&) = delete;

  int ScratchSize() const;
  // Row y of the expanded image: size.width * channels doubles.
  void Row(int y, double* out, double* scratch) const;

 private:
  cv::Mat coarse_;
  cv::Size size_;
  PyramidTapTable rowTaps_;
  PyramidTapTable colTaps_;
};

// Single channel: the minimum (or maximum) over the 5x5 neighbourhood of
// every even sample, limited to the image; ceil(rows/2) x ceil(cols/2).
cv::Mat ReducePyramidMinimum(const cv::Mat& image);
cv::Mat ReducePyramidMaximum(const cv::Mat& image);

// Single channel: for every sample of the finer level (of `fine`'s size), the
// minimum (or maximum) of that sample and of the coarser-level samples whose
// position doubled lies within two samples of it.
cv::Mat FootprintMinimum(const cv::Mat& fine, const cv::Mat& coarse);
cv::Mat FootprintMaximum(const cv::Mat& fine, const cv::Mat& coarse);

}  // namespace vell
