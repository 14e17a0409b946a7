#include "engine/film/density/density_llf_pyramid.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <opencv2/core.hpp>

#include "foundation/threads/parallel_rows.h"

namespace vell {
namespace {

constexpr std::array<double, 5> kKernel = {0.05, 0.25, 0.4, 0.25, 0.05};

// The widest run of samples whose taps follow `regular`.
template <class Regular>
void FindRegularRun(PyramidTapTable& table, Regular regular) {
  const int length = static_cast<int>(table.taps.size());
  int begin = 0;
  while (begin < length && !regular(begin, table.taps[static_cast<std::size_t>(begin)])) ++begin;
  int end = begin;
  while (end < length && regular(end, table.taps[static_cast<std::size_t>(end)])) ++end;
  // The fast paths take their weights from the first samples of the run.
  if (end - begin < 2) begin = end = 0;
  table.regularBegin = begin;
  table.regularEnd = end;
}

// Taps of every sample of the coarser axis: sources 2o-2 .. 2o+2.
PyramidTapTable ReduceTaps(int sourceLength) {
  const int length = (sourceLength + 1) / 2;
  PyramidTapTable table;
  table.reduce = true;
  std::vector<PyramidTaps>& taps = table.taps;
  taps.resize(static_cast<std::size_t>(length));
  for (int o = 0; o < length; ++o) {
    PyramidTaps& t = taps[static_cast<std::size_t>(o)];
    t.first = std::max(0, 2 * o - 2);
    const int last = std::min(sourceLength - 1, 2 * o + 2);
    t.count = last - t.first + 1;
    double sum = 0.0;
    for (int k = 0; k < t.count; ++k) sum += kKernel[static_cast<std::size_t>(t.first + k - 2 * o + 2)];
    for (int k = 0; k < t.count; ++k)
      t.weight[static_cast<std::size_t>(k)] = kKernel[static_cast<std::size_t>(t.first + k - 2 * o + 2)] / sum;
  }
  FindRegularRun(table, [](int o, const PyramidTaps& t) { return t.count == 5 && t.first == 2 * o - 2; });
  return table;
}

// Taps of every sample of a finer axis of `length` samples whose even
// samples 2i (i < sourceLength) carry the coarser axis: the i with 2i within
// two samples of the output and inside it.
PyramidTapTable ExpandTaps(int sourceLength, int length) {
  PyramidTapTable table;
  std::vector<PyramidTaps>& taps = table.taps;
  taps.resize(static_cast<std::size_t>(length));
  for (int y = 0; y < length; ++y) {
    PyramidTaps& t = taps[static_cast<std::size_t>(y)];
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
  FindRegularRun(table, [](int y, const PyramidTaps& t) {
    return (y % 2 == 0) ? (t.count == 3 && t.first == y / 2 - 1) : (t.count == 2 && t.first == (y - 1) / 2);
  });
  return table;
}

void ForRowBands(int rows, std::int64_t pixels, const std::function<void(int, int)>& body) {
  ParallelRows(rows, RowBandCount(static_cast<std::uint64_t>(std::max<std::int64_t>(pixels, 0))), body);
}

// out[x] = sum of the tap rows of `src` with their weights, over `width`
// doubles; one pass with every tap in registers.
void WeightedRow(const cv::Mat& src, const PyramidTaps& t, int width, double* out) {
  if (t.count == 0) {
    std::fill(out, out + width, 0.0);
    return;
  }
  const double* in[5] = {};
  for (int k = 0; k < t.count; ++k) in[k] = src.ptr<double>(t.first + k);
  const double w0 = t.weight[0];
  const double w1 = t.weight[1];
  const double w2 = t.weight[2];
  const double w3 = t.weight[3];
  const double w4 = t.weight[4];
  switch (t.count) {
    case 1:
      for (int x = 0; x < width; ++x) out[x] = w0 * in[0][x];
      break;
    case 2:
      for (int x = 0; x < width; ++x) out[x] = w0 * in[0][x] + w1 * in[1][x];
      break;
    case 3:
      for (int x = 0; x < width; ++x) out[x] = w0 * in[0][x] + w1 * in[1][x] + w2 * in[2][x];
      break;
    case 4:
      for (int x = 0; x < width; ++x) out[x] = w0 * in[0][x] + w1 * in[1][x] + w2 * in[2][x] + w3 * in[3][x];
      break;
    default:
      for (int x = 0; x < width; ++x)
        out[x] = w0 * in[0][x] + w1 * in[1][x] + w2 * in[2][x] + w3 * in[3][x] + w4 * in[4][x];
      break;
  }
}

// The weighted sum of one sample's taps along a row of one channel.
inline double TapSum(const PyramidTaps& t, const double* in) {
  const double* s = in + t.first;
  switch (t.count) {
    case 0:
      return 0.0;
    case 1:
      return t.weight[0] * s[0];
    case 2:
      return t.weight[0] * s[0] + t.weight[1] * s[1];
    case 3:
      return t.weight[0] * s[0] + t.weight[1] * s[1] + t.weight[2] * s[2];
    case 4:
      return t.weight[0] * s[0] + t.weight[1] * s[1] + t.weight[2] * s[2] + t.weight[3] * s[3];
    default:
      return t.weight[0] * s[0] + t.weight[1] * s[1] + t.weight[2] * s[2] + t.weight[3] * s[3] + t.weight[4] * s[4];
  }
}

// out[o] = weighted sum of the tap samples of `in`, per channel. The
// regular run uses the same weights and the same order of operations as the
// general case, with the pattern known in advance.
void WeightedColumns(const double* in, const PyramidTapTable& table, int cn, double* out) {
  const std::vector<PyramidTaps>& taps = table.taps;
  const int cols = static_cast<int>(taps.size());
  if (cn == 1) {
    const int begin = table.regularBegin;
    const int end = table.regularEnd;
    for (int o = 0; o < begin; ++o) out[o] = TapSum(taps[static_cast<std::size_t>(o)], in);
    if (begin < end && table.reduce) {
      const std::array<double, 5> w = taps[static_cast<std::size_t>(begin)].weight;
      for (int o = begin; o < end; ++o) {
        const double* s = in + 2 * o - 2;
        out[o] = w[0] * s[0] + w[1] * s[1] + w[2] * s[2] + w[3] * s[3] + w[4] * s[4];
      }
    } else if (begin < end) {
      const std::array<double, 5>& first = taps[static_cast<std::size_t>(begin)].weight;
      const std::array<double, 5>& second = taps[static_cast<std::size_t>(begin + 1)].weight;
      const std::array<double, 5> even = begin % 2 == 0 ? first : second;
      const std::array<double, 5> odd = begin % 2 == 0 ? second : first;
      for (int o = begin; o < end; ++o) {
        if (o % 2 == 0) {
          const double* s = in + o / 2 - 1;
          out[o] = even[0] * s[0] + even[1] * s[1] + even[2] * s[2];
        } else {
          const double* s = in + (o - 1) / 2;
          out[o] = odd[0] * s[0] + odd[1] * s[1];
        }
      }
    }
    for (int o = end; o < cols; ++o) out[o] = TapSum(taps[static_cast<std::size_t>(o)], in);
    return;
  }
  for (int o = 0; o < cols; ++o) {
    const PyramidTaps& t = taps[static_cast<std::size_t>(o)];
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

struct Less {
  static double Pick(double a, double b) { return b < a ? b : a; }
  static constexpr double kIdentity = std::numeric_limits<double>::infinity();
};
struct Greater {
  static double Pick(double a, double b) { return b > a ? b : a; }
  static constexpr double kIdentity = -std::numeric_limits<double>::infinity();
};

template <class Op>
void ExtremeRow(const cv::Mat& src, const PyramidTaps& t, int width, double* out) {
  std::fill(out, out + width, Op::kIdentity);
  for (int k = 0; k < t.count; ++k) {
    const double* in = src.ptr<double>(t.first + k);
    for (int x = 0; x < width; ++x) out[x] = Op::Pick(out[x], in[x]);
  }
}

template <class Op>
void ExtremeColumns(const double* in, const PyramidTapTable& table, double* out) {
  const std::vector<PyramidTaps>& taps = table.taps;
  const int cols = static_cast<int>(taps.size());
  const auto general = [&](int o) {
    const PyramidTaps& t = taps[static_cast<std::size_t>(o)];
    double v = Op::kIdentity;
    for (int k = 0; k < t.count; ++k) v = Op::Pick(v, in[t.first + k]);
    out[o] = v;
  };
  const int begin = table.regularBegin;
  const int end = table.regularEnd;
  for (int o = 0; o < begin; ++o) general(o);
  if (table.reduce) {
    for (int o = begin; o < end; ++o) {
      const double* s = in + 2 * o - 2;
      out[o] = Op::Pick(Op::Pick(Op::Pick(s[0], s[1]), Op::Pick(s[2], s[3])), s[4]);
    }
  } else {
    for (int o = begin; o < end; ++o) {
      if (o % 2 == 0) {
        const double* s = in + o / 2 - 1;
        out[o] = Op::Pick(Op::Pick(s[0], s[1]), s[2]);
      } else {
        const double* s = in + (o - 1) / 2;
        out[o] = Op::Pick(s[0], s[1]);
      }
    }
  }
  for (int o = end; o < cols; ++o) general(o);
}

// A separable pass: for every output row, the rows of `src` combined along
// the columns into a row buffer, then along the row into the output.
template <class RowStep, class ColumnStep>
cv::Mat Separable(const cv::Mat& src, cv::Size size, const PyramidTapTable& rowTaps, RowStep rowStep,
                  ColumnStep columnStep) {
  cv::Mat dst(size, src.type());
  const int width = src.cols * src.channels();
  ForRowBands(size.height, static_cast<std::int64_t>(size.height) * size.width * src.channels(),
              [&](int r0, int r1) {
                std::vector<double> row(static_cast<std::size_t>(width));
                for (int y = r0; y < r1; ++y) {
                  rowStep(rowTaps.taps[static_cast<std::size_t>(y)], width, row.data());
                  columnStep(y, row.data(), dst.ptr<double>(y));
                }
              });
  return dst;
}

template <class Op>
cv::Mat ReduceExtreme(const cv::Mat& image) {
  CV_Assert(image.type() == CV_64FC1 && !image.empty());
  const PyramidTapTable colTaps = ReduceTaps(image.cols);
  return Separable(
      image, cv::Size((image.cols + 1) / 2, (image.rows + 1) / 2), ReduceTaps(image.rows),
      [&](const PyramidTaps& t, int width, double* out) { ExtremeRow<Op>(image, t, width, out); },
      [&](int, const double* row, double* out) { ExtremeColumns<Op>(row, colTaps, out); });
}

template <class Op>
cv::Mat Footprint(const cv::Mat& fine, const cv::Mat& coarse) {
  CV_Assert(fine.type() == CV_64FC1 && coarse.type() == CV_64FC1 && !fine.empty() && !coarse.empty());
  const PyramidTapTable colTaps = ExpandTaps(coarse.cols, fine.cols);
  return Separable(
      coarse, fine.size(), ExpandTaps(coarse.rows, fine.rows),
      [&](const PyramidTaps& t, int width, double* out) { ExtremeRow<Op>(coarse, t, width, out); },
      [&](int y, const double* row, double* out) {
        ExtremeColumns<Op>(row, colTaps, out);
        const double* own = fine.ptr<double>(y);
        for (int x = 0; x < fine.cols; ++x) out[x] = Op::Pick(own[x], out[x]);
      });
}

}  // namespace

PyramidLevelExpander::PyramidLevelExpander(const cv::Mat& coarse, cv::Size size)
    : coarse_(coarse),
      size_(size),
      rowTaps_(ExpandTaps(coarse.rows, size.height)),
      colTaps_(ExpandTaps(coarse.cols, size.width)) {
  CV_Assert(coarse.depth() == CV_64F && !coarse.empty() && size.width > 0 && size.height > 0);
}

PyramidLevelExpander::~PyramidLevelExpander() = default;

int PyramidLevelExpander::ScratchSize() const { return coarse_.cols * coarse_.channels(); }

void PyramidLevelExpander::Row(int y, double* out, double* scratch) const {
  const int width = coarse_.cols * coarse_.channels();
  WeightedRow(coarse_, rowTaps_.taps[static_cast<std::size_t>(y)], width, scratch);
  WeightedColumns(scratch, colTaps_, coarse_.channels(), out);
}

cv::Mat ReducePyramidLevel(const cv::Mat& image) {
  CV_Assert(image.depth() == CV_64F && !image.empty());
  const PyramidTapTable colTaps = ReduceTaps(image.cols);
  const int cn = image.channels();
  return Separable(
      image, cv::Size((image.cols + 1) / 2, (image.rows + 1) / 2), ReduceTaps(image.rows),
      [&](const PyramidTaps& t, int width, double* out) { WeightedRow(image, t, width, out); },
      [&](int, const double* row, double* out) { WeightedColumns(row, colTaps, cn, out); });
}

cv::Mat ExpandPyramidLevel(const cv::Mat& image, cv::Size size) {
  const PyramidLevelExpander expander(image, size);
  cv::Mat dst(size, image.type());
  ForRowBands(size.height, static_cast<std::int64_t>(size.height) * size.width * image.channels(),
              [&](int r0, int r1) {
                std::vector<double> scratch(static_cast<std::size_t>(expander.ScratchSize()));
                for (int y = r0; y < r1; ++y) expander.Row(y, dst.ptr<double>(y), scratch.data());
              });
  return dst;
}

cv::Mat ReducePyramidMinimum(const cv::Mat& image) { return ReduceExtreme<Less>(image); }
cv::Mat ReducePyramidMaximum(const cv::Mat& image) { return ReduceExtreme<Greater>(image); }

cv::Mat FootprintMinimum(const cv::Mat& fine, const cv::Mat& coarse) { return Footprint<Less>(fine, coarse); }
cv::Mat FootprintMaximum(const cv::Mat& fine, const cv::Mat& coarse) { return Footprint<Greater>(fine, coarse); }

}  // namespace vell
