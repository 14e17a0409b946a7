#include "engine/input/mosaic/xtrans_interpolation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "engine/input/memory/mmap_mat_allocator.h"
#include "engine/input/mosaic/sensor_band_runner.h"
#include "engine/input/mosaic/xtrans_demosaic_options.h"

namespace vell {
namespace {

constexpr int kBandRows = 64;

// Colour class: 0 red, 1 green (colours 1 and 3), 2 blue, -1 unknown.
int ClassOf(int colour) {
  if (colour == 0) return 0;
  if (colour == 2) return 2;
  if (colour == 1 || colour == 3) return 1;
  return -1;
}

struct Offset {
  int dy;
  int dx;
  float weight;
};

float Weight(int dy, int dx) { return 1.0f / static_cast<float>(std::max(dy * dy + dx * dx, 1)); }

// Colours of a window, with per-phase offset lists for pixels far enough
// from the window edges.
class XTransWindow {
 public:
  XTransWindow(const SensorSiteTable& sites, const SensorWindow& window) : window_(window) {
    for (int r = 0; r < 6; ++r) {
      for (int c = 0; c < 6; ++c) cfa_[r][c] = sites.Colour(r, c);
    }
    rowPhase_ = window.top % 6;
    columnPhase_ = window.left % 6;
  }

  int width() const { return window_.width; }
  int height() const { return window_.height; }
  // Colour of window position (y, x).
  int Colour(int y, int x) const { return cfa_[(rowPhase_ + y) % 6][(columnPhase_ + x) % 6]; }
  // Colour of raw phase (row mod 6, column mod 6); any integers.
  int ColourAtPhase(int row, int column) const { return cfa_[((row % 6) + 6) % 6][((column % 6) + 6) % 6]; }
  int Phase(int y, int x) const { return ((rowPhase_ + y) % 6) * 6 + (columnPhase_ + x) % 6; }
  bool Inside(int y, int x) const { return y >= 0 && x >= 0 && y < window_.height && x < window_.width; }

  // For each phase: offsets within radius 2 whose colour satisfies `accept`.
  std::array<std::vector<Offset>, 36> PhaseOffsets(const std::function<bool(int colour)>& accept) const {
    std::array<std::vector<Offset>, 36> lists;
    for (int py = 0; py < 6; ++py) {
      for (int px = 0; px < 6; ++px) {
        auto& list = lists[static_cast<std::size_t>(py * 6 + px)];
        for (int dy = -2; dy <= 2; ++dy) {
          for (int dx = -2; dx <= 2; ++dx) {
            if (dy == 0 && dx == 0) continue;
            if (accept(cfa_[(py + dy + 6) % 6][(px + dx + 6) % 6])) list.push_back({dy, dx, Weight(dy, dx)});
          }
        }
      }
    }
    return lists;
  }

  // Weighted mean over radius 2, 4, 6 of `value(y', x')` at sites whose
  // colour satisfies `accept`; nullopt when none is found.
  template <typename Accept, typename ValueAt>
  std::optional<float> SearchWeighted(int y, int x, Accept accept, ValueAt value) const {
    for (int radius = 2; radius <= 6; radius += 2) {
      float sum = 0.0f;
      float total = 0.0f;
      for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
          if ((dy == 0 && dx == 0) || !Inside(y + dy, x + dx) || !accept(Colour(y + dy, x + dx))) continue;
          const float w = Weight(dy, dx);
          sum += w * value(y + dy, x + dx);
          total += w;
        }
      }
      if (total > 0.0f) return sum / total;
    }
    return std::nullopt;
  }

 private:
  SensorWindow window_;
  int cfa_[6][6];
  int rowPhase_ = 0;
  int columnPhase_ = 0;
};

bool Usable(const SensorMosaicView& mosaic, const SensorWindow& window) {
  return mosaic.Valid() && window.width > 0 && window.height > 0 && window.left >= 0 && window.top >= 0 &&
         window.left + window.width <= mosaic.rawWidth && window.top + window.height <= mosaic.rawRows;
}

}  // namespace

XTransCfaTable BuildXTransCfaTable(const std::function<int(int, int)>& colourAt) {
  XTransCfaTable table{};
  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c) table[r][c] = colourAt(r, c);
  }
  return table;
}

bool InterpolateXTransWeighted(const SensorSiteTable& sites, const SensorMosaicView& mosaic,
                               const SensorWindow& window, bool halfSize, cv::Mat& output) {
  output.release();
  if (!Usable(mosaic, window)) return false;
  const XTransWindow w(sites, window);
  cv::Mat values;
  values.allocator = GetMmapMatAllocator();
  sites.Normalise(mosaic, window, values);
  std::array<std::array<std::vector<Offset>, 36>, 3> lists;
  for (int k = 0; k < 3; ++k) lists[k] = w.PhaseOffsets([k](int colour) { return ClassOf(colour) == k; });

  const int outRows = halfSize ? window.height >> 1 : window.height;
  const int outColumns = halfSize ? window.width >> 1 : window.width;
  if (outRows < 1 || outColumns < 1) return false;
  output.allocator = GetMmapMatAllocator();
  output.create(outRows, outColumns, CV_32FC3);
  auto valueAt = [&values](int y, int x) { return values.ptr<float>(y)[x]; };
  return RunSensorBands(outRows, kBandRows, [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      const int y = halfSize ? std::min(2 * i, window.height - 1) : i;
      cv::Vec3f* out = output.ptr<cv::Vec3f>(i);
      for (int j = 0; j < outColumns; ++j) {
        const int x = halfSize ? std::min(2 * j, window.width - 1) : j;
        const float own = valueAt(y, x);
        int k = ClassOf(w.Colour(y, x));
        if (k < 0) k = 1;
        const bool interior = y >= 2 && x >= 2 && y + 2 < window.height && x + 2 < window.width;
        const int phase = w.Phase(y, x);
        for (int i2 = 0; i2 < 3; ++i2) {
          if (i2 == k) {
            out[j][i2] = own;
            continue;
          }
          const auto& list = lists[i2][static_cast<std::size_t>(phase)];
          if (interior && !list.empty()) {
            float sum = 0.0f;
            float total = 0.0f;
            for (const Offset& o : list) {
              sum += o.weight * valueAt(y + o.dy, x + o.dx);
              total += o.weight;
            }
            out[j][i2] = sum / total;
          } else {
            const auto found = w.SearchWeighted(y, x, [i2](int colour) { return ClassOf(colour) == i2; }, valueAt);
            out[j][i2] = found ? *found : own;
          }
        }
      }
    }
    return true;
  });
}

bool EstimateXTransGuidedBlue(const SensorSiteTable& sites, const SensorMosaicView& mosaic,
                              const SensorWindow& window, bool halfSize, cv::Mat& output) {
  output.release();
  if (halfSize || !Usable(mosaic, window)) return false;
  const XTransWindow w(sites, window);
  cv::Mat values, green, blue;
  values.allocator = green.allocator = blue.allocator = GetMmapMatAllocator();
  sites.Normalise(mosaic, window, values);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  green.create(window.height, window.width, CV_32FC1);
  blue.create(window.height, window.width, CV_32FC1);
  green.setTo(cv::Scalar(nan));
  blue.setTo(cv::Scalar(nan));
  for (int y = 0; y < window.height; ++y) {
    const float* v = values.ptr<float>(y);
    float* g = green.ptr<float>(y);
    float* b = blue.ptr<float>(y);
    for (int x = 0; x < window.width; ++x) {
      const int colour = w.Colour(y, x);
      if (colour == 1 || colour == 3) g[x] = v[x];
      if (colour == 2) b[x] = v[x];
    }
  }

  // Directions in search order: pairs (a, b) as (dRow, dColumn).
  static constexpr int kDirections[8][2] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}, {1, 1}, {-1, -1}, {-1, 1}, {1, -1}};
  auto stopsSearch = [](int colour) { return colour != 0 && colour != 2; };
  // Steps to the first non-red, non-blue site per phase and direction
  // (0: none within 6), for pixels at least 6 from every edge.
  std::array<std::array<int, 8>, 36> phaseSteps{};
  for (int py = 0; py < 6; ++py) {
    for (int px = 0; px < 6; ++px) {
      for (int d = 0; d < 8; ++d) {
        int found = 0;
        for (int s = 1; s <= 6 && found == 0; ++s) {
          const int colour = w.ColourAtPhase(py + s * kDirections[d][0], px + s * kDirections[d][1]);
          if (stopsSearch(colour)) found = s;
        }
        phaseSteps[static_cast<std::size_t>(py * 6 + px)][d] = found;
      }
    }
  }
  auto findAlong = [&](int y, int x, int d, int& steps) -> std::optional<float> {
    const bool interior = y >= 6 && x >= 6 && y + 6 < window.height && x + 6 < window.width;
    if (interior) {
      steps = phaseSteps[static_cast<std::size_t>(w.Phase(y, x))][d];
      if (steps == 0) return std::nullopt;
      return values.ptr<float>(y + steps * kDirections[d][0])[x + steps * kDirections[d][1]];
    }
    for (int s = 1; s <= 6; ++s) {
      const int yy = y + s * kDirections[d][0];
      const int xx = x + s * kDirections[d][1];
      if (!w.Inside(yy, xx)) return std::nullopt;
      if (stopsSearch(w.Colour(yy, xx))) {
        steps = s;
        return values.ptr<float>(yy)[xx];
      }
    }
    return std::nullopt;
  };

  bool ok = RunSensorBands(window.height, kBandRows, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      float* g = green.ptr<float>(y);
      for (int x = 0; x < window.width; ++x) {
        if (!std::isnan(g[x])) continue;
        float bestWeight = 0.0f;
        std::optional<float> best;
        for (int pair = 0; pair < 4; ++pair) {
          int sa = 0, sb = 0;
          const auto ga = findAlong(y, x, 2 * pair, sa);
          const auto gb = findAlong(y, x, 2 * pair + 1, sb);
          float weight = 0.0f;
          float estimate = 0.0f;
          if (ga && gb) {
            weight = 1.0f / (static_cast<float>(sa + sb) * 0.01f + std::fabs(*ga - *gb) + 1.0f);
            estimate = (*ga + *gb) / 2.0f;
          } else if (ga || gb) {
            weight = 0.25f / static_cast<float>(std::max(ga ? sa : sb, 1));
            estimate = ga ? *ga : *gb;
          } else {
            continue;
          }
          if (!best || weight > bestWeight) {
            best = estimate;
            bestWeight = weight;
          }
        }
        g[x] = best ? *best : values.ptr<float>(y)[x];
      }
    }
    return true;
  });
  if (!ok) return false;

  const auto blueLists = w.PhaseOffsets([](int colour) { return colour == 2; });
  auto difference = [&](int yy, int xx) { return blue.ptr<float>(yy)[xx] - green.ptr<float>(yy)[xx]; };
  ok = RunSensorBands(window.height, kBandRows, [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      float* b = blue.ptr<float>(y);
      const float* g = green.ptr<float>(y);
      for (int x = 0; x < window.width; ++x) {
        if (w.Colour(y, x) == 2) continue;  // blue sites keep their value
        const auto& list = blueLists[static_cast<std::size_t>(w.Phase(y, x))];
        const bool interior = y >= 2 && x >= 2 && y + 2 < window.height && x + 2 < window.width;
        if (interior && !list.empty()) {
          float sum = 0.0f;
          float total = 0.0f;
          for (const Offset& o : list) {
            sum += o.weight * difference(y + o.dy, x + o.dx);
            total += o.weight;
          }
          b[x] = g[x] + sum / total;
        } else {
          const auto found = w.SearchWeighted(y, x, [](int colour) { return colour == 2; }, difference);
          b[x] = found ? g[x] + *found : g[x];
        }
      }
    }
    return true;
  });
  if (!ok) return false;
  output = blue;
  return true;
}

bool SelectXTransBlueRefinement(const cv::Mat& image, int row, int column, float threshold, bool adaptive,
                                float lowThreshold, float contrast) {
  const float b = image.ptr<cv::Vec3f>(row)[column][2];
  if (b >= threshold) return true;
  if (!adaptive || !(b >= lowThreshold)) return false;
  float lowest = b;
  float highest = b;
  for (int y = std::max(row - 1, 0); y <= std::min(row + 1, image.rows - 1); ++y) {
    const cv::Vec3f* p = image.ptr<cv::Vec3f>(y);
    for (int x = std::max(column - 1, 0); x <= std::min(column + 1, image.cols - 1); ++x) {
      lowest = std::min(lowest, p[x][2]);
      highest = std::max(highest, p[x][2]);
    }
  }
  return highest - lowest >= contrast;
}

bool RefineXTransBlue(cv::Mat& base, std::string_view method, const XTransRefinementSettings& settings,
                      const std::function<bool(cv::Mat&)>& estimate) {
  const bool adaptive = method == kXTransMethodGuidedBlueAdaptive;
  if ((!adaptive && method != kXTransMethodGuidedBlue) || base.empty() || base.type() != CV_32FC3) return false;
  auto select = [&](int y, int x) {
    return SelectXTransBlueRefinement(base, y, x, settings.threshold, adaptive, settings.lowThreshold,
                                      settings.contrast);
  };
  bool any = false;
  for (int y = 0; y < base.rows && !any; ++y) {
    for (int x = 0; x < base.cols; ++x) {
      if (select(y, x)) {
        any = true;
        break;
      }
    }
  }
  if (!any) return false;
  cv::Mat blue;
  if (!estimate(blue) || blue.empty() || blue.type() != CV_32FC1 || blue.size() != base.size()) return false;
  auto replaceRows = [&](int first, int end) {
    for (int y = first; y < end; ++y) {
      cv::Vec3f* p = base.ptr<cv::Vec3f>(y);
      const float* b = blue.ptr<float>(y);
      for (int x = 0; x < base.cols; ++x) {
        if (select(y, x)) p[x][2] = b[x];
      }
    }
    return true;
  };
  if (adaptive) {
    // The contrast test sees the blues already replaced before it.
    replaceRows(0, base.rows);
  } else {
    // The plain test reads only the pixel's own blue: rows are independent.
    RunSensorBands(base.rows, kBandRows, replaceRows);
  }
  return true;
}

}  // namespace vell
