#include "engine/film/fit/partial_selection.h"

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vell {
namespace {

TEST(PartialSelection, PlacesTheSortedValueWithOrderedSides) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> small(0, 9);  // many ties
  for (int n : {1, 2, 5, 64, 1001}) {
    std::vector<double> values(static_cast<std::size_t>(n));
    for (double& v : values) v = small(random);
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t position : {std::size_t{0}, values.size() / 2, values.size() - 1}) {
      std::vector<double> work = values;
      PartialSelect(work, position);
      EXPECT_EQ(work[position], sorted[position]) << n;
      for (std::size_t i = 0; i < position; ++i) EXPECT_LE(work[i], work[position]);
      for (std::size_t i = position + 1; i < work.size(); ++i) EXPECT_GE(work[i], work[position]);
    }
  }
}

TEST(PartialSelection, InterpolatedPercentile) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double q;
    double expected;
  };
  const Case cases[] = {
      {"empty", {}, 0.5, 0.0},
      {"one value", {4.0}, 0.3, 4.0},
      {"minimum", {3.0, 1.0, 2.0}, 0.0, 1.0},
      {"maximum", {3.0, 1.0, 2.0}, 1.0, 3.0},
      {"even median halfway", {4.0, 1.0, 3.0, 2.0}, 0.5, 2.5},
      // h = 0.9 * 4 = 3.6 between 40 and 50.
      {"interpolated", {50.0, 10.0, 40.0, 20.0, 30.0}, 0.9, 46.0},
      {"past the end", {2.0, 1.0}, 1.5, 2.0},
      {"below zero", {2.0, 1.0}, -0.5, 1.0},
  };
  for (const Case& c : cases) {
    std::vector<double> values = c.values;
    EXPECT_DOUBLE_EQ(InterpolatedPercentile(values, c.q), c.expected) << c.name;
  }
}

TEST(PartialSelection, LinearQuantile) {
  struct Case {
    const char* name;
    std::vector<float> values;
    double q;
    float expected;
  };
  const Case cases[] = {
      {"one value", {4.0f}, 0.3, 4.0f},
      {"minimum", {3.0f, 1.0f, 2.0f}, 0.0, 1.0f},
      {"maximum", {3.0f, 1.0f, 2.0f}, 1.0, 3.0f},
      {"median of an even count", {4.0f, 1.0f, 3.0f, 2.0f}, 0.5, 2.5f},
      // p = 0.9 * 4 = 3.6 between 40 and 50.
      {"interpolated", {50.0f, 10.0f, 40.0f, 20.0f, 30.0f}, 0.9, 46.0f},
      // Opposite signs: (1 - t) a + t b.
      {"across zero", {-2.0f, 6.0f}, 0.25, 0.0f},
      {"ties", {2.0f, 2.0f, 2.0f, 1.0f}, 0.5, 2.0f},
  };
  for (const Case& c : cases) {
    std::vector<float> values = c.values;
    EXPECT_FLOAT_EQ(LinearQuantile(values, c.q), c.expected) << c.name;
    std::sort(values.begin(), values.end());
    std::vector<float> sorted = c.values;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(values, sorted) << c.name << ": only reordered";
  }
}

TEST(PartialSelection, ChannelQuantilesPerChannel) {
  // Channels ordered differently: each takes its own order statistics.
  const std::vector<RgbSample> samples{{1.0f, 30.0f, -1.0f}, {2.0f, 10.0f, -3.0f}, {3.0f, 20.0f, -2.0f}};
  const std::vector<RgbSample> before = samples;
  const RgbSample median = ChannelQuantiles(samples, 0.5);
  EXPECT_EQ(median, (RgbSample{2.0f, 20.0f, -2.0f}));
  const RgbSample quarter = ChannelQuantiles(samples, 0.25);
  EXPECT_EQ(quarter, (RgbSample{1.5f, 15.0f, -2.5f}));
  EXPECT_EQ(samples, before);
}

}  // namespace
}  // namespace vell
