#include "engine/film/density_llf_pyramid.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

#include "foundation/parallel_rows.h"

namespace vell {
namespace {

constexpr std::array<double, 5> kKernel = {0.05, 0.25, 0.4, 0.25, 0.05};

// The source samples of one output sample along one axis: a run of `count`
// consecutive samples from `first`, with their renormalised weights.
struct Taps {
  int first = 0;
  int count = 0;
  std::array<double, 5> weight{};
};

// Taps of every sample of the coarser axis: sources 2o-2 .. 2o+2.
std::vector<Taps> ReduceTaps(int sourceLength) {
  const int length = (sourceLength + 1) / 2;
  std::vector<Taps> taps(static_cast<std::size_t>(length));
  for (int o = 0; o < length; ++o) {
    Taps& t = taps[static_cast<std::size_t>(o)];
    t.first = std::max(0, 2 * o - 2);
    const int last = std::min(sourceLength - 1, 2 * o + 2);
    t.count = last - t.first + 1;
    double sum = 0.0;
    for (int k = 0; k < t.count; ++k) sum += kKernel[static_cast<std::size_t>(t.first + k - 2 * o + 2)];
    for (int k = 0; k < t.count; ++k)
      t.weight[static_cast<std::size_t>(k)] = kKernel[static_cast<std::size_t>(t.first + k - 2 * o + 2)] / sum;
  }
  return taps;
}

// Taps of every sample of a finer axis of `length` samples whose even
// samples 2i (i < sourceLength) carry the coarser axis: the i with 2i within
// two samples of the output and inside it.
std::vector<Taps> ExpandTaps(int sourceLength, int length) {
  std::vector<Taps> taps(static_cast<std::size_t>(length));
  for (int y = 0; y < length; ++y) {
    Taps& t = taps[static_cast<std::size_t>(y)];
    // Smallest i with 2i >= y - 2; largest with 2i <= y + 2, i in the
    // source and 2i inside the output.
    const int first = y <= 2 ? 0 : (y - 1) / 2;
    const int last = std::min({(y + 2) / 2, sourceLength - 1, (length - 1) / 2});
    t.first = first;
    t.count = std::max(0, last - first + 1);
    double sum = 0.0;
    for (int k = 0; k < t.count; ++k) sum += kKernel[static_cast<std::size_t>(2 * (first + k) - y + 2)];
    for (int k = 0; k < t.count; ++k)
      t.weight[static_cast<std::size_t>(k)] = kKernel[static_cast<std::size_t>(2 * (first + k) - y + 2)] / sum;
  }
  return taps;
}

void ForRowBands(int rows, std::int64_t pixels, const std::function<void(int, int)>& body) {
  ParallelRows(rows, RowBandCount(static_cast<std::uint64_t>(std::max<std::int64_t>(pixels, 0))), body);
}

// dst row y = weighted sum of src rows rowTaps[y] (all channels at once).
cv::Mat WeightedRows(const cv::Mat& src, const std::vector<Taps>& rowTaps) {
  const int rows = static_cast<int>(rowTaps.size());
  cv::Mat dst(rows, src.cols, src.type());
  const int width = src.cols * src.channels();
  ForRowBands(rows, static_cast<std::int64_t>(rows) * width, [&](int r0, int r1) {
    for (int y = r0; y < r1; ++y) {
      const Taps& t = rowTaps[static_cast<std::size_t>(y)];
      double* out = dst.ptr<double>(y);
      if (t.count == 0) {
        std::fill(out, out + width, 0.0);
        continue;
      }
      const double w0 = t.weight[0];
      const double* in0 = src.ptr<double>(t.first);
      for (int x = 0; x < width; ++x) out[x] = w0 * in0[x];
      for (int k = 1; k < t.count; ++k) {
        const double w = t.weight[static_cast<std::size_t>(k)];
        const double* in = src.ptr<double>(t.first + k);
        for (int x = 0; x < width; ++x) out[x] += w * in[x];
      }
    }
  });
  return dst;
}

// dst column o = weighted sum of src columns colTaps[o], per channel.
cv::Mat WeightedColumns(const cv::Mat& src, const std::vector<Taps>& colTaps) {
  const int cols = static_cast<int>(colTaps.size());
  const int cn = src.channels();
  cv::Mat dst(src.rows, cols, src.type());
  ForRowBands(src.rows, static_cast<std::int64_t>(src.rows) * cols * cn, [&](int r0, int r1) {
    for (int y = r0; y < r1; ++y) {
      const double* in = src.ptr<double>(y);
      double* out = dst.ptr<double>(y);
      for (int o = 0; o < cols; ++o) {
        const Taps& t = colTaps[static_cast<std::size_t>(o)];
        for (int c = 0; c < cn; ++c) {
          double acc = 0.0;
          if (t.count > 0) {
            const double* s = in + static_cast<std::ptrdiff_t>(t.first) * cn + c;
            acc = t.weight[0] * s[0];
            for (int k = 1; k < t.count; ++k) acc += t.weight[static_cast<std::size_t>(k)] * s[k * cn];
          }
          out[o * cn + c] = acc;
        }
      }
    }
  });
  return dst;
}

struct Less {
  static double Pick(double a, double b) { return b < a ? b : a; }
  static constexpr double kIdentity = std::numeric_limits<double>::infinity();
};
struct Greater {
  static double Pick(double a, double b) { return b > a ? b : a; }
  static constexpr double kIdentity = -std::numeric_limits<double>::infinity();
};

template <class Op>
cv::Mat ExtremeRows(const cv::Mat& src, const std::vector<Taps>& rowTaps) {
  const int rows = static_cast<int>(rowTaps.size());
  cv::Mat dst(rows, src.cols, CV_64FC1);
  const int width = src.cols;
  ForRowBands(rows, static_cast<std::int64_t>(rows) * width, [&](int r0, int r1) {
    for (int y = r0; y < r1; ++y) {
      const Taps& t = rowTaps[static_cast<std::size_t>(y)];
      double* out = dst.ptr<double>(y);
      std::fill(out, out + width, Op::kIdentity);
      for (int k = 0; k < t.count; ++k) {
        const double* in = src.ptr<double>(t.first + k);
        for (int x = 0; x < width; ++x) out[x] = Op::Pick(out[x], in[x]);
      }
    }
  });
  return dst;
}

template <class Op>
cv::Mat ExtremeColumns(const cv::Mat& src, const std::vector<Taps>& colTaps) {
  const int cols = static_cast<int>(colTaps.size());
  cv::Mat dst(src.rows, cols, CV_64FC1);
  ForRowBands(src.rows, static_cast<std::int64_t>(src.rows) * cols, [&](int r0, int r1) {
    for (int y = r0; y < r1; ++y) {
      const double* in = src.ptr<double>(y);
      double* out = dst.ptr<double>(y);
      for (int o = 0; o < cols; ++o) {
        const Taps& t = colTaps[static_cast<std::size_t>(o)];
        double v = Op::kIdentity;
        for (int k = 0; k < t.count; ++k) v = Op::Pick(v, in[t.first + k]);
        out[o] = v;
      }
    }
  });
  return dst;
}

template <class Op>
cv::Mat ReduceExtreme(const cv::Mat& image) {
  CV_Assert(image.type() == CV_64FC1);
  return ExtremeColumns<Op>(ExtremeRows<Op>(image, ReduceTaps(image.rows)), ReduceTaps(image.cols));
}

template <class Op>
cv::Mat Footprint(const cv::Mat& fine, const cv::Mat& coarse) {
  CV_Assert(fine.type() == CV_64FC1 && coarse.type() == CV_64FC1);
  cv::Mat parents = ExtremeColumns<Op>(ExtremeRows<Op>(coarse, ExpandTaps(coarse.rows, fine.rows)),
                                       ExpandTaps(coarse.cols, fine.cols));
  ForRowBands(fine.rows, static_cast<std::int64_t>(fine.rows) * fine.cols, [&](int r0, int r1) {
    for (int y = r0; y < r1; ++y) {
      const double* own = fine.ptr<double>(y);
      double* out = parents.ptr<double>(y);
      for (int x = 0; x < fine.cols; ++x) out[x] = Op::Pick(own[x], out[x]);
    }
  });
  return parents;
}

}  // namespace

cv::Mat ReducePyramidLevel(const cv::Mat& image) {
  CV_Assert(image.depth() == CV_64F && !image.empty());
  return WeightedColumns(WeightedRows(image, ReduceTaps(image.rows)), ReduceTaps(image.cols));
}

cv::Mat ExpandPyramidLevel(const cv::Mat& image, cv::Size size) {
  CV_Assert(image.depth() == CV_64F && !image.empty() && size.width > 0 && size.height > 0);
  return WeightedRows(WeightedColumns(image, ExpandTaps(image.cols, size.width)),
                      ExpandTaps(image.rows, size.height));
}

cv::Mat ReducePyramidMinimum(const cv::Mat& image) { return ReduceExtreme<Less>(image); }
cv::Mat ReducePyramidMaximum(const cv::Mat& image) { return ReduceExtreme<Greater>(image); }

cv::Mat FootprintMinimum(const cv::Mat& fine, const cv::Mat& coarse) { return Footprint<Less>(fine, coarse); }
cv::Mat FootprintMaximum(const cv::Mat& fine, const cv::Mat& coarse) { return Footprint<Greater>(fine, coarse); }

}  // namespace vell
