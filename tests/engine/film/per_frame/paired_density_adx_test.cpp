#include "engine/film/per_frame/paired_density_adx.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/film/apply/paired_density_codes.h"
#include "tests/engine/film/per_frame/negative_frame_fixture.h"

namespace vell {
namespace {

using testing::DensityOf;
using testing::NegativeFrame;
using testing::TransmittanceOf;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// An orange-masked negative of a neutral exposure ramp: density base +
// gamma e per channel, e from 0 at the left to 1 at the right.
const RgbSample kBase{0.25f, 0.45f, 0.65f};
const RgbSample kGamma{0.9f, 1.0f, 1.1f};
// The companion capture of the same frame sees the ramp neutral above its
// own film base.
const RgbSample kCompanionBase{0.1f, 0.2f, 0.3f};
const RgbSample kCompanionGamma{0.8f, 0.8f, 0.8f};

cv::Mat Ramp(int width, int height, const RgbSample& base, const RgbSample& gamma) {
  NegativeFrame frame(width, height, base);
  frame.RampAcross(cv::Rect(0, 0, width, height), base, gamma);
  return frame.image().clone();
}

RgbSample DensityAtExposure(float e) {
  return {kBase[0] + kGamma[0] * e, kBase[1] + kGamma[1] * e, kBase[2] + kGamma[2] * e};
}

// Largest |red - green| and |blue - green| code over the ramp.
float LargestChannelStray(const PairedDensityAdxParams& block) {
  float stray = 0.0f;
  for (int i = 0; i <= 20; ++i) {
    const RgbSample d = DensityAtExposure(i / 20.0f);
    const std::array<float, 3> code = MapPairedDensityToCodes(block, d[0], d[1], d[2]);
    stray = std::max({stray, std::abs(code[0] - code[1]), std::abs(code[2] - code[1])});
  }
  return stray;
}

TEST(PairedDensityAdx, RampFrameEndToEnd) {
  // The film base measured from the frame's unexposed border, then the
  // paired fit of the picture inside the crop.
  const cv::Rect picture(32, 24, 256, 192);
  NegativeFrame frame(320, 240, kBase);
  frame.Fill(cv::Rect(0, 0, 320, 240), kBase, 0.005f, 4);
  frame.RampAcross(picture, DensityAtExposure(0.05f), {kGamma[0] * 0.95f, kGamma[1] * 0.95f, kGamma[2] * 0.95f});
  const FilmBaseEstimate base = MeasurePerFrameFilmBase(frame.image(), {10.0f, 10.0f, 10.0f, 10.0f}, {}, 0.0f);
  ASSERT_TRUE(base.present);
  for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(base.density[c], kBase[c], 0.01f) << c;

  bool native = true;
  const PairedDensityAdxParams block =
      FitPairedDensityAdx(frame.image()(picture).clone(), base, {}, cv::Mat(), {}, native);
  EXPECT_FALSE(native);
  ASSERT_TRUE(IsFiniteFilmApplyParams(block));
  const std::array<float, 3> baseCodes = MapPairedDensityToCodes(block, base.density[0], base.density[1],
                                                                 base.density[2]);
  EXPECT_NEAR(baseCodes[1], 95.0f, 0.01f);
  // Neutral exposures stay neutral: red and blue within 1 code of green.
  EXPECT_LT(LargestChannelStray(block), 1.0f);
  // Brighter exposures map to higher codes.
  const RgbSample low = DensityAtExposure(0.2f);
  const RgbSample high = DensityAtExposure(0.8f);
  EXPECT_LT(MapPairedDensityToCodes(block, low[0], low[1], low[2])[1],
            MapPairedDensityToCodes(block, high[0], high[1], high[2])[1]);
}

TEST(PairedDensityAdx, NeedsAtLeast1024AdmittedSamples) {
  bool native = false;
  const FilmBaseEstimate base{kBase, true};
  // 31 x 33 = 1,023 samples at step 1.
  const PairedDensityAdxParams short1 = FitPairedDensityAdx(Ramp(33, 31, kBase, kGamma), base, {}, {}, {}, native);
  EXPECT_EQ(short1, NeutralPairedDensityParams());
  const PairedDensityAdxParams fit = FitPairedDensityAdx(Ramp(32, 32, kBase, kGamma), base, {}, {}, {}, native);
  EXPECT_TRUE(IsFiniteFilmApplyParams(fit));
}

TEST(PairedDensityAdx, UnmeasurableFramesGiveTheNeutralRecord) {
  bool native = true;
  const FilmBaseEstimate base{kBase, true};
  struct Case {
    const char* name;
    cv::Mat image;
  };
  const Case cases[] = {
      {"empty", cv::Mat()},
      {"one channel", cv::Mat(64, 64, CV_32FC1, cv::Scalar(0.5))},
      {"flat", NegativeFrame(64, 64, kBase).image()},
      // Red and green vary, blue spans 0.05.
      {"narrow blue", Ramp(64, 64, kBase, {1.0f, 1.0f, 0.05f})},
  };
  for (const Case& c : cases) {
    native = true;
    EXPECT_EQ(FitPairedDensityAdx(c.image, base, {}, {}, {}, native), NeutralPairedDensityParams()) << c.name;
    EXPECT_FALSE(native) << c.name;
  }
}

TEST(PairedDensityAdx, CompanionRefitsOnNeutralHighlights) {
  const cv::Mat working = Ramp(256, 192, kBase, kGamma);
  const cv::Mat companion = Ramp(256, 192, kCompanionBase, kCompanionGamma);
  const FilmBaseEstimate base{kBase, true};
  const FilmBaseEstimate companionBase{kCompanionBase, true};
  std::vector<std::string> stages;
  EngineCallHooks hooks;
  hooks.onStageTimed = [&](const char* stage, int index, double) {
    if (index == -1) stages.emplace_back(stage);
  };

  bool native = false;
  const PairedDensityAdxParams alone = FitPairedDensityAdx(working, base, {}, {}, {}, native);
  const PairedDensityAdxParams refit = FitPairedDensityAdx(working, base, hooks, companion, companionBase, native);
  EXPECT_TRUE(native);
  ASSERT_TRUE(IsFiniteFilmApplyParams(refit));
  // Green keeps its own range; red and blue follow green's remap.
  EXPECT_EQ(refit[paired_index::kDensityOrigin + 1], alone[paired_index::kDensityOrigin + 1]);
  EXPECT_EQ(refit[paired_index::kDensitySpan + 1], alone[paired_index::kDensitySpan + 1]);
  EXPECT_GT(refit[paired_index::kGreenRemapScale], 0.0f);
  EXPECT_LT(LargestChannelStray(refit), 1.0f);
  EXPECT_NE(std::find(stages.begin(), stages.end(), "native_film_base_samples"), stages.end());
  EXPECT_EQ(stages.back(), "paired_density_adx");

  // Companions that cannot be paired sample for sample: no refit, the flag
  // cleared, the working fit as it is alone.
  cv::Mat holed = companion.clone();
  holed.at<cv::Vec3f>(0, 0) = cv::Vec3f(kNaN, 0.5f, 0.5f);
  struct Case {
    const char* name;
    cv::Mat image;
    FilmBaseEstimate base;
  };
  const Case skipped[] = {
      {"another size", Ramp(255, 192, kCompanionBase, kCompanionGamma), companionBase},
      {"no companion film base", companion, {}},
      {"one non-finite sampled pixel", holed, companionBase},
  };
  for (const Case& c : skipped) {
    native = true;
    stages.clear();
    EXPECT_EQ(FitPairedDensityAdx(working, base, hooks, c.image, c.base, native), alone) << c.name;
    EXPECT_FALSE(native) << c.name;
    EXPECT_EQ(std::find(stages.begin(), stages.end(), "native_film_base_samples"), stages.end()) << c.name;
  }
}

TEST(PairedDensityAdx, NativeRefitNeedsPairedHighlights) {
  const cv::Mat working = Ramp(128, 96, kBase, kGamma);
  bool native = false;
  PairedDensityAdxParams block = FitPairedDensityAdx(working, {kBase, true}, {}, {}, {}, native);
  ASSERT_TRUE(IsFiniteFilmApplyParams(block));
  const PairedDensityAdxParams before = block;
  std::vector<RgbSample> w;
  std::vector<RgbSample> n;
  for (int i = 0; i < 2000; ++i) {
    const float e = i / 1999.0f;
    w.push_back(DensityAtExposure(e));
    n.push_back({0.8f * e, 0.8f * e, 0.8f * e});
  }
  // Lists of different lengths, or a companion without range: unchanged.
  EXPECT_FALSE(FitNativeFilmBaseSamples(w, std::vector<RgbSample>(n.begin(), n.end() - 1), block, {}));
  EXPECT_FALSE(FitNativeFilmBaseSamples(w, std::vector<RgbSample>(n.size(), RgbSample{0.3f, 0.3f, 0.3f}), block, {}));
  EXPECT_EQ(block, before);
  EXPECT_TRUE(FitNativeFilmBaseSamples(w, n, block, {}));
  EXPECT_TRUE(IsFiniteFilmApplyParams(block));
}

TEST(PairedDensityAdx, GrayLevelFollowsTheTypicalLuminanceWithinLimits) {
  const struct {
    float v, level;
  } cases[] = {{-5.0f, 0.42f}, {-0.06f, 0.42f}, {0.54f, 0.54f}, {0.84f, 0.6f}, {1.14f, 0.66f}, {7.0f, 0.66f}};
  for (const auto& c : cases) EXPECT_NEAR(PairedGrayLevel(c.v), c.level, 1e-6f) << c.v;
}

TEST(PairedDensityAdx, SampleMaskOfTheReducedImage) {
  NegativeFrame frame(7, 5, kBase);
  const cv::Mat whole = BuildAnalysisSampleMask(frame.image(), 2, {});
  ASSERT_EQ(whole.size(), cv::Size(4, 3));
  EXPECT_EQ(cv::countNonZero(whole), 12);
  // A non-finite pixel off the sampled grid is not seen; on it, it is
  // rejected (with its neighbours, which the admission's repair drops).
  frame.Transmittance(cv::Rect(1, 1, 1, 1), cv::Vec3f(kNaN, 0.5f, 0.5f));
  EXPECT_EQ(cv::countNonZero(BuildAnalysisSampleMask(frame.image(), 2, {})), 12);
  frame.Transmittance(cv::Rect(6, 4, 1, 1), cv::Vec3f(kNaN, 0.5f, 0.5f));
  const cv::Mat holed = BuildAnalysisSampleMask(frame.image(), 2, {});
  EXPECT_EQ(holed.at<std::uint8_t>(2, 3), 0);
  EXPECT_LT(cv::countNonZero(holed), 12);
}

TEST(PairedDensityAdx, CancellationStopsTheStageAndItIsStillTimed) {
  std::vector<std::string> stages;
  EngineCallHooks hooks;
  hooks.isCancelled = [] { return true; };
  hooks.onStageTimed = [&](const char* stage, int, double) { stages.emplace_back(stage); };
  bool native = true;
  EXPECT_THROW(FitPairedDensityAdx(Ramp(64, 64, kBase, kGamma), {kBase, true}, hooks, {}, {}, native),
               FilmFitCancelled);
  EXPECT_FALSE(native);
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.back(), "paired_density_adx");
}

}  // namespace
}  // namespace vell
