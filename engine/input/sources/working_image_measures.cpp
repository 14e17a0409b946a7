#include "engine/input/sources/working_image_measures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/input/sources/frame_source_context.h"

namespace vell {

void ApplyScanShutterFactor(cv::Mat& image, const FrameSourceContext& context) {
  if (!context.scanShutterNormalised || context.scanShutterFactor == 1.0f || image.empty()) return;
  image *= static_cast<double>(context.scanShutterFactor);
}

float MaxChannelValue(const cv::Mat& image) {
  float peak = -std::numeric_limits<float>::infinity();
  if (image.empty() || image.depth() != CV_32F) return peak;
  const int values = image.cols * image.channels();
  for (int y = 0; y < image.rows; ++y) {
    const float* p = image.ptr<float>(y);
    for (int i = 0; i < values; ++i) {
      if (p[i] > peak) peak = p[i];
    }
  }
  return peak;
}

double ComputeUpperQuantile999(const cv::Mat& image) {
  if (image.empty() || image.type() != CV_32FC1) return 0.0;
  std::vector<float> values;
  values.reserve(image.total());
  for (int y = 0; y < image.rows; ++y) {
    const float* p = image.ptr<float>(y);
    values.insert(values.end(), p, p + image.cols);
  }
  const std::size_t n = values.size();
  const double position = static_cast<double>(n - 1) * (99.9 / 100.0);
  const auto c = static_cast<std::size_t>(std::floor(position));
  const std::size_t u = std::min(n - 1, c + 1);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(c), values.end());
  const double lo = values[c];
  double hi = lo;
  if (u != c) hi = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(c) + 1, values.end());
  const double fraction = position - static_cast<double>(c);
  return std::fma(lo, 1.0 - fraction, hi * fraction);
}

ImageHashWithPeak HashImageWithPeak(const cv::Mat& image) {
  std::uint64_t h = 14695981039346656037ull;
  const auto mix = [&h](const void* data, std::size_t size) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      h ^= b[i];
      h *= 1099511628211ull;
    }
  };
  const std::int32_t header[3] = {image.cols, image.rows, image.type()};
  mix(header, sizeof header);
  const std::size_t rowBytes = image.cols * image.elemSize();
  for (int y = 0; y < image.rows; ++y) mix(image.ptr(y), rowBytes);
  ImageHashWithPeak result;
  result.hash = h;
  result.peak = MaxChannelValue(image);
  return result;
}

}  // namespace vell
