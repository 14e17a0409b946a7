// Density LLF: a local tone change of a converted frame's calibrated density.
//
// A tone target (a shadow and a highlight term around three density anchors)
// is applied to the large-scale structure of the neutral density, while fine
// detail passes through wherever the surrounding density is smooth: a
// Laplacian pyramid blends the input's and the target's band-pass levels by
// the density range that feeds each pixel. The same density change is added
// to all three channels.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vell {

// Largest strength magnitude: the float nearest 9/7.
inline constexpr float kDensityLlfMaxStrength = 1.2857143f;

// The fixed messages of the std::invalid_argument the pass throws.
inline constexpr const char* kDensityLlfSigmaInvalid = "Density LLF sigma must be finite and greater than zero";
inline constexpr const char* kDensityLlfInputEmpty = "Density LLF input must be non-empty";
inline constexpr const char* kDensityLlfInputType = "Density LLF input must be single-channel CV_64F";
inline constexpr const char* kDensityLlfInputNonFinite = "Density LLF input samples must be finite";
inline constexpr const char* kDensityLlfTargetMissing = "Density LLF target must be present";
inline constexpr const char* kDensityLlfSpanNonFinite = "Density LLF footprint span must be finite";
inline constexpr const char* kDensityLlfInvalidDelta = "invalid external calibrated-density delta";
inline constexpr const char* kDensityLlfNonFiniteDensity = "nonfinite calibrated density";

// Six floats, in this order (the GPU pass reads the same layout).
struct DensityLlfParams {
  // Calibrated densities a0 < a1 < a2: shadow breakpoint, pivot, highlight
  // breakpoint.
  std::array<float, 3> anchors{0.0f, 0.0f, 0.0f};
  // Density range that separates smooth areas (detail kept) from edges
  // (target followed).
  float sigma = 0.0f;
  // Shadow lift and highlight change, each in [-kDensityLlfMaxStrength,
  // kDensityLlfMaxStrength].
  float shadowStrength = 0.0f;
  float highlightStrength = 0.0f;
};

// The LLF of one film apply: its parameters and, when not empty, a delta
// field computed before (CV_32FC1, one density change per pixel, the image's
// size) that is added instead of running the pass.
struct DensityLlfRequest {
  DensityLlfParams params;
  cv::Mat field;
};

// Everything the pass builds, all CV_64FC1; callers read only `output`.
struct DensityLlfResult {
  cv::Mat input;                      // copy of the input
  std::vector<cv::Mat> gaussian;      // the input's Gaussian levels, level 0 first
  std::vector<cv::Mat> bands;         // output band-pass levels, coarsest low-pass last
  std::vector<cv::Mat> footprintMin;  // per band-pass level: least input density feeding it
  std::vector<cv::Mat> footprintMax;  // per band-pass level: largest input density feeding it
  cv::Mat output;                     // the filtered image
};

// Finite, strictly increasing anchors with finite single-precision spans,
// finite sigma above 0, finite strengths of magnitude at most the maximum.
bool IsValidDensityLlfParams(const DensityLlfParams& params);

// The tone target of density x: x plus the shadow term (largest at and below
// a0, 0 from a1) and the highlight term (0 up to a1, largest from a2).
double DensityLlfTarget(const DensityLlfParams& params, double x);

// Throws std::invalid_argument unless `image` is a non-empty CV_64FC1 of
// finite samples.
void ValidateDensityLlfInput(const cv::Mat& image);

// The pyramid pass over a CV_64FC1 density image. `target` maps a density to
// its target density; it is called once per pixel, possibly from several
// threads at once, so it must be a pure function. Throws
// std::invalid_argument with one of the messages above.
DensityLlfResult ApplyDensityLlf(const cv::Mat& input, const std::function<double(double)>& target, double sigma);

// Applies the LLF to a CV_32FC3 calibrated-density image (on its neutral
// density, the same change on every channel), or adds the request's delta
// field when it has one. `deltaField`, when given, is released first and
// then receives the applied delta (CV_32FC1). Throws std::invalid_argument.
cv::Mat ApplyCalibratedDensityLlf(const cv::Mat& calibrated, const DensityLlfRequest& request,
                                  cv::Mat* deltaField = nullptr);

// Weighted sum of up to four delta fields (the unit shapes: shadow regular,
// shadow extended, highlight regular, highlight extended). Zero weights skip
// their matrix; a non-zero weight on an empty matrix, or matrices that differ
// in size or type, give an empty result, as do four zero weights. One
// non-zero weight gives CV_32F; several keep the inputs' element type.
cv::Mat CombineDensityLlfBasis(const cv::Mat& field0, const cv::Mat& field1, const cv::Mat& field2,
                               const cv::Mat& field3, double weight0, double weight1, double weight2,
                               double weight3);

}  // namespace vell
