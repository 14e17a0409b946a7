#include "engine/film/per_frame/density_range.h"

#include <vector>

#include <gtest/gtest.h>

namespace vell {
namespace {

// 10,001 samples evenly from (0.1, 0.3, 0.5) to (1.1, 1.5, 1.3): the
// 0.0001 and 0.9999 quantiles are the second and the second-last sample,
// one ten-thousandth of each span inside the ends.
std::vector<RgbSample> EvenSamples() {
  std::vector<RgbSample> samples;
  for (int i = 0; i <= 10000; ++i) {
    const double f = i / 10000.0;
    samples.push_back({static_cast<float>(0.1 + 1.0 * f), static_cast<float>(0.3 + 1.2 * f),
                       static_cast<float>(0.5 + 0.8 * f)});
  }
  return samples;
}

void ExpectRange(const DensityRange& range, const RgbSample& origin, const RgbSample& span, const char* what) {
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(range.origin[c], origin[c], 2e-6f) << what << " origin " << c;
    EXPECT_NEAR(range.span[c], span[c], 4e-6f) << what << " span " << c;
  }
}

TEST(DensityRange, ChannelRangeRunsFromThe001To099Quantile) {
  std::vector<RgbSample> samples;
  for (int i = 100; i >= 0; --i) samples.push_back({static_cast<float>(i), 2.0f * i, -1.0f * i});
  const std::vector<RgbSample> before = samples;
  ExpectRange(ChannelRange(samples), {1.0f, 2.0f, -99.0f}, {98.0f, 196.0f, 98.0f}, "ranks");
  EXPECT_EQ(samples, before) << "the samples are not reordered";
}

TEST(DensityRange, ExtensionTowardsTheTails) {
  const std::vector<RgbSample> samples = EvenSamples();
  // lo and hi at the data's ends: the origins' median term is 0 and each
  // end moves a ten-thousandth of its span inwards.
  ExpectRange(ExtendDensityRange(samples, {0.1f, 0.3f, 0.5f}, {1.1f, 1.5f, 1.3f}), {0.1001f, 0.30012f, 0.50008f},
              {0.9998f, 1.19976f, 0.79984f}, "ends");
  // Red's lo raised to 0.2: spans 0.9, 1.2, 0.8 (sum 2.9), origins 0.1
  // above their median together, c0 = 0.1 / 2.9; worked by hand.
  ExpectRange(ExtendDensityRange(samples, {0.2f, 0.3f, 0.5f}, {1.1f, 1.5f, 1.3f}),
              {0.2000931f, 0.3001241f, 0.5000828f}, {0.9308483f, 1.2411310f, 0.8274207f}, "shifted origin");
  // A span of 0.08 or less in any channel: nothing.
  ExpectRange(ExtendDensityRange(samples, {0.1f, 0.3f, 0.5f}, {1.1f, 0.38f, 1.3f}), {0.0f, 0.0f, 0.0f},
              {0.0f, 0.0f, 0.0f}, "narrow green");
}

}  // namespace
}  // namespace vell
