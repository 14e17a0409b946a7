// Transmittance to film density, D = -log10(T), through a soft positive
// floor so that zeros, negatives and non-finite values stay bounded, with
// an optional soft ceiling. The floor width (KESTRINE_DENSITY_EPS), knee
// (KESTRINE_DENSITY_KNEE) and ceiling (KESTRINE_DENSITY_CEIL) are read once
// per process.
#pragma once

#include <opencv2/core/mat.hpp>

namespace vell {

// 0.001 unless KESTRINE_DENSITY_EPS parses (C atof rules) to a value > 0.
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
// Converts every element of a float image in place; empty images untouched.
void TransmittanceToDensityInPlace(cv::Mat& image);

}  // namespace vell
