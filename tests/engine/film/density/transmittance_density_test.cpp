#include "engine/film/density/transmittance_density.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace vell {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Transmittances the fast density road must carry like the exact one:
// zero, negatives, values above 1, non-finite values, near-black and
// subnormal values, and a log-spaced sweep over every density a film holds.
std::vector<float> NastyTransmittances() {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> values{0.0f,     -0.0f, -1e-30f, -1e-7f, -0.001f, -0.01f, -1.0f,   -1e17f,    -1e20f,
                            -FLT_MAX, 1.0f,  1.5f,    1e3f,   1e17f,   1e20f,  FLT_MAX, nan,       inf,
                            -inf,     1e-4f, 1e-6f,   1e-8f,  1e-38f,  1e-40f, 2e-45f,  0.999999f, 1.000001f};
  for (int i = 0; i <= 4000; ++i) values.push_back(std::pow(10.0f, -6.0f + 0.002f * static_cast<float>(i)));
  for (int i = 0; i <= 400; ++i) values.push_back(-std::pow(10.0f, -8.0f + 0.02f * static_cast<float>(i)));
  return values;
}

// The largest gap between the fast densities of `values` and the exact
// ones, in units of the stated tolerance 1e-6 + 2e-7 |D|; also false when a
// value's fast density depends on where it sits in the span.
double FastDensityGap(const std::vector<float>& values, bool& placeFree) {
  std::vector<float> fast(values.size());
  DensitiesFromTransmittances(values.data(), fast.data(), static_cast<int>(values.size()));
  double worst = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double exact = DensityFromTransmittance(values[i]);
    const double gap = std::fabs(fast[i] - exact) / (1e-6 + 2e-7 * std::fabs(exact));
    worst = std::max(worst, std::isfinite(gap) ? gap : 1e9);
  }
  placeFree = true;
  // Each value alone, and at an odd offset of a span that is converted in place.
  std::vector<float> shifted(values.size() + 7, 0.25f);
  std::copy(values.begin(), values.end(), shifted.begin() + 7);
  DensitiesFromTransmittances(shifted.data(), shifted.data(), static_cast<int>(shifted.size()));
  for (std::size_t i = 0; i < values.size(); i += 37) {
    float alone = 0.0f;
    DensitiesFromTransmittances(&values[i], &alone, 1);
    if (std::memcmp(&alone, &fast[i], sizeof(float)) != 0 || std::memcmp(&shifted[i + 7], &fast[i], sizeof(float)) != 0)
      placeFree = false;
  }
  return worst;
}

// These tests run with the default settings: the test process never sets
// the density variables (the environment cases below run in children).
TEST(TransmittanceDensity, DefaultSoftFloor) {
  struct Case {
    double t;
    double density;
    double tolerance;
  };
  const Case cases[] = {
      {0.0, 3.0, 1e-12},       {1.0, -4.3e-7, 1e-8},  {0.5, 0.30103, 1e-5}, {-0.01, 4.0043, 1e-4},
      {kNaN, 3.0, 1e-12},      {kInf, 3.0, 1e-12},    {-kInf, 3.0, 1e-12},  {-1e6, 12.0, 1e-6},
  };
  for (const Case& c : cases) EXPECT_NEAR(DensityFromTransmittance(c.t), c.density, c.tolerance) << c.t;
  EXPECT_EQ(ReadDensityEpsilon(), 0.001);
}

TEST(TransmittanceDensity, TheFastRoadStaysWithinItsToleranceOfTheExactDensity) {
  bool placeFree = false;
  EXPECT_LE(FastDensityGap(NastyTransmittances(), placeFree), 1.0);
  EXPECT_TRUE(placeFree);
  // Non-finite values, zero and everything the floor lifts land on eps.
  const float specials[] = {0.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
  float densities[3];
  DensitiesFromTransmittances(specials, densities, 3);
  for (const float d : densities) EXPECT_NEAR(d, 3.0f, 1e-6f);
}

TEST(TransmittanceDensity, ImageConversionSetsTheTag) {
  EncodedImage empty;
  empty.encoding = 7;
  TransmittanceToDensityInPlace(empty);
  EXPECT_EQ(empty.encoding, 7);

  EncodedImage image{cv::Mat(3, 2, CV_32FC3, cv::Scalar(0.0, 0.5, 1.0)), kTransmittanceEncoding};
  image.image.at<cv::Vec3f>(2, 1)[2] = std::numeric_limits<float>::quiet_NaN();
  TransmittanceToDensityInPlace(image);
  EXPECT_EQ(image.encoding, kDensityEncoding);
  EXPECT_NEAR(image.image.at<cv::Vec3f>(0, 1)[0], 3.0f, 1e-6);
  EXPECT_NEAR(image.image.at<cv::Vec3f>(1, 1)[1], 0.30103f, 1e-5);
  EXPECT_NEAR(image.image.at<cv::Vec3f>(2, 1)[2], 3.0f, 1e-6);

  // A single-channel float image converts element by element too.
  EncodedImage gray{cv::Mat(1, 4, CV_32FC1, cv::Scalar(0.1)), kTransmittanceEncoding};
  TransmittanceToDensityInPlace(gray);
  EXPECT_NEAR(gray.image.at<float>(0, 3), 1.0f, 1e-4);
}

TEST(TransmittanceDensity, FloorSeedAndFloor) {
  const std::array<double, 3> dMin{0.2, 0.5, 0.8};
  const std::array<float, 3> seed = ComputeTransmittanceFloorSeed(dMin, 0.0);
  for (int c = 0; c < 3; ++c) {
    const double d = dMin[c];
    EXPECT_NEAR(seed[c], 0.001 * (std::pow(10.0, -d) - 1e-6 * std::pow(10.0, d)), 1e-9) << c;
  }
  EXPECT_NEAR(seed[1], 0.000316, 1e-6);
  EXPECT_NEAR(seed[2], 0.000158, 1e-6);

  const std::array<float, 3> floor = ComputeTransmittanceFloor(seed, dMin, 0.0);
  for (int c = 0; c < 3; ++c) {
    const double d = dMin[c] + 2.4;
    EXPECT_NEAR(floor[c], std::max<double>(seed[c], std::pow(10.0, -d) - 1e-6 * std::pow(10.0, d)), 1e-9) << c;
  }
  EXPECT_NEAR(floor[0], 0.002114, 1e-6);

  // The floor shift lowers the base density.
  EXPECT_NEAR(ComputeTransmittanceFloorSeed(dMin, 0.2)[0], 0.001 * (1.0 - 1e-6), 1e-9);
  // A base so dense that a channel is not positive: no seed, and no floor.
  EXPECT_EQ(ComputeTransmittanceFloorSeed({0.2, 4.0, 0.8}, 0.0), (std::array<float, 3>{0, 0, 0}));
  EXPECT_EQ(ComputeTransmittanceFloorSeed({kNaN, 0.5, 0.8}, 0.0), (std::array<float, 3>{0, 0, 0}));
  const std::array<float, 3> none{0.0f, 0.5f, 0.5f};
  EXPECT_EQ(ComputeTransmittanceFloor(none, dMin, 0.0), none);
  // A channel whose candidate is below eps keeps its seed.
  const std::array<float, 3> dense = ComputeTransmittanceFloor({1e-6f, 1e-6f, 1e-6f}, {0.2, 0.8, 1.0}, 0.0);
  EXPECT_GT(dense[0], 1e-6f);
  EXPECT_EQ(dense[2], 1e-6f);  // 10^-3.4 < eps
}

TEST(TransmittanceDensity, OffsetAndSoftFloor) {
  struct Case {
    float t;
    float expected;
  };
  const Case cases[] = {{0.0f, 0.01f}, {0.01f, 0.0125f}, {0.02f, 0.02f}, {0.5f, 0.5f}, {-1.0f, 0.00755f}};
  for (const Case& c : cases) {
    cv::Mat image(1, 1, CV_32FC3, cv::Scalar::all(c.t));
    ApplyTransmittanceOffsetAndFloorInPlace(image, {0.01f, 0.01f, 0.01f}, 0.0f);
    EXPECT_NEAR(image.at<cv::Vec3f>(0, 0)[1], c.expected, 1e-5) << c.t;
  }
  // Far negative values approach 0.75 f and never reach it.
  cv::Mat far(1, 1, CV_32FC3, cv::Scalar::all(-1e6));
  ApplyTransmittanceOffsetAndFloorInPlace(far, {0.01f, 0.01f, 0.01f}, 0.0f);
  EXPECT_GE(far.at<cv::Vec3f>(0, 0)[0], 0.0075f);
  EXPECT_LT(far.at<cv::Vec3f>(0, 0)[0], 0.00751f);

  // Per-channel floors, with the offset added first.
  cv::Mat image(1, 1, CV_32FC3, cv::Scalar(-0.01, -0.01, -0.01));
  ApplyTransmittanceOffsetAndFloorInPlace(image, {0.01f, 0.005f, 0.001f}, 0.02f);
  EXPECT_NEAR(image.at<cv::Vec3f>(0, 0)[0], 0.0125f, 1e-6);  // t = 0.01 against f = 0.01
  EXPECT_NEAR(image.at<cv::Vec3f>(0, 0)[1], 0.01f, 1e-6);    // t = 0.01 = 2f: unchanged
  EXPECT_NEAR(image.at<cv::Vec3f>(0, 0)[2], 0.01f, 1e-6);

  // No floor: only a positive finite offset is added.
  cv::Mat plain(2, 2, CV_32FC3, cv::Scalar(-0.5, 0.0, 0.5));
  ApplyTransmittanceOffsetAndFloorInPlace(plain, {0.0f, 0.3f, 0.3f}, 0.25f);
  EXPECT_EQ(plain.at<cv::Vec3f>(1, 1), cv::Vec3f(-0.25f, 0.25f, 0.75f));
  ApplyTransmittanceOffsetAndFloorInPlace(plain, {0.0f, 0.0f, 0.0f}, -1.0f);
  ApplyTransmittanceOffsetAndFloorInPlace(plain, {0.0f, 0.0f, 0.0f}, std::numeric_limits<float>::infinity());
  EXPECT_EQ(plain.at<cv::Vec3f>(1, 1), cv::Vec3f(-0.25f, 0.25f, 0.75f));
}

// The density settings are read once per process, so every environment
// case runs in a fresh child process that sets the variables first.
struct EnvironmentCase {
  const char* name;
  const char* eps;  // null: unset
  const char* knee;
  const char* ceiling;
  std::function<bool()> check;
};

bool Near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

void SetOrUnset(const char* name, const char* value) {
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

TEST(TransmittanceDensityEnvironment, ReadOncePerProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const EnvironmentCase cases[] = {
      {"eps 0", "0", nullptr, nullptr, [] { return ReadDensityEpsilon() == 0.001; }},
      {"eps -1", "-1", nullptr, nullptr, [] { return ReadDensityEpsilon() == 0.001; }},
      {"eps text", "abc", nullptr, nullptr, [] { return ReadDensityEpsilon() == 0.001; }},
      {"eps empty", "", nullptr, nullptr, [] { return ReadDensityEpsilon() == 0.001; }},
      {"eps nan", "nan", nullptr, nullptr, [] { return ReadDensityEpsilon() == 0.001; }},
      {"eps 0.01", " 0.01xyz", nullptr, nullptr,
       [] { return ReadDensityEpsilon() == 0.01 && Near(DensityFromTransmittance(0.0), 2.0, 1e-12); }},
      {"eps 1e200 is held at 0.1", "1e200", nullptr, nullptr,
       [] {
         return ReadDensityEpsilon() == 0.1 && Near(DensityFromTransmittance(0.0), 1.0, 1e-12) &&
                std::isfinite(DensityFromTransmittance(1.0)) && std::isfinite(DensityFromTransmittance(-5.0));
       }},
      // A narrow floor so that transmittance 1e-4 reaches density 4.
      {"knee 2 ceiling 3", "1e-9", "2", "3",
       [] {
         // Densities 1.5, 2 and 4 from their transmittances.
         const double d15 = DensityFromTransmittance(std::pow(10.0, -1.5));
         const double d2 = DensityFromTransmittance(std::pow(10.0, -2.0));
         const double d4 = DensityFromTransmittance(std::pow(10.0, -4.0));
         const double dFar = DensityFromTransmittance(-1e-9);
         return Near(d15, 1.5, 1e-9) && Near(d2, 2.0, 1e-9) && Near(d4, 2.0 + (1.0 - std::exp(-2.0)), 1e-9) &&
                Near(d4, 2.8647, 1e-4) &&
                dFar < 3.0 && ReadDensityKneeAndCeiling().knee == 2.0;
       }},
      {"fast road with the shoulder", "1e-9", "2", "3",
       [] {
         bool placeFree = false;
         return FastDensityGap(NastyTransmittances(), placeFree) <= 1.0 && placeFree;
       }},
      {"fast road with a floor too narrow for single precision", "1e-30", nullptr, nullptr,
       [] {
         bool placeFree = false;
         return FastDensityGap(NastyTransmittances(), placeFree) <= 1.0 && placeFree;
       }},
      {"fast road with the widest floor", "0.1", nullptr, nullptr,
       [] {
         bool placeFree = false;
         return FastDensityGap(NastyTransmittances(), placeFree) <= 1.0 && placeFree;
       }},
      {"knee without ceiling", nullptr, "2", nullptr,
       [] { return Near(DensityFromTransmittance(0.0), 3.0, 1e-12); }},
      {"ceiling below knee", nullptr, "2", "1.5", [] { return Near(DensityFromTransmittance(0.0), 3.0, 1e-12); }},
      {"later changes have no effect", "0.01", nullptr, nullptr,
       [] {
         const double before = DensityFromTransmittance(0.0);
         ::setenv("KESTRINE_DENSITY_EPS", "0.05", 1);
         ::setenv("KESTRINE_DENSITY_KNEE", "0.5", 1);
         ::setenv("KESTRINE_DENSITY_CEIL", "1", 1);
         return Near(before, 2.0, 1e-12) && DensityFromTransmittance(0.0) == before && ReadDensityEpsilon() == 0.01;
       }},
  };
  for (const EnvironmentCase& c : cases) {
    EXPECT_EXIT(
        {
          SetOrUnset("KESTRINE_DENSITY_EPS", c.eps);
          SetOrUnset("KESTRINE_DENSITY_KNEE", c.knee);
          SetOrUnset("KESTRINE_DENSITY_CEIL", c.ceiling);
          std::exit(c.check() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name;
  }
}

}  // namespace
}  // namespace vell
