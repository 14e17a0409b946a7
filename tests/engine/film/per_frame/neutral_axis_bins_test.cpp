#include "engine/film/per_frame/neutral_axis_bins.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "engine/film/apply/paired_density_codes.h"

namespace vell {
namespace {

// Origin 0 and span 1: samples are their own normalised values.
const DensityRange kUnit{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};

struct Samples {
  std::vector<RgbSample> values;
  std::vector<RgbSample> guide;

  // `count` copies of one triple; the guide (when used) sees it neutral at
  // its green.
  Samples& Add(const RgbSample& value, int count) {
    for (int i = 0; i < count; ++i) {
      values.push_back(value);
      guide.push_back({value[1], value[1], value[1]});
    }
    return *this;
  }
};

TEST(GrayBinCentroid, NeedsEnoughSamplesInTheBandAndNearNeutral) {
  // 214 neutral samples: the nearest 64 (3 * 214 / 10) form the bin; 213
  // are too few.
  for (const int n : {214, 213}) {
    Samples s;
    s.Add({0.5f, 0.5f, 0.5f}, n);
    const GrayBin bin = GrayBinCentroid(s.values, kUnit, {}, 0.38f, 0.62f, 0.18f);
    if (n == 214) {
      EXPECT_FLOAT_EQ(bin.weight, 64.0f / (64.0f + 256.0f));
      EXPECT_FLOAT_EQ(bin.centroid[0], 0.5f);
    } else {
      EXPECT_EQ(bin.weight, 0.0f);
    }
  }

  // 300 in the band, `near` of them 0.1 from neutral and the rest 0.3: the
  // nearest 90 reach 0.3, the cap 0.18 leaves the near ones, which must be
  // at least 64.
  for (const int nearCount : {70, 60}) {
    Samples s;
    s.Add({0.6f, 0.5f, 0.5f}, nearCount).Add({0.8f, 0.5f, 0.5f}, 300 - nearCount);
    s.Add({0.9f, 0.9f, 0.9f}, 500);  // outside the band
    const GrayBin bin = GrayBinCentroid(s.values, kUnit, {}, 0.38f, 0.62f, 0.18f);
    if (nearCount == 70) {
      EXPECT_NEAR(bin.weight, std::exp(-(0.45f * 0.45f)) * 70.0f / 326.0f, 1e-6f);
      EXPECT_FLOAT_EQ(bin.centroid[0], 0.6f);
      EXPECT_FLOAT_EQ(bin.centroid[1], 0.5f);
    } else {
      EXPECT_EQ(bin.weight, 0.0f);
    }
  }
}

TEST(GrayBinCentroid, GuideChoosesTheBandAndTheNeutralSamples) {
  // The samples are far from neutral, the guide says they are neutral: the
  // guide's green picks the band, its distances (all 0) keep them all.
  Samples s;
  s.Add({0.2f, 0.5f, 0.9f}, 300);
  const GrayBin guided = GrayBinCentroid(s.values, kUnit, s.guide, 0.38f, 0.62f, 0.18f);
  EXPECT_FLOAT_EQ(guided.weight, 300.0f / 556.0f);
  EXPECT_FLOAT_EQ(guided.centroid[0], 0.2f);
  EXPECT_FLOAT_EQ(guided.centroid[2], 0.9f);
  EXPECT_EQ(GrayBinCentroid(s.values, kUnit, {}, 0.38f, 0.62f, 0.18f).weight, 0.0f) << "unguided: too far";
  // Band ends are inclusive.
  EXPECT_GT(GrayBinCentroid(s.values, kUnit, s.guide, 0.26f, 0.5f, 0.18f).weight, 0.0f);
  EXPECT_GT(GrayBinCentroid(s.values, kUnit, s.guide, 0.5f, 0.74f, 0.18f).weight, 0.0f);
}

// A block whose axis values show whether the fit touched them.
PairedDensityAdxParams Marked() {
  PairedDensityAdxParams block = NeutralPairedDensityParams();
  for (std::size_t i = 6; i < 15; ++i) block[i] = 0.5f;
  return block;
}

void ExpectAxis(const PairedDensityAdxParams& block, std::size_t channel, float slope, float offset, float bend,
                const char* what) {
  EXPECT_NEAR(block[paired_index::kAxisSlope + channel], slope, 2e-5f) << what << " slope " << channel;
  EXPECT_NEAR(block[paired_index::kAxisOffset + channel], offset, 2e-5f) << what << " offset " << channel;
  EXPECT_NEAR(block[paired_index::kAxisBend + channel], bend, 2e-5f) << what << " bend " << channel;
}

TEST(FitNeutralAxisBins, TwoBinsGiveALineWithoutBend) {
  // Unguided: 1,000 copies per bin keep 300 each at distances 0.1 and 0.06:
  // weights 0.50687 and 0.52756, h = 0.258559. Red: d = 0.56 / 0.6,
  // o = 0.22 - 0.12 d = 0.108.
  Samples s;
  s.Add({0.12f, 0.22f, 0.22f}, 1000).Add({0.72f, 0.78f, 0.78f}, 1000);
  PairedDensityAdxParams block = Marked();
  FitNeutralAxisBins(s.values, kUnit, block);
  ExpectAxis(block, 0, 0.9827628f, 0.0279243f, 0.0f, "red");
  ExpectAxis(block, 1, 1.0f, 0.0f, 0.0f, "green");
  ExpectAxis(block, 2, 1.0f, 0.0f, 0.0f, "blue");
}

TEST(FitNeutralAxisBins, ThreeBinsBendUnlessTheMiddleIsNearAnEnd) {
  // Guided bins of 1,000 samples at distance 0: weights 1000 / 1256, h =
  // 0.398089. The quadratic through (0.12, 0.22), (0.45, 0.5), (0.72, 0.78):
  // e = 0.314254, g = 0.669360, o = 0.135152.
  Samples bent;
  bent.Add({0.12f, 0.22f, 0.22f}, 1000).Add({0.45f, 0.5f, 0.5f}, 1000).Add({0.72f, 0.78f, 0.78f}, 1000);
  PairedDensityAdxParams block = Marked();
  FitNeutralAxisBins(bent.values, kUnit, block, bent.guide);
  ExpectAxis(block, 0, 0.8683759f, 0.0538024f, 0.1251010f, "bent red");
  ExpectAxis(block, 2, 1.0f, 0.0f, 0.0f, "straight blue");

  // Middle red 0.05 from the first: the straight line through the ends.
  Samples near;
  near.Add({0.12f, 0.22f, 0.22f}, 1000).Add({0.17f, 0.5f, 0.5f}, 1000).Add({0.72f, 0.78f, 0.78f}, 1000);
  block = Marked();
  FitNeutralAxisBins(near.values, kUnit, block, near.guide);
  ExpectAxis(block, 0, 0.9734607f, 0.0429936f, 0.0f, "middle near an end");
}

TEST(FitNeutralAxisBins, NarrowChannelsAndMissingBins) {
  // Red ends 0.12 apart (0.42f - 0.30f rounds below 0.12f): red keeps the
  // identity, blue is fitted.
  Samples narrow;
  narrow.Add({0.30f, 0.22f, 0.12f}, 1000).Add({0.42f, 0.78f, 0.72f}, 1000);
  PairedDensityAdxParams block = Marked();
  FitNeutralAxisBins(narrow.values, kUnit, block, narrow.guide);
  ExpectAxis(block, 0, 1.0f, 0.0f, 0.0f, "narrow red");
  EXPECT_LT(block[paired_index::kAxisSlope + 2], 1.0f);

  // One bin: the block is left as it was.
  Samples one;
  one.Add({0.5f, 0.5f, 0.5f}, 1000);
  block = Marked();
  FitNeutralAxisBins(one.values, kUnit, block, one.guide);
  EXPECT_EQ(block, Marked());
}

}  // namespace
}  // namespace vell
