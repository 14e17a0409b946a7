// Balanced shadow hold: a luminance-only tone operation on linear AP1 between
// the display chain's two OCIO stages. A strength s in 0..0.3 raises dark
// tones by up to 10^s weighted by their density; in every case values below
// 0.012 are pulled onto a soft toe that reaches zero at black.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "foundation/threads/cancel_token.h"

namespace cv {
class Mat;
}

namespace vell {

inline constexpr double kShadowHoldReferenceLuminance = 0.2278505881969494;

// The density origin D and the strength origin E, computed once at start-up.
double BalancedShadowDensityOrigin();
double BalancedShadowStrengthOrigin();

// Gain table for the GPU route: entry i covers Y_i = 2^(28 i / 8192 - 30).
struct BalancedShadowGainLut {
  float strength = 0.0f;
  std::array<float, 8193> gain{};
};

// +0, -0 and positive finite strengths up to 0.3.
bool IsValidBalancedShadowStrength(float s);

double MidShadowLift(double a);
double BalancedShadowForward(double Y, float s);
double InverseMidShadowLift(double x);

// In place on a CV_32FC3 AP1 linear image. Returns false, leaving the image
// untouched, for another type or an invalid strength.
bool ApplyBalancedShadowHold(cv::Mat& image, float s);

// Empty for an invalid strength.
std::shared_ptr<const BalancedShadowGainLut> BuildBalancedShadowGainLut(float s);

// The hold through the gain table instead of the exact curve, in place on
// rows of a CV_32FC3 AP1 linear image, as the GPU route applies it; the
// preview road of the display chain uses it.
void ApplyBalancedShadowGainTable(cv::Mat& rows, const BalancedShadowGainLut& lut);

// Automatic strength of an AP1 linear CV_32FC3 image of at least 8 x 8
// pixels; nothing on a wrong type, a too small image, a non-finite pixel or
// cancellation.
std::optional<float> EstimateBalancedShadowStrength(const cv::Mat& image, const CancelToken& cancel = {});

}  // namespace vell
