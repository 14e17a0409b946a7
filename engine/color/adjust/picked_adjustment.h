// The viewer's pickers: one adjustment solved from a clicked patch so that
// the patch comes out 18% grey (exposure), on a target code value (density
// gain) or neutral (density balance).
#pragma once

#include <optional>

#include "project/records/frame_adjust.h"

namespace cv {
class Mat;
}

namespace vell {

// Modes of SolvePickedAdjustment; any other mode is the density balance.
inline constexpr int kPickExposure = 1;
inline constexpr int kPickDensityGain = 2;
inline constexpr int kPickDensityBalance = 3;

struct PickedAdjustment {
  FrameAdjust adjust;    // the input with the solved fields replaced
  bool clamped = false;  // a solved value hit its limit
};

// `patch` is CV_32FC3: AP1 linear for the exposure, normalised 10-bit codes
// (0..1 for 0..1023) otherwise. The film conversion's code-domain values
// (10-bit codes): scale A per density unit, anchor B, base C, contrast K and
// the density gain's target T; the pivot is C + (B - C) K. `densityOnly`
// limits the balance to the master density. Nothing when the patch cannot be solved (wrong type, more
// than half of its pixels not finite, a median out of reach, unusable code
// parameters); never throws for ordinary input.
std::optional<PickedAdjustment> SolvePickedAdjustment(int mode, const cv::Mat& patch, const FrameAdjust& current,
                                                      bool densityOnly, float codeScale, float codeAnchor,
                                                      float codeBase, float codeContrast, float targetCode);

}  // namespace vell
