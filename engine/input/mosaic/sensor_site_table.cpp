#include "engine/input/mosaic/sensor_site_table.h"

#include <numeric>
#include <opencv2/core.hpp>

namespace vell {
namespace {

template <typename Out, typename Convert>
void FillRows(const SensorSiteTable& table, const SensorMosaicView& mosaic, const SensorWindow& rect, cv::Mat& out,
              int type, Convert convert) {
  out.create(rect.height, rect.width, type);
  const int period = table.columnPeriod();
  std::vector<float> black(static_cast<std::size_t>(period));
  std::vector<float> scale(static_cast<std::size_t>(period));
  for (int y = 0; y < rect.height; ++y) {
    const int rawRow = rect.top + y;
    for (int p = 0; p < period; ++p) {
      black[p] = table.Black(rawRow, rect.left + p);
      scale[p] = table.Scale(rawRow, rect.left + p);
    }
    const std::uint16_t* src = mosaic.Row(rawRow) + rect.left;
    Out* dst = out.ptr<Out>(y);
    int p = 0;
    for (int x = 0; x < rect.width; ++x) {
      float v = static_cast<float>(src[x]) - black[p];
      v = v > 0.0f ? v * scale[p] : 0.0f;
      dst[x] = convert(v);
      if (++p == period) p = 0;
    }
  }
}

}  // namespace

bool SensorSiteTable::Build(const std::function<int(int, int)>& colourAt, std::array<int, 2> colourPeriod,
                            const std::function<float(int, int, int)>& blackAt, std::array<int, 2> blackPeriod,
                            const std::array<float, 4>& scale, int unknownColourAs) {
  for (int i = 0; i < 2; ++i) {
    if (colourPeriod[i] < 1 || blackPeriod[i] < 1) return false;
  }
  const long long rows = std::lcm(static_cast<long long>(colourPeriod[0]), static_cast<long long>(blackPeriod[0]));
  const long long columns = std::lcm(static_cast<long long>(colourPeriod[1]), static_cast<long long>(blackPeriod[1]));
  if (rows * columns > kMaxEntries) return false;
  rowPeriod_ = static_cast<int>(rows);
  columnPeriod_ = static_cast<int>(columns);
  const std::size_t n = static_cast<std::size_t>(rows * columns);
  colour_.assign(n, 0);
  black_.assign(n, 0.0f);
  scale_.assign(n, 0.0f);
  for (int r = 0; r < rowPeriod_; ++r) {
    for (int c = 0; c < columnPeriod_; ++c) {
      const std::size_t i = Index(r, c);
      const int colour = colourAt(r, c);
      colour_[i] = static_cast<std::uint8_t>(colour < 0 || colour > 255 ? 6 : colour);
      const int channel = (colour >= 0 && colour <= 3) ? colour : unknownColourAs;
      black_[i] = blackAt(channel, r, c);
      scale_[i] = scale[static_cast<std::size_t>(channel & 3)];
    }
  }
  return true;
}

void SensorSiteTable::Normalise(const SensorMosaicView& mosaic, const SensorWindow& rect, cv::Mat& out) const {
  FillRows<float>(*this, mosaic, rect, out, CV_32FC1, [](float v) { return v; });
}

void SensorSiteTable::NormaliseQuantised(const SensorMosaicView& mosaic, const SensorWindow& rect, float ceiling,
                                         cv::Mat& out) const {
  const float factor = static_cast<float>(65535.0 / ceiling);
  FillRows<std::uint16_t>(*this, mosaic, rect, out, CV_16UC1, [ceiling, factor](float v) {
    return cv::saturate_cast<std::uint16_t>((v < ceiling ? v : ceiling) * factor);
  });
}

void SensorSiteTable::NormaliseQuantised8(const SensorMosaicView& mosaic, const SensorWindow& rect, float ceiling,
                                          cv::Mat& out) const {
  const float factor = static_cast<float>(255.0 / ceiling);
  FillRows<std::uint8_t>(*this, mosaic, rect, out, CV_8UC1, [ceiling, factor](float v) {
    return cv::saturate_cast<std::uint8_t>((v < ceiling ? v : ceiling) * factor);
  });
}

}  // namespace vell
