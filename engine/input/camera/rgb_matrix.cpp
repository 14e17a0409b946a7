#include "engine/input/camera/rgb_matrix.h"

#include <opencv2/core.hpp>

#include "engine/input/mosaic/sensor_band_runner.h"

namespace vell {

void TransformRgbInPlace(cv::Mat& image, const std::array<double, 9>& matrix) {
  if (image.empty() || image.type() != CV_32FC3) return;
  float m[9];
  for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(matrix[static_cast<std::size_t>(i)]);
  RunSensorBands(image.rows, 256, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      float* p = image.ptr<float>(y);
      for (int x = 0; x < image.cols; ++x, p += 3) {
        const float r = p[0], g = p[1], b = p[2];
        p[0] = m[0] * r + m[1] * g + m[2] * b;
        p[1] = m[3] * r + m[4] * g + m[5] * b;
        p[2] = m[6] * r + m[7] * g + m[8] * b;
      }
    }
    return true;
  });
}

}  // namespace vell
