#include "engine/film/density/fast_log_exp.h"

#include <algorithm>
#include <opencv2/core/hal/hal.hpp>

namespace vell {
namespace {

// OpenCV runs whole vectors and finishes a span's remainder with scalar code
// whose last bit may differ. Spans are therefore copied into buffers padded
// to a multiple of the widest vector (16 floats) so that the scalar code
// never runs.
constexpr int kSpan = 512;
constexpr int kPad = 16;

template <typename Op>
void PaddedSpans(const float* in, float* out, int count, float padding, Op op) {
  alignas(64) float source[kSpan];
  alignas(64) float result[kSpan];
  for (int start = 0; start < count; start += kSpan) {
    const int n = std::min(kSpan, count - start);
    const int padded = (n + kPad - 1) / kPad * kPad;
    std::copy(in + start, in + start + n, source);
    std::fill(source + n, source + padded, padding);
    op(source, result, padded);
    std::copy(result, result + n, out + start);
  }
}

}  // namespace

void FastLogs(const float* in, float* out, int count) {
  PaddedSpans(in, out, count, 1.0f, [](const float* x, float* y, int n) { cv::hal::log32f(x, y, n); });
}

void FastExps(const float* in, float* out, int count) {
  PaddedSpans(in, out, count, 0.0f, [](const float* x, float* y, int n) { cv::hal::exp32f(x, y, n); });
}

}  // namespace vell
