#include "engine/input/sources/normalization_measures.h"

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/sources/frame_source_context.h"
#include "foundation/threads/parallel_rows.h"

namespace vell {

bool ConvertToRec601Gray(const cv::Mat& rgb, cv::Mat* grey, cv::MatAllocator* allocator) {
  if (grey == nullptr || rgb.empty() || rgb.type() != CV_32FC3) return false;
  cv::Mat out;
  if (allocator != nullptr) out.allocator = allocator;
  out.create(rgb.rows, rgb.cols, CV_32FC1);
  ParallelRows(rgb.rows, RowBandCount(rgb.total()), [&](int firstRow, int endRow) {
    for (int y = firstRow; y < endRow; ++y) {
      const float* in = rgb.ptr<float>(y);
      float* o = out.ptr<float>(y);
      for (int x = 0; x < rgb.cols; ++x) {
        o[x] = std::fma(in[3 * x], 0.299f, std::fma(in[3 * x + 1], 0.587f, in[3 * x + 2] * 0.114f));
      }
    }
  });
  *grey = out;
  return true;
}

cv::Rect ComputeMeasureRoi(int width, int height, const FrameSourceContext& context) {
  if (width < 1 || height < 1) return {};
  const cv::Rect whole(0, 0, width, height);
  const double fw = 1.0 - (static_cast<double>(context.cropLeft) + context.cropRight) / 100.0;
  const double fh = 1.0 - (static_cast<double>(context.cropTop) + context.cropBottom) / 100.0;
  const double fx = 0.5 + (static_cast<double>(context.cropLeft) - context.cropRight) / 200.0;
  const double fy = 0.5 + (static_cast<double>(context.cropTop) - context.cropBottom) / 200.0;
  if (fx == 0.5 && fy == 0.5 && fw >= 1.0 && fh >= 1.0) return whole;
  if (!(fw > 0.0) || !(fh > 0.0)) return whole;
  const cv::RotatedRect box(cv::Point2f(static_cast<float>(fx * width), static_cast<float>(fy * height)),
                            cv::Size2f(static_cast<float>(fw * width), static_cast<float>(fh * height)),
                            context.rotationDegrees);
  cv::Point2f corners[4];
  box.points(corners);
  std::vector<cv::Point> points;
  for (const cv::Point2f& p : corners) points.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
  const cv::Rect clipped = cv::boundingRect(points) & whole;
  if (clipped.width <= 0 || clipped.height <= 0) return {};
  return clipped;
}

}  // namespace vell
