#include "engine/color/adjust/picked_adjustment.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/color/aces_color.h"

namespace vell {
namespace {

// The element at index n / 2 in ascending order (the upper middle one for
// an even count).
float UpperMedian(std::vector<float>& values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Clamps into [lo, hi] and notes whether the value had to move.
float ClampNoting(float v, float lo, float hi, bool& clamped) {
  const float c = std::clamp(v, lo, hi);
  clamped = clamped || c != v;
  return c;
}

}  // namespace

std::optional<PickedAdjustment> SolvePickedAdjustment(int mode, const cv::Mat& patch, const FrameAdjust& current,
                                                      bool densityOnly, float codeScale, float codeAnchor,
                                                      float codeBase, float codeContrast, float targetCode) {
  if (patch.empty() || patch.type() != CV_32FC3) {
    return std::nullopt;
  }
  PickedAdjustment result;
  result.adjust = current;
  const Matrix3f wb = BuildWhiteBalanceMatrix(5500.0f, current.wbTempK, current.wbTint);

  std::vector<float> lists[3];
  for (int y = 0; y < patch.rows; ++y) {
    const float* px = patch.ptr<float>(y);
    for (int x = 0; x < patch.cols; ++x) {
      const float r = px[3 * x];
      const float g = px[3 * x + 1];
      const float b = px[3 * x + 2];
      if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b)) {
        continue;
      }
      if (mode == kPickExposure) {
        float wr = r;
        float wg = g;
        float wbl = b;
        MultiplyMatrix3(wb, wr, wg, wbl, 1);
        lists[0].push_back(0.27222872f * wr + 0.67408174f * wg + 0.053689517f * wbl);
      } else {
        lists[0].push_back(1023.0f * r);
        lists[1].push_back(1023.0f * g);
        lists[2].push_back(1023.0f * b);
      }
    }
  }
  if (lists[0].empty() || 2 * lists[0].size() < patch.total()) {
    return std::nullopt;
  }

  bool& clamped = result.clamped;
  if (mode == kPickExposure) {
    const float m = UpperMedian(lists[0]);
    if (!std::isfinite(m) || !(m > 1e-6f)) {
      return std::nullopt;
    }
    result.adjust.exposure = ClampNoting(std::log2(0.18f / m), -4.0f, 4.0f, clamped);
    return result;
  }

  const float A = codeScale;
  const float K = codeContrast;
  if (!std::isfinite(A) || !(A > 0.0f) || !std::isfinite(codeAnchor) || !std::isfinite(codeBase) ||
      !std::isfinite(K) || !(K > 0.0f)) {
    return std::nullopt;
  }
  const float pivot = codeBase + (codeAnchor - codeBase) * K;
  const float mR = UpperMedian(lists[0]);
  const float mG = UpperMedian(lists[1]);
  const float mB = UpperMedian(lists[2]);

  if (mode == kPickDensityGain) {
    const float y709 = 0.2126f * mR + 0.7152f * mG + 0.0722f * mB;
    if (!(targetCode > pivot) || !(y709 > pivot)) {
      return std::nullopt;
    }
    result.adjust.densityGain =
        ClampNoting(std::log2((targetCode - pivot) / (y709 - pivot)) + current.densityGain, -1.0f, 1.0f, clamped);
    return result;
  }

  const float k = A * std::exp2(current.densityGain) * K;
  const float d[3] = {(pivot - mR) / k, (pivot - mG) / k, (pivot - mB) / k};
  const float master = ClampNoting(current.densityMaster + (d[0] + d[1] + d[2]) / 3.0f, -0.5f, 0.5f, clamped);
  result.adjust.densityMaster = master;
  if (!densityOnly) {
    for (int c = 0; c < 3; ++c) {
      result.adjust.cmy[static_cast<std::size_t>(c)] = ClampNoting(
          current.densityMaster + d[c] + current.cmy[static_cast<std::size_t>(c)] - master, -0.5f, 0.5f, clamped);
    }
  }
  return result;
}

}  // namespace vell
