// Scoring a converted positive against its ground truth: the patches are
// sampled in the crop, one exposure scale per frame puts the mid-grey patch
// at its reference luminance, and the colours are compared in CIELAB D50
// (ACES white, Bradford to D50) with CIEDE2000 on colour only: the
// converted L* is replaced by the reference L*, so exposure and tone
// rendering do not count, hue and chroma do.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "tests/support/engine/film_sim/negative_roll.h"

namespace vell::testing::film_sim {

// Mean ACEScg of each patch's sample rectangle (CV_32FC3 positive of the
// crop at any size); NaN where the rectangle holds no finite pixel.
std::vector<Vec3> SamplePatches(const cv::Mat& acesCg, const FrameTruth& truth);

struct FrameScore {
  bool ok = false;
  std::string reason;  // why it could not be scored
  double ev = 0.0;
  double exposureScale = 1.0;
  std::vector<double> chartDeltaE;  // colour-only CIEDE2000 of the 24 chart patches
  std::vector<double> rampChroma;   // C* of each ramp step
  std::vector<double> rampLightnessError;  // |L* - reference L*| of each ramp step
  std::vector<double> hueDeltaE;    // colour-only CIEDE2000 of the hue sweep
  double midGreyA = 0.0, midGreyB = 0.0;
};

// `patches`: SamplePatches of the positive.
FrameScore ScoreFrame(const std::vector<Vec3>& patches, const FrameTruth& truth);
FrameScore ScorePositive(const cv::Mat& acesCg, const FrameTruth& truth);

struct RollFigures {
  int frames = 0;      // frames scored
  int failures = 0;    // frames that could not be scored
  double chartMean = 0.0, chartP90 = 0.0;
  double rampChromaMean = 0.0;
  double midGreyASpread = 0.0, midGreyBSpread = 0.0;
  double hueMean = 0.0, hueWorst = 0.0;
  double rampLightnessErrorMean = 0.0;
  std::vector<std::pair<double, double>> chartMeanPerEv;  // (ev, mean chart Delta E)
};

RollFigures SummariseRoll(const std::vector<FrameScore>& frames);

// Linear interpolation between order statistics at q (n - 1).
double Quantile(std::vector<double> values, double q);

// The starting line: density above the film base (the crop's least dense
// 0.1 %, per channel), each channel stretched on its own so that its 0.5 %
// and 99.5 % densities span two decades of log exposure, and the result
// taken as linear ACEScg. Input: the crop's linear camera signal (CV_32FC3).
cv::Mat NaiveConversion(const cv::Mat& transmittance);

}  // namespace vell::testing::film_sim
