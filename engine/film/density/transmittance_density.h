// Transmittance to film density, D = -log10(T), through a soft positive
// floor so that zeros, negatives and non-finite values stay bounded, with
// an optional soft ceiling. The floor width (KESTRINE_DENSITY_EPS), knee
// (KESTRINE_DENSITY_KNEE) and ceiling (KESTRINE_DENSITY_CEIL) are read once
// per process. Also the transmittance floor of the applies: its seed from
// the film base, the floor itself and the offset-and-floor pass.
#pragma once

#include <array>
#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace vell {

inline constexpr std::int32_t kTransmittanceEncoding = 0;
inline constexpr std::int32_t kDensityEncoding = 2;

// A float image with the tag of what its values are.
struct EncodedImage {
  cv::Mat image;
  std::int32_t encoding = kTransmittanceEncoding;
};

// 0.001 unless KESTRINE_DENSITY_EPS parses (C atof rules) to a value > 0;
// values above 0.1 are taken as 0.1, beyond which densities lose meaning.
double ReadDensityEpsilon();
struct DensityKneeAndCeiling {
  double knee = 0.0;
  double ceiling = 0.0;
};
DensityKneeAndCeiling ReadDensityKneeAndCeiling();

// The soft floor of T for a floor width eps (non-finite T counts as 0).
double SoftDensityFloor(double transmittance, double eps);
// Density of one transmittance with the process-wide settings.
double DensityFromTransmittance(double transmittance);
// The densities of `count` transmittances (`out` may be `in`): the values
// of DensityFromTransmittance computed in single precision with a
// vectorised logarithm, within 1e-6 + 2e-7 |D| of them. Values that single
// precision cannot carry (magnitudes above 1e18, floors below 1e-30) take
// the exact road. A value's density does not depend on its neighbours.
void DensitiesFromTransmittances(const float* in, float* out, int count);
// Converts every element of the float image in place and tags it as
// density; an empty image is left untouched, tag included.
void TransmittanceToDensityInPlace(EncodedImage& image);

// One thousandth of the raw transmittance of the film base (density dMin
// lowered by floorShift); all zero unless every channel is positive and
// finite.
std::array<float, 3> ComputeTransmittanceFloorSeed(const std::array<double, 3>& dMin, double floorShift);
// Each channel the larger of its seed and the raw transmittance 2.4 density
// units above the base; a seed whose first value is not positive is
// returned as it is (no floor).
std::array<float, 3> ComputeTransmittanceFloor(const std::array<float, 3>& seed, const std::array<double, 3>& dMin,
                                               double floorShift);
// The soft floor f of one transmittance: 0 becomes f, values from 2f on are
// unchanged, negatives land in (0.75 f, f]. Written without branches so that
// row loops vectorise: both quotients are formed and one is chosen.
inline float SoftTransmittanceFloor(float t, float f) {
  const bool negative = t < 0.0f;
  const float q = negative ? t / (t - f) : t / (2.0f * f);
  const float s = negative ? -0.25f : 1.0f;
  const float lifted = f * (1.0f + s * q * q);
  return t >= 2.0f * f ? t : lifted;
}
// Adds a positive offset to every channel of a CV_32FC3 image, then, when
// floor[0] > 0, lifts each channel onto its soft floor f: 0 becomes f,
// values from 2f on are unchanged, negatives land in (0.75 f, f].
void ApplyTransmittanceOffsetAndFloorInPlace(cv::Mat& image, const std::array<float, 3>& floor, float offset);

}  // namespace vell
