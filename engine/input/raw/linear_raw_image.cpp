#include "engine/input/raw/linear_raw_image.h"

#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/mosaic/sensor_channel_scaling.h"

namespace vell {
namespace {

void ConvertRows(const LinearImageView& view, const SensorWindow& window, const SensorChannelScaling& scaling,
                 int firstRow, int endRow, cv::Mat& out) {
  const float b0 = scaling.black[0], b1 = scaling.black[1], b2 = scaling.black[2];
  const float s0 = scaling.scale[0], s1 = scaling.scale[1], s2 = scaling.scale[2];
  for (int y = firstRow; y < endRow; ++y) {
    const std::uint16_t* src = view.data + static_cast<std::size_t>(window.top + y) * view.rowStride +
                               static_cast<std::size_t>(window.left) * view.components;
    cv::Vec3f* dst = out.ptr<cv::Vec3f>(y - firstRow);
    for (int x = 0; x < window.width; ++x, src += view.components) {
      dst[x][0] = s0 * std::max(static_cast<float>(src[0]) - b0, 0.0f);
      dst[x][1] = s1 * std::max(static_cast<float>(src[1]) - b1, 0.0f);
      dst[x][2] = s2 * std::max(static_cast<float>(src[2]) - b2, 0.0f);
    }
  }
}

}  // namespace

LinearImageView MakeLinearImageView(const std::uint16_t* data, int components, std::size_t rawPitchBytes,
                                    int rawWidth, int rawRows) {
  LinearImageView view;
  const std::size_t pixelBytes = static_cast<std::size_t>(components) * 2;
  if (data == nullptr || (components != 3 && components != 4) || rawPitchBytes < pixelBytes) return view;
  view.data = data;
  view.components = components;
  view.rowStride = rawPitchBytes / pixelBytes * static_cast<std::size_t>(components);
  view.rawWidth = rawWidth;
  view.rawRows = rawRows;
  return view;
}

bool ConvertLinearImage(const LinearImageView& view, const SensorWindow& window, const SensorChannelScaling& scaling,
                        bool halfSize, cv::Mat& output) {
  output.release();
  if (view.data == nullptr || window.width <= 0 || window.height <= 0 || window.left < 0 || window.top < 0 ||
      window.left + window.width > view.rawWidth || window.top + window.height > view.rawRows ||
      static_cast<std::size_t>(window.left + window.width) * view.components > view.rowStride) {
    return false;
  }
  const bool banded = halfSize && window.width % 2 == 0 && window.height % 2 == 0;
  if (!banded) {
    cv::Mat full(window.height, window.width, CV_32FC3);
    ConvertRows(view, window, scaling, 0, window.height, full);
    if (!halfSize) {
      output = full;
      return true;
    }
    const cv::Size half(window.width > 3 ? window.width / 2 : 1, window.height > 3 ? window.height / 2 : 1);
    cv::resize(full, output, half, 0, 0, cv::INTER_AREA);
    return true;
  }
  output.create(window.height / 2, window.width / 2, CV_32FC3);
  constexpr int kBand = 64;
  cv::Mat band(std::min(kBand, window.height), window.width, CV_32FC3);
  for (int start = 0; start < window.height; start += kBand) {
    const int end = std::min(start + kBand, window.height);
    cv::Mat rows = band.rowRange(0, end - start);
    ConvertRows(view, window, scaling, start, end, rows);
    cv::Mat target = output.rowRange(start / 2, end / 2);
    cv::resize(rows, target, target.size(), 0, 0, cv::INTER_AREA);
  }
  return true;
}

}  // namespace vell
