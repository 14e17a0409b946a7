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

}  // namespace
}  // namespace vell
