#include "engine/film/analysis/frame_crop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace vell {
namespace {

cv::Mat Straighten(const cv::Mat& image, double cx, double cy, float angle) {
  const cv::Mat rotation = cv::getRotationMatrix2D(cv::Point2f(static_cast<float>(cx), static_cast<float>(cy)),
                                                   -static_cast<double>(angle), 1.0);
  cv::Mat out;
  cv::warpAffine(image, out, rotation, image.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

void NormaliseInPlace(cv::Mat& image) {
  if (image.empty()) return;
  double peak = 0.0;
  cv::minMaxLoc(image.reshape(1), nullptr, &peak);
  if (peak > 1.0) image.convertTo(image, -1, 1.0 / peak);
}

}  // namespace

cv::Mat CropFrameByMargins(const cv::Mat& image, bool normalise, bool inner, float top, float bottom, float left,
                           float right, float angle) {
  if (image.empty()) return {};
  const double cols = image.cols;
  const double rows = image.rows;
  const double cx = cols * (0.5 + (static_cast<double>(left) - right) / 200.0);
  const double cy = rows * (0.5 + (static_cast<double>(top) - bottom) / 200.0);
  const double w = cols * (1.0 - (static_cast<double>(left) + right) / 100.0);
  const double h = rows * (1.0 - (static_cast<double>(top) + bottom) / 100.0);
  const bool rotated = std::fabs(angle) > 0.001f;
  cv::Mat result;
  if (inner) {
    if (w <= 0.0 || h <= 0.0 || !std::isfinite(cx + cy + w + h + angle)) return {};
    const double pad = rotated ? 2.25 : 0.0;
    const auto low = [](double v, double limit) {
      const double raw = std::min(v, limit) - 1e-5;
      return raw < 0.0 ? 0 : static_cast<int>(std::ceil(raw));
    };
    const auto high = [](double v, double limit) {
      const double raw = std::min(v, limit) + 1e-5;
      return raw < 0.0 ? 0 : static_cast<int>(std::floor(raw));
    };
    const int x0 = low(cx - w / 2 + pad, cols);
    const int y0 = low(cy - h / 2 + pad, rows);
    const int x1 = high(cx + w / 2 - pad, cols);
    const int y1 = high(cy + h / 2 - pad, rows);
    if (!(x1 > x0 && y1 > y0)) return {};
    const cv::Mat source = rotated ? Straighten(image, cx, cy, angle) : image;
    result = source(cv::Range(y0, y1), cv::Range(x0, x1)).clone();
  } else if (rotated && w > 0.0 && h > 0.0) {
    const cv::Mat straight = Straighten(image, cx, cy, angle);
    const int x = std::clamp(static_cast<int>(std::round(cx - w / 2)), 0, image.cols - 1);
    const int y = std::clamp(static_cast<int>(std::round(cy - h / 2)), 0, image.rows - 1);
    const int width = std::clamp(static_cast<int>(std::round(w)), 1, image.cols - x);
    const int height = std::clamp(static_cast<int>(std::round(h)), 1, image.rows - y);
    result = straight(cv::Rect(x, y, width, height)).clone();
  } else if (w > 0.0 && h > 0.0 && (top != 0.0f || bottom != 0.0f || left != 0.0f || right != 0.0f)) {
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8UC1);
    const std::vector<cv::Point> polygon = {
        {static_cast<int>(cx - w / 2), static_cast<int>(cy - h / 2)},
        {static_cast<int>(cx + w / 2), static_cast<int>(cy - h / 2)},
        {static_cast<int>(cx + w / 2), static_cast<int>(cy + h / 2)},
        {static_cast<int>(cx - w / 2), static_cast<int>(cy + h / 2)}};
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(255), cv::LINE_8, 0);
    std::vector<cv::Point> filled;
    cv::findNonZero(mask, filled);
    if (filled.empty()) return image.clone();
    result = image(cv::boundingRect(filled)).clone();
  } else {
    result = image.clone();
  }
  if (normalise) NormaliseInPlace(result);
  return result;
}

cv::Mat FitAnalysisImage(const cv::Mat& image, int maxWidth, int maxHeight) {
  if (image.empty()) return {};
  // floor(s * side) with s = min(maxWidth / cols, maxHeight / rows), in exact
  // integer arithmetic: the double quotient times the side can land just
  // below a whole number (1024 / 1000 * 1000 < 1024).
  const std::int64_t cols = image.cols;
  const std::int64_t rows = image.rows;
  const auto floorDiv = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  std::int64_t width = 0;
  std::int64_t height = 0;
  if (static_cast<std::int64_t>(maxWidth) * rows <= static_cast<std::int64_t>(maxHeight) * cols) {
    width = maxWidth;
    height = floorDiv(static_cast<std::int64_t>(maxWidth) * rows, cols);
  } else {
    height = maxHeight;
    width = floorDiv(static_cast<std::int64_t>(maxHeight) * cols, rows);
  }
  const cv::Size size(static_cast<int>(std::max<std::int64_t>(width, 1)),
                      static_cast<int>(std::max<std::int64_t>(height, 1)));
  cv::Mat out;
  cv::resize(image, out, size, 0.0, 0.0, cv::INTER_LANCZOS4);
  return out;
}

}  // namespace vell
