#include "engine/film/apply/response_curve_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <vector>

#include "engine/film/apply/film_response_apply.h"

namespace vell {
namespace {

// The table against the exact lookup (double precision, binary search):
// values on and between the knots, beyond both ends, and extreme ones.
std::vector<float> Probes(const std::vector<float>& knots) {
  std::vector<float> probes{0.0f, -1.0f, 1e-30f, -1e6f, 1e6f};
  for (std::size_t i = 0; i < knots.size(); ++i) {
    probes.push_back(knots[i]);
    probes.push_back(std::nextafter(knots[i], -1e9f));
    probes.push_back(std::nextafter(knots[i], 1e9f));
    if (i + 1 < knots.size()) {
      for (int s = 1; s < 8; ++s) probes.push_back(knots[i] + (knots[i + 1] - knots[i]) * static_cast<float>(s) / 8.0f);
    }
  }
  for (int i = -200; i <= 600; ++i) probes.push_back(0.01f * static_cast<float>(i));
  return probes;
}

TEST(ResponseCurveTable, MatchesTheExactLookupOnEveryKindOfCurve) {
  cv::RNG rng(3);
  std::vector<std::pair<std::vector<float>, std::vector<float>>> curves = {
      {{}, {}},
      {{0.4f}, {1.7f}},
      {{1.0f, 2.0f}, {10.0f, 30.0f}},
      {{1.0f, 1.0f, 1.0f}, {2.0f, 3.0f, 4.0f}},                          // one repeated knot
      {{0.0f, 0.5f, 0.5f, 1.0f, 2.5f}, {0.0f, 0.2f, 0.4f, 0.9f, 1.1f}},  // a repeated inner knot
      {{0.0f, 1e-7f, 2e-7f, 3.0f}, {0.0f, 0.1f, 0.3f, 2.0f}},            // knots closer than a cell
  };
  // Fitted-looking curves with up to 300 uneven knots.
  for (const int n : {3, 12, 61, 300}) {
    std::vector<float> knots, values;
    float d = rng.uniform(-0.2f, 0.2f), e = 0.0f;
    for (int i = 0; i < n; ++i) {
      knots.push_back(d);
      values.push_back(e);
      d += rng.uniform(0.001f, 0.08f);
      e += rng.uniform(0.0f, 0.05f);
    }
    curves.emplace_back(knots, values);
  }
  for (const auto& [knots, values] : curves) {
    const ResponseCurveTable table(knots, values);
    const std::vector<float> probes = Probes(knots);
    std::vector<float> fast(probes.size());
    table.Evaluate(probes.data(), fast.data(), static_cast<int>(probes.size()));
    for (std::size_t i = 0; i < probes.size(); ++i) {
      const double exact = LookupResponseCurve(knots, values, probes[i]);
      // Single precision of the segment's line: a few units in the last
      // place of the larger of the value and the line's terms.
      const double size = std::fabs(exact) + std::fabs(probes[i]) * 40.0 + 1.0;
      EXPECT_NEAR(fast[i], exact, 4e-7 * size) << knots.size() << " knots at " << probes[i];
    }
  }
}

TEST(ResponseCurveTable, NonFiniteValues) {
  const std::vector<float> knots{0.0f, 1.0f, 2.0f};
  const std::vector<float> values{0.0f, 2.0f, 3.0f};
  const ResponseCurveTable table(knots, values);
  const float inf = std::numeric_limits<float>::infinity();
  const float in[3] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf};
  float out[3];
  table.Evaluate(in, out, 3);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(out[1], inf);   // the upper end line rises
  EXPECT_EQ(out[2], -inf);  // and so does the lower one
  // The exact lookup gives NaN for NaN too, without reading outside the knots.
  EXPECT_TRUE(std::isnan(LookupResponseCurve(knots, values, std::nan(""))));
  // A one-knot curve is constant and an empty one passes values through.
  const ResponseCurveTable constant({0.5f}, {7.0f});
  const ResponseCurveTable none({}, {});
  constant.Evaluate(in, out, 3);
  EXPECT_EQ(out[0], 7.0f);
  none.Evaluate(in, out, 3);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(out[1], inf);
}

}  // namespace
}  // namespace vell
