#include "engine/input/sources/lens_geometry_warp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "engine/input/reasons/input_reasons.h"
#include "engine/input/sources/frame_source_context.h"
#include "foundation/threads/parallel_rows.h"

namespace vell {
namespace {

constexpr double kLensCircle = 1.0000019073486328125;  // 1 + 2^-19
constexpr int kMaxMapEdge = 1 << 24;

}  // namespace

bool IsValidLensGeometryRecipe(const FrameSourceContext& c) { return IsValidLensGeometryRecipe(c.lensCorrection); }

cv::Mat ApplySpatialGeometry(const cv::Mat& image, const FrameSourceContext& c) {
  if (!IsValidLensGeometryRecipe(c)) throw std::runtime_error(input_reason::kInvalidLensGeometryRecipe);
  const LensCorrectionSettings& lens = c.lensCorrection;
  if (lens.mode == "off") return image;
  if ((lens.zoom == 1.0f && lens.radial[0] == 0.0f && lens.radial[1] == 0.0f && lens.radial[2] == 0.0f &&
       lens.radial[3] == 0.0f) ||
      image.empty()) {
    return image;
  }
  if (image.type() != CV_32FC3 || image.cols > kMaxMapEdge || image.rows > kMaxMapEdge) {
    throw std::runtime_error(input_reason::kInvalidSpatialMap);
  }
  std::fprintf(stderr, "spatial geometry: cpu_reference_fallback (%s)\n", "cpu");

  const int width = image.cols;
  const int height = image.rows;
  const float centerX = static_cast<float>((width - 1) * 0.5);
  const float centerY = static_cast<float>((height - 1) * 0.5);
  const float scale = 1.0f / lens.zoom;
  const auto inverseRadius = static_cast<float>(2.0 / std::hypot(static_cast<double>(width), height));
  const double k1 = lens.radial[0], k2 = lens.radial[1], k3 = lens.radial[2], k4 = lens.radial[3];
  const bool odd = k1 != 0.0 || k3 != 0.0;

  cv::Mat output;
  output.allocator = image.allocator;
  output.create(height, width, CV_32FC3);
  ParallelRows(height, RowBandCount(image.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      float* out = output.ptr<float>(y);
      for (int x = 0; x < width; ++x) {
        out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = 0.0f;
        const double dx = (static_cast<double>(x) - centerX) * scale;
        const double dy = (static_cast<double>(y) - centerY) * scale;
        const double r2 = (dx * inverseRadius) * (dx * inverseRadius) + (dy * inverseRadius) * (dy * inverseRadius);
        if (r2 > kLensCircle) continue;
        double s = 1.0 + r2 * (k2 + k4 * r2);
        if (odd) s += std::sqrt(r2) * (k1 + k3 * r2);
        const double qx = centerX + dx * s;
        const double qy = centerY + dy * s;
        if (!std::isfinite(qx) || !std::isfinite(qy) || qx < 0.0 || qy < 0.0 || qx > width - 1 || qy > height - 1) {
          continue;
        }
        const int x0 = static_cast<int>(std::floor(qx));
        const int y0 = static_cast<int>(std::floor(qy));
        const int x1 = std::min(x0 + 1, width - 1);
        const int y1 = std::min(y0 + 1, height - 1);
        const double fx = qx - x0;
        const double fy = qy - y0;
        const float* r0 = image.ptr<float>(y0);
        const float* r1 = image.ptr<float>(y1);
        for (int ch = 0; ch < 3; ++ch) {
          const double top = r0[3 * x0 + ch] * (1.0 - fx) + r0[3 * x1 + ch] * fx;
          const double bottom = r1[3 * x0 + ch] * (1.0 - fx) + r1[3 * x1 + ch] * fx;
          out[3 * x + ch] = static_cast<float>(top * (1.0 - fy) + bottom * fy);
        }
      }
    }
  });
  return output;
}

}  // namespace vell
