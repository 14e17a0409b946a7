#include "engine/film/per_frame/paired_density_adx.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/film/analysis/analysis_samples.h"
#include "engine/film/apply/paired_density_codes.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/film/per_frame/density_range.h"
#include "engine/film/per_frame/neutral_axis_bins.h"

namespace vell {
namespace {

constexpr const char* kPairedStage = "paired_density_adx";
constexpr const char* kNativeStage = "native_film_base_samples";

// About this many samples along the long side, whatever the image size.
constexpr int kSamplesAlongLongSide = 512;
constexpr std::size_t kLeastSamples = 1024;
constexpr std::size_t kLeastHighlightSamples = 64;
constexpr float kSmallestSpan = 0.05f;
constexpr double kHighlightQuantile = 0.96;
// Bright samples whose normalised channels spread less than this are
// taken as nearly neutral.
constexpr float kBrightNeutralSpread = 0.45f;
constexpr float kSmallestHighlightDepth = 0.05f;
constexpr double kSpreadQuantile = 0.3;
constexpr float kLargestSpread = 0.25f;
constexpr double kHighlightTopQuantile = 0.75;
constexpr float kLeastGuideScale = 0.08f;
constexpr int kCancelStride = 16;

constexpr float kMidGray = 0.54f;
constexpr float kGrayLevelGain = 0.2f;
constexpr float kLowestGrayLevel = 0.42f;
constexpr float kHighestGrayLevel = 0.66f;

RgbSample Difference(const RgbSample& a, const RgbSample& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

bool AnySpanAtMost(const RgbSample& span, float least) {
  return span[0] <= least || span[1] <= least || span[2] <= least;
}

float ChannelSpread(const RgbSample& v) {
  return std::max({v[0], v[1], v[2]}) - std::min({v[0], v[1], v[2]});
}

std::vector<float> Luminances(std::span<const RgbSample> samples, const DensityRange& range) {
  std::vector<float> y(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) y[i] = NormalisedLuminance(NormaliseByRange(samples[i], range));
  return y;
}

float QuantileOfCopy(std::vector<float> values, double q) { return LinearQuantile(values, q); }

bool FiniteTransmittance(const cv::Vec3f& t) {
  return std::isfinite(t[0]) && std::isfinite(t[1]) && std::isfinite(t[2]);
}

RgbSample Densities(const cv::Vec3f& t) {
  return {static_cast<float>(DensityFromTransmittance(t[0])), static_cast<float>(DensityFromTransmittance(t[1])),
          static_cast<float>(DensityFromTransmittance(t[2]))};
}

// The upper end of the working range: the 0.99 quantile, or the 0.75
// quantile of the brightest samples that spread evenly above the origin
// when there are enough of them.
RgbSample HighlightTop(const std::vector<RgbSample>& samples, const RgbSample& lo, const RgbSample& hi) {
  const DensityRange unit{lo, Difference(hi, lo)};
  const std::vector<float> y = Luminances(samples, unit);
  const float brightFrom = QuantileOfCopy(y, kHighlightQuantile);
  std::vector<RgbSample> bright;
  std::vector<RgbSample> brightNeutral;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!(y[i] >= brightFrom)) continue;
    bright.push_back(samples[i]);
    if (ChannelSpread(NormaliseByRange(samples[i], unit)) < kBrightNeutralSpread) brightNeutral.push_back(samples[i]);
  }
  if (brightNeutral.size() < kLeastHighlightSamples) return hi;
  const RgbSample depth = Difference(ChannelQuantiles(brightNeutral, 0.5), lo);
  if (AnySpanAtMost(depth, kSmallestHighlightDepth)) return hi;
  std::vector<float> spreads(bright.size());
  for (std::size_t i = 0; i < bright.size(); ++i) {
    const RgbSample v = Difference(bright[i], lo);
    spreads[i] = ChannelSpread({v[0] / depth[0], v[1] / depth[1], v[2] / depth[2]});
  }
  const float limit = std::min(QuantileOfCopy(spreads, kSpreadQuantile), kLargestSpread);
  std::vector<RgbSample> even;
  for (std::size_t i = 0; i < bright.size(); ++i) {
    if (spreads[i] <= limit) even.push_back(bright[i]);
  }
  if (even.size() < kLeastHighlightSamples) return hi;
  return ChannelQuantiles(even, kHighlightTopQuantile);
}

}  // namespace

cv::Mat BuildAnalysisSampleMask(const cv::Mat& image, int step, const EngineCallHooks& hooks) {
  step = std::max(step, 1);
  const int rows = (image.rows + step - 1) / step;
  const int cols = (image.cols + step - 1) / step;
  cv::Mat reduced(rows, cols, CV_32FC3);
  for (int i = 0; i < rows; ++i) {
    ThrowIfFitCancelled(hooks);
    const cv::Vec3f* in = image.ptr<cv::Vec3f>(i * step);
    cv::Vec3f* out = reduced.ptr<cv::Vec3f>(i);
    for (int j = 0; j < cols; ++j) out[j] = in[j * step];
  }
  const cv::Mat density = SelectReliableAnalysisSamples(reduced, nullptr, hooks);
  return CollectAnalysisSamples(density, hooks).mask;
}

float PairedGrayLevel(float v) {
  return std::clamp(kMidGray + kGrayLevelGain * (v - kMidGray), kLowestGrayLevel, kHighestGrayLevel);
}

bool FitNativeFilmBaseSamples(std::span<const RgbSample> working, std::span<const RgbSample> native,
                              PairedDensityAdxParams& block, const EngineCallHooks& hooks) {
  if (native.empty() || native.size() != working.size()) return false;
  const DensityRange nativeRange = ChannelRange(native);
  if (AnySpanAtMost(nativeRange.span, kSmallestSpan)) return false;

  const std::vector<float> y = Luminances(native, nativeRange);
  const float brightFrom = QuantileOfCopy(y, kHighlightQuantile);
  std::vector<std::size_t> bright;
  std::vector<float> spread;
  for (std::size_t i = 0; i < native.size(); ++i) {
    if (!(y[i] >= brightFrom)) continue;
    const RgbSample& n = native[i];
    const float rb = n[2] - n[0];
    const float rg = n[0] - n[1];
    const float gb = n[1] - n[2];
    bright.push_back(i);
    spread.push_back(std::sqrt((rb * rb + rg * rg + gb * gb) / 3.0f));
  }
  if (bright.size() < kLeastHighlightSamples) return false;
  const float neutralLimit = QuantileOfCopy(spread, kSpreadQuantile);
  std::vector<RgbSample> workingNeutral;
  std::vector<RgbSample> nativeNeutral;
  for (std::size_t k = 0; k < bright.size(); ++k) {
    if (spread[k] > neutralLimit) continue;
    workingNeutral.push_back(working[bright[k]]);
    nativeNeutral.push_back(native[bright[k]]);
  }
  if (workingNeutral.size() < kLeastHighlightSamples) return false;

  const RgbSample lo = ChannelQuantiles(working, 0.01);
  const RgbSample hi = ChannelQuantiles(workingNeutral, kHighlightTopQuantile);
  const DensityRange refit = ExtendDensityRange(working, lo, hi);
  if (AnySpanAtMost(refit.span, kSmallestSpan)) return false;

  ThrowIfFitCancelled(hooks);
  RgbSample scale = ChannelQuantiles(nativeNeutral, kHighlightTopQuantile);
  for (float& s : scale) s = std::max(s, kLeastGuideScale);
  std::vector<RgbSample> guide(native.size());
  for (std::size_t i = 0; i < native.size(); ++i) {
    guide[i] = {native[i][0] / scale[0], native[i][1] / scale[1], native[i][2] / scale[2]};
  }

  PairedDensityAdxParams candidate = block;
  for (const std::size_t c : {std::size_t{0}, std::size_t{2}}) {
    candidate[paired_index::kDensityOrigin + c] = refit.origin[c];
    candidate[paired_index::kDensitySpan + c] = refit.span[c];
  }
  const float greenOrigin = block[paired_index::kDensityOrigin + 1];
  const float greenSpan = block[paired_index::kDensitySpan + 1];
  candidate[paired_index::kGreenRemapScale] = greenSpan / refit.span[1];
  candidate[paired_index::kGreenRemapOffset] = (greenOrigin - refit.origin[1]) / refit.span[1];
  FitNeutralAxisBins(working, refit, candidate, guide);
  if (!IsFiniteFilmApplyParams(candidate)) return false;
  block = candidate;
  return true;
}

PairedDensityAdxParams FitPairedDensityAdx(const cv::Mat& working, const FilmBaseEstimate& workingBase,
                                           const EngineCallHooks& hooks, const cv::Mat& companion,
                                           const FilmBaseEstimate& companionBase, bool& nativeRefit) {
  const FitStageTimer timer(hooks, kPairedStage, -1);
  nativeRefit = false;
  const PairedDensityAdxParams neutral = NeutralPairedDensityParams();
  if (working.empty() || working.type() != CV_32FC3) return neutral;
  const bool useCompanion = companionBase.present && companion.type() == CV_32FC3 && companion.size() == working.size();

  const int step = (std::max(working.rows, working.cols) + kSamplesAlongLongSide - 1) / kSamplesAlongLongSide;
  const cv::Mat mask = BuildAnalysisSampleMask(working, step, hooks);

  std::vector<RgbSample> samples;
  std::vector<RgbSample> native;
  for (int y = 0; y < working.rows; y += step) {
    if ((y / step) % kCancelStride == 0) ThrowIfFitCancelled(hooks);
    const cv::Vec3f* row = working.ptr<cv::Vec3f>(y);
    const cv::Vec3f* companionRow = useCompanion ? companion.ptr<cv::Vec3f>(y) : nullptr;
    const std::uint8_t* admitted = mask.ptr<std::uint8_t>(y / step);
    for (int x = 0; x < working.cols; x += step) {
      if (admitted[x / step] == 0 || !FiniteTransmittance(row[x])) continue;
      samples.push_back(Densities(row[x]));
      if (companionRow != nullptr && FiniteTransmittance(companionRow[x])) {
        native.push_back(Difference(Densities(companionRow[x]), companionBase.density));
      }
    }
  }
  if (samples.size() < kLeastSamples) return neutral;

  const RgbSample lo = ChannelQuantiles(samples, 0.01);
  RgbSample hi = ChannelQuantiles(samples, 0.99);
  if (AnySpanAtMost(Difference(hi, lo), kSmallestSpan)) return neutral;
  hi = HighlightTop(samples, lo, hi);
  const DensityRange range = ExtendDensityRange(samples, lo, hi);
  if (AnySpanAtMost(range.span, kSmallestSpan)) return neutral;

  ThrowIfFitCancelled(hooks);
  PairedDensityAdxParams block = neutral;
  for (std::size_t c = 0; c < 3; ++c) {
    block[paired_index::kDensityOrigin + c] = range.origin[c];
    block[paired_index::kDensitySpan + c] = range.span[c];
  }
  float baseGreen = 0.0f;
  if (workingBase.present) {
    baseGreen = workingBase.density[1];
  } else {
    std::vector<float> greens(samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) greens[i] = samples[i][1];
    baseGreen = LinearQuantile(greens, 0.01);
  }
  block[paired_index::kBaseLevel] = (baseGreen - range.origin[1]) / range.span[1];

  const std::vector<float> y = Luminances(samples, range);
  const float low = QuantileOfCopy(y, 0.05);
  const float high = QuantileOfCopy(y, 0.95);
  double sum = 0.0;
  std::size_t count = 0;
  for (const float v : y) {
    if (low <= v && v <= high) {
      sum += v;
      ++count;
    }
  }
  if (count == 0) return neutral;
  const auto mean = static_cast<float>(sum / static_cast<double>(count));
  block[paired_index::kGrayLevel] = PairedGrayLevel(((low + high) / 2.0f + mean) / 2.0f);

  ThrowIfFitCancelled(hooks);
  FitNeutralAxisBins(samples, range, block);
  if (!IsFiniteFilmApplyParams(block)) return neutral;
  if (useCompanion && native.size() == samples.size()) {
    const FitStageTimer nativeTimer(hooks, kNativeStage, -1);
    nativeRefit = FitNativeFilmBaseSamples(samples, native, block, hooks);
  }
  return block;
}

}  // namespace vell
