#include "engine/film/analysis/light_mask.h"

#include <algorithm>
#include <array>
#include <limits>

#include <opencv2/imgproc.hpp>

namespace vell {

cv::Mat LightMaskOfDensity(const cv::Mat& density, const FilmAnalysisSettings& settings) {
  cv::Mat film(density.size(), CV_8UC1, cv::Scalar(255));
  if (!settings.lightDetection || density.empty()) return film;

  std::array<double, 3> least{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::infinity()};
  for (int y = 0; y < density.rows; ++y) {
    const auto* row = density.ptr<cv::Vec3d>(y);
    for (int x = 0; x < density.cols; ++x) {
      for (int c = 0; c < 3; ++c) least[c] = std::min(least[c], row[x][c]);
    }
  }
  const std::array<double, 3> limit{least[0] + kLightChannelMargin, least[1] + kLightChannelMargin,
                                    least[2] + kLightChannelMargin};

  cv::Mat light(density.size(), CV_8UC1, cv::Scalar(0));
  bool any = false;
  for (int y = 0; y < density.rows; ++y) {
    const auto* row = density.ptr<cv::Vec3d>(y);
    auto* out = light.ptr<std::uint8_t>(y);
    for (int x = 0; x < density.cols; ++x) {
      const cv::Vec3d& d = row[x];
      const double lowest = std::min({d[0], d[1], d[2]});
      if (d[0] <= limit[0] && d[1] <= limit[1] && d[2] <= limit[2] && lowest <= kLightDensityCeiling) {
        out[x] = 255;
        any = true;
      }
    }
  }
  if (!any) return film;
  cv::morphologyEx(light, light, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
  cv::bitwise_not(light, film);
  return film;
}

}  // namespace vell
