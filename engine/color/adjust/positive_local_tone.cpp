#include "engine/color/adjust/positive_local_tone.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/color/adjust/positive_adjust_params.h"
#include "foundation/files/byte_append.h"
#include "foundation/threads/parallel_rows.h"
#include "foundation/hashing/sha256.h"

namespace vell {
namespace {

constexpr char kLocalSourceKeyTag[] = "kestrine.positive_local_source.v1";
constexpr float kLogFloor = 1.0f / 262144.0f;  // 2^-18
constexpr float kEdgeStopsWeight = 16.0f;
constexpr float kSqrt2 = 1.4142135f;
// Scales of a three-iteration filter: sqrt(3) * 2^(3 - i) / sqrt(63).
constexpr std::array<float, 3> kIterationScales{0.8728715f, 0.43643576f, 0.21821788f};

int GridSide(long cells, int source) {
  if (cells < 2) {
    return 1;
  }
  if ((cells % 2) != (source % 2)) {
    return static_cast<int>(cells - 1);
  }
  return static_cast<int>(cells);
}

// AP1 luminance as the GPU kernels evaluate it.
inline float Luminance(const float* c) {
  return std::fma(c[2], 0.053689517f, std::fma(c[0], 0.27222872f, c[1] * 0.67408174f));
}

inline float LogLuminance(float y) { return std::log2(std::max(y, kLogFloor)); }

bool IsFloatImage3(const cv::Mat& m) { return m.dims == 2 && !m.empty() && m.type() == CV_32FC3; }

// out[j] = the extreme of in[max(j - radius, 0) .. min(j + radius, n - 1)],
// with a monotonic queue of indices; `better(a, b)` is true when a wins.
template <class Better>
void SlidingExtreme(const float* in, std::ptrdiff_t inStride, int n, int radius, float* out,
                    std::ptrdiff_t outStride, std::vector<int>& queue, Better better) {
  queue.resize(static_cast<std::size_t>(n));
  int head = 0;
  int tail = 0;
  for (int k = 0; k < n + radius; ++k) {
    if (k < n) {
      const float v = in[k * inStride];
      while (tail > head && !better(in[queue[tail - 1] * inStride], v)) {
        --tail;
      }
      queue[tail++] = k;
    }
    const int j = k - radius;
    if (j < 0) {
      continue;
    }
    while (queue[head] < j - radius) {
      ++head;
    }
    out[j * outStride] = in[queue[head] * inStride];
  }
}

}  // namespace

PositiveLocalGrid ComputePositiveLocalGrid(int sourceWidth, int sourceHeight) {
  PositiveLocalGrid grid;
  grid.sourceWidth = sourceWidth;
  grid.sourceHeight = sourceHeight;
  if (sourceWidth < 1 || sourceWidth > kPositiveSourceMaxSide || sourceHeight < 1 ||
      sourceHeight > kPositiveSourceMaxSide) {
    return grid;
  }
  const double scale = std::min(static_cast<double>(kPositiveGridMaxSide) / std::max(sourceWidth, sourceHeight), 1.0);
  grid.gridWidth = GridSide(std::lround(scale * sourceWidth), sourceWidth);
  grid.gridHeight = GridSide(std::lround(scale * sourceHeight), sourceHeight);
  return grid;
}

bool IsExpectedPositiveLocalGrid(const PositiveLocalGrid& grid) {
  return grid.sourceWidth > 0 && grid.sourceHeight > 0 && grid.gridWidth > 0 && grid.gridHeight > 0 &&
         grid == ComputePositiveLocalGrid(grid.sourceWidth, grid.sourceHeight);
}

std::int64_t MapPositiveGridEdge(const PositiveLocalGrid& grid, int edge, int axis) {
  const std::int64_t cells = axis == 0 ? grid.gridWidth : grid.gridHeight;
  const std::int64_t source = axis == 0 ? grid.sourceWidth : grid.sourceHeight;
  if (cells <= 0 || edge < 0 || edge > cells) {
    return -1;
  }
  if (2 * static_cast<std::int64_t>(edge) > cells) {
    return source - MapPositiveGridEdge(grid, static_cast<int>(cells - edge), axis);
  }
  const std::uint64_t n = static_cast<std::uint64_t>(cells);
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(edge) * static_cast<std::uint64_t>(source) + n / 2) /
                                   n);
}

std::array<float, 2> PositiveGridScale(const PositiveLocalGrid& grid) {
  if (!IsExpectedPositiveLocalGrid(grid)) {
    return {0.0f, 0.0f};
  }
  return {static_cast<float>(static_cast<double>(grid.gridWidth) / grid.sourceWidth),
          static_cast<float>(static_cast<double>(grid.gridHeight) / grid.sourceHeight)};
}

std::array<float, 2> PositiveGuideSigmas(const PositiveLocalGrid& grid) {
  if (!IsExpectedPositiveLocalGrid(grid)) {
    return {0.0f, 0.0f};
  }
  const float longSide = static_cast<float>(std::max(grid.sourceWidth, grid.sourceHeight));
  const float base = std::max(longSide * 16.0f * (1.0f / 1024.0f), 8.0f);
  return {std::max(base * static_cast<float>(grid.gridWidth) / static_cast<float>(grid.sourceWidth), 0.25f),
          std::max(base * static_cast<float>(grid.gridHeight) / static_cast<float>(grid.sourceHeight), 0.25f)};
}

std::vector<PositiveAnalysisTile> PlanPositiveAnalysisTiles(const PositiveLocalGrid& grid) {
  std::vector<PositiveAnalysisTile> plan;
  if (!IsExpectedPositiveLocalGrid(grid)) {
    return plan;
  }
  const std::int64_t width = grid.sourceWidth;
  const std::int64_t columns = grid.gridWidth;
  const auto mapX = [&](std::int64_t i) { return MapPositiveGridEdge(grid, static_cast<int>(i), 0); };
  const auto mapY = [&](std::int64_t i) { return MapPositiveGridEdge(grid, static_cast<int>(i), 1); };
  const std::int64_t columnBound = (columns + width - 1) / columns + 1;
  std::int64_t r0 = 0;
  while (r0 < grid.gridHeight) {
    const std::int64_t y0 = mapY(r0);
    const std::int64_t rows = mapY(r0 + 1) - y0;
    std::int64_t fit = columns;
    for (std::int64_t k = 2; k <= columns; ++k) {
      if (rows * mapX(k) > kPositiveTileMaxPixels) {
        fit = k - 1;
        break;
      }
    }
    std::int64_t perTile =
        rows * columnBound >= kPositiveTileMaxPixels / 2 + 1 ? 1 : kPositiveTileMaxPixels / (rows * columnBound);
    perTile = std::min(perTile, fit);
    const std::int64_t widthBound = std::min(perTile * columnBound, width);
    std::int64_t end = r0 + 1;
    while (end < grid.gridHeight && (mapY(end + 1) - y0) * widthBound <= kPositiveTileMaxPixels) {
      ++end;
    }
    for (std::int64_t c0 = 0; c0 < columns; c0 += perTile) {
      const std::int64_t c1 = std::min(c0 + perTile, columns);
      PositiveAnalysisTile tile;
      tile.sourceX = static_cast<std::int32_t>(mapX(c0));
      tile.sourceWidth = static_cast<std::int32_t>(mapX(c1) - mapX(c0));
      tile.sourceY = static_cast<std::int32_t>(y0);
      tile.sourceHeight = static_cast<std::int32_t>(mapY(end) - y0);
      tile.gridX = static_cast<std::int32_t>(c0);
      tile.gridY = static_cast<std::int32_t>(r0);
      tile.gridWidth = static_cast<std::int32_t>(c1 - c0);
      tile.gridHeight = static_cast<std::int32_t>(end - r0);
      if (static_cast<std::int64_t>(tile.sourceWidth) * tile.sourceHeight > kPositiveTileMaxPixels) {
        return {};
      }
      plan.push_back(tile);
    }
    r0 = end;
  }
  return plan;
}

bool IsValidPositiveAnalysisTile(const PositiveLocalGrid& grid, const PositiveAnalysisTile& tile,
                                 const cv::Mat& image) {
  if (!IsExpectedPositiveLocalGrid(grid) || !IsFloatImage3(image) ||
      static_cast<std::int64_t>(image.total()) > kPositiveTileMaxPixels || image.cols != tile.sourceWidth ||
      image.rows != tile.sourceHeight) {
    return false;
  }
  if (tile.gridX < 0 || tile.gridY < 0 || tile.gridWidth <= 0 || tile.gridHeight <= 0 ||
      static_cast<std::int64_t>(tile.gridX) + tile.gridWidth > grid.gridWidth ||
      static_cast<std::int64_t>(tile.gridY) + tile.gridHeight > grid.gridHeight) {
    return false;
  }
  const std::int64_t x0 = MapPositiveGridEdge(grid, tile.gridX, 0);
  const std::int64_t y0 = MapPositiveGridEdge(grid, tile.gridY, 1);
  return tile.sourceX == x0 && tile.sourceY == y0 &&
         tile.sourceWidth == MapPositiveGridEdge(grid, tile.gridX + tile.gridWidth, 0) - x0 &&
         tile.sourceHeight == MapPositiveGridEdge(grid, tile.gridY + tile.gridHeight, 1) - y0;
}

cv::Mat ReducePositiveTileStatistics(const cv::Mat& image, const PositiveLocalGrid& grid,
                                     const PositiveAnalysisTile& tile) {
  if (!IsValidPositiveAnalysisTile(grid, tile, image)) {
    return {};
  }
  if (!cv::checkRange(image)) {
    return {};
  }
  // Column edges of the tile's cells, relative to the tile.
  std::vector<int> columnEdges(static_cast<std::size_t>(tile.gridWidth) + 1);
  for (int i = 0; i <= tile.gridWidth; ++i) {
    columnEdges[static_cast<std::size_t>(i)] =
        static_cast<int>(MapPositiveGridEdge(grid, tile.gridX + i, 0) - tile.sourceX);
  }
  cv::Mat statistics(tile.gridHeight, tile.gridWidth, CV_32FC3);
  const int cellRowsTotal = tile.gridHeight;
  ParallelRows(cellRowsTotal, RowBandCount(image.total()), [&](int firstCellRow, int endCellRow) {
    std::vector<float> sum(static_cast<std::size_t>(tile.gridWidth));
    std::vector<float> low(sum.size());
    std::vector<float> high(sum.size());
    for (int gy = firstCellRow; gy < endCellRow; ++gy) {
      const int top = static_cast<int>(MapPositiveGridEdge(grid, tile.gridY + gy, 1) - tile.sourceY);
      const int bottom = static_cast<int>(MapPositiveGridEdge(grid, tile.gridY + gy + 1, 1) - tile.sourceY);
      std::fill(sum.begin(), sum.end(), 0.0f);
      std::fill(low.begin(), low.end(), std::numeric_limits<float>::infinity());
      std::fill(high.begin(), high.end(), -std::numeric_limits<float>::infinity());
      // Row by row and cell by cell within a row visits each cell's pixels
      // in row-major order, the order its single-precision sum takes.
      for (int y = top; y < bottom; ++y) {
        const float* row = image.ptr<float>(y);
        for (int gx = 0; gx < tile.gridWidth; ++gx) {
          const std::size_t cell = static_cast<std::size_t>(gx);
          float s = sum[cell];
          float lo = low[cell];
          float hi = high[cell];
          for (int x = columnEdges[cell]; x < columnEdges[cell + 1]; ++x) {
            const float L = LogLuminance(Luminance(row + 3 * x));
            s += L;
            lo = std::min(lo, L);
            hi = std::max(hi, L);
          }
          sum[cell] = s;
          low[cell] = lo;
          high[cell] = hi;
        }
      }
      float* out = statistics.ptr<float>(gy);
      for (int gx = 0; gx < tile.gridWidth; ++gx) {
        const std::size_t cell = static_cast<std::size_t>(gx);
        const float count = static_cast<float>((bottom - top) * (columnEdges[cell + 1] - columnEdges[cell]));
        out[3 * gx] = sum[cell] / count;
        out[3 * gx + 1] = low[cell];
        out[3 * gx + 2] = high[cell];
      }
    }
  });
  return statistics;
}

bool IsValidPositiveLocalStatistics(const cv::Mat& statistics, const PositiveLocalGrid& grid) {
  if (!IsExpectedPositiveLocalGrid(grid) || !IsFloatImage3(statistics) || statistics.rows != grid.gridHeight ||
      statistics.cols != grid.gridWidth) {
    return false;
  }
  for (int y = 0; y < statistics.rows; ++y) {
    const float* row = statistics.ptr<float>(y);
    for (int x = 0; x < statistics.cols; ++x) {
      const float mean = row[3 * x];
      const float lo = row[3 * x + 1];
      const float hi = row[3 * x + 2];
      if (!std::isfinite(mean) || !std::isfinite(lo) || !std::isfinite(hi) || !(lo <= mean + 1e-4f) ||
          !(mean <= hi + 1e-4f)) {
        return false;
      }
    }
  }
  return true;
}

cv::Mat EdgeAwareRecursivePass(const cv::Mat& source, const cv::Mat& edges, int direction, float sigma) {
  cv::Mat out = cv::Mat::zeros(source.rows, source.cols, CV_32FC3);
  const bool alongRows = direction == 0;
  const int lines = alongRows ? source.rows : source.cols;
  const int length = alongRows ? source.cols : source.rows;
  if (lines == 0 || length == 0) {
    return out;
  }
  const float inverseSigma = 1.0f / sigma;
  const std::ptrdiff_t sourceRow = static_cast<std::ptrdiff_t>(source.step1());
  const std::ptrdiff_t edgeRow = static_cast<std::ptrdiff_t>(edges.step1());
  const std::ptrdiff_t outRow = static_cast<std::ptrdiff_t>(out.step1());
  // Columns are swept in groups of neighbours, so that each step along the
  // lines reads adjacent memory; every line keeps its own arithmetic.
  const int group = alongRows ? 1 : 16;
  const int groups = (lines + group - 1) / group;
  ParallelRows(groups, RowBandCount(source.total()), [&](int firstGroup, int endGroup) {
    const std::size_t width = static_cast<std::size_t>(group);
    std::vector<float> weights(static_cast<std::size_t>(length) * width);
    std::vector<std::array<float, 2>> forward(weights.size());  // (sum, weight)
    std::vector<std::array<float, 2>> backward(width);
    for (int first = firstGroup * group; first < std::min(endGroup * group, lines); first += group) {
      const int count = std::min(group, lines - first);
      const float* v = source.ptr<float>(0) + (alongRows ? first * sourceRow : 3 * first);
      const float* g = edges.ptr<float>(0) + (alongRows ? first * edgeRow : 3 * first);
      float* o = out.ptr<float>(0) + (alongRows ? first * outRow : 3 * first);
      const std::ptrdiff_t vs = alongRows ? 3 : sourceRow;
      const std::ptrdiff_t gs = alongRows ? 3 : edgeRow;
      const std::ptrdiff_t os = alongRows ? 3 : outRow;
      for (int k = 0; k < count; ++k) {
        forward[static_cast<std::size_t>(k)] = {v[3 * k], 1.0f};
      }
      for (int j = 1; j < length; ++j) {
        const std::size_t at = static_cast<std::size_t>(j) * width;
        for (int k = 0; k < count; ++k) {
          const float step = std::fabs(g[j * gs + 3 * k] - g[(j - 1) * gs + 3 * k]);
          const float w = std::exp(-kSqrt2 * std::fma(kEdgeStopsWeight, step, inverseSigma));
          const std::array<float, 2>& before = forward[at - width + static_cast<std::size_t>(k)];
          weights[at + static_cast<std::size_t>(k)] = w;
          forward[at + static_cast<std::size_t>(k)] = {std::fma(w, before[0], v[j * vs + 3 * k]),
                                                       std::fma(w, before[1], 1.0f)};
        }
      }
      for (int j = length - 1; j >= 0; --j) {
        const std::size_t at = static_cast<std::size_t>(j) * width;
        for (int k = 0; k < count; ++k) {
          const float vj = v[j * vs + 3 * k];
          std::array<float, 2>& b = backward[static_cast<std::size_t>(k)];
          if (j == length - 1) {
            b = {vj, 1.0f};
          } else {
            const float w = weights[at + width + static_cast<std::size_t>(k)];
            b = {std::fma(w, b[0], vj), std::fma(w, b[1], 1.0f)};
          }
          const std::array<float, 2>& f = forward[at + static_cast<std::size_t>(k)];
          o[j * os + 3 * k] = (f[0] + b[0] - vj) / (f[1] + b[1] - 1.0f);
        }
      }
    }
  });
  return out;
}

cv::Mat BuildPositiveLocalToneField(const cv::Mat& statistics, const PositiveLocalGrid& grid) {
  if (!IsValidPositiveLocalStatistics(statistics, grid)) {
    return {};
  }
  const std::array<float, 2> sigmas = PositiveGuideSigmas(grid);
  cv::Mat smoothed = statistics.clone();
  for (const float k : kIterationScales) {
    const float sx = sigmas[0] * k;
    const float sy = sigmas[1] * k;
    const cv::Mat hv = EdgeAwareRecursivePass(EdgeAwareRecursivePass(smoothed, statistics, 0, sx), statistics, 1, sy);
    const cv::Mat vh = EdgeAwareRecursivePass(EdgeAwareRecursivePass(smoothed, statistics, 1, sy), statistics, 0, sx);
    for (int y = 0; y < smoothed.rows; ++y) {
      const float* a = hv.ptr<float>(y);
      const float* b = vh.ptr<float>(y);
      float* out = smoothed.ptr<float>(y);
      for (int x = 0; x < smoothed.cols; ++x) {
        out[3 * x] = 0.5f * (a[3 * x] + b[3 * x]);
      }
    }
  }

  const int rx = static_cast<int>(std::ceil(3.0f * sigmas[0]));
  const int ry = static_cast<int>(std::ceil(3.0f * sigmas[1]));
  const int width = grid.gridWidth;
  const int height = grid.gridHeight;
  cv::Mat rowExtremes(height, width, CV_32FC2);
  cv::Mat field(height, width, CV_32FC3);
  const auto less = [](float a, float b) { return a < b; };
  const auto greater = [](float a, float b) { return a > b; };
  ParallelRows(height, RowBandCount(statistics.total()), [&](int firstRow, int endRow) {
    std::vector<int> queue;
    for (int y = firstRow; y < endRow; ++y) {
      const float* in = statistics.ptr<float>(y);
      float* out = rowExtremes.ptr<float>(y);
      SlidingExtreme(in + 1, 3, width, rx, out, 2, queue, less);
      SlidingExtreme(in + 2, 3, width, rx, out + 1, 2, queue, greater);
    }
  });
  const std::ptrdiff_t extremesRow = static_cast<std::ptrdiff_t>(rowExtremes.step1());
  const std::ptrdiff_t fieldRow = static_cast<std::ptrdiff_t>(field.step1());
  ParallelRows(width, RowBandCount(statistics.total()), [&](int firstColumn, int endColumn) {
    std::vector<int> queue;
    for (int x = firstColumn; x < endColumn; ++x) {
      const float* in = rowExtremes.ptr<float>(0) + 2 * x;
      float* out = field.ptr<float>(0) + 3 * x;
      SlidingExtreme(in, extremesRow, height, ry, out + 1, fieldRow, queue, less);
      SlidingExtreme(in + 1, extremesRow, height, ry, out + 2, fieldRow, queue, greater);
    }
  });
  for (int y = 0; y < height; ++y) {
    const float* mean = smoothed.ptr<float>(y);
    float* out = field.ptr<float>(y);
    for (int x = 0; x < width; ++x) {
      out[3 * x] = mean[3 * x];
    }
  }
  return field;
}

float PositiveLocalToneCurve(float L, float mean, float low, float high, float shadows, float highlights) {
  if (shadows == 0.0f && highlights == 0.0f) {
    return L;
  }
  const auto shadowTerm = [shadows](float x) { return shadows * (1.0f - std::tanh((x + 3.0f) / 2.0f)); };
  const auto highlightTerm = [highlights](float x) { return highlights * (1.0f + std::tanh((x - 2.0f) / 2.0f)); };
  const float moved = L + (((mean + shadowTerm(mean)) + highlightTerm(mean)) - mean);
  const float lowMoved = low + (shadowTerm(low) + highlightTerm(low));
  const float highMoved = high + (shadowTerm(high) + highlightTerm(high));
  if (moved < lowMoved) {
    return lowMoved;
  }
  return std::min(moved, highMoved);
}

cv::Mat ApplyPositiveLocalTone(const cv::Mat& tile, const cv::Mat& field, const PositiveLocalGrid& grid,
                               const PositiveTilePlacement& placement, float shadows, float highlights) {
  if (!IsExpectedPositiveLocalGrid(grid) || !IsFloatImage3(tile) ||
      static_cast<std::int64_t>(tile.total()) > kPositiveTileMaxPixels || !IsFloatImage3(field) ||
      field.rows != grid.gridHeight || field.cols != grid.gridWidth) {
    return {};
  }
  const PositiveTilePlacement& p = placement;
  if (!std::isfinite(p.originX) || !std::isfinite(p.originY) || !std::isfinite(p.stepX) || !std::isfinite(p.stepY) ||
      !(p.originX >= 0.0f) || !(p.originY >= 0.0f) || !(p.stepX > 0.0f) || !(p.stepY > 0.0f)) {
    return {};
  }
  if (!(static_cast<double>(tile.cols) * p.stepX + p.originX <= grid.sourceWidth + 0.001) ||
      !(static_cast<double>(tile.rows) * p.stepY + p.originY <= grid.sourceHeight + 0.001)) {
    return {};
  }
  if (!std::isfinite(shadows) || !std::isfinite(highlights) || std::fabs(shadows) > 1.0f ||
      std::fabs(highlights) > 1.0f) {
    return {};
  }
  cv::Mat result = tile.clone();
  if (shadows == 0.0f && highlights == 0.0f) {
    return result;
  }
  const std::array<float, 2> scale = PositiveGridScale(grid);
  const float maxX = static_cast<float>(grid.gridWidth - 1);
  const float maxY = static_cast<float>(grid.gridHeight - 1);
  ParallelRows(result.rows, RowBandCount(result.total()), [&](int firstRow, int endRow) {
    for (int i = firstRow; i < endRow; ++i) {
      float* px = result.ptr<float>(i);
      const float gy = std::clamp(scale[1] * (p.originY + (static_cast<float>(i) + 0.5f) * p.stepY) - 0.5f, 0.0f, maxY);
      const int y0 = static_cast<int>(std::floor(gy));
      const int y1 = std::min(y0 + 1, grid.gridHeight - 1);
      const float fy = gy - static_cast<float>(y0);
      const float* row0 = field.ptr<float>(y0);
      const float* row1 = field.ptr<float>(y1);
      for (int j = 0; j < result.cols; ++j) {
        float* c = px + 3 * j;
        const float Y = Luminance(c);
        if (!(Y > 0.0f)) {
          continue;
        }
        const float L = LogLuminance(Y);
        const float gx =
            std::clamp(scale[0] * (p.originX + (static_cast<float>(j) + 0.5f) * p.stepX) - 0.5f, 0.0f, maxX);
        const int x0 = static_cast<int>(std::floor(gx));
        const int x1 = std::min(x0 + 1, grid.gridWidth - 1);
        const float fx = gx - static_cast<float>(x0);
        float local[3];
        for (int k = 0; k < 3; ++k) {
          const float top = row0[3 * x0 + k] + fx * (row0[3 * x1 + k] - row0[3 * x0 + k]);
          const float bottom = row1[3 * x0 + k] + fx * (row1[3 * x1 + k] - row1[3 * x0 + k]);
          local[k] = top + fy * (bottom - top);
        }
        const float toned =
            PositiveLocalToneCurve(L, local[0], std::min(local[1], L), std::max(L, local[2]), shadows, highlights);
        const float gain = std::exp2(toned - L);
        c[0] *= gain;
        c[1] *= gain;
        c[2] *= gain;
      }
    }
  });
  return result;
}

std::string BuildPositiveLocalSourceKey(const char* identity, std::size_t length, const PositiveAdjust& adjust,
                                        const PositiveLocalGrid& grid) {
  if (identity == nullptr || length == 0 || length > std::numeric_limits<std::uint32_t>::max() ||
      !ValidatePositiveAdjust(adjust) || !IsExpectedPositiveLocalGrid(grid)) {
    return {};
  }
  PositiveAdjust preTone;
  preTone.exposureEv = adjust.exposureEv;
  preTone.temperatureK = adjust.temperatureK;
  preTone.tint = adjust.tint;
  const std::string adjustKey = BuildPositiveAdjustKey(preTone);
  std::vector<std::uint8_t> bytes(kLocalSourceKeyTag, kLocalSourceKeyTag + sizeof(kLocalSourceKeyTag) - 1);
  AppendU32Le(bytes, static_cast<std::uint32_t>(length));
  bytes.insert(bytes.end(), identity, identity + length);
  AppendU32Le(bytes, static_cast<std::uint32_t>(adjustKey.size()));
  bytes.insert(bytes.end(), adjustKey.begin(), adjustKey.end());
  AppendU32Le(bytes, 1u);
  for (const std::int32_t v : {grid.sourceWidth, grid.sourceHeight, grid.gridWidth, grid.gridHeight}) {
    AppendU32Le(bytes, static_cast<std::uint32_t>(v));
  }
  return Sha256DigestHex(ComputeSha256(bytes.data(), bytes.size()));
}

}  // namespace vell
