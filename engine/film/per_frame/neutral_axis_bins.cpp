#include "engine/film/per_frame/neutral_axis_bins.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace vell {
namespace {

// A bin needs more than this many samples in its band (3n > 639) and at
// least kBinNeutralSamples after the distance cut.
constexpr std::size_t kBinBandCount = 639;
constexpr std::size_t kBinNeutralSamples = 64;
constexpr double kGuidedDistanceQuantile = 0.3;
constexpr float kDistanceScale = 0.4f;
constexpr float kCountHalfWeight = 256.0f;

constexpr float kBinCentres[3] = {0.22f, 0.5f, 0.78f};
constexpr float kBinHalfWidth = 0.12f;
constexpr float kBinDistanceCap = 0.18f;
// End bins closer than this in a channel give that channel no slope.
constexpr float kSmallestEndSeparation = 0.12f;
// A middle bin closer than this to an end gives no bend.
constexpr float kSmallestMiddleSeparation = 0.06f;
constexpr float kLargestBend = 0.4f;
constexpr float kSlopeLow = 0.6f;
constexpr float kSlopeHigh = 1.4f;
constexpr float kLargestOffset = 0.2f;

struct BinRecord {
  float distance;
  RgbSample x;
};

}  // namespace

GrayBin GrayBinCentroid(std::span<const RgbSample> samples, const DensityRange& range,
                        std::span<const RgbSample> guide, float low, float high, float distanceCap) {
  const bool guided = !guide.empty() && guide.size() == samples.size();
  std::vector<BinRecord> records;
  for (std::size_t j = 0; j < samples.size(); ++j) {
    const RgbSample x = NormaliseByRange(samples[j], range);
    const RgbSample& r = guided ? guide[j] : x;
    const float f = r[1];
    if (low <= f && f <= high) records.push_back({std::hypot(r[0] - f, r[2] - f), x});
  }
  const std::size_t n = records.size();
  if (3 * n <= kBinBandCount) return {};

  const auto byDistance = [](const BinRecord& a, const BinRecord& b) { return a.distance < b.distance; };
  float limit = 0.0f;
  if (guided) {
    std::vector<float> distances(n);
    for (std::size_t i = 0; i < n; ++i) distances[i] = records[i].distance;
    limit = std::min(distanceCap, LinearQuantile(distances, kGuidedDistanceQuantile));
  } else {
    const std::size_t k = 3 * n / 10;
    std::nth_element(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(k), records.end(), byDistance);
    limit = std::min(distanceCap, records[k].distance);
    records.resize(k);
  }
  std::erase_if(records, [limit](const BinRecord& r) { return r.distance > limit; });
  const std::size_t m = records.size();
  if (m < kBinNeutralSamples) return {};

  std::vector<RgbSample> kept(m);
  for (std::size_t i = 0; i < m; ++i) kept[i] = records[i].x;
  GrayBin bin;
  bin.centroid = ChannelQuantiles(kept, 0.5);
  const float spread = limit / kDistanceScale;
  const auto count = static_cast<float>(m);
  bin.weight = std::exp(-(spread * spread)) * count / (count + kCountHalfWeight);
  return bin;
}

void FitNeutralAxisBins(std::span<const RgbSample> samples, const DensityRange& range, PairedDensityAdxParams& block,
                        std::span<const RgbSample> guide) {
  std::vector<GrayBin> bins;
  for (const float centre : kBinCentres) {
    const GrayBin bin =
        GrayBinCentroid(samples, range, guide, centre - kBinHalfWidth, centre + kBinHalfWidth, kBinDistanceCap);
    if (bin.weight > 0.0f) bins.push_back(bin);
  }
  if (bins.size() < 2) return;
  for (std::size_t c = 0; c < 3; ++c) {
    block[paired_index::kAxisSlope + c] = 1.0f;
    block[paired_index::kAxisOffset + c] = 0.0f;
    block[paired_index::kAxisBend + c] = 0.0f;
  }
  const GrayBin& first = bins.front();
  const GrayBin& last = bins.back();
  const float h = 0.5f * std::sqrt(first.weight * last.weight);
  for (const std::size_t c : {std::size_t{0}, std::size_t{2}}) {
    const float x0 = first.centroid[c];
    const float x1 = last.centroid[c];
    const float y0 = first.centroid[1];
    const float y1 = last.centroid[1];
    if (x1 - x0 <= kSmallestEndSeparation) continue;
    float d = (y1 - y0) / (x1 - x0);
    float e = 0.0f;
    if (bins.size() == 3) {
      const float xm = bins[1].centroid[c];
      const float ym = bins[1].centroid[1];
      if (xm - x0 >= kSmallestMiddleSeparation && x1 - xm >= kSmallestMiddleSeparation) {
        e = std::clamp((d - (ym - y0) / (xm - x0)) / (x1 - xm), -kLargestBend, kLargestBend);
        d = d - e * (x0 + x1);
      }
    }
    const float g = std::clamp(d, kSlopeLow, kSlopeHigh);
    const float o = std::clamp(y0 - g * x0 - e * x0 * x0, -kLargestOffset, kLargestOffset);
    block[paired_index::kAxisSlope + c] = 1.0f + h * (g - 1.0f);
    block[paired_index::kAxisOffset + c] = h * o;
    block[paired_index::kAxisBend + c] = h * e;
  }
}

}  // namespace vell
