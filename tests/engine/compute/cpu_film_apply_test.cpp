#include "engine/compute/cpu_film_apply.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/compute/cpu_apply_backend.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/apply/bw_apply_params.h"
#include "engine/film/density/density_llf.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/apply/film_response_apply.h"
#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/roll_film_model.h"
#include "engine/film/spectral/spectral_apply_program.h"
#include "engine/film/density/transmittance_density.h"
#include "foundation/threads/thread_budget.h"
#include "project/records/spectral_lut.h"
#include "tests/support/engine/spectral_lut_fixture.h"
#include "tests/engine/compute/film_apply_fixtures.h"

namespace vell {
namespace {

using testing::RollCurve;
using testing::Profile;
using testing::Exposure;
using testing::Adjustment;
using testing::GrayAxisFrame;

// A negative with smooth density ramps per channel, noise, and a few
// nasty pixels (zero, negative, above 1, NaN).
cv::Mat Negative(int rows, int cols) {
  cv::Mat image(rows, cols, CV_32FC3);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const float d = 0.15f + 2.2f * static_cast<float>(x) / static_cast<float>(cols) *
                                  (0.3f + 0.7f * static_cast<float>(y) / static_cast<float>(rows));
      image.at<cv::Vec3f>(y, x) = cv::Vec3f(0.6f * std::pow(10.0f, -d), 0.35f * std::pow(10.0f, -1.1f * d),
                                            0.2f * std::pow(10.0f, -1.2f * d));
    }
  }
  cv::Mat noise(rows, cols, CV_32FC3);
  cv::RNG(7).fill(noise, cv::RNG::NORMAL, 0.0, 0.003);
  image += noise;
  image.at<cv::Vec3f>(0, 0) = cv::Vec3f(0.0f, -0.01f, 1.5f);
  return image;
}

DensityLlfRequest Llf(float shadow, float highlight) {
  DensityLlfRequest request;
  request.params.anchors = {0.3f, 0.8f, 1.4f};
  request.params.sigma = 0.25f;
  request.params.shadowStrength = shadow;
  request.params.highlightStrength = highlight;
  return request;
}

bool Identical(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  const std::size_t bytes = a.total() * a.elemSize();
  return std::memcmp(a.data, b.data, bytes) == 0;  // NaN payloads included
}

TEST(RollFilmApply, WithoutAdjustLlfOrNeutralInverseIsTheResponseThenTheExposureAffine) {
  const cv::Mat negative = Negative(40, 60);
  const DensityResponseCurve curve = RollCurve();
  const RollFrameProfile profile = Profile();
  const FilmAnalysisSettings settings;
  EncodedImage density{negative.clone(), kTransmittanceEncoding};
  ApplyTransmittanceOffsetAndFloorInPlace(
      density.image, ComputeTransmittanceFloor(curve.transmittanceFloorSeed, curve.dMin, profile.floorShift),
      curve.transmittanceOffset);
  TransmittanceToDensityInPlace(density);
  const cv::Mat expected =
      ApplyAeAffineCpu(ApplyFilmResponseCpu(density.image, profile, curve, settings), 95.0, 1.15);

  AdjustmentToneParams identity = Adjustment();
  identity.identity = 1;  // the identity bit switches offsets, gain and curve off
  CpuApplyBackend backend;
  const AdjustmentToneParams* none = nullptr;
  for (const AdjustmentToneParams* adjust : {none, &std::as_const(identity)}) {
    EXPECT_TRUE(Identical(backend.ApplyRoll(negative, profile, curve, Exposure(), settings, adjust), expected));
    EXPECT_TRUE(Identical(
        backend.ApplyRollSpectral(negative, profile, curve, Exposure(), settings, adjust, FilmApplyOptions{}),
        expected));
  }
  // The reference apply with a zero map is the same road.
  EXPECT_TRUE(Identical(backend.ApplyRollOracle(negative, profile, curve, Exposure(), settings, nullptr,
                                                cv::Mat::zeros(negative.size(), CV_32FC1)),
                        expected));
  // The input is left as it was.
  EXPECT_TRUE(Identical(negative, Negative(40, 60)));
}

TEST(RollFilmApply, DensityAdjustOnCodes) {
  // Without a density curve the adjust acts on the codes only:
  // ((q - 95) + o 590) g + 95 before the exposure affine.
  const cv::Mat negative = Negative(8, 12);
  AdjustmentToneParams adjust = Adjustment();
  adjust.densityCurveActive = 0;
  CpuApplyBackend backend;
  const FilmAnalysisSettings settings;
  AeResult neutral;
  const cv::Mat plain = backend.ApplyRoll(negative, Profile(), RollCurve(), neutral, settings, nullptr);
  const cv::Mat adjusted = backend.ApplyRoll(negative, Profile(), RollCurve(), neutral, settings, &adjust);
  ASSERT_FALSE(adjusted.empty());
  for (int c = 0; c < 3; ++c) {
    const float q = 1023.0f * plain.at<cv::Vec3f>(4, 7)[c];
    const float expected = ((q - 95.0f) + adjust.densityOffset[c] * 590.0f) * 1.1f + 95.0f;
    EXPECT_NEAR(1023.0f * adjusted.at<cv::Vec3f>(4, 7)[c], expected, 2e-3f) << c;
  }
}

TEST(RollFilmApply, NeutralInverseModelTwoHasNoTableAndAddsNothing) {
  const cv::Mat negative = Negative(8, 12);
  CpuApplyBackend backend;
  const AdjustmentToneParams adjust = Adjustment();
  FilmApplyOptions off;
  FilmApplyOptions two;
  two.neutralInverse = 2;
  const FilmAnalysisSettings settings;
  const cv::Mat a = backend.ApplyRollSpectral(negative, Profile(), RollCurve(), Exposure(), settings, &adjust, off);
  const cv::Mat b = backend.ApplyRollSpectral(negative, Profile(), RollCurve(), Exposure(), settings, &adjust, two);
  ASSERT_FALSE(b.empty());
  EXPECT_LT(cv::norm(a, b, cv::NORM_INF), 1e-6);
  FilmApplyOptions one;
  one.neutralInverse = 1;
  const cv::Mat c = backend.ApplyRollSpectral(negative, Profile(), RollCurve(), Exposure(), settings, &adjust, one);
  EXPECT_TRUE(cv::checkRange(c.rowRange(1, c.rows)));
}

TEST(RollFilmApply, SpectralResponsesAndOtherInputsAreRefused) {
  CpuApplyBackend backend;
  DensityResponseCurve spectral = RollCurve();
  spectral.responseModelVersion = 6;
  const FilmAnalysisSettings settings;
  const cv::Mat negative = Negative(4, 4);
  const DensityLlfRequest zero = Llf(0.0f, 0.0f);
  cv::Mat field(1, 1, CV_32FC1);
  EXPECT_TRUE(backend.ApplyRoll(negative, Profile(), spectral, Exposure(), settings, nullptr).empty());
  EXPECT_TRUE(backend.ApplyRollSpectral(negative, Profile(), spectral, Exposure(), settings, nullptr, {}).empty());
  EXPECT_TRUE(backend.ApplyRollDensityLlf(negative, Profile(), spectral, Exposure(), settings, nullptr, {}, &zero,
                                          &field)
                  .empty());
  EXPECT_TRUE(field.empty());
  EXPECT_TRUE(backend.ApplyRollOracle(negative, Profile(), spectral, Exposure(), settings, nullptr, cv::Mat())
                  .empty());
  const PerFrameApplyParams p = GrayAxisFrame();
  for (const cv::Mat& other : {cv::Mat(), cv::Mat(4, 4, CV_64FC3, cv::Scalar::all(0.1)),
                               cv::Mat(4, 4, CV_32FC1, cv::Scalar::all(0.1))}) {
    EXPECT_TRUE(backend.ApplyRoll(other, Profile(), RollCurve(), Exposure(), settings, nullptr).empty());
    EXPECT_TRUE(backend.ApplyPerFrame(other, p, nullptr).empty());
    EXPECT_TRUE(backend.ApplyBlackWhite(other, BwApplyParams{}, nullptr).empty());
    EXPECT_TRUE(backend.ApplyRollOracle(other, Profile(), RollCurve(), Exposure(), settings, nullptr, cv::Mat())
                    .empty());
    EXPECT_TRUE(backend.ApplyPerFrameOracle(other, p, nullptr, cv::Mat()).empty());
    EXPECT_TRUE(backend.ApplyPerFrameDensityLlf(other, p, nullptr, {}, &zero, nullptr).empty());
  }
}

// A spectral response converts through the options' frozen table on the
// calling backend and nothing else does; the LLF entry runs it only without
// filtering and answers its exceptions with an empty image.
TEST(RollFilmApply, ASpectralResponseConvertsThroughItsTableOnly) {
  CpuApplyBackend backend;
  const std::shared_ptr<const FrozenSpectralLut> table =
      LoadFrozenSpectralLut(std::make_shared<const SpectralLut>(testing::CurvedSpectralLut(2, 9)));
  FilmApplyOptions withTable;
  withTable.spectralProgram = table;
  withTable.neutralInverse = 1;
  DensityResponseCurve spectral = RollCurve();
  spectral.responseModelVersion = 6;
  const FilmAnalysisSettings settings;
  const cv::Mat negative = Negative(7, 6);
  AdjustmentToneParams adjust;
  adjust.identity = 0;
  adjust.densityOffset = {0.05f, -0.02f, 0.01f};
  adjust.densityGainFactor = 1.1f;

  const cv::Mat expected = BuildSpectralApplyProgram(*table, negative, &adjust, &backend, 1);
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(Identical(
      backend.ApplyRollSpectral(negative, Profile(), spectral, Exposure(), settings, &adjust, withTable), expected));
  {
    std::lock_guard<std::mutex> lock(table->mutex);
    ASSERT_EQ(table->programs.size(), 1u);
    EXPECT_EQ(table->programs[0]->backend, &backend);
  }
  FilmApplyOptions curveOff = withTable;
  curveOff.neutralInverse = 0;
  EXPECT_TRUE(Identical(
      backend.ApplyRollSpectral(negative, Profile(), spectral, Exposure(), settings, &adjust, curveOff),
      BuildSpectralApplyProgram(*table, negative, &adjust, &backend, 0)));

  // Every other pairing of response and table is refused.
  EXPECT_TRUE(backend.ApplyRoll(negative, Profile(), spectral, Exposure(), settings, &adjust).empty());
  EXPECT_TRUE(backend.ApplyRollSpectral(negative, Profile(), spectral, Exposure(), settings, &adjust, {}).empty());
  EXPECT_TRUE(
      backend.ApplyRollSpectral(negative, Profile(), RollCurve(), Exposure(), settings, &adjust, withTable).empty());
  EXPECT_FALSE(backend.ApplyRollSpectral(negative, Profile(), RollCurve(), Exposure(), settings, &adjust, {}).empty());
  const DensityLlfRequest zero = Llf(0.0f, 0.0f);
  EXPECT_TRUE(ApplyRollFilmCpu(negative, Profile(), spectral, Exposure(), settings, &adjust, withTable, &zero,
                               nullptr, &backend)
                  .empty());

  // The LLF entry: only an unfiltered request runs the table.
  cv::Mat field(2, 2, CV_32FC1);
  EXPECT_TRUE(Identical(backend.ApplyRollDensityLlf(negative, Profile(), spectral, Exposure(), settings, &adjust,
                                                    withTable, &zero, &field),
                        expected));
  EXPECT_TRUE(field.empty());
  const DensityLlfRequest shadows = Llf(0.5f, 0.0f);
  DensityLlfRequest external = Llf(0.0f, 0.0f);
  external.field = cv::Mat::zeros(negative.size(), CV_32FC1);
  for (const DensityLlfRequest* request : std::vector<const DensityLlfRequest*>{&shadows, &external, nullptr}) {
    EXPECT_TRUE(backend.ApplyRollDensityLlf(negative, Profile(), spectral, Exposure(), settings, &adjust, withTable,
                                            request, nullptr)
                    .empty());
  }
  EXPECT_TRUE(backend.ApplyRollDensityLlf(negative, Profile(), spectral, Exposure(), settings, &adjust, {}, &zero,
                                          nullptr)
                  .empty());

  // A conversion that fails throws from the plain entry; the LLF entry
  // answers empty.
  AdjustmentToneParams broken = adjust;
  broken.densityGainFactor = std::numeric_limits<float>::quiet_NaN();
  try {
    backend.ApplyRollSpectral(negative, Profile(), spectral, Exposure(), settings, &broken, withTable);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "spectral_adjustment_nonfinite");
  }
  EXPECT_TRUE(backend.ApplyRollDensityLlf(negative, Profile(), spectral, Exposure(), settings, &broken, withTable,
                                          &zero, nullptr)
                  .empty());
}

// A frame without bins, curve or gray axis, at density 0.5 on every
// channel: x = D - dMin = 0.5, code = 0.5 * 590 + 95 = 390, exposed
// (390 - 95) * 1.2 + 95 = 449.
TEST(PerFrameFilmApply, HandDerivedCodesOfThePlainAndThePairedModel) {
  PerFrameApplyParams p;
  p.aeGain = 1.2f;
  const float t = std::pow(10.0f, -0.5f);
  const cv::Mat pixel(1, 1, CV_32FC3, cv::Scalar::all(t));
  // The soft floor lifts t by about eps^2 / t, lowering the density by
  // eps^2 / (t^2 ln 10).
  const double softened = 0.5 - 0.001 * 0.001 / (static_cast<double>(t) * t) / std::log(10.0);
  CpuApplyBackend backend;
  const cv::Mat plain = backend.ApplyPerFrame(pixel, p, nullptr);
  ASSERT_FALSE(plain.empty());
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(1023.0 * plain.at<cv::Vec3f>(0, 0)[c], (softened * 590.0 + 95.0 - 95.0) * 1.2 + 95.0, 2e-3);
  }
  // The paired block maps the base (density 0.2) to 95 and mid-gray (0.2 +
  // 0.5 * 0.6) to 445; with unit ratios and anchor the code passes through.
  PairedDensityAdxParams& b = p.pairedDensityAdxV3;
  b = {};
  for (int c = 0; c < 3; ++c) {
    b[c] = 0.2f;
    b[3 + c] = 0.6f;
    b[6 + c] = 1.0f;
  }
  b[16] = 0.5f;
  b[17] = 1.0f;
  p.aeGain = 1.0f;
  const cv::Mat paired = backend.ApplyPerFrame(pixel, p, nullptr);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(1023.0 * paired.at<cv::Vec3f>(0, 0)[c], 95.0 + (softened - 0.2) / 0.6 * 700.0, 5e-3);
  }
  EXPECT_NEAR(1023.0 * paired.at<cv::Vec3f>(0, 0)[1], 445.0, 0.01);
}

TEST(PerFrameFilmApply, TheGrayAxisPullsRedAndBlueTowardsTheNeutralAxisAndLeavesGreen) {
  // On the neutral axis (every channel at the same normalised log
  // position, unit slopes, no offsets or bends) the predicted offsets are
  // zero, so the pull moves red and blue towards green.
  PerFrameApplyParams p;
  p.dMin = {-0.1f, 0.0f, 0.12f};  // red above, blue below green
  p.grayAxisV1 = {-3.0f, -3.0f, -3.0f, 3.0f, 3.0f, 3.0f, 1.0f, 1.0f, 1.0f, 0, 0, 0, 0, 0, 0, 1.5f, 1.0f, 0.8f};
  const cv::Mat pixel(1, 1, CV_32FC3, cv::Scalar::all(std::pow(10.0f, -0.9f)));
  PerFrameApplyParams off = p;
  off.grayAxisV1[17] = 0.0f;
  CpuApplyBackend backend;
  const cv::Vec3f pulled = backend.ApplyPerFrame(pixel, p, nullptr).at<cv::Vec3f>(0, 0);
  const cv::Vec3f plain = backend.ApplyPerFrame(pixel, off, nullptr).at<cv::Vec3f>(0, 0);
  EXPECT_EQ(pulled[1], plain[1]);
  EXPECT_LT(std::fabs(pulled[0] - pulled[1]), std::fabs(plain[0] - plain[1]) * 0.999f);
  EXPECT_LT(std::fabs(pulled[2] - pulled[1]), std::fabs(plain[2] - plain[1]) * 0.999f);

  // At or below the film base code the pull is off (C = 0).
  const cv::Mat clear(1, 1, CV_32FC3, cv::Scalar::all(1.0f));
  p.dMin = {0.5f, 0.5f, 0.5f};
  off.dMin = p.dMin;
  EXPECT_TRUE(Identical(backend.ApplyPerFrame(clear, p, nullptr), backend.ApplyPerFrame(clear, off, nullptr)));

  // Neutral-inverse model 2: no table, so nothing is added, and the gray
  // axis is skipped.
  FilmApplyOptions two;
  two.neutralInverse = 2;
  const cv::Mat negative = Negative(6, 9);
  const PerFrameApplyParams full = GrayAxisFrame();
  PerFrameApplyParams fullOff = full;
  fullOff.grayAxisV1[17] = 0.0f;
  const cv::Mat withTwo = backend.ApplyPerFrameNeutralInverse(negative, full, nullptr, two);
  const cv::Mat withoutAxis = backend.ApplyPerFrame(negative, fullOff, nullptr);
  EXPECT_LT(cv::norm(withTwo, withoutAxis, cv::NORM_INF), 1e-6);
  EXPECT_GT(cv::norm(backend.ApplyPerFrame(negative, full, nullptr), withoutAxis, cv::NORM_INF), 1e-4);
}

TEST(PerFrameFilmApply, WithoutBinsTheRatiosAreOneAndTheCurveRangeIsZeroToOne) {
  PerFrameApplyParams p;
  p.kBase = {1.0f, 1.0f, 1.0f};
  AdjustmentToneParams adjust = Adjustment();
  adjust.identity = 1;  // the curve acts through a present record even with the identity bit
  const std::array<float, 3> t{0.2f, 0.3f, 0.4f};
  const std::array<float, 3> x = PerFrameCalibratedPixel(t, p, &adjust, 0.0f, 1.0f);
  const cv::Mat pixel(1, 1, CV_32FC3, cv::Scalar(t[0], t[1], t[2]));
  const cv::Vec3f codes = ApplyPerFrameFilmCpu(pixel, p, &adjust, 0, nullptr, nullptr).at<cv::Vec3f>(0, 0);
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(codes[c] * 1023.0f, x[c] * 590.0f + 95.0f);
}

struct LlfEntry {
  const char* name;
  std::function<cv::Mat(CpuApplyBackend&, const cv::Mat&, const DensityLlfRequest*, cv::Mat*)> apply;
  std::function<cv::Mat(CpuApplyBackend&, const cv::Mat&)> plain;
};

std::vector<LlfEntry> LlfEntries() {
  static const AdjustmentToneParams adjust = Adjustment();
  return {
      {"roll",
       [](CpuApplyBackend& b, const cv::Mat& image, const DensityLlfRequest* llf, cv::Mat* field) {
         return b.ApplyRollDensityLlf(image, Profile(), RollCurve(), Exposure(), FilmAnalysisSettings(), &adjust, {},
                                      llf, field);
       },
       [](CpuApplyBackend& b, const cv::Mat& image) {
         return b.ApplyRoll(image, Profile(), RollCurve(), Exposure(), FilmAnalysisSettings(), &adjust);
       }},
      {"per-frame",
       [](CpuApplyBackend& b, const cv::Mat& image, const DensityLlfRequest* llf, cv::Mat* field) {
         return b.ApplyPerFrameDensityLlf(image, GrayAxisFrame(), &adjust, {}, llf, field);
       },
       [](CpuApplyBackend& b, const cv::Mat& image) { return b.ApplyPerFrame(image, GrayAxisFrame(), &adjust); }},
      {"black-and-white",
       [](CpuApplyBackend& b, const cv::Mat& image, const DensityLlfRequest* llf, cv::Mat* field) {
         BwApplyParams p;
         p.referenceDensity = 0.2f;
         return b.ApplyBlackWhiteDensityLlf(image, p, &adjust, llf, field);
       },
       [](CpuApplyBackend& b, const cv::Mat& image) {
         BwApplyParams p;
         p.referenceDensity = 0.2f;
         return b.ApplyBlackWhite(image, p, &adjust);
       }},
  };
}

TEST(DensityLlfEntries, ZeroStrengthsRunThePlainApplyAndHandBackAZeroField) {
  const cv::Mat negative = Negative(24, 32);
  CpuApplyBackend backend;
  const DensityLlfRequest zero = Llf(0.0f, 0.0f);
  for (const LlfEntry& e : LlfEntries()) {
    cv::Mat field(2, 2, CV_32FC1, cv::Scalar::all(5.0f));
    const cv::Mat result = e.apply(backend, negative, &zero, &field);
    EXPECT_TRUE(Identical(result, e.plain(backend, negative))) << e.name;
    ASSERT_EQ(field.type(), CV_32FC1) << e.name;
    EXPECT_EQ(field.size(), negative.size()) << e.name;
    EXPECT_EQ(cv::countNonZero(field), 0) << e.name;
    EXPECT_FALSE(e.apply(backend, negative, &zero, nullptr).empty()) << e.name;
  }
}

TEST(DensityLlfEntries, RequestsAndDeltasAreCheckedBeforeAnyWork) {
  const cv::Mat negative = Negative(24, 32);
  CpuApplyBackend backend;
  cv::Mat nanDelta = cv::Mat::zeros(negative.size(), CV_32FC1);
  nanDelta.at<float>(5, 6) = std::numeric_limits<float>::quiet_NaN();
  DensityLlfRequest withNan = Llf(0.0f, 0.0f);
  withNan.field = nanDelta;
  DensityLlfRequest wrongSize = Llf(0.5f, 0.0f);
  wrongSize.field = cv::Mat::zeros(negative.rows, negative.cols + 1, CV_32FC1);
  DensityLlfRequest wrongType = Llf(0.5f, 0.0f);
  wrongType.field = cv::Mat::zeros(negative.size(), CV_64FC1);
  DensityLlfRequest tooStrong = Llf(1.3f, 0.0f);
  DensityLlfRequest unordered = Llf(0.5f, 0.0f);
  unordered.params.anchors = {0.8f, 0.3f, 1.4f};
  DensityLlfRequest noSigma = Llf(0.5f, 0.0f);
  noSigma.params.sigma = 0.0f;
  const struct {
    const char* name;
    const DensityLlfRequest* request;
    cv::Mat image;
  } refused[] = {
      {"NaN in the external delta", &withNan, negative},
      {"delta of another size", &wrongSize, negative},
      {"delta of another type", &wrongType, negative},
      {"strength 1.3", &tooStrong, negative},
      {"anchors out of order", &unordered, negative},
      {"sigma 0", &noSigma, negative},
      {"no request", nullptr, negative},
      {"empty image", &tooStrong, cv::Mat()},
  };
  for (const LlfEntry& e : LlfEntries()) {
    for (const auto& r : refused) {
      cv::Mat field(2, 2, CV_32FC1);
      EXPECT_TRUE(e.apply(backend, r.image, r.request, &field).empty()) << e.name << ": " << r.name;
      EXPECT_TRUE(field.empty()) << e.name << ": " << r.name;
    }
    // The largest strength is accepted, and it changes the image.
    const DensityLlfRequest strongest = Llf(kDensityLlfMaxStrength, -kDensityLlfMaxStrength);
    ASSERT_EQ(kDensityLlfMaxStrength, 1.2857143f);
    cv::Mat field;
    const cv::Mat result = e.apply(backend, negative, &strongest, &field);
    ASSERT_FALSE(result.empty()) << e.name;
    EXPECT_EQ(field.size(), negative.size()) << e.name;
    EXPECT_GT(cv::norm(field, cv::NORM_INF), 1e-3) << e.name;
    EXPECT_GT(cv::norm(result, e.plain(backend, negative), cv::NORM_INF), 1e-4) << e.name;

    // A computed field handed back as the external delta gives the same
    // image without running the pass again.
    DensityLlfRequest replay = Llf(0.7f, 0.0f);
    replay.field = field;
    cv::Mat again;
    EXPECT_LT(cv::norm(e.apply(backend, negative, &replay, &again), result, cv::NORM_INF), 2e-6) << e.name;
    EXPECT_TRUE(Identical(again, field)) << e.name;
  }
}

TEST(DensityLlfEntries, AZeroExternalDeltaLeavesThePlainResult) {
  const cv::Mat negative = Negative(24, 32);
  CpuApplyBackend backend;
  DensityLlfRequest zeroDelta = Llf(0.5f, 0.5f);
  zeroDelta.field = cv::Mat::zeros(negative.size(), CV_32FC1);
  for (const LlfEntry& e : LlfEntries()) {
    EXPECT_LT(cv::norm(e.apply(backend, negative, &zeroDelta, nullptr), e.plain(backend, negative), cv::NORM_INF),
              2e-6)
        << e.name;
  }
}

TEST(ReferenceApplies, AConstantMapActsAsALowerFilmBase) {
  // Adding m to every density is the same as lowering dMin by m (with no
  // floor, which also reads dMin).
  const cv::Mat negative = Negative(16, 20);
  CpuApplyBackend backend;
  const FilmAnalysisSettings settings;
  DensityResponseCurve curve = RollCurve();
  curve.transmittanceFloorSeed = {0.0f, 0.0f, 0.0f};
  const float m = 0.125f;
  DensityResponseCurve lowered = curve;
  for (double& d : lowered.dMin) d -= m;
  const cv::Mat map(negative.size(), CV_32FC1, cv::Scalar::all(m));
  EXPECT_LT(cv::norm(backend.ApplyRollOracle(negative, Profile(), curve, Exposure(), settings, nullptr, map),
                     backend.ApplyRoll(negative, Profile(), lowered, Exposure(), settings, nullptr), cv::NORM_INF),
            1e-5);
  // A map of another type or size is ignored.
  const cv::Mat plain = backend.ApplyRoll(negative, Profile(), curve, Exposure(), settings, nullptr);
  for (const cv::Mat& ignored : {cv::Mat(negative.size(), CV_64FC1, cv::Scalar::all(m)),
                                 cv::Mat(negative.rows + 1, negative.cols, CV_32FC1, cv::Scalar::all(m)), cv::Mat()}) {
    EXPECT_TRUE(Identical(backend.ApplyRollOracle(negative, Profile(), curve, Exposure(), settings, nullptr, ignored),
                          plain));
  }

  PerFrameApplyParams p = GrayAxisFrame();
  p.grayAxisV1 = {};
  PerFrameApplyParams pLowered = p;
  for (float& d : pLowered.dMin) d -= m;
  const AdjustmentToneParams adjust = Adjustment();
  EXPECT_LT(cv::norm(backend.ApplyPerFrameOracle(negative, p, &adjust, map),
                     backend.ApplyPerFrame(negative, pLowered, &adjust), cv::NORM_INF),
            1e-5);
  EXPECT_LT(cv::norm(backend.ApplyPerFrameOracle(negative, p, &adjust, cv::Mat()),
                     backend.ApplyPerFrame(negative, p, &adjust), cv::NORM_INF),
            1e-6);
}

// The applies evaluate their logarithms, exponentials and response
// segments in single precision with vectorised code. These references
// compute every pixel from the formulas with the exact functions (double
// precision density and response lookup, std::log10, std::exp); the applies
// must stay within kCodeTolerance of them, a hundredth of a 10-bit code
// value, and put NaN and infinity where they do.
constexpr double kCodeTolerance = 1e-5;

// Transmittances that are hard on the roads: zero, negatives, values above
// 1, NaN and infinities, near-black and subnormal values, beside ordinary
// pixels of the negative.
cv::Mat NastyNegative() {
  cv::Mat image = Negative(6, 40);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float nasty[] = {0.0f, -0.0f, -1e-6f, -0.02f, -1.0f, -1e20f, 1.0f,   1.3f,  25.0f, 1e20f,
                         nan,  inf,   -inf,   1e-5f,  1e-7f, 1e-9f,  1e-40f, 3e-3f, 5e-4f, 2e-4f};
  int k = 0;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      cv::Vec3f& pixel = image.at<cv::Vec3f>(y, x);
      for (int c = 0; c < 3; ++c) {
        if ((x + c + y) % 3 != 0) pixel[c] = nasty[k++ % std::size(nasty)];
      }
    }
  }
  return image;
}

// The calibrated densities of one pixel of the roll model, with `add` on
// every density.
void ExactRollCalibrated(const cv::Vec3f& t, const RollFrameProfile& profile, const DensityResponseCurve& curve,
                         double add, double* x) {
  const std::array<float, 3> floor =
      ComputeTransmittanceFloor(curve.transmittanceFloorSeed, curve.dMin, profile.floorShift);
  for (int ch = 0; ch < 3; ++ch) {
    float v = t[ch] + curve.transmittanceOffset;
    v = SoftTransmittanceFloor(v, floor[ch]);
    const double d = DensityFromTransmittance(v) + add;
    x[ch] = profile.kRegGref[ch] * (d + profile.floorShift - curve.dMin[ch]);
  }
}

double ExactRollCode(double calibrated, int c, const DensityResponseCurve& curve, const AdjustmentToneParams* adjust,
                     const AeResult& ae) {
  const std::vector<float>* knots[3] = {&curve.densityR, &curve.densityG, &curve.densityB};
  const std::vector<float>* exposures[3] = {&curve.xR, &curve.xG, &curve.xB};
  const double e = LookupResponseCurve(*knots[c], *exposures[c], calibrated);
  double code = (e - curve.exposureAxisLow) / (curve.exposureAxisHigh - curve.exposureAxisLow) * 590.0 + 95.0;
  if (adjust != nullptr && adjust->identity == 0) {
    code = ((code - 95.0) + adjust->densityOffset[c] * 590.0) * adjust->densityGainFactor + 95.0;
  }
  return ((code - ae.aePMin) * ae.aeGain + ae.aePMin) / 1023.0;
}

// NaN where the reference has NaN, the same infinity, else within the
// tolerance; counts the pixels that differ.
int Differences(const cv::Mat& fast, const std::function<double(int, int, int)>& exact, double tolerance) {
  int bad = 0;
  for (int y = 0; y < fast.rows; ++y) {
    for (int x = 0; x < fast.cols; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double want = exact(y, x, c);
        const double got = fast.at<cv::Vec3f>(y, x)[c];
        const bool same = std::isnan(want)   ? std::isnan(got)
                          : std::isinf(want) ? got == want
                                             : std::fabs(got - want) <= tolerance;
        if (!same) {
          if (bad < 5) ADD_FAILURE() << "pixel " << y << "," << x << " channel " << c << ": " << got << " vs " << want;
          ++bad;
        }
      }
    }
  }
  return bad;
}

TEST(FastRoads, TheRollApplyFollowsTheExactMathsOnNastyInputs) {
  const cv::Mat negative = NastyNegative();
  CpuApplyBackend backend;
  const DensityResponseCurve curve = RollCurve();
  const RollFrameProfile profile = Profile();
  const AdjustmentToneParams adjust = Adjustment();
  AdjustmentToneParams noCurve = adjust;
  noCurve.densityCurveActive = 0;
  const FilmAnalysisSettings settings;
  // The density curve spans the curve's density knots.
  const float lo = 0.0f;
  const float hi = *std::max_element(curve.densityB.begin(), curve.densityB.end());
  const AdjustmentToneParams* const adjusts[] = {nullptr, &noCurve, &adjust};
  for (const AdjustmentToneParams* a : adjusts) {
    const cv::Mat fast = backend.ApplyRoll(negative, profile, curve, Exposure(), settings, a);
    const auto exact = [&](int y, int x, int c) {
      double calibrated[3];
      ExactRollCalibrated(negative.at<cv::Vec3f>(y, x), profile, curve, 0.0, calibrated);
      if (a != nullptr && a->densityCurveActive == 1) {
        float v[3] = {static_cast<float>(calibrated[0]), static_cast<float>(calibrated[1]),
                      static_cast<float>(calibrated[2])};
        EvaluateDensityCurveLut(v[0], v[1], v[2], *a, lo, hi);
        std::copy(v, v + 3, calibrated);
      }
      return ExactRollCode(calibrated[c], c, curve, a, Exposure());
    };
    EXPECT_EQ(Differences(fast, exact, kCodeTolerance), 0);
  }
  // The reference apply with a density offset map.
  cv::Mat map(negative.size(), CV_32FC1);
  cv::RNG(5).fill(map, cv::RNG::UNIFORM, -0.2, 0.2);
  const cv::Mat withMap = backend.ApplyRollOracle(negative, profile, curve, Exposure(), settings, &noCurve, map);
  const auto exactWithMap = [&](int y, int x, int c) {
    double calibrated[3];
    ExactRollCalibrated(negative.at<cv::Vec3f>(y, x), profile, curve, map.at<float>(y, x), calibrated);
    return ExactRollCode(calibrated[c], c, curve, &noCurve, Exposure());
  };
  EXPECT_EQ(Differences(withMap, exactWithMap, kCodeTolerance), 0);
}

// One pixel of the per-frame model from its formulas, in double precision
// with the exact density, logarithm and exponential.
double ExactPerFrameCode(const cv::Vec3f& t, int c, const PerFrameApplyParams& p, const AdjustmentToneParams* adjust,
                         bool grayAxis) {
  double x[3];
  for (int ch = 0; ch < 3; ++ch) {
    float v = t[ch] + p.transmittanceOffset;
    v = SoftTransmittanceFloor(v, p.transmittanceFloor[ch]);
    const double d = DensityFromTransmittance(v);
    x[ch] = (d + p.floorShift + p.neutralDensityOff[ch] - p.dMin[ch]) * p.kBase[ch];
  }
  if (adjust != nullptr && adjust->densityCurveActive == 1) {
    float v[3] = {static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])};
    EvaluateDensityCurveLut(v[0], v[1], v[2], *adjust, p.xs.front(), p.xs.back());
    std::copy(v, v + 3, x);
  }
  const double y = 0.2126 * x[0] + 0.7152 * x[1] + 0.0722 * x[2];
  double red = 0.0, blue = 0.0;
  const std::size_t n = p.xs.size();
  if (y <= p.xs[0]) {
    red = p.kr[0] + p.slopeLoR * (y - p.xs[0]);
    blue = p.kb[0] + p.slopeLoB * (y - p.xs[0]);
  } else if (y >= p.xs[n - 1]) {
    red = p.kr[n - 1] + p.slopeHiR * (y - p.xs[n - 1]);
    blue = p.kb[n - 1] + p.slopeHiB * (y - p.xs[n - 1]);
  } else {
    std::size_t i = 0;
    while (i + 2 < n && !(p.xs[i] <= y && y < p.xs[i + 1])) ++i;
    const double s = (y - p.xs[i]) / (p.xs[i + 1] - p.xs[i]);
    red = p.kr[i] + s * (p.kr[i + 1] - p.kr[i]);
    blue = p.kb[i] + s * (p.kb[i + 1] - p.kb[i]);
  }
  const double h = 1.0 / (p.anchor + 1e-12);
  double q[3] = {h * x[0] / p.kBase[0] * red * 590.0 + 95.0, h * x[1] / p.kBase[1] * 590.0 + 95.0,
                 h * x[2] / p.kBase[2] * blue * 590.0 + 95.0};
  const GrayAxisParams& g = p.grayAxisV1;
  const double weight = g[17], ceiling = g[15], unit = 590.0 * ceiling;
  const double cc = std::clamp((q[1] - 95.0) / (unit * 0.15), 0.0, 1.0);
  if (grayAxis && weight > 0.0 && cc != 0.0) {
    double position[3];
    for (int ch = 0; ch < 3; ++ch) {
      position[ch] = (std::log10(std::max(static_cast<double>(t[ch]), 1e-6)) - g[ch]) / g[3 + ch];
      if (std::isnan(t[ch])) position[ch] = t[ch];
    }
    double pull[3] = {0.0, 0.0, 0.0};
    for (int ch : {0, 2}) {
      double v = position[ch];
      const double slope = g[6 + ch], offset = g[9 + ch], bend = g[12 + ch];
      if (bend != 0.0) v = bend > 0.0 ? std::max(v, -slope / (2.0 * bend)) : std::min(v, -slope / (2.0 * bend));
      if (std::isnan(position[ch])) v = position[ch];
      const double predicted = g[10] + (slope * (v - offset) + bend * v * v) / g[7];
      pull[ch] = g[16] * (position[1] - predicted) / ceiling;
    }
    const double i = (q[0] - q[1]) / unit, k = (q[2] - q[1]) / unit;
    double along = (k * pull[2] + i * pull[0]) / std::sqrt(k * k + i * i + 0.002025);
    along = std::isnan(along) ? along : std::max(along, 0.0) / 0.045;
    const double m = weight * 0.65 * cc * cc * (3.0 - 2.0 * cc) * std::exp(-along * along) * unit;
    q[0] += m * (pull[0] - i);
    q[2] += m * (pull[2] - k);
  }
  double code = q[c];
  if (adjust != nullptr && adjust->identity == 0) {
    code = ((code - 95.0) + adjust->densityOffset[c] * 590.0) * adjust->densityGainFactor + 95.0;
  }
  return ((code - p.aePMin) * p.aeGain + p.aePMin) / 1023.0;
}

TEST(FastRoads, ThePerFrameApplyFollowsTheExactMathsOnNastyInputs) {
  const cv::Mat negative = NastyNegative();
  CpuApplyBackend backend;
  const AdjustmentToneParams adjust = Adjustment();
  PerFrameApplyParams p = GrayAxisFrame();
  PerFrameApplyParams noAxis = p;
  noAxis.grayAxisV1[17] = 0.0f;
  for (const PerFrameApplyParams* params : {&p, &noAxis}) {
    for (const AdjustmentToneParams* a : {static_cast<const AdjustmentToneParams*>(nullptr), &adjust}) {
      const cv::Mat fast = backend.ApplyPerFrame(negative, *params, a);
      const auto exact = [&](int y, int x, int c) {
        return ExactPerFrameCode(negative.at<cv::Vec3f>(y, x), c, *params, a, params->grayAxisV1[17] > 0.0f);
      };
      EXPECT_EQ(Differences(fast, exact, kCodeTolerance), 0) << (params == &p ? "gray axis" : "no gray axis");
    }
  }
}

TEST(CpuFilmApplies, OneBandAndManyGiveTheSameBits) {
  // 900 x 400 pixels: two row bands or more where the machine has threads.
  const cv::Mat negative = Negative(400, 900);
  CpuApplyBackend backend;
  const AdjustmentToneParams adjust = Adjustment();
  const FilmAnalysisSettings settings;
  const DensityLlfRequest llf = Llf(0.6f, -0.4f);
  const cv::Mat map(negative.size(), CV_32FC1, cv::Scalar::all(0.05f));
  FilmApplyOptions neutral;
  neutral.neutralInverse = 1;
  const auto run = [&] {
    std::vector<cv::Mat> images;
    cv::Mat rollField, frameField;
    images.push_back(backend.ApplyRollSpectral(negative, Profile(), RollCurve(), Exposure(), settings, &adjust,
                                               neutral));
    images.push_back(backend.ApplyRollDensityLlf(negative, Profile(), RollCurve(), Exposure(), settings, &adjust, {},
                                                 &llf, &rollField));
    images.push_back(rollField);
    images.push_back(backend.ApplyPerFrame(negative, GrayAxisFrame(), &adjust));
    images.push_back(backend.ApplyPerFrameDensityLlf(negative, GrayAxisFrame(), &adjust, {}, &llf, &frameField));
    images.push_back(frameField);
    images.push_back(backend.ApplyRollOracle(negative, Profile(), RollCurve(), Exposure(), settings, &adjust, map));
    images.push_back(backend.ApplyPerFrameOracle(negative, GrayAxisFrame(), &adjust, map));
    return images;
  };
  const std::vector<cv::Mat> many = run();
  std::vector<cv::Mat> one;
  {
    const ExtraThreadLease all(AvailableExtraThreads());
    one = run();
  }
  ASSERT_EQ(one.size(), many.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    ASSERT_FALSE(one[i].empty()) << i;
    EXPECT_TRUE(Identical(one[i], many[i])) << i;
  }
}

}  // namespace
}  // namespace vell
