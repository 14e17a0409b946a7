#include "tests/engine/film/per_frame/negative_frame_fixture.h"

#include <cmath>

#include <opencv2/core.hpp>

#include "engine/film/density/transmittance_density.h"

namespace vell::testing {

float TransmittanceOf(float density) { return static_cast<float>(std::pow(10.0, -static_cast<double>(density))); }

float DensityOf(float transmittance) { return static_cast<float>(DensityFromTransmittance(transmittance)); }

NegativeFrame::NegativeFrame(int width, int height, const RgbSample& density)
    : image_(height, width, CV_32FC3,
             cv::Scalar(TransmittanceOf(density[0]), TransmittanceOf(density[1]), TransmittanceOf(density[2]))) {}

NegativeFrame& NegativeFrame::Fill(cv::Rect area, const RgbSample& density, float grain, unsigned seed) {
  cv::RNG rng(seed);
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      cv::Vec3f& p = image_.at<cv::Vec3f>(y, x);
      for (int c = 0; c < 3; ++c) {
        const float scatter = grain > 0.0f ? 1.0f + rng.uniform(-grain, grain) : 1.0f;
        p[c] = TransmittanceOf(density[static_cast<std::size_t>(c)]) * scatter;
      }
    }
  }
  return *this;
}

NegativeFrame& NegativeFrame::Busy(cv::Rect area, const RgbSample& lowest, const RgbSample& spread, unsigned seed) {
  cv::RNG rng(seed);
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      cv::Vec3f& p = image_.at<cv::Vec3f>(y, x);
      for (int c = 0; c < 3; ++c) {
        const auto k = static_cast<std::size_t>(c);
        p[c] = TransmittanceOf(lowest[k] + rng.uniform(0.0f, 1.0f) * spread[k]);
      }
    }
  }
  return *this;
}

NegativeFrame& NegativeFrame::RampAcross(cv::Rect area, const RgbSample& base, const RgbSample& gamma) {
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      const float e = area.width > 1 ? static_cast<float>(x - area.x) / static_cast<float>(area.width - 1) : 0.0f;
      cv::Vec3f& p = image_.at<cv::Vec3f>(y, x);
      for (std::size_t c = 0; c < 3; ++c) p[static_cast<int>(c)] = TransmittanceOf(base[c] + gamma[c] * e);
    }
  }
  return *this;
}

NegativeFrame& NegativeFrame::Transmittance(cv::Rect area, const cv::Vec3f& value) {
  image_(area).setTo(cv::Scalar(value[0], value[1], value[2]));
  return *this;
}

}  // namespace vell::testing
