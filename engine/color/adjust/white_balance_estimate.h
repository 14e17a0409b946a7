// White balance from a neutral sample: a robust neutral colour of a sampled
// patch, and the temperature and tint whose white-balance matrix makes that
// colour grey.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace cv {
class Mat;
}

namespace vell {

enum NeutralEstimateStatus : std::int32_t {
  kNeutralEstimateNone = 0,
  kNeutralEstimateEmpty = 1,
  kNeutralEstimateNonFinite = 2,
  kNeutralEstimateClipped = 3,
  kNeutralEstimateNearBlack = 4,
  kNeutralEstimateInsufficientSupport = 5,
};

struct NeutralEstimate {
  std::uint8_t ok = 0;
  std::int32_t status = kNeutralEstimateEmpty;
  std::array<float, 3> neutral{0.0f, 0.0f, 0.0f};
  std::int32_t pixelCount = 0;
  std::int32_t validPixels = 0;
  std::int32_t blockCount = 0;
};

struct WhiteBalanceSolution {
  std::uint8_t ok = 0;
  float temperatureK = 5500.0f;
  float tint = 0.0f;
  float residual = 0.0f;
  std::uint8_t atSearchLimit = 0;
};

// "none", "empty", "non_finite", "clipped", "near_black",
// "insufficient_support", else "unknown".
std::string NeutralEstimateStatusName(std::uint32_t status);

// Per-channel geometric median over 8 x 8 blocks of a linear AP1 CV_32FC3
// patch.
NeutralEstimate EstimateNeutralFromBlocks(const cv::Mat& patch);

// Searches 2000..15000 K and tint -150..150 for the white balance that makes
// the neutral grey.
WhiteBalanceSolution SolveWhiteBalanceFromNeutral(const std::array<float, 3>& neutral);

}  // namespace vell
