#include "engine/color/adjust/white_balance_estimate.h"

#include "engine/color/aces_color.h"
#include "engine/color/color_reasons.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vell {
namespace {

float MedianOf(std::vector<float>& v) {
  const size_t n = v.size();
  std::sort(v.begin(), v.end());
  if (n % 2 == 1) {
    return v[n / 2];
  }
  return (v[n / 2 - 1] + v[n / 2]) / 2.0f;
}

// Score of one candidate; infinity when it is skipped.
double Score(const std::array<float, 3>& n, float T, float t) {
  const Matrix3f W = BuildWhiteBalanceMatrix(5500.0f, T, t);
  const float r = W[0] * n[0] + W[1] * n[1] + W[2] * n[2];
  const float g = W[3] * n[0] + W[4] * n[1] + W[5] * n[2];
  const float b = W[6] * n[0] + W[7] * n[1] + W[8] * n[2];
  if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b) || !(r > 1e-8f) || !(g > 1e-8f) || !(b > 1e-8f)) {
    return std::numeric_limits<double>::infinity();
  }
  const double lr = std::log(static_cast<double>(r) / g);
  const double lb = std::log(static_cast<double>(b) / g);
  return lr * lr + lb * lb;
}

}  // namespace

std::string NeutralEstimateStatusName(std::uint32_t status) {
  switch (status) {
    case 0:
      return "none";
    case 1:
      return "empty";
    case 2:
      return color_reason::kNonFinite;
    case 3:
      return "clipped";
    case 4:
      return color_reason::kNearBlack;
    case 5:
      return color_reason::kInsufficientSupport;
    default:
      return color_reason::kUnknown;
  }
}

NeutralEstimate EstimateNeutralFromBlocks(const cv::Mat& patch) {
  NeutralEstimate est;
  if (patch.empty() || patch.type() != CV_32FC3) {
    return est;
  }
  est.pixelCount = patch.rows * patch.cols;
  bool nonFinite = false;
  bool clipped = false;
  int nearBlack = 0;
  std::array<std::vector<float>, 3> samples;
  for (int by = 0; by < patch.rows; by += 8) {
    for (int bx = 0; bx < patch.cols; bx += 8) {
      double sums[3] = {0.0, 0.0, 0.0};
      int k = 0;
      for (int y = by; y < std::min(by + 8, patch.rows); ++y) {
        const cv::Vec3f* row = patch.ptr<cv::Vec3f>(y);
        for (int x = bx; x < std::min(bx + 8, patch.cols); ++x) {
          const cv::Vec3f& p = row[x];
          if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
            nonFinite = true;
            continue;
          }
          if (p[0] >= 65000.0f || p[1] >= 65000.0f || p[2] >= 65000.0f) {
            clipped = true;
            continue;
          }
          const float Y = 0.2722287f * p[0] + 0.6740818f * p[1] + 0.0536895f * p[2];
          if (Y <= 1e-4f || p[0] <= 1e-8f || p[1] <= 1e-8f || p[2] <= 1e-8f) {
            ++nearBlack;
            continue;
          }
          ++est.validPixels;
          ++k;
          for (int c = 0; c < 3; ++c) sums[c] += std::log(static_cast<double>(p[c]));
        }
      }
      if (k >= 1) {
        for (int c = 0; c < 3; ++c) samples[c].push_back(static_cast<float>(sums[c] / k));
      }
    }
  }
  est.blockCount = static_cast<std::int32_t>(samples[0].size());
  if (nonFinite) {
    est.status = kNeutralEstimateNonFinite;
  } else if (clipped) {
    est.status = kNeutralEstimateClipped;
  } else if (nearBlack == est.pixelCount) {
    est.status = kNeutralEstimateNearBlack;
  } else if (samples[0].empty() || est.validPixels < std::max(16, est.pixelCount / 4)) {
    est.status = kNeutralEstimateInsufficientSupport;
  } else {
    for (int c = 0; c < 3; ++c) est.neutral[c] = std::exp(MedianOf(samples[c]));
    if (!std::isfinite(est.neutral[0]) || !std::isfinite(est.neutral[1]) || !std::isfinite(est.neutral[2])) {
      est.status = kNeutralEstimateNonFinite;
    } else {
      est.ok = 1;
      est.status = kNeutralEstimateNone;
    }
  }
  return est;
}

WhiteBalanceSolution SolveWhiteBalanceFromNeutral(const std::array<float, 3>& n) {
  WhiteBalanceSolution sol;
  for (float c : n) {
    if (!std::isfinite(c) || !(c > 1e-8f)) {
      return sol;
    }
  }
  double best = std::numeric_limits<double>::infinity();
  float bestT = 5500.0f;
  float bestTint = 0.0f;
  for (int T = 2000; T <= 15000; T += 250) {
    for (int t = -150; t <= 150; t += 5) {
      const double s = Score(n, static_cast<float>(T), static_cast<float>(t));
      if (s < best) {
        best = s;
        bestT = static_cast<float>(T);
        bestTint = static_cast<float>(t);
      }
    }
  }
  float P = 125.0f;
  float d = 2.5f;
  for (int pass = 0; pass < 7; ++pass) {
    const float T0 = bestT;
    const float t0 = bestTint;
    for (int j = -2; j <= 2; ++j) {
      const float T = std::clamp(T0 + static_cast<float>(j) * P, 2000.0f, 15000.0f);
      for (float off : {-2.0f * d, -d, 0.0f, d, 2.0f * d}) {
        const float t = std::clamp(t0 + off, -150.0f, 150.0f);
        const double s = Score(n, T, t);
        if (s < best) {
          best = s;
          bestT = T;
          bestTint = t;
        }
      }
    }
    P *= 0.5f;
    d *= 0.5f;
  }
  if (!std::isfinite(best)) {
    return sol;
  }
  sol.ok = 1;
  sol.temperatureK = std::clamp(bestT, 2000.0f, 15000.0f);
  sol.tint = std::clamp(bestTint, -150.0f, 150.0f);
  sol.residual = static_cast<float>(std::sqrt(std::max(best, 0.0)));
  sol.atSearchLimit =
      (sol.temperatureK <= 2001.0f || sol.temperatureK >= 14999.0f || std::fabs(sol.tint) >= 149.95f) ? 1 : 0;
  return sol;
}

}  // namespace vell
