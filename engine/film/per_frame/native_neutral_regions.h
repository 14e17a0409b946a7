// Red and blue code corrections of a paired density block from regions
// that look neutral on the display and are neutral in the companion
// capture: the frame is cut into 8 x 8 blocks, blocks of like displayed
// colour are grouped into regions, and the blocks the companion shows to be
// neutral tell how far red and blue stray from green as a function of the
// green code. Four block grids, shifted by 0, 2, 4 and 6 pixels, are
// measured and their answers combined robustly.
#pragma once

#include <array>
#include <span>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/fit/engine_call_hooks.h"

namespace vell {

// One grid's answer: red and blue code strays, linear and quadratic in
// z = (green code - 95) / 350.
struct PassCorrection {
  float linearR = 0.0f;
  float linearB = 0.0f;
  float quadraticR = 0.0f;
  float quadraticB = 0.0f;
  bool present = false;
};

// The code medians one block gives the correction fit.
struct BlockCodes {
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
};

// Per-channel median of the 8 x 8 pixels whose top-left corner is (column,
// row): the mean of the 32nd and 33rd smallest of the 64 values. `image`:
// CV_32FC3, the block inside it.
cv::Vec3f BlockMedian8x8(const cv::Mat& image, int column, int row);

// The robust weighted fit of (R - G) / 100 and (B - G) / 100 on (z, z^2),
// scaled to code values by the effective number of blocks; not present
// when the weights are too few or too concentrated. `weights` has one entry
// per block.
PassCorrection FitNeutralCodeCorrection(std::span<const BlockCodes> blocks, std::span<const float> weights);

// Linear red, linear blue, quadratic red, quadratic blue: the mean of the
// two middle pass values each, scaled down when fewer than three passes
// are present or the passes disagree by more than 10 code values; zeros
// with fewer than two present.
std::array<float, 4> CombinePassCorrections(const std::array<PassCorrection, 4>& passes);

// The stage "native_neutral_regions" (index -1, reported when it ends
// without cancellation). Images: working and companion transmittance,
// CV_32FC3, same size, smaller side at least 32, all finite. Writes the
// block's neutral correction and offset neutral correction and returns true
// when any of the eight values is non-zero. False with the block unchanged
// for invalid input or when the display configuration cannot be loaded or
// lacks the view (the reason is logged). The four grids run on threads from
// the process budget when it has them, and the hooks are asked from each.
// Cancellation throws FilmFitCancelled.
bool MeasureNativeNeutralRegions(const cv::Mat& working, const cv::Mat& companion,
                                 const std::array<float, 3>& companionBase, const std::array<float, 3>& dMin,
                                 const std::string& displayConfig, const EngineCallHooks& hooks,
                                 PairedDensityAdxParams& block, float transmittanceOffset);

}  // namespace vell
