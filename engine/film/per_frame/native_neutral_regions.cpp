#include "engine/film/per_frame/native_neutral_regions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <exception>
#include <numeric>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/color/ocio/ocio_image_conversion.h"
#include "engine/film/apply/paired_density_codes.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/film/fit/partial_selection.h"
#include "foundation/diagnostics/structured_event_log.h"
#include "foundation/threads/parallel_rows.h"

namespace vell {
namespace {

constexpr const char* kNeutralRegionsStage = "native_neutral_regions";
// How the user sees the frame: ADX codes through the standard SDR view.
constexpr const char* kCodeSpace = "ADX10";
constexpr const char* kDisplay = "sRGB - Display";
constexpr const char* kView = "ACES 2.0 - SDR 100 nits (Rec.709)";

constexpr int kAnalysisLongSide = 512;
constexpr int kLeastSide = 32;
constexpr int kBlock = 8;
constexpr int kPasses = 4;
constexpr int kPixelRowCancelStride = 32;
constexpr int kBlockRowCancelStride = 8;
constexpr float kCodeToNormalised = 1.0f / 1023.0f;

// Blocks whose displayed colours are closer than this (squared CIE Lab
// distance) belong to one region.
constexpr float kRegionDistance2 = 49.0f;
constexpr double kLeastSpread = 0.08;
constexpr double kLeastTrendWeight = 1e-8;

struct NeutralBlock {
  cv::Vec3f companion;  // companion density above its film base
  cv::Vec3f adjusted;   // codes under the offset-adjusted block
  cv::Vec3f plain;      // codes under the block as fitted
  cv::Vec3f lab;        // displayed colour
  float blockWeight = 0.0f;
  float percentile = 0.0f;
  float regionWeight = 0.0f;
  int region = 0;
};

struct BlockFeature {
  double x = 0.0;
  double cR = 0.0;
  double cB = 0.0;
  double chroma = 0.0;
  double residual = 0.0;
  double finalWeight = 0.0;
};

// The four images the blocks are measured on, all at the analysis size.
struct AnalysisImages {
  cv::Mat companionTransmittance;
  cv::Mat companionDensity;
  cv::Mat adjustedCodes;
  cv::Mat plainCodes;
  cv::Mat displayLab;
};

void ReportStageTime(const EngineCallHooks& hooks, std::chrono::steady_clock::time_point start) {
  if (!hooks.onStageTimed) return;
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const double ms =
      static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) / 1000000.0;
  try {
    hooks.onStageTimed(kNeutralRegionsStage, -1, ms);
  } catch (...) {
    // A faulty timing callback must not disturb the stage it timed.
  }
}

bool ValidInput(const cv::Mat& working, const cv::Mat& companion, const PairedDensityAdxParams& block) {
  if (!IsFiniteFilmApplyParams(block)) return false;
  if (working.empty() || working.type() != CV_32FC3 || companion.type() != CV_32FC3) return false;
  if (working.size() != companion.size() || std::min(working.rows, working.cols) < kLeastSide) return false;
  return cv::checkRange(working) && cv::checkRange(companion);
}

// Companion density, adjusted and plain codes of every analysis pixel.
void MeasureCodes(const cv::Mat& working, const cv::Mat& companion, const std::array<float, 3>& companionBase,
                  const std::array<float, 3>& floors, float offset, const PairedDensityAdxParams& adjustedBlock,
                  const PairedDensityAdxParams& block, const EngineCallHooks& hooks, AnalysisImages& images) {
  const int rows = working.rows;
  const int cols = working.cols;
  images.companionDensity.create(rows, cols, CV_32FC3);
  images.adjustedCodes.create(rows, cols, CV_32FC3);
  images.plainCodes.create(rows, cols, CV_32FC3);
  const int count = cols * 3;
  std::vector<float> raised(static_cast<std::size_t>(count));
  std::vector<float> adjustedDensity(static_cast<std::size_t>(count));
  std::vector<float> plainDensity(static_cast<std::size_t>(count));
  const bool floored = floors[0] > 0.0f;
  for (int y = 0; y < rows; ++y) {
    if (y % kPixelRowCancelStride == 0) ThrowIfFitCancelled(hooks);
    const float* t = working.ptr<float>(y);
    float* companionDensity = images.companionDensity.ptr<float>(y);
    DensitiesFromTransmittances(companion.ptr<float>(y), companionDensity, count);
    for (int i = 0; i < count; ++i) {
      companionDensity[i] -= companionBase[static_cast<std::size_t>(i % 3)];
      float value = offset > 0.0f ? t[i] + offset : t[i];
      if (floored) value = std::max(value, floors[static_cast<std::size_t>(i % 3)]);
      raised[static_cast<std::size_t>(i)] = value;
    }
    DensitiesFromTransmittances(raised.data(), adjustedDensity.data(), count);
    DensitiesFromTransmittances(t, plainDensity.data(), count);
    cv::Vec3f* adjusted = images.adjustedCodes.ptr<cv::Vec3f>(y);
    cv::Vec3f* plain = images.plainCodes.ptr<cv::Vec3f>(y);
    for (int x = 0; x < cols; ++x) {
      const auto i = static_cast<std::size_t>(3 * x);
      const std::array<float, 3> a =
          MapPairedDensityToCodes(adjustedBlock, adjustedDensity[i], adjustedDensity[i + 1], adjustedDensity[i + 2]);
      const std::array<float, 3> p =
          MapPairedDensityToCodes(block, plainDensity[i], plainDensity[i + 1], plainDensity[i + 2]);
      adjusted[x] = cv::Vec3f(a[0], a[1], a[2]);
      plain[x] = cv::Vec3f(p[0], p[1], p[2]);
    }
  }
}

// The adjusted codes as the display shows them, quantised to 8 bits, in
// CIE L*a*b*. Throws what the display conversion throws.
bool DisplayLab(const cv::Mat& adjustedCodes, const std::string& displayConfig, cv::Mat& lab) {
  cv::Mat shown;
  adjustedCodes.convertTo(shown, CV_32FC3, kCodeToNormalised);
  if (!ConvertThroughOcioDisplayView(displayConfig, kCodeSpace, kDisplay, kView, shown)) return false;
  cv::Mat bytes;
  shown.convertTo(bytes, CV_8UC3, 255.0);
  bytes.convertTo(shown, CV_32FC3, 1.0 / 255.0);
  cv::cvtColor(shown, lab, cv::COLOR_RGB2Lab);
  return true;
}

int FindRoot(std::vector<int>& parent, int i) {
  while (parent[static_cast<std::size_t>(i)] != i) {
    const auto at = static_cast<std::size_t>(i);
    parent[at] = parent[static_cast<std::size_t>(parent[at])];
    i = parent[at];
  }
  return i;
}

float Distance2(const cv::Vec3f& a, const cv::Vec3f& b) {
  const cv::Vec3f d = a - b;
  return d.dot(d);
}

// Region ids (the union-find roots of blocks of like displayed colour) and
// each block's region weight min(sqrt(n), 4) / n.
void GroupRegions(std::vector<NeutralBlock>& blocks, int blockRows, int blockCols) {
  std::vector<int> parent(blocks.size());
  std::iota(parent.begin(), parent.end(), 0);
  const auto unite = [&](int a, int b) {
    const int ra = FindRoot(parent, a);
    const int rb = FindRoot(parent, b);
    if (ra != rb) parent[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
  };
  for (int i = 0; i < blockRows; ++i) {
    for (int j = 0; j < blockCols; ++j) {
      const int at = i * blockCols + j;
      const cv::Vec3f& lab = blocks[static_cast<std::size_t>(at)].lab;
      if (j + 1 < blockCols && Distance2(lab, blocks[static_cast<std::size_t>(at + 1)].lab) < kRegionDistance2) {
        unite(at, at + 1);
      }
      if (i + 1 < blockRows &&
          Distance2(lab, blocks[static_cast<std::size_t>(at + blockCols)].lab) < kRegionDistance2) {
        unite(at, at + blockCols);
      }
    }
  }
  std::vector<int> size(blocks.size(), 0);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    blocks[b].region = FindRoot(parent, static_cast<int>(b));
    ++size[static_cast<std::size_t>(blocks[b].region)];
  }
  for (NeutralBlock& block : blocks) {
    const double n = size[static_cast<std::size_t>(block.region)];
    block.regionWeight = static_cast<float>(std::min(std::sqrt(n), 4.0) / n);
  }
}

// Each block's place among the blocks ordered by adjusted green code; equal
// codes share the middle of their run.
void AssignCodePercentiles(std::vector<NeutralBlock>& blocks) {
  const std::size_t n = blocks.size();
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return blocks[a].adjusted[1] < blocks[b].adjusted[1]; });
  for (std::size_t a = 0; a < n;) {
    std::size_t b = a;
    while (b + 1 < n && blocks[order[b + 1]].adjusted[1] == blocks[order[a]].adjusted[1]) ++b;
    const float percentile = static_cast<float>((static_cast<double>(a + b + 2) / 2.0) / static_cast<double>(n));
    for (std::size_t i = a; i <= b; ++i) blocks[order[i]].percentile = percentile;
    a = b + 1;
  }
}

using TrendCoefficients = std::array<std::array<double, 3>, 2>;  // red, blue: constant, linear, quadratic

double TrendResidual(const BlockFeature& f, const TrendCoefficients& k) {
  const double rR = f.cR - (k[0][0] + k[0][1] * f.x + k[0][2] * f.x * f.x);
  const double rB = f.cB - (k[1][0] + k[1][1] * f.x + k[1][2] * f.x * f.x);
  return std::sqrt(rR * rR + rB * rB);
}

// How the companion's red and blue stray from green across the neutral
// blocks: three reweighted ridge fits on (1, x, x^2).
TrendCoefficients FitNeutralTrend(const std::vector<NeutralBlock>& blocks, const std::vector<BlockFeature>& features) {
  constexpr double kRidge[3] = {0.014, 0.035, 0.1225};
  constexpr double kLimit[3] = {0.12, 0.25, 0.16};
  TrendCoefficients k{};
  for (int iteration = 0; iteration < 3; ++iteration) {
    cv::Matx33d normal = cv::Matx33d::zeros();
    cv::Matx32d right = cv::Matx32d::zeros();
    double sum = 0.0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const NeutralBlock& block = blocks[b];
      if (!(block.percentile > 0.1f && block.percentile < 0.84f)) continue;
      const BlockFeature& f = features[b];
      double w = std::exp(-(f.chroma / 0.15) * (f.chroma / 0.15) / 2.0) * block.blockWeight * block.regionWeight;
      if (iteration > 0) w /= std::max(TrendResidual(f, k) / 0.05, 1.0);
      const double term[3] = {1.0, f.x, f.x * f.x};
      for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) normal(r, c) += w * term[r] * term[c];
        right(r, 0) += w * term[r] * f.cR;
        right(r, 1) += w * term[r] * f.cB;
      }
      sum += w;
    }
    k = TrendCoefficients{};
    if (sum <= kLeastTrendWeight) continue;
    for (int r = 0; r < 3; ++r) normal(r, r) += sum * kRidge[r];
    cv::Matx32d solution;
    if (!cv::solve(normal, right, solution, cv::DECOMP_CHOLESKY)) continue;
    for (int r = 0; r < 3; ++r) {
      k[0][static_cast<std::size_t>(r)] = std::clamp(solution(r, 0), -kLimit[r], kLimit[r]);
      k[1][static_cast<std::size_t>(r)] = std::clamp(solution(r, 1), -kLimit[r], kLimit[r]);
    }
  }
  return k;
}

// Selection weights from the three code bands: in each, the closest blocks
// holding 0.7 of the band's weight, when they come from more than three
// regions and are not too concentrated.
std::vector<float> SelectNeutralBlocks(const std::vector<NeutralBlock>& blocks,
                                       const std::vector<BlockFeature>& features) {
  constexpr float kBands[3][2] = {{0.08f, 0.38f}, {0.38f, 0.68f}, {0.68f, 0.995f}};
  std::vector<float> selection(blocks.size(), 0.0f);
  struct Taken {
    std::size_t block;
    double weight;
    double distance;
  };
  for (int band = 0; band < 3; ++band) {
    std::vector<Taken> taken;
    double total = 0.0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const float p = blocks[b].percentile;
      const BlockFeature& f = features[b];
      if (!(p >= kBands[band][0] && p < kBands[band][1]) || !(f.finalWeight > 0.005)) continue;
      double w = f.finalWeight;
      if (band == 2) w *= 0.45 + 0.55 * std::clamp(4.0 * (static_cast<double>(p) - 0.68), 0.0, 1.0);
      taken.push_back({b, w, 0.65 * f.residual + 0.35 * f.chroma});
      total += w;
    }
    if (taken.empty()) continue;
    std::stable_sort(taken.begin(), taken.end(), [](const Taken& a, const Taken& b) { return a.distance < b.distance; });
    double running = 0.0;
    double cut = taken.back().distance;
    for (const Taken& t : taken) {
      running += t.weight;
      if (running >= 0.7 * total) {
        cut = t.distance;
        break;
      }
    }
    std::set<int> regions;
    double s = 0.0;
    double s2 = 0.0;
    for (const Taken& t : taken) {
      if (t.distance > cut) continue;
      regions.insert(blocks[t.block].region);
      s += t.weight;
      s2 += t.weight * t.weight;
    }
    const auto u = static_cast<double>(regions.size());
    if (!(u > 3.0 && s * s >= 6.0 * s2)) continue;
    const double scale = std::min(u / 12.0, 1.0) / s;
    for (const Taken& t : taken) {
      if (t.distance <= cut) selection[t.block] = static_cast<float>(scale * t.weight);
    }
  }
  return selection;
}

// One grid of blocks starting `offset` pixels in: the corrections measured
// on the adjusted and on the plain codes.
std::pair<PassCorrection, PassCorrection> MeasurePass(const AnalysisImages& images, int offset,
                                                      const EngineCallHooks& hooks) {
  const int blockRows = (images.plainCodes.rows - offset) / kBlock;
  const int blockCols = (images.plainCodes.cols - offset) / kBlock;
  if (blockRows <= 0 || blockCols <= 0) return {};
  std::vector<NeutralBlock> blocks(static_cast<std::size_t>(blockRows) * static_cast<std::size_t>(blockCols));
  for (int i = 0; i < blockRows; ++i) {
    if (i % kBlockRowCancelStride == 0) ThrowIfFitCancelled(hooks);
    const int row = offset + kBlock * i;
    for (int j = 0; j < blockCols; ++j) {
      const int column = offset + kBlock * j;
      NeutralBlock& block = blocks[static_cast<std::size_t>(i * blockCols + j)];
      const cv::Vec3f t = BlockMedian8x8(images.companionTransmittance, column, row);
      const float largest = std::max({t[0], t[1], t[2]});
      const float smallest = std::min({t[0], t[1], t[2]});
      block.blockWeight = std::clamp((0.999f - largest) / 0.04f, 0.0f, 1.0f) *
                          std::clamp((smallest - 0.00035f) / 0.008f, 0.0f, 1.0f);
      block.companion = BlockMedian8x8(images.companionDensity, column, row);
      block.adjusted = BlockMedian8x8(images.adjustedCodes, column, row);
      block.plain = BlockMedian8x8(images.plainCodes, column, row);
      block.lab = BlockMedian8x8(images.displayLab, column, row);
    }
  }
  GroupRegions(blocks, blockRows, blockCols);
  AssignCodePercentiles(blocks);

  std::vector<RgbSample> companion;
  companion.reserve(blocks.size());
  for (const NeutralBlock& block : blocks) companion.push_back({block.companion[0], block.companion[1], block.companion[2]});
  const RgbSample high = ChannelQuantiles(companion, 0.99);
  const RgbSample low = ChannelQuantiles(companion, 0.01);
  double spread[3];
  for (std::size_t c = 0; c < 3; ++c) spread[c] = std::max(static_cast<double>(high[c]) - low[c], kLeastSpread);

  std::vector<BlockFeature> features(blocks.size());
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    BlockFeature& f = features[b];
    f.x = blocks[b].companion[1] / spread[1];
    f.cR = blocks[b].companion[0] / spread[0] - f.x;
    f.cB = blocks[b].companion[2] / spread[2] - f.x;
    f.chroma = std::sqrt(f.cR * f.cR + f.cB * f.cB);
  }
  const TrendCoefficients trend = FitNeutralTrend(blocks, features);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    BlockFeature& f = features[b];
    f.residual = TrendResidual(f, trend);
    if (f.chroma < 0.24 && f.residual < 0.16) {
      const double d = (0.65 * f.residual + 0.35 * f.chroma) / 0.09;
      f.finalWeight = std::exp(-d * d / 2.0) * blocks[b].blockWeight * blocks[b].regionWeight;
    }
  }
  const std::vector<float> selection = SelectNeutralBlocks(blocks, features);

  std::vector<BlockCodes> adjusted;
  std::vector<BlockCodes> plain;
  adjusted.reserve(blocks.size());
  plain.reserve(blocks.size());
  for (const NeutralBlock& block : blocks) {
    adjusted.push_back({block.adjusted[0], block.adjusted[1], block.adjusted[2]});
    plain.push_back({block.plain[0], block.plain[1], block.plain[2]});
  }
  return {FitNeutralCodeCorrection(adjusted, selection), FitNeutralCodeCorrection(plain, selection)};
}

void LogDisplayUnavailable(const std::string& displayConfig, const char* reason) {
  EmitStructuredEvent("film.per_frame", {{"event", "neutral_regions_skipped"},
                                         {"config", displayConfig},
                                         {"reason", reason != nullptr ? reason : ""}});
}

}  // namespace

cv::Vec3f BlockMedian8x8(const cv::Mat& image, int column, int row) {
  std::array<float, 64> values[3];
  for (int y = 0; y < kBlock; ++y) {
    const cv::Vec3f* line = image.ptr<cv::Vec3f>(row + y) + column;
    for (int x = 0; x < kBlock; ++x) {
      for (int c = 0; c < 3; ++c) values[c][static_cast<std::size_t>(y * kBlock + x)] = line[x][c];
    }
  }
  cv::Vec3f median;
  for (int c = 0; c < 3; ++c) {
    std::span<float> v(values[c]);
    PartialSelect(v, 32);
    const float upper = v[32];
    const float lower = *std::max_element(v.begin(), v.begin() + 32);
    median[c] = (lower + upper) / 2.0f;
  }
  return median;
}

PassCorrection FitNeutralCodeCorrection(std::span<const BlockCodes> blocks, std::span<const float> weights) {
  double s = 0.0;
  double s2 = 0.0;
  for (const float w : weights) {
    s += w;
    s2 += static_cast<double>(w) * w;
  }
  if (s <= 0.0 || s * s < 8.0 * s2) return {};
  struct Point {
    double w, z, aR, aB;
  };
  std::vector<Point> points;
  for (std::size_t b = 0; b < blocks.size() && b < weights.size(); ++b) {
    if (!(weights[b] > 0.0f)) continue;
    const BlockCodes& code = blocks[b];
    points.push_back({weights[b], std::clamp((static_cast<double>(code.green) - 95.0) / 350.0, 0.0, 1.8),
                      (static_cast<double>(code.red) - code.green) / 100.0,
                      (static_cast<double>(code.blue) - code.green) / 100.0});
  }
  double linR = 0.0, linB = 0.0, quadR = 0.0, quadB = 0.0;
  for (int iteration = 0; iteration < 4; ++iteration) {
    cv::Matx22d normal = cv::Matx22d::zeros();
    cv::Matx22d right = cv::Matx22d::zeros();
    double sum = 0.0;
    for (const Point& p : points) {
      const double eR = p.aR - (linR * p.z + quadR * p.z * p.z);
      const double eB = p.aB - (linB * p.z + quadB * p.z * p.z);
      const double v = p.w / std::max(std::sqrt(eR * eR + eB * eB) / 0.16, 1.0);
      const double term[2] = {p.z, p.z * p.z};
      for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) normal(r, c) += v * term[r] * term[c];
        right(r, 0) += v * term[r] * p.aR;
        right(r, 1) += v * term[r] * p.aB;
      }
      sum += v;
    }
    linR = linB = quadR = quadB = 0.0;
    if (sum <= kLeastTrendWeight) continue;
    normal(0, 0) += sum * 0.0385;
    normal(1, 1) += sum * 0.066;
    cv::Matx22d solution;
    if (!cv::solve(normal, right, solution, cv::DECOMP_CHOLESKY)) continue;
    linR = solution(0, 0);
    linB = solution(0, 1);
    quadR = solution(1, 0);
    quadB = solution(1, 1);
  }
  const double scale = std::min(s * s / (12.0 * s2), 1.0) * 85.0;
  const auto finish = [&](double value) { return static_cast<float>(std::clamp(value, -0.75, 0.75) * scale); };
  return {finish(linR), finish(linB), finish(quadR), finish(quadB), true};
}

std::array<float, 4> CombinePassCorrections(const std::array<PassCorrection, 4>& passes) {
  int present = 0;
  std::array<std::array<double, 4>, 4> values{};  // [value][pass]
  for (std::size_t k = 0; k < 4; ++k) {
    const PassCorrection& p = passes[k];
    if (!p.present) continue;
    ++present;
    values[0][k] = p.linearR;
    values[1][k] = p.linearB;
    values[2][k] = p.quadraticR;
    values[3][k] = p.quadraticB;
  }
  if (present < 2) return {0.0f, 0.0f, 0.0f, 0.0f};
  double disagreement = 0.0;
  for (const double z : {0.5, 1.0, 1.5}) {
    for (std::size_t channel = 0; channel < 2; ++channel) {
      double lowest = 0.0;
      double highest = 0.0;
      for (std::size_t k = 0; k < 4; ++k) {
        const double stray = values[channel][k] * z + values[2 + channel][k] * z * z;
        lowest = k == 0 ? stray : std::min(lowest, stray);
        highest = k == 0 ? stray : std::max(highest, stray);
      }
      disagreement = std::max(disagreement, highest - lowest);
    }
  }
  const double scale =
      std::min(present / 3.0, 1.0) * std::min(10.0 / std::max(disagreement, 1e-5), 1.0);
  std::array<float, 4> combined{};
  for (std::size_t v = 0; v < 4; ++v) {
    std::array<double, 4> sorted = values[v];
    std::sort(sorted.begin(), sorted.end());
    combined[v] = static_cast<float>((sorted[1] + sorted[2]) / 2.0 * scale);
  }
  return combined;
}

bool MeasureNativeNeutralRegions(const cv::Mat& working, const cv::Mat& companion,
                                 const std::array<float, 3>& companionBase, const std::array<float, 3>& dMin,
                                 const std::string& displayConfig, const EngineCallHooks& hooks,
                                 PairedDensityAdxParams& block, float transmittanceOffset) {
  if (!ValidInput(working, companion, block)) return false;
  const auto start = std::chrono::steady_clock::now();

  AnalysisImages images;
  cv::Mat analysisWorking = working;
  images.companionTransmittance = companion;
  const int longer = std::max(working.rows, working.cols);
  if (longer > kAnalysisLongSide) {
    const double scale = static_cast<double>(kAnalysisLongSide) / longer;
    cv::resize(working, analysisWorking, cv::Size(), scale, scale, cv::INTER_AREA);
    cv::resize(companion, images.companionTransmittance, analysisWorking.size(), 0.0, 0.0, cv::INTER_AREA);
  }

  const std::array<double, 3> base{dMin[0], dMin[1], dMin[2]};
  const std::array<float, 3> floors = ComputeTransmittanceFloorSeed(base, 0.0);
  PairedDensityAdxParams adjustedBlock = block;
  AdjustPairedParamsForOffset(adjustedBlock, transmittanceOffset, floors[1]);
  MeasureCodes(analysisWorking, images.companionTransmittance, companionBase, floors, transmittanceOffset,
               adjustedBlock, block, hooks, images);
  // One display processor per call. A configuration that cannot show the
  // frame loses only this refinement: the block stays as it is.
  bool shown = false;
  try {
    shown = DisplayLab(images.adjustedCodes, displayConfig, images.displayLab);
  } catch (const std::exception& error) {
    LogDisplayUnavailable(displayConfig, error.what());
    ReportStageTime(hooks, start);
    return false;
  }
  if (!shown) {
    LogDisplayUnavailable(displayConfig, "display conversion failed");
    ReportStageTime(hooks, start);
    return false;
  }

  // The four grids are independent: each on its own thread while the
  // budget has threads to spare, the same answers either way.
  std::array<PassCorrection, 4> adjustedPasses;
  std::array<PassCorrection, 4> plainPasses;
  ParallelRows(kPasses, kPasses, [&](int first, int end) {
    for (int k = first; k < end; ++k) {
      ThrowIfFitCancelled(hooks);
      const auto at = static_cast<std::size_t>(k);
      std::tie(adjustedPasses[at], plainPasses[at]) = MeasurePass(images, 2 * k, hooks);
    }
  });
  const std::array<float, 4> plain = CombinePassCorrections(plainPasses);
  const std::array<float, 4> adjusted = CombinePassCorrections(adjustedPasses);
  bool any = false;
  for (std::size_t i = 0; i < 4; ++i) {
    block[paired_index::kNeutralCorrection + i] = plain[i];
    block[paired_index::kOffsetNeutralCorrection + i] = adjusted[i];
    any = any || plain[i] != 0.0f || adjusted[i] != 0.0f;
  }
  ReportStageTime(hooks, start);
  return any;
}

}  // namespace vell
