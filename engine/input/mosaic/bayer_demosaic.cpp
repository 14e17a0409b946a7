#include "engine/input/mosaic/bayer_demosaic.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/memory/mmap_mat_allocator.h"
#include "engine/input/mosaic/sensor_band_runner.h"

namespace vell {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::uint64_t Bytes(const cv::Mat& m) { return m.empty() ? 0 : static_cast<std::uint64_t>(m.total() * m.elemSize()); }

bool CeilingUsable(float ceiling) { return std::isfinite(ceiling) && ceiling >= 1.0f; }

int Green(int colour) { return colour == 1 || colour == 3; }

// 0 RGGB, 1 BGGR, 2 GRBG, 3 GBRG, -1 other.
int BayerLayout(const std::array<int, 4>& cell) {
  const int a = cell[0], b = cell[1], c = cell[2], d = cell[3];
  if (a == 0 && Green(b) && Green(c) && d == 2) return 0;
  if (a == 2 && Green(b) && Green(c) && d == 0) return 1;
  if (Green(a) && b == 0 && c == 2 && Green(d)) return 2;
  if (Green(a) && b == 2 && c == 0 && Green(d)) return 3;
  return -1;
}

}  // namespace

int BayerDemosaicCode(const std::array<int, 4>& firstCell, std::string_view method) {
  static constexpr int kBilinear[4] = {cv::COLOR_BayerRGGB2RGB, cv::COLOR_BayerBGGR2RGB, cv::COLOR_BayerGRBG2RGB,
                                       cv::COLOR_BayerGBRG2RGB};
  static constexpr int kEdgeAware[4] = {cv::COLOR_BayerRGGB2RGB_EA, cv::COLOR_BayerBGGR2RGB_EA,
                                        cv::COLOR_BayerGRBG2RGB_EA, cv::COLOR_BayerGBRG2RGB_EA};
  static constexpr int kVng[4] = {cv::COLOR_BayerRGGB2RGB_VNG, cv::COLOR_BayerBGGR2RGB_VNG,
                                  cv::COLOR_BayerGRBG2RGB_VNG, cv::COLOR_BayerGBRG2RGB_VNG};
  const int layout = BayerLayout(firstCell);
  if (layout < 0) return -1;
  if (method == kBayerMethodEdgeAware) return kEdgeAware[layout];
  if (method == kBayerMethodVng) return kVng[layout];
  return kBilinear[layout];
}

bool DemosaicBayerWhole(const SensorSiteTable& sites, const SensorMosaicView& mosaic, const SensorWindow& window,
                        std::string_view method, float ceiling, cv::MatAllocator* allocator, cv::Mat& output,
                        DemosaicCounters* counters) {
  if (!CeilingUsable(ceiling) || !mosaic.Valid() || window.width < 2 || window.height < 2) return false;
  const std::array<int, 4> cell = {sites.Colour(window.top, window.left), sites.Colour(window.top, window.left + 1),
                                   sites.Colour(window.top + 1, window.left),
                                   sites.Colour(window.top + 1, window.left + 1)};
  const int code = BayerDemosaicCode(cell, method);
  if (code < 0) return false;
  const bool eightBit = method == kBayerMethodVng;
  DemosaicCounters local;
  DemosaicCounters& c = counters != nullptr ? *counters : local;

  // Normalise, clamp to the ceiling and quantise in one pass.
  auto start = Clock::now();
  cv::Mat quantised;
  if (eightBit) {
    sites.NormaliseQuantised8(mosaic, window, ceiling, quantised);
  } else {
    sites.NormaliseQuantised(mosaic, window, ceiling, quantised);
  }
  c.normalizeMs += MsSince(start);
  c.quantizedBytes = std::max(c.quantizedBytes, Bytes(quantised));
  c.RaisePeak(c.inputBytes + Bytes(quantised));

  start = Clock::now();
  cv::Mat demosaiced;
  cv::demosaicing(quantised, demosaiced, code, 3);
  c.demosaicMs += MsSince(start);
  c.demosaicedBytes = std::max(c.demosaicedBytes, Bytes(demosaiced));
  c.RaisePeak(c.inputBytes + Bytes(quantised) + Bytes(demosaiced));
  quantised.release();
  if (demosaiced.empty() || demosaiced.channels() != 3 || demosaiced.rows != window.height ||
      demosaiced.cols != window.width) {
    return false;
  }

  start = Clock::now();
  output.release();
  if (allocator != nullptr) output.allocator = allocator;
  output.create(window.height, window.width, CV_32FC3);
  if (eightBit) {
    demosaiced.convertTo(output, CV_32F, ceiling / 255.0);
  } else {
    ConvertDemosaicedTile(demosaiced, output, static_cast<float>(ceiling / 65535.0));
  }
  c.floatConvertMs += MsSince(start);
  c.outputBytes = Bytes(output);
  c.RaisePeak(c.inputBytes + Bytes(demosaiced) + Bytes(output));
  return !output.empty();
}

std::vector<DemosaicTile> FullFrameDemosaicTiles(int width, int height) {
  std::vector<DemosaicTile> tiles;
  for (int ty = 0; ty < height; ty += kDemosaicTileRows) {
    for (int tx = 0; tx < width; tx += kDemosaicTileColumns) {
      DemosaicTile t{};
      t.coreX = tx;
      t.coreY = ty;
      t.coreWidth = std::min(kDemosaicTileColumns, width - tx);
      t.coreHeight = std::min(kDemosaicTileRows, height - ty);
      t.x = tx == 0 ? 0 : tx - 2;
      t.y = ty == 0 ? 0 : ty - 2;
      t.width = std::min(tx + t.coreWidth + 2, width) - t.x;
      t.height = std::min(ty + t.coreHeight + 2, height) - t.y;
      tiles.push_back(t);
    }
  }
  return tiles;
}

std::vector<DemosaicTile> RegionDemosaicTiles(int frameWidth, int frameHeight, int x, int y, int width, int height) {
  auto extendedStart = [](int p) { return (p < 3 ? 2 : (p & ~1)) - 2; };
  std::vector<DemosaicTile> tiles;
  for (int ty = y; ty < y + height; ty += kDemosaicTileRows) {
    for (int tx = x; tx < x + width; tx += kDemosaicTileColumns) {
      DemosaicTile t{};
      t.coreX = tx;
      t.coreY = ty;
      t.coreWidth = std::min(kDemosaicTileColumns, x + width - tx);
      t.coreHeight = std::min(kDemosaicTileRows, y + height - ty);
      t.x = extendedStart(tx);
      t.y = extendedStart(ty);
      t.width = std::min(tx + t.coreWidth + 2, frameWidth) - t.x;
      t.height = std::min(ty + t.coreHeight + 2, frameHeight) - t.y;
      tiles.push_back(t);
    }
  }
  return tiles;
}

void ConvertDemosaicedTile(const cv::Mat& core16, cv::Mat& target, float toFloat) {
  const int values = core16.cols * 3;
  for (int y = 0; y < core16.rows; ++y) {
    const std::uint16_t* src = core16.ptr<std::uint16_t>(y);
    float* dst = target.ptr<float>(y);
    for (int i = 0; i < values; ++i) dst[i] = static_cast<float>(src[i]) * toFloat;
  }
}

namespace {

// Demosaics each tile's 16-bit mosaic and converts its core into `output`
// at (core - origin); tiles run on the batch runner.
bool RunTiles(const std::vector<DemosaicTile>& tiles, int code, float ceiling, int originX, int originY,
              const std::function<bool(const DemosaicTile&, cv::Mat&)>& fillTile, cv::Mat& output,
              DemosaicCounters* counters, const BayerTileFinish* finish = nullptr) {
  std::mutex countersMutex;
  const float toFloat = static_cast<float>(ceiling / 65535.0);
  // Each worker takes one run of consecutive tiles and reuses one pair of
  // scratch buffers of the largest tile size for all of them: fresh pages
  // cost far more than reused ones.
  int largestWidth = 1, largestHeight = 1;
  for (const DemosaicTile& t : tiles) {
    largestWidth = std::max(largestWidth, t.width);
    largestHeight = std::max(largestHeight, t.height);
  }
  const int count = static_cast<int>(tiles.size());
  return RunSensorBands(count, std::max(1, (count + 1) / 2), [&](int first, int end) {
    cv::Mat quantisedBuffer, demosaicedBuffer;
    quantisedBuffer.allocator = GetMmapMatAllocator();
    demosaicedBuffer.allocator = GetMmapMatAllocator();
    quantisedBuffer.create(largestHeight, largestWidth, CV_16UC1);
    demosaicedBuffer.create(largestHeight, largestWidth, CV_16UC3);
    for (int i = first; i < end; ++i) {
      const DemosaicTile& t = tiles[static_cast<std::size_t>(i)];
      auto start = Clock::now();
      const cv::Rect area(0, 0, t.width, t.height);
      cv::Mat quantised = quantisedBuffer(area);
      if (!fillTile(t, quantised) || quantised.type() != CV_16UC1 || quantised.rows != t.height ||
          quantised.cols != t.width) {
        return false;
      }
      const double quantiseMs = MsSince(start);
      start = Clock::now();
      cv::Mat demosaiced = demosaicedBuffer(area);
      cv::demosaicing(quantised, demosaiced, code, 3);
      const double demosaicMs = MsSince(start);
      if (demosaiced.type() != CV_16UC3 || demosaiced.rows != t.height || demosaiced.cols != t.width) return false;
      start = Clock::now();
      cv::Mat target = output(cv::Rect(t.coreX - originX, t.coreY - originY, t.coreWidth, t.coreHeight));
      const cv::Mat core = demosaiced(cv::Rect(t.coreX - t.x, t.coreY - t.y, t.coreWidth, t.coreHeight));
      if (finish != nullptr && *finish) {
        if (!(*finish)(core, target, toFloat, t.coreX - originX, t.coreY - originY)) return false;
      } else {
        ConvertDemosaicedTile(core, target, toFloat);
      }
      const double convertMs = MsSince(start);
      if (counters != nullptr) {
        std::lock_guard<std::mutex> lock(countersMutex);
        counters->normalizeMs += quantiseMs;
        counters->demosaicMs += demosaicMs;
        counters->floatConvertMs += convertMs;
        counters->quantizedBytes = std::max(counters->quantizedBytes, Bytes(quantised));
        counters->demosaicedBytes = std::max(counters->demosaicedBytes, Bytes(demosaiced));
        counters->RaisePeak(counters->inputBytes + counters->outputBytes + 2 * (Bytes(quantised) + Bytes(demosaiced)));
      }
    }
    return true;
  });
}

}  // namespace

bool DemosaicBayerTiled(const SensorSiteTable& sites, const SensorMosaicView& mosaic, const SensorWindow& window,
                        float ceiling, cv::MatAllocator* allocator, cv::Mat& output, DemosaicCounters* counters,
                        const BayerTileFinish* finish) {
  if (!CeilingUsable(ceiling) || !mosaic.Valid() || window.width < 2 || window.height < 2) return false;
  const std::array<int, 4> cell = {sites.Colour(window.top, window.left), sites.Colour(window.top, window.left + 1),
                                   sites.Colour(window.top + 1, window.left),
                                   sites.Colour(window.top + 1, window.left + 1)};
  const int code = BayerDemosaicCode(cell, kBayerMethodBilinear);
  if (code < 0) return false;
  output.release();
  if (allocator != nullptr) output.allocator = allocator;
  output.create(window.height, window.width, CV_32FC3);
  if (output.empty()) return false;
  if (counters != nullptr) {
    counters->tiled = true;
    counters->outputBytes = Bytes(output);
  }
  const auto tiles = FullFrameDemosaicTiles(window.width, window.height);
  return RunTiles(
      tiles, code, ceiling, 0, 0,
      [&](const DemosaicTile& t, cv::Mat& tile16) {
        sites.NormaliseQuantised(mosaic, SensorWindow{window.left + t.x, window.top + t.y, t.width, t.height}, ceiling,
                                 tile16);
        return true;
      },
      output, counters, finish);
}

bool DemosaicRegionTiled(int frameWidth, int frameHeight, int code, int x, int y, int width, int height,
                         float ceiling, const std::function<bool(const DemosaicTile&, cv::Mat&)>& fillTile,
                         cv::Mat& output) {
  if (frameWidth <= 0 || frameHeight <= 0 || !CeilingUsable(ceiling) || x < 0 || y < 0 || width < 1 || height < 1 ||
      x >= frameWidth || y >= frameHeight || width > frameWidth - x || height > frameHeight - y || code < 0) {
    return false;
  }
  output.create(height, width, CV_32FC3);
  const auto tiles = RegionDemosaicTiles(frameWidth, frameHeight, x, y, width, height);
  return RunTiles(tiles, code, ceiling, x, y, fillTile, output, nullptr);
}

bool DecodeHalfBayerCells(const SensorSiteTable& sites, const SensorMosaicView& mosaic, const SensorWindow& window,
                          cv::Mat& output, DemosaicCounters* counters) {
  if (!mosaic.Valid() || window.width < 2 || window.height < 2) return false;
  const int rows = window.height / 2;
  const int columns = window.width / 2;
  const auto start = Clock::now();
  output.create(rows, columns, CV_32FC3);
  const bool ok = RunSensorBands(rows, 128, [&](int first, int end) {
    for (int i = first; i < end; ++i) {
      const int rawRow = window.top + 2 * i;
      const std::uint16_t* rowA = mosaic.Row(rawRow);
      const std::uint16_t* rowB = mosaic.Row(rawRow + 1);
      cv::Vec3f* out = output.ptr<cv::Vec3f>(i);
      for (int j = 0; j < columns; ++j) {
        const int rawColumn = window.left + 2 * j;
        float sum[3] = {0, 0, 0};
        int count[3] = {0, 0, 0};
        for (int dy = 0; dy < 2; ++dy) {
          const std::uint16_t* row = dy == 0 ? rowA : rowB;
          for (int dx = 0; dx < 2; ++dx) {
            const int colour = sites.Colour(rawRow + dy, rawColumn + dx);
            const int k = colour == 0 ? 0 : (colour == 1 || colour == 3) ? 1 : colour == 2 ? 2 : -1;
            if (k < 0) continue;
            sum[k] += sites.Value(row[rawColumn + dx], rawRow + dy, rawColumn + dx);
            ++count[k];
          }
        }
        for (int k = 0; k < 3; ++k) out[j][k] = count[k] > 0 ? sum[k] / static_cast<float>(count[k]) : 0.0f;
      }
    }
    return true;
  });
  if (counters != nullptr) {
    counters->normalizeMs += MsSince(start);
    counters->outputBytes = Bytes(output);
    counters->RaisePeak(counters->inputBytes + Bytes(output));
  }
  return ok;
}

bool DecodeReducedHalfBayerCells(const SensorSiteTable& sites, const SensorMosaicView& mosaic,
                                 const SensorWindow& window, cv::Mat& output) {
  if (!mosaic.Valid() || window.width < 2 || window.height < 2) return false;
  const int halfWidth = window.width / 2;
  const int halfHeight = window.height / 2;
  const double z = std::min(1024.0 / std::max(halfWidth, halfHeight), 1.0);
  const int rows = std::max(1, static_cast<int>(std::lround(z * halfHeight)));
  const int columns = std::max(1, static_cast<int>(std::lround(z * halfWidth)));
  output = cv::Mat::zeros(rows, columns, CV_32FC3);
  for (int i = 0; i < rows; ++i) {
    const int cellRow = std::min(halfHeight - 1, static_cast<int>((i + 0.5) * halfHeight / rows));
    const int rawRow = window.top + 2 * cellRow;
    cv::Vec3f* out = output.ptr<cv::Vec3f>(i);
    for (int j = 0; j < columns; ++j) {
      const int cellColumn = std::min(halfWidth - 1, static_cast<int>((j + 0.5) * halfWidth / columns));
      const int rawColumn = window.left + 2 * cellColumn;
      float sum[3] = {0, 0, 0};
      int count[3] = {0, 0, 0};
      for (int dy = 0; dy < 2; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          const int colour = sites.Colour(rawRow + dy, rawColumn + dx);
          const int k = colour == 0 ? 0 : (colour == 1 || colour == 3) ? 1 : colour == 2 ? 2 : -1;
          if (k < 0) continue;
          sum[k] += sites.Value(mosaic.Row(rawRow + dy)[rawColumn + dx], rawRow + dy, rawColumn + dx);
          ++count[k];
        }
      }
      for (int k = 0; k < 3; ++k) out[j][k] = count[k] > 0 ? sum[k] / static_cast<float>(count[k]) : 0.0f;
    }
  }
  return true;
}

}  // namespace vell
