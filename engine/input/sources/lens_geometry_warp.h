// Radial lens-distortion correction of a whole linear image by the frame's
// lens geometry recipe, sampled on the CPU (this build has no GPU sampler).
#pragma once

#include <opencv2/core/mat.hpp>

namespace vell {

struct FrameSourceContext;

// The recipe rule of the frame's lens correction settings.
bool IsValidLensGeometryRecipe(const FrameSourceContext& context);

// The image with the context's lens geometry applied. Mode "off", an
// identity recipe (zoom 1, no coefficients) or an empty image return the
// input itself. Throws std::runtime_error("invalid_lens_geometry_recipe")
// for an invalid recipe and ("invalid_spatial_map") for an image that is
// not CV_32FC3 or too large to map.
cv::Mat ApplySpatialGeometry(const cv::Mat& image, const FrameSourceContext& context);

}  // namespace vell
