// Synthetic negatives for the per-frame stages: a linear transmittance
// frame (CV_32FC3) painted region by region in densities, with fixed seeds.
#pragma once

#include <opencv2/core/mat.hpp>

#include "engine/film/fit/partial_selection.h"

namespace vell::testing {

class NegativeFrame {
 public:
  NegativeFrame(int width, int height, const RgbSample& density);

  // Flat density; `grain` > 0 scatters each transmittance by up to that
  // fraction.
  NegativeFrame& Fill(cv::Rect area, const RgbSample& density, float grain = 0.0f, unsigned seed = 1);
  // Busy picture content: each channel of each pixel lowest + a uniform
  // draw in [0, spread).
  NegativeFrame& Busy(cv::Rect area, const RgbSample& lowest, const RgbSample& spread, unsigned seed = 2);
  // A ramp of exposure e from 0 at the left to 1 at the right of the area:
  // density base + gamma e per channel.
  NegativeFrame& RampAcross(cv::Rect area, const RgbSample& base, const RgbSample& gamma);
  // A raw transmittance (which may be above 1, or not finite).
  NegativeFrame& Transmittance(cv::Rect area, const cv::Vec3f& value);

  const cv::Mat& image() const { return image_; }

 private:
  cv::Mat image_;
};

// 10^-density, the transmittance the frame paints for a density.
float TransmittanceOf(float density);

// Density of a transmittance through the process-wide conversion, single
// precision as the stages keep it.
float DensityOf(float transmittance);

}  // namespace vell::testing
