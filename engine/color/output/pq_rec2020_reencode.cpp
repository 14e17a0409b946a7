#include "engine/color/output/pq_rec2020_reencode.h"

#include <opencv2/core.hpp>

#include <cmath>

#include "foundation/threads/parallel_rows.h"

namespace vell {
namespace {

constexpr float kM1 = 0.1593017578125f;  // 2610 / 16384
constexpr float kM2 = 78.84375f;         // 2523 / 32
constexpr float kC1 = 0.8359375f;
constexpr float kC2 = 18.8515625f;
constexpr float kC3 = 18.6875f;
constexpr float kInvM2 = 0.012683313f;
constexpr float kInvM1 = 6.277395f;
constexpr float kPeakNits = 10000.0f;

// Display P3 (D65) linear to Rec. 2020 linear; every row sums to 1.
constexpr float kP3ToRec2020[3][3] = {
    {0.75383306f, 0.19859737f, 0.0475696f},
    {0.04574385f, 0.9417772f, 0.01247893f},
    {-0.00121034f, 0.01760172f, 0.9836086f},
};

// Written with comparisons that keep a NaN.
inline float DecodePq(float code) {
  const float p = code < 0.0f ? 0.0f : std::pow(code > 1.0f ? 1.0f : code, kInvM2);
  const float numerator = p - kC1 < 0.0f ? 0.0f : p - kC1;
  const float d = kC2 - kC3 * p;
  const float denominator = d < 1e-8f ? 1e-8f : d;
  return kPeakNits * std::pow(numerator / denominator, kInvM1);
}

inline float EncodePq(float nits) {
  float v = nits < 0.0f ? 0.0f : (nits > kPeakNits ? kPeakNits : nits);
  v /= kPeakNits;
  const float y = std::pow(v > 1.0f ? 1.0f : v, kM1);
  return std::pow((kC1 + kC2 * y) / (1.0f + kC3 * y), kM2);
}

inline void Reencode(const float* in, float* out) {
  const float r = DecodePq(in[0]);
  const float g = DecodePq(in[1]);
  const float b = DecodePq(in[2]);
  for (int i = 0; i < 3; ++i) {
    out[i] = EncodePq(kP3ToRec2020[i][0] * r + kP3ToRec2020[i][1] * g + kP3ToRec2020[i][2] * b);
  }
}

// Four pixels side by side: the same per-value arithmetic in lanes the
// compiler can vectorise.
inline void Reencode4(const float* in, float* out) {
  float y[12];
  for (int i = 0; i < 12; ++i) y[i] = DecodePq(in[i]);
  for (int p = 0; p < 4; ++p) {
    const float* l = y + 3 * p;
    for (int i = 0; i < 3; ++i) {
      out[3 * p + i] = kP3ToRec2020[i][0] * l[0] + kP3ToRec2020[i][1] * l[1] + kP3ToRec2020[i][2] * l[2];
    }
  }
  for (int i = 0; i < 12; ++i) out[i] = EncodePq(out[i]);
}

}  // namespace

void ReencodePqP3ToRec2020Pixel(float* rgb) {
  const float in[3] = {rgb[0], rgb[1], rgb[2]};
  Reencode(in, rgb);
}

cv::Mat ReencodePqP3ToRec2020(const cv::Mat& src) {
  if (src.empty() || src.type() != CV_32FC3 || src.dims > 2) return {};
  cv::Mat out(src.rows, src.cols, CV_32FC3);
  ParallelRows(src.rows, RowBandCount(src.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const float* in = src.ptr<float>(y);
      float* o = out.ptr<float>(y);
      int x = 0;
      for (; x + 4 <= src.cols; x += 4) Reencode4(in + 3 * x, o + 3 * x);
      for (; x < src.cols; ++x) Reencode(in + 3 * x, o + 3 * x);
    }
  });
  return out;
}

}  // namespace vell
