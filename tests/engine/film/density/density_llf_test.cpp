#include "engine/film/density/density_llf.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <opencv2/core.hpp>

#include "foundation/threads/thread_budget.h"

namespace vell {
namespace {

static_assert(sizeof(DensityLlfParams) == 6 * sizeof(float) && std::is_standard_layout_v<DensityLlfParams>,
              "the GPU pass reads the parameters as six packed floats");

constexpr float kM = kDensityLlfMaxStrength;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

DensityLlfParams Params(float shadow, float highlight) {
  DensityLlfParams p;
  p.anchors = {0.3f, 0.6f, 0.9f};
  p.sigma = 0.06f;
  p.shadowStrength = shadow;
  p.highlightStrength = highlight;
  return p;
}

// Runs `call`, expecting std::invalid_argument with exactly `message`.
template <class Call>
void ExpectInvalid(Call call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected: " << message;
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), message);
  }
}

double MaxAbsDifference(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

// ---------------------------------------------------------------- parameters

TEST(DensityLlfParams, ValidityCheck) {
  struct Case {
    const char* name;
    void (*edit)(DensityLlfParams&);
    bool valid;
  };
  const Case cases[] = {
      {"baseline", [](DensityLlfParams&) {}, true},
      {"strengths at the limit", [](DensityLlfParams& p) { p.shadowStrength = -kM, p.highlightStrength = kM; }, true},
      {"subnormal sigma", [](DensityLlfParams& p) { p.sigma = std::numeric_limits<float>::denorm_min(); }, true},
      {"non-finite anchor", [](DensityLlfParams& p) { p.anchors[1] = kNaN; }, false},
      {"infinite anchor", [](DensityLlfParams& p) { p.anchors[2] = kInf; }, false},
      {"span overflows in single precision", [](DensityLlfParams& p) { p.anchors = {-3e38f, 3e38f, 3.2e38f}; },
       false},
      {"equal anchors", [](DensityLlfParams& p) { p.anchors = {0.3f, 0.3f, 0.9f}; }, false},
      {"decreasing anchors", [](DensityLlfParams& p) { p.anchors = {0.3f, 0.9f, 0.6f}; }, false},
      {"sigma zero", [](DensityLlfParams& p) { p.sigma = 0.0f; }, false},
      {"sigma negative", [](DensityLlfParams& p) { p.sigma = -0.06f; }, false},
      {"sigma infinite", [](DensityLlfParams& p) { p.sigma = kInf; }, false},
      {"sigma NaN", [](DensityLlfParams& p) { p.sigma = kNaN; }, false},
      {"shadow above the limit", [](DensityLlfParams& p) { p.shadowStrength = std::nextafter(kM, 2.0f); }, false},
      {"highlight below the limit", [](DensityLlfParams& p) { p.highlightStrength = std::nextafter(-kM, -2.0f); },
       false},
      {"NaN strength", [](DensityLlfParams& p) { p.highlightStrength = kNaN; }, false},
  };
  for (const Case& c : cases) {
    DensityLlfParams p = Params(0.5f, -0.5f);
    c.edit(p);
    EXPECT_EQ(IsValidDensityLlfParams(p), c.valid) << c.name;
  }
  EXPECT_FALSE(IsValidDensityLlfParams(DensityLlfParams{})) << "a default record asks for nothing valid";
}

TEST(DensityLlfParams, MaximumStrengthIsTheFloatNearestNineSevenths) {
  EXPECT_EQ(static_cast<double>(kM), 1.2857142686843872);
  EXPECT_EQ(static_cast<double>(kM) - 1.0, 0.2857142686843872);
}

// -------------------------------------------------------------- tone target

TEST(DensityLlfTarget, HandDerivedValues) {
  // Spans as the single-precision differences of the anchors.
  const double low = static_cast<double>(0.6f - 0.3f);
  const double high = static_cast<double>(0.9f - 0.6f);
  const double lambdaHalf = (static_cast<double>(1.1428571f) - 1.0) / 0.2857142686843872;
  struct Case {
    const char* name;
    float shadow;
    float highlight;
    double x;
    double expected;
  };
  const Case cases[] = {
      {"zero strengths are the identity", 0.0f, 0.0f, 0.45, 0.45},
      {"shadow 1 below a0 adds half the low span", 1.0f, 0.0f, 0.1, 0.1 + 0.5 * low},
      {"shadow 1 at a0", 1.0f, 0.0f, 0.3f, 0.3f + 0.5 * low},
      {"shadow 1 halfway (S = 0.5)", 1.0f, 0.0f, 0.3f + 0.5 * low, 0.3f + 0.5 * low + 0.25 * low},
      {"shadow 0.5 below a0: (1.25)(0.5)(0.25)", 0.5f, 0.0f, -1.0, -1.0 + 0.15625 * low},
      {"shadow -M below a0 subtracts 0.75 of the low span", -kM, 0.0f, 0.0, -0.75 * low},
      {"shadow -M halfway (R = 0.5)", -kM, 0.0f, 0.3f + 0.5 * low, 0.3f + 0.5 * low - 0.375 * low},
      {"shadow halfway into the extended branch at u = 0.1", 1.1428571f, 0.0f, 0.3f + 0.1 * low,
       0.3f + 0.1 * low + (0.486 + lambdaHalf * (0.7265625 - 0.486)) * low},
      {"shadow ends at the pivot", kM, 0.0f, 0.6f, 0.6f},
      {"highlight 0.5 above a2 adds 0.15625 of the high span", 0.0f, 0.5f, 2.0, 2.0 + 0.15625 * high},
      {"highlight -1 at a2", 0.0f, -1.0f, 0.9f, 0.9f - 0.5 * high},
      {"highlight M above a2", 0.0f, kM, 1.5, 1.5 + 0.75 * high},
      {"highlight starts at the pivot", 0.0f, -kM, 0.6f, 0.6f},
      {"both terms below a0", 1.0f, 1.0f, 0.0, 0.5 * low},
      {"both terms above a2", 1.0f, 1.0f, 3.0, 3.0 + 0.5 * high},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(DensityLlfTarget(Params(c.shadow, c.highlight), c.x), c.expected, 1e-12) << c.name;
  }
}

TEST(DensityLlfTarget, ShapeIsContinuousAcrossTheExtendedBranch) {
  for (double x : {0.0, 0.35, 0.45, 0.55, 0.7, 0.8, 1.0}) {
    const float past = std::nextafter(1.0f, 2.0f);
    EXPECT_NEAR(DensityLlfTarget(Params(1.0f, 1.0f), x), DensityLlfTarget(Params(past, past), x), 1e-6) << x;
    EXPECT_NEAR(DensityLlfTarget(Params(-1.0f, -1.0f), x), DensityLlfTarget(Params(-past, -past), x), 1e-6) << x;
  }
}

// ------------------------------------------------------------ pyramid pass

std::function<double(double)> TargetOf(const DensityLlfParams& p) {
  return [p](double x) { return DensityLlfTarget(p, x); };
}

TEST(ApplyDensityLlf, RefusesBadInputWithItsMessage) {
  const cv::Mat good(4, 5, CV_64FC1, cv::Scalar(0.5));
  const auto identity = [](double x) { return x; };
  cv::Mat withNan = good.clone();
  withNan.at<double>(2, 3) = std::numeric_limits<double>::quiet_NaN();
  cv::Mat huge(6, 6, CV_64FC1, cv::Scalar(-1.7e308));
  huge.colRange(3, 6).setTo(1.7e308);
  cv::Mat checker(8, 8, CV_64FC1);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) checker.at<double>(y, x) = (x + y) % 2 ? 0.4e308 : -0.4e308;

  struct Case {
    const char* name;
    cv::Mat input;
    std::function<double(double)> target;
    double sigma;
    const char* message;
  };
  const Case cases[] = {
      {"sigma zero", good, identity, 0.0, kDensityLlfSigmaInvalid},
      {"sigma negative", good, identity, -0.06, kDensityLlfSigmaInvalid},
      {"sigma NaN", good, identity, std::numeric_limits<double>::quiet_NaN(), kDensityLlfSigmaInvalid},
      {"sigma infinite", good, identity, std::numeric_limits<double>::infinity(), kDensityLlfSigmaInvalid},
      {"sigma is checked before the input", cv::Mat(), identity, 0.0, kDensityLlfSigmaInvalid},
      {"empty input", cv::Mat(), identity, 0.06, kDensityLlfInputEmpty},
      {"float input", cv::Mat(4, 5, CV_32FC1, cv::Scalar(0.5)), identity, 0.06, kDensityLlfInputType},
      {"three-channel input", cv::Mat(4, 5, CV_64FC3, cv::Scalar::all(0.5)), identity, 0.06, kDensityLlfInputType},
      {"NaN sample", withNan, identity, 0.06, kDensityLlfInputNonFinite},
      {"input is checked before the target", withNan, nullptr, 0.06, kDensityLlfInputNonFinite},
      {"no target", good, nullptr, 0.06, kDensityLlfTargetMissing},
      {"target gives infinity", good, [](double) { return std::numeric_limits<double>::infinity(); }, 0.06,
       kDensityLlfInputNonFinite},
      {"footprint span overflows", huge, identity, 0.06, kDensityLlfSpanNonFinite},
      // The texture passes (range below sigma/2) on top of a level near the
      // largest double.
      {"output overflows", checker, [](double) { return 1.7e308; }, 1.7e308, kDensityLlfInputNonFinite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectInvalid([&] { ApplyDensityLlf(c.input, c.target, c.sigma); }, c.message);
  }
  EXPECT_NO_THROW(ApplyDensityLlf(good, identity, std::numeric_limits<double>::denorm_min()));
}

TEST(ApplyDensityLlf, SinglePixelGivesTheTarget) {
  const cv::Mat one(1, 1, CV_64FC1, cv::Scalar(0.2));
  const DensityLlfResult r = ApplyDensityLlf(one, TargetOf(Params(1.0f, 0.0f)), 0.06);
  EXPECT_NEAR(r.output.at<double>(0, 0), 0.2 + 0.5 * static_cast<double>(0.6f - 0.3f), 1e-15);
  EXPECT_EQ(r.gaussian.size(), 1u);
  EXPECT_EQ(r.bands.size(), 1u);
  EXPECT_TRUE(r.footprintMin.empty());
  EXPECT_TRUE(r.footprintMax.empty());
}

TEST(ApplyDensityLlf, ConstantImageBecomesTheTargetOfTheConstant) {
  const cv::Mat flat(37, 23, CV_64FC1, cv::Scalar(0.5));
  const DensityLlfResult r = ApplyDensityLlf(flat, [](double x) { return 2.0 * x * x + 0.1; }, 0.06);
  EXPECT_LT(MaxAbsDifference(r.output, cv::Mat(37, 23, CV_64FC1, cv::Scalar(0.6))), 1e-12);
  // 37 rows halve (rounding up) to 19, 10, 5, 3, 2 and 1: seven levels.
  ASSERT_EQ(r.gaussian.size(), 7u);
  EXPECT_EQ(r.gaussian.back().size(), cv::Size(1, 1));
  EXPECT_EQ(r.gaussian[1].size(), cv::Size(12, 19));
  EXPECT_EQ(r.bands.size(), 7u);
  EXPECT_EQ(r.footprintMin.size(), 6u);
  EXPECT_EQ(r.footprintMax.size(), 6u);
  EXPECT_EQ(MaxAbsDifference(r.input, flat), 0.0);
  for (std::size_t k = 0; k + 1 < r.bands.size(); ++k) {
    EXPECT_LT(cv::norm(r.bands[k], cv::NORM_INF), 1e-12) << "band " << k;
    EXPECT_EQ(r.footprintMax[k].size(), r.gaussian[k].size());
  }
}

TEST(ApplyDensityLlf, StepEdgeFollowsTheTargetWithoutHalo) {
  // Steps of at least sigma, at odd and even positions, on odd sizes.
  for (const int edge : {30, 31}) {
    cv::Mat step(61, 47, CV_64FC1, cv::Scalar(0.2));
    step.colRange(edge % 47, 47).setTo(0.25);  // a step of 0.05 >= sigma 0.04
    step.rowRange(edge, 61).setTo(1.0);
    const DensityLlfParams p = Params(1.0f, 0.5f);
    const DensityLlfResult r = ApplyDensityLlf(step, TargetOf(p), 0.04);
    cv::Mat expected(step.size(), CV_64FC1);
    for (int y = 0; y < step.rows; ++y)
      for (int x = 0; x < step.cols; ++x) expected.at<double>(y, x) = DensityLlfTarget(p, step.at<double>(y, x));
    EXPECT_LT(MaxAbsDifference(r.output, expected), 1e-12) << "edge at " << edge;
  }
}

TEST(ApplyDensityLlf, TextureBelowHalfSigmaPassesOnTopOfTheNewLevel) {
  // A checkerboard of range 0.02 < sigma/2 = 0.03 around 0.3 (the shadow
  // anchor): the target lifts it by about half the low span and would
  // flatten its contrast; the pass keeps the texture as it is.
  cv::Mat texture(40, 52, CV_64FC1);
  for (int y = 0; y < texture.rows; ++y)
    for (int x = 0; x < texture.cols; ++x) texture.at<double>(y, x) = ((x / 2 + y) % 2) ? 0.31 : 0.29;
  const DensityLlfResult r = ApplyDensityLlf(texture, TargetOf(Params(1.0f, 0.0f)), 0.06);
  const cv::Mat lift = r.output - texture;
  double low = 0.0;
  double high = 0.0;
  cv::minMaxLoc(lift, &low, &high);
  EXPECT_LT(high - low, 1e-12) << "the texture passes unchanged";
  // The lift lies between the target's lifts at 0.31 and 0.29.
  EXPECT_GT(low, DensityLlfTarget(Params(1.0f, 0.0f), 0.31) - 0.31);
  EXPECT_LT(high, DensityLlfTarget(Params(1.0f, 0.0f), 0.29) - 0.29);
}

TEST(ApplyDensityLlf, TargetEqualToTheInputLeavesItUnchanged) {
  cv::Mat noise(33, 29, CV_64FC1);
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::UNIFORM, 0.0, 2.5);
  const DensityLlfResult r = ApplyDensityLlf(noise, [](double x) { return x; }, 0.06);
  EXPECT_LT(MaxAbsDifference(r.output, noise), 1e-12);
}

TEST(ApplyDensityLlf, RowThreadsGiveTheSameBitsAsOneThread) {
  // Large enough for the passes to split their rows over threads.
  cv::Mat density(640, 1100, CV_64FC1);
  cv::RNG(9).fill(density, cv::RNG::UNIFORM, 0.0, 0.04);
  for (int y = 0; y < density.rows; ++y)
    for (int x = 0; x < density.cols; ++x)
      density.at<double>(y, x) += 0.001 * x + ((x / 97 + y / 61) % 2 ? 0.5 : 0.0);
  DensityLlfRequest request;
  request.params = Params(0.9f, -1.2f);
  const DensityLlfResult spread = ApplyDensityLlf(density, TargetOf(request.params), 0.06);
  DensityLlfResult alone;
  {
    const ExtraThreadLease everyExtraThread(AvailableExtraThreads());
    alone = ApplyDensityLlf(density, TargetOf(request.params), 0.06);
  }
  EXPECT_EQ(cv::norm(spread.output, alone.output, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(spread.footprintMin[0], alone.footprintMin[0], cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(spread.footprintMax[1], alone.footprintMax[1], cv::NORM_INF), 0.0);
}

// ------------------------------------------------- calibrated-density pass

cv::Mat Calibrated(const cv::Mat& neutral, float offset) {
  cv::Mat c(neutral.size(), CV_32FC3);
  for (int y = 0; y < neutral.rows; ++y)
    for (int x = 0; x < neutral.cols; ++x) {
      const float n = static_cast<float>(neutral.at<double>(y, x));
      c.at<cv::Vec3f>(y, x) = cv::Vec3f(n + 2 * offset, n - offset, n - offset);
    }
  return c;
}

TEST(ApplyCalibratedDensityLlf, AddsTheNeutralChangeToEveryChannel) {
  cv::Mat neutral(24, 36, CV_64FC1, cv::Scalar(0.2));
  neutral.colRange(18, 36).setTo(1.2);
  const cv::Mat c = Calibrated(neutral, 0.05f);
  DensityLlfRequest request;
  request.params = Params(1.0f, -0.5f);
  const cv::Mat before = c.clone();
  cv::Mat field(2, 2, CV_8UC1);
  const cv::Mat out = ApplyCalibratedDensityLlf(c, request, &field);
  ASSERT_EQ(out.type(), CV_32FC3);
  ASSERT_EQ(field.type(), CV_32FC1);
  ASSERT_EQ(field.size(), c.size());
  EXPECT_EQ(MaxAbsDifference(c, before), 0.0) << "the input is untouched";
  for (int y = 0; y < c.rows; ++y)
    for (int x = 0; x < c.cols; ++x) {
      const float d = field.at<float>(y, x);
      const double n = neutral.at<double>(y, x);
      // A step of 1.0 >> sigma: the change is the target's, pixel for pixel.
      EXPECT_NEAR(d, DensityLlfTarget(request.params, n) - n, 1e-6);
      for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out.at<cv::Vec3f>(y, x)[ch], c.at<cv::Vec3f>(y, x)[ch] + d);
    }
  // Without an output field the image is the same.
  EXPECT_EQ(MaxAbsDifference(ApplyCalibratedDensityLlf(c, request), out), 0.0);
}

TEST(ApplyCalibratedDensityLlf, ZeroStrengthsGiveTheInputAndAZeroField) {
  cv::Mat neutral(9, 11, CV_64FC1);
  cv::RNG(3).fill(neutral, cv::RNG::UNIFORM, 0.0, 2.0);
  const cv::Mat c = Calibrated(neutral, 0.1f);
  DensityLlfRequest request;
  request.params = Params(0.0f, 0.0f);
  cv::Mat field;
  const cv::Mat out = ApplyCalibratedDensityLlf(c, request, &field);
  EXPECT_EQ(MaxAbsDifference(out, c), 0.0);
  ASSERT_EQ(field.type(), CV_32FC1);
  ASSERT_EQ(field.size(), c.size());
  EXPECT_EQ(cv::countNonZero(field), 0);
}

TEST(ApplyCalibratedDensityLlf, PrecomputedFieldIsAddedAsGiven) {
  const cv::Mat c(5, 7, CV_32FC3, cv::Scalar(0.5, 0.7, 0.9));
  DensityLlfRequest request;
  request.params = Params(0.0f, 0.0f);  // the field wins even over zero strengths
  request.field = cv::Mat(5, 7, CV_32FC1);
  cv::RNG(11).fill(request.field, cv::RNG::UNIFORM, -0.2, 0.2);
  cv::Mat field;
  const cv::Mat out = ApplyCalibratedDensityLlf(c, request, &field);
  for (int y = 0; y < c.rows; ++y)
    for (int x = 0; x < c.cols; ++x)
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(out.at<cv::Vec3f>(y, x)[ch], c.at<cv::Vec3f>(y, x)[ch] + request.field.at<float>(y, x));
  EXPECT_EQ(MaxAbsDifference(field, request.field), 0.0);
  EXPECT_NE(field.data, request.field.data) << "the output field is a copy";

  // The caller's output field may be the request's own field.
  const cv::Mat original = request.field.clone();
  const cv::Mat again = ApplyCalibratedDensityLlf(c, request, &request.field);
  EXPECT_EQ(MaxAbsDifference(again, out), 0.0);
  EXPECT_EQ(MaxAbsDifference(request.field, original), 0.0);
}

TEST(ApplyCalibratedDensityLlf, RefusesBadInputAndReleasesTheOutputField) {
  const cv::Mat good(4, 6, CV_32FC3, cv::Scalar::all(0.5));
  cv::Mat nanImage = good.clone();
  nanImage.at<cv::Vec3f>(1, 2)[1] = std::numeric_limits<float>::quiet_NaN();
  cv::Mat nanField(4, 6, CV_32FC1, cv::Scalar(0.0));
  nanField.at<float>(3, 5) = std::numeric_limits<float>::infinity();
  DensityLlfParams badParams = Params(1.0f, 0.0f);
  badParams.anchors = {0.6f, 0.3f, 0.9f};
  struct Case {
    const char* name;
    cv::Mat image;
    DensityLlfParams params;
    cv::Mat field;
    const char* message;
  };
  const Case cases[] = {
      {"invalid parameters", good, badParams, cv::Mat(), kDensityLlfInvalidDelta},
      {"invalid parameters with a field", good, badParams, cv::Mat(4, 6, CV_32FC1, cv::Scalar(0.0)),
       kDensityLlfInvalidDelta},
      {"empty image", cv::Mat(), Params(1.0f, 0.0f), cv::Mat(), kDensityLlfInvalidDelta},
      {"single-channel image", cv::Mat(4, 6, CV_32FC1, cv::Scalar(0.5)), Params(1.0f, 0.0f), cv::Mat(),
       kDensityLlfInvalidDelta},
      {"double image", cv::Mat(4, 6, CV_64FC3, cv::Scalar::all(0.5)), Params(1.0f, 0.0f), cv::Mat(),
       kDensityLlfInvalidDelta},
      {"field of the wrong size", good, Params(1.0f, 0.0f), cv::Mat(6, 4, CV_32FC1, cv::Scalar(0.0)),
       kDensityLlfInvalidDelta},
      {"field of the wrong type", good, Params(1.0f, 0.0f), cv::Mat(4, 6, CV_64FC1, cv::Scalar(0.0)),
       kDensityLlfInvalidDelta},
      {"field with one non-finite value", good, Params(1.0f, 0.0f), nanField, kDensityLlfInvalidDelta},
      {"non-finite density", nanImage, Params(1.0f, 0.0f), cv::Mat(), kDensityLlfNonFiniteDensity},
      {"non-finite density with zero strengths", nanImage, Params(0.0f, 0.0f), cv::Mat(),
       kDensityLlfNonFiniteDensity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DensityLlfRequest request;
    request.params = c.params;
    request.field = c.field;
    cv::Mat output(3, 3, CV_32FC1, cv::Scalar(1.0));
    ExpectInvalid([&] { ApplyCalibratedDensityLlf(c.image, request, &output); }, c.message);
    EXPECT_TRUE(output.empty());
  }
}

// ------------------------------------------------------------- basis sums

TEST(CombineDensityLlfBasis, WeightsPickAndScaleTheFields) {
  cv::Mat third(3, 4, CV_32FC1);
  cv::RNG(5).fill(third, cv::RNG::UNIFORM, -1.0, 1.0);
  const cv::Mat single = CombineDensityLlfBasis(cv::Mat(), cv::Mat(), third, cv::Mat(), 0.0, 0.0, 0.3, 0.0);
  ASSERT_EQ(single.type(), CV_32FC1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_FLOAT_EQ(single.at<float>(y, x), 0.3f * third.at<float>(y, x));

  const cv::Mat doubles(3, 4, CV_64FC1, cv::Scalar(2.0));
  EXPECT_EQ(CombineDensityLlfBasis(doubles, cv::Mat(), cv::Mat(), cv::Mat(), 0.5, 0, 0, 0).type(), CV_32FC1)
      << "one weight converts to float";

  const cv::Mat a(3, 4, CV_32FC1, cv::Scalar(1.0));
  const cv::Mat b(3, 4, CV_32FC1, cv::Scalar(10.0));
  const cv::Mat sum = CombineDensityLlfBasis(a, cv::Mat(), b, third, 2.0, 0.0, 0.5, -1.0);
  ASSERT_EQ(sum.type(), CV_32FC1);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_NEAR(sum.at<float>(y, x), 7.0f - third.at<float>(y, x), 1e-6);

  EXPECT_TRUE(CombineDensityLlfBasis(a, b, third, a, 0, 0, 0, 0).empty()) << "all weights zero";
  EXPECT_TRUE(CombineDensityLlfBasis(a, cv::Mat(), b, a, 1, 0.5, 0, 0).empty()) << "weighted empty field";
  EXPECT_TRUE(CombineDensityLlfBasis(a, cv::Mat(4, 3, CV_32FC1), b, a, 1, 1, 0, 0).empty()) << "sizes differ";
  EXPECT_TRUE(CombineDensityLlfBasis(a, doubles, b, a, 1, 1, 0, 0).empty()) << "types differ";
}

TEST(CombineDensityLlfBasis, UnitShapeFieldsRebuildAnyStrengths) {
  // A frame with both soft gradients and hard edges, so that every level
  // blends.
  cv::Mat neutral(48, 64, CV_64FC1);
  for (int y = 0; y < neutral.rows; ++y)
    for (int x = 0; x < neutral.cols; ++x)
      neutral.at<double>(y, x) = 0.1 + 1.0 * x / 63.0 + ((y / 8 + x / 8) % 2 ? 0.2 : 0.0) + 0.01 * ((x + y) % 3);
  const cv::Mat c = Calibrated(neutral, 0.02f);
  const auto field = [&](float shadow, float highlight) {
    DensityLlfRequest request;
    request.params = Params(shadow, highlight);
    cv::Mat f;
    ApplyCalibratedDensityLlf(c, request, &f);
    return f;
  };
  const cv::Mat shadowRegular = field(1.0f, 0.0f);
  const cv::Mat shadowExtended = field(kM, 0.0f);
  const cv::Mat highlightRegular = field(0.0f, 1.0f);
  const cv::Mat highlightExtended = field(0.0f, kM);

  const float s = 0.5f;
  const float h = -1.2f;
  const double mu = (static_cast<double>(1.2f) - 1.0) / 0.2857142686843872;
  const cv::Mat combined =
      CombineDensityLlfBasis(shadowRegular, shadowExtended, highlightRegular, highlightExtended,
                             0.5 * s * (1.0 + s * s), 0.0, -(1.0 - mu), -mu);
  const cv::Mat direct = field(s, h);
  ASSERT_FALSE(combined.empty());
  EXPECT_GT(cv::norm(direct, cv::NORM_INF), 0.05);
  EXPECT_LT(MaxAbsDifference(combined, direct), 2e-6);
}

}  // namespace
}  // namespace vell
