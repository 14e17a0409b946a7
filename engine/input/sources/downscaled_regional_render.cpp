#include "engine/input/sources/downscaled_regional_render.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <opencv2/imgproc.hpp>

namespace vell {
namespace {

// Adds (outputRow, weight) to one source row's entry; false when the row
// would feed a third output row.
bool AddAreaShare(AreaRowWeight& entry, std::int32_t outputRow, float weight) {
  for (int slot = 0; slot < 2; ++slot) {
    if (entry.row[slot] == -1) {
      entry.row[slot] = outputRow;
      entry.weight[slot] = weight;
      return true;
    }
    if (entry.row[slot] == outputRow) {
      entry.weight[slot] += weight;
      return true;
    }
  }
  return false;
}


// out += weight * row, in float with fused multiply-adds.
void AccumulateRow(float* out, const float* row, float weight, int values) {
  for (int k = 0; k < values; ++k) out[k] = std::fma(weight, row[k], out[k]);
}

}  // namespace

AreaRowTable BuildAreaRowWeights(int sourceRows, int outputRows, bool fullCoverage,
                                 double sourcePerOutput) {
  const double x = sourcePerOutput;
  if (sourceRows <= 0 || sourceRows < outputRows || !std::isfinite(x) || x < 1.0) return {};
  AreaRowTable table(static_cast<std::size_t>(sourceRows));
  const double s = static_cast<double>(sourceRows);
  for (int i = 0; i < outputRows; ++i) {
    const double f = x * i;
    const double e = f + x;
    const double last = std::min(s - 1.0, std::floor(e));
    const double c = std::ceil(f);
    const double j = std::min(last, c);
    const double w = std::min(s - f, x);
    if (j - f > 0.001) {
      const float weight = static_cast<float>((j - f) / w);
      if (j < 1.0 || !(weight > 0.0f)) return {};
      if (!AddAreaShare(table[static_cast<std::size_t>(j - 1.0)], i, weight)) return {};
    }
    if (c < last) {
      const float weight = static_cast<float>(1.0 / w);
      for (double r = j; r < last; r += 1.0) {
        if (r >= s || r < 0.0) return {};
        if (!AddAreaShare(table[static_cast<std::size_t>(r)], i, weight)) return {};
      }
    }
    if (e - last > 0.001 && last >= 0.0) {
      const float weight = static_cast<float>(std::min(w, std::min(1.0, e - last)) / w);
      if (!AddAreaShare(table[static_cast<std::size_t>(last)], i, weight)) return {};
    }
  }
  if (!fullCoverage) {
    for (const AreaRowWeight& entry : table) {
      if (entry.row[0] == -1) return {};
    }
  }
  return table;
}

LanczosRowTable BuildLanczos4RowWeights(int sourceRows, int outputRows) {
  if (sourceRows < outputRows || outputRows < 0 || sourceRows <= 0) return {};
  LanczosRowTable table(static_cast<std::size_t>(sourceRows));
  const double ratio = static_cast<double>(sourceRows) / outputRows;
  for (int i = 0; i < outputRows; ++i) {
    const float a = static_cast<float>(std::fma(i + 0.5, ratio, -0.5));
    const float b = std::floor(a);
    const float d = a - b;
    double weights[8] = {0, 0, 0, 1, 0, 0, 0, 0};
    if (d >= std::ldexp(1.0f, -23)) {
      double sum = 0.0;
      for (int k = 0; k < 8; ++k) {
        const double dk = static_cast<double>(d) + 3.0 - k;
        weights[k] = std::sin(std::numbers::pi * dk) * std::sin(std::numbers::pi * dk / 4.0) / (dk * dk);
        sum += weights[k];
      }
      for (double& w : weights) w /= sum;
    }
    const int base = static_cast<int>(b);
    for (int k = 0; k < 8; ++k) {
      const int row = std::clamp(base - 3 + k, 0, sourceRows - 1);
      table[static_cast<std::size_t>(row)].emplace_back(i, static_cast<float>(weights[k]));
    }
  }
  return table;
}

cv::Mat DownscaleRegionalSource(int width, int height, unsigned targetLongEdge, int mode,
                                const DownscaleRegionReader& reader, const CancelToken& cancel,
                                std::string* error, int stripRows) {
  if (width < 1 || height < 1 || targetLongEdge < 1 || stripRows < 1 || !reader) return {};
  const bool lanczos = mode != kDownscaleModeArea;
  double t = static_cast<double>(targetLongEdge) / std::max(width, height);

  if (lanczos && t > 1.0) {
    if (cancel.Cancelled()) return {};
    cv::Mat whole;
    if (!reader(cv::Rect(0, 0, width, height), &whole, error) || whole.empty()) return {};
    const double s = std::min(static_cast<double>(targetLongEdge) / whole.cols,
                              static_cast<double>(targetLongEdge) / whole.rows);
    const int cols = std::max(1, static_cast<int>(s * whole.cols));
    const int rows = std::max(1, static_cast<int>(s * whole.rows));
    cv::Mat enlarged;
    cv::resize(whole, enlarged, cv::Size(cols, rows), 0, 0, cv::INTER_LANCZOS4);
    return enlarged;
  }

  t = std::min(t, 1.0);
  const auto outputEdge = [&](int edge) {
    return lanczos ? std::max(1, static_cast<int>(t * edge))
                   : std::max(1, static_cast<int>(std::rint(t * edge)));
  };
  const int outCols = outputEdge(width);
  const int outRows = outputEdge(height);

  AreaRowTable areaTable;
  LanczosRowTable lanczosTable;
  if (lanczos) {
    lanczosTable = BuildLanczos4RowWeights(height, outRows);
    if (lanczosTable.empty()) return {};
  } else {
    areaTable = BuildAreaRowWeights(height, outRows, true, 1.0 / t);
    if (areaTable.empty()) return {};
  }

  cv::Mat output = cv::Mat::zeros(outRows, outCols, CV_32FC3);
  const int values = outCols * 3;
  const bool areaByFactor = std::rint(t * width) >= 1.0;
  cv::Mat strip;
  cv::Mat resized;
  for (int g = 0; g < height; g += stripRows) {
    if (cancel.Cancelled()) return {};
    const int rows = std::min(stripRows, height - g);
    strip.release();
    if (!reader(cv::Rect(0, g, width, rows), &strip, error)) return {};
    if (strip.type() != CV_32FC3 || strip.cols != width || strip.rows != rows) return {};
    if (lanczos) {
      cv::resize(strip, resized, cv::Size(outCols, rows), 0, 0, cv::INTER_LANCZOS4);
    } else if (areaByFactor) {
      cv::resize(strip, resized, cv::Size(), t, 1.0, cv::INTER_AREA);
    } else {
      cv::resize(strip, resized, cv::Size(outCols, rows), 0, 0, cv::INTER_AREA);
    }
    if (resized.cols != outCols || resized.rows != rows) {
      cv::resize(strip, resized, cv::Size(outCols, rows), 0, 0,
                 lanczos ? cv::INTER_LANCZOS4 : cv::INTER_AREA);
    }
    for (int i = 0; i < rows; ++i) {
      const float* src = resized.ptr<float>(i);
      const auto sourceRow = static_cast<std::size_t>(g + i);
      if (lanczos) {
        for (const auto& [outRow, weight] : lanczosTable[sourceRow]) {
          AccumulateRow(output.ptr<float>(outRow), src, weight, values);
        }
      } else {
        const AreaRowWeight& entry = areaTable[sourceRow];
        for (int slot = 0; slot < 2; ++slot) {
          if (entry.row[slot] == -1) continue;
          AccumulateRow(output.ptr<float>(entry.row[slot]), src, entry.weight[slot], values);
        }
      }
    }
  }
  if (cancel.Cancelled()) return {};
  return output;
}

}  // namespace vell
