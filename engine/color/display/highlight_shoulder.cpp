#include "engine/color/display/highlight_shoulder.h"
#include "foundation/threads/parallel_rows.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace vell {
namespace {

inline float Smoothstep(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return t * t * (3.0f - 2.0f * t);
}

bool UsableSettings(const HighlightShoulderSettings& s) {
  return std::isfinite(s.start) && std::isfinite(s.width) && std::isfinite(s.ceiling) && s.start >= 0.0f &&
         s.width > 0.0f && s.start < s.ceiling;
}

}  // namespace

void HighlightShoulderPixel(float rgb[3], const HighlightShoulderSettings& s) {
  if (!UsableSettings(s)) {
    return;
  }
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(rgb[i])) rgb[i] = 0.0f;
  }
  const float M = std::max(rgb[0], std::max(rgb[1], rgb[2]));
  if (M > s.start) {
    const float minOriginal = std::min(rgb[0], std::min(rgb[1], rgb[2]));
    const float t = std::clamp((M - s.start) / s.width, 0.0f, 1.0f);
    const float t2 = t * t;
    const float S = t2 * t2 * (35.0f - 84.0f * t + 70.0f * t2 - 20.0f * t2 * t);
    const float E = std::exp(-(M - s.start) / (s.ceiling - s.start));
    const float m = std::min(M * (1.0f - S) + (s.ceiling - (s.ceiling - s.start) * E) * S, s.ceiling);
    const float scale = m / M;
    for (int i = 0; i < 3; ++i) rgb[i] *= scale;
    if (M > s.ceiling && minOriginal > s.ceiling - 0.22f) {
      const float w = 0.96f * Smoothstep((M - s.ceiling) / 0.2f) * Smoothstep((minOriginal - (s.ceiling - 0.22f)) / 0.22f);
      for (int i = 0; i < 3; ++i) rgb[i] += (m - rgb[i]) * w;
    }
  }
  if (s.softClipToOne != 0) {
    for (int i = 0; i < 3; ++i) {
      const float x = rgb[i];
      rgb[i] = std::min(x, 1.0f) + std::log(1.0f + std::exp(-10.0f * std::fabs(1.0f - x))) / -10.0f;
    }
  }
}

bool ApplyHighlightShoulder(cv::Mat& image, const HighlightShoulderSettings& settings) {
  if (image.empty()) {
    return true;
  }
  if (image.type() != CV_32FC3) {
    return false;
  }
  if (!UsableSettings(settings)) {
    return true;
  }
  cv::Mat work = image.isContinuous() ? image : image.clone();
  const size_t n = work.total();
  float* data = work.ptr<float>();
  ParallelRows(work.rows, RowBandCount(n), [&](int firstRow, int endRow) {
    const size_t begin = static_cast<size_t>(firstRow) * work.cols;
    const size_t end = std::min(static_cast<size_t>(endRow) * work.cols, n);
    for (size_t i = begin; i < end; ++i) HighlightShoulderPixel(data + 3 * i, settings);
  });
  if (work.data != image.data) {
    work.copyTo(image);
  }
  return true;
}

}  // namespace vell
