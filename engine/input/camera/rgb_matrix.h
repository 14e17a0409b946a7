// In-place 3x3 colour matrix on float RGB images, spread over the batch
// runner (OpenCV's transform is slow on large three-channel float images).
#pragma once

#include <array>

namespace cv {
class Mat;
}

namespace vell {

// out = matrix x (R, G, B) per pixel of a CV_32FC3 image; row-major matrix,
// evaluated in single precision. Nothing for other image types.
void TransformRgbInPlace(cv::Mat& image, const std::array<double, 9>& matrix);

}  // namespace vell
