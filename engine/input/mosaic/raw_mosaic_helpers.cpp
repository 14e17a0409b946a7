#include "engine/input/mosaic/raw_mosaic_helpers.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core.hpp>

#include "engine/input/raw/raw_input_options.h"

namespace vell {

bool IsBayerPattern(std::uint32_t filters, const std::array<int, 4>& cell) {
  if (filters == 0 || filters == 9) return false;
  std::array<int, 4> c = cell;
  for (int& v : c) {
    if (v == 3) v = 1;
  }
  return c == std::array<int, 4>{0, 1, 1, 2} || c == std::array<int, 4>{2, 1, 1, 0} ||
         c == std::array<int, 4>{1, 0, 2, 1} || c == std::array<int, 4>{1, 2, 0, 1};
}

bool IsPhaseOneCorrectedBayerCamera(const std::string& text, std::int32_t code) {
  static const char* const kCameras[] = {"Leaf Credo 40", "Phase One IQ150", "Phase One IQ4 150MP",
                                         "Phase One iXU-RS1000 NIR", "Phase One IQ3 100MP Trichr"};
  if (!HasCameraMatrixStep(code)) return false;
  return std::any_of(std::begin(kCameras), std::end(kCameras), [&](const char* c) { return text == c; });
}

bool CanonChannelBlackApplies(std::uint32_t black, std::uint32_t maximum, int normalWhiteLevel,
                              int specularWhiteLevel, const std::array<int, 4>& channelBlack) {
  const int white = specularWhiteLevel > 0 ? specularWhiteLevel : normalWhiteLevel;
  if (white <= 0) return false;
  if (std::all_of(channelBlack.begin(), channelBlack.end(), [](int b) { return b == 0; })) return false;
  const std::int64_t limit = static_cast<std::int64_t>(black) + 16;
  return static_cast<std::int64_t>(maximum) > limit && white <= limit;
}

bool LinearBlackHint(const std::string& cameraText, std::uint32_t filters, int colors, bool hasMosaic,
                     bool hasFourComponentImage, std::uint32_t black, const std::uint32_t* cblack,
                     std::array<float, 4>& out) {
  if (filters != 0 || hasMosaic || !hasFourComponentImage || colors != 3) return false;
  if (cameraText.rfind("Sony ", 0) != 0 && cameraText.rfind("SONY ", 0) != 0) return false;
  if (black != 1024 || cblack == nullptr) return false;
  for (int i = 0; i < 6; ++i) {
    if (cblack[i] != 0) return false;
  }
  out = {512.0f, 512.0f, 512.0f, 512.0f};
  return true;
}

MaskedAreaMeans MaskedAreaChannelMeans(const std::uint16_t* mosaic, int rawRows, int rawWidth, int pixelsPerRow,
                                       int rowOrigin, int columnOrigin, std::uint32_t filters,
                                       const std::vector<std::array<int, 4>>& rectangles) {
  MaskedAreaMeans result;
  if (rectangles.empty() || mosaic == nullptr || rawWidth == 0 || pixelsPerRow <= 0) return result;
  std::array<std::uint64_t, 4> sum{};
  std::array<std::uint64_t, 4> count{};
  std::uint64_t zeros = 0;
  for (const auto& rect : rectangles) {
    const int top = std::clamp(rect[0], 0, rawRows);
    const int left = std::clamp(rect[1], 0, rawWidth);
    const int bottom = std::clamp(rect[2], 0, rawRows);
    const int right = std::clamp(rect[3], 0, rawWidth);
    for (int row = top; row < bottom; ++row) {
      for (int col = left; col < right; ++col) {
        const int r = ((((row - rowOrigin) * 2) % 16) + 16) % 16;
        const int c = (((col - columnOrigin) % 2) + 2) % 2;
        const int colour = static_cast<int>((filters >> (2 * (r + c))) & 3u);
        const std::uint16_t v = mosaic[static_cast<std::size_t>(row) * pixelsPerRow + col];
        sum[static_cast<std::size_t>(colour)] += v;
        ++count[static_cast<std::size_t>(colour)];
        if (v == 0) ++zeros;
      }
    }
  }
  if (!(zeros < count[0]) || count[1] == 0 || count[2] == 0 || count[3] == 0) return result;
  for (std::size_t c = 0; c < 4; ++c) result.means[c] = static_cast<std::int32_t>(sum[c] / count[c]);
  result.valid = true;
  return result;
}

bool ApplyCameraConstantsRawCrop(int cropX, int cropY, int cropWidth, int cropHeight, int rawWidth, int rawRows,
                                 int& x, int& y, int& width, int& height) {
  if (width <= 0 || height <= 0) return false;
  if (static_cast<unsigned>(cropX) >= static_cast<unsigned>(rawWidth) ||
      static_cast<unsigned>(cropY) >= static_cast<unsigned>(rawRows)) {
    return false;
  }
  auto extent = [](int crop, int incoming, int origin) {
    if (crop < 0) return incoming + crop - origin;
    if (crop >= 1 && crop < incoming) return crop;
    return incoming;
  };
  int w = std::min(rawWidth - cropX, extent(cropWidth, width, cropX));
  int h = std::min(rawRows - cropY, extent(cropHeight, height, cropY));
  if (w <= 1 || h <= 1) return false;
  x = cropX;
  y = cropY;
  width = w;
  height = h;
  return true;
}

float ApertureScale(const std::vector<std::pair<float, float>>& apertureScales, float fNumber) {
  if (!(fNumber > 0.0f) || apertureScales.empty()) return 1.0f;
  std::vector<std::pair<float, float>> sorted = apertureScales;
  std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  auto exact = [&sorted](float f, float* scale) {
    for (const auto& [aperture, s] : sorted) {
      if (std::fabs(aperture - f) <= 0.0001f) {
        *scale = s;
        return true;
      }
    }
    return false;
  };
  float scale = 1.0f;
  if (exact(fNumber, &scale)) return scale;
  static const float kNominal[8][3] = {{0.7f, 0.8f, 0.9f}, {1.0f, 1.1f, 1.2f}, {1.4f, 1.6f, 1.8f},
                                       {2.0f, 2.2f, 2.5f}, {2.8f, 3.2f, 3.5f}, {4.0f, 4.5f, 5.0f},
                                       {5.6f, 6.3f, 7.1f}, {8.0f, 9.0f, 10.0f}};
  float snapped = fNumber;
  bool found = false;
  for (int p = -1; p <= 6 && !found; ++p) {
    for (int k = 0; k < 3 && !found; ++k) {
      const double a = std::sqrt(std::pow(2.0, p + k / 3.0));
      if (a * 0.97 < fNumber && fNumber < a / 0.97) {
        snapped = kNominal[p + 1][k];
        found = true;
      }
    }
  }
  if (found && exact(snapped, &scale)) return scale;
  if (sorted.back().first <= snapped) return 1.0f;
  for (const auto& [aperture, s] : sorted) {
    if (aperture > snapped) return s;
  }
  return 1.0f;
}

cv::Mat AverageBayerCells(cv::Mat& output, const cv::Mat& mosaic, const std::array<int, 4>& cell,
                          const std::array<float, 4>& black, const std::array<float, 4>& scale) {
  output.release();
  if (mosaic.type() != CV_16UC1 || mosaic.rows < 2 || mosaic.cols < 2) return output;
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(black[static_cast<std::size_t>(i)]) || !std::isfinite(scale[static_cast<std::size_t>(i)]) ||
        !(scale[static_cast<std::size_t>(i)] > 0.0f)) {
      return output;
    }
  }
  int red = -1, blue = -1, g1 = -1, g2 = -1;
  for (int q = 0; q < 4; ++q) {
    const int c = cell[static_cast<std::size_t>(q)];
    if (c == 0) {
      if (red >= 0) return output;
      red = q;
    } else if (c == 2) {
      if (blue >= 0) return output;
      blue = q;
    } else if (c == 1 || c == 3) {
      if (g1 < 0) {
        g1 = q;
      } else if (g2 < 0) {
        g2 = q;
      } else {
        return output;
      }
    } else {
      return output;
    }
  }
  if (red < 0 || blue < 0 || g2 < 0) return output;
  output.create(mosaic.rows / 2, mosaic.cols / 2, CV_32FC3);
  for (int r = 0; r < output.rows; ++r) {
    const std::uint16_t* top = mosaic.ptr<std::uint16_t>(2 * r);
    const std::uint16_t* bottom = mosaic.ptr<std::uint16_t>(2 * r + 1);
    cv::Vec3f* out = output.ptr<cv::Vec3f>(r);
    for (int c = 0; c < output.cols; ++c) {
      const float v[4] = {static_cast<float>(top[2 * c]), static_cast<float>(top[2 * c + 1]),
                          static_cast<float>(bottom[2 * c]), static_cast<float>(bottom[2 * c + 1])};
      auto level = [&](int q) {
        const auto i = static_cast<std::size_t>(q);
        return std::max(v[q] - black[i], 0.0f) * scale[i];
      };
      const float green = std::fma(std::max(v[g2] - black[static_cast<std::size_t>(g2)], 0.0f),
                                   scale[static_cast<std::size_t>(g2)], level(g1)) *
                          0.5f;
      out[c] = cv::Vec3f(level(red), green, level(blue));
    }
  }
  return output;
}

cv::Mat BuildChannelLookupTable(const std::array<float, 4>& black, const std::array<float, 4>& scale,
                                std::uint32_t cblack4, std::uint32_t cblack5, float range) {
  if (!std::isfinite(range) || range < 1.0f || (cblack4 != 0 && cblack5 != 0)) return cv::Mat();
  for (std::size_t k = 0; k < 4; ++k) {
    if (!std::isfinite(black[k]) || !std::isfinite(scale[k]) || !(scale[k] > 0.0f)) return cv::Mat();
  }
  cv::Mat table(4, 65536, CV_32FC1);
  for (int k = 0; k < 4; ++k) {
    float* row = table.ptr<float>(k);
    const auto ks = static_cast<std::size_t>(k);
    for (int i = 0; i < 65536; ++i) row[i] = scale[ks] * std::max(static_cast<float>(i) - black[ks], 0.0f);
  }
  table = cv::min(table, range);
  cv::Mat out;
  table.convertTo(out, CV_16UC1, 65535.0 / range);
  return out;
}

}  // namespace vell
