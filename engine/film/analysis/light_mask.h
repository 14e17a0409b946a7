// The light mask of a frame: where the light source is seen through the
// film's openings (sprocket holes, gaps between frames). Rule: a pixel is
// light when every channel's density lies within kLightChannelMargin of
// that channel's least density in the frame and its least dense channel is
// within kLightDensityCeiling of full transmittance (density 0); isolated
// light pixels are then removed by a 3 x 3 opening of the light set. A
// frame without such nearly clipped pixels has no light.
#pragma once

#include <opencv2/core/mat.hpp>

#include "engine/film/film_analysis_settings.h"

namespace vell {

inline constexpr double kLightChannelMargin = 0.1;   // density
inline constexpr double kLightDensityCeiling = 0.1;  // density

// `density`: CV_64FC3 with no negative value. CV_8UC1 of its size: 0 on
// light, 255 on film. With the settings' lightDetection off every pixel is
// film.
cv::Mat LightMaskOfDensity(const cv::Mat& density, const FilmAnalysisSettings& settings);

}  // namespace vell
