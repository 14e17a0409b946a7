#include "engine/film/per_frame/native_neutral_regions.h"

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/color/ocio/embedded_ocio_config.h"
#include "foundation/diagnostics/structured_event_log.h"
#include "tests/engine/film/per_frame/negative_frame_fixture.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

using testing::TransmittanceOf;

const std::string kConfig(kEmbeddedOcioConfigPath);
const std::array<float, 3> kCompanionBase{0.1f, 0.2f, 0.3f};
const std::array<float, 3> kNoBase{0.0f, 0.0f, 0.0f};

// A block whose codes are plain: density d maps to green code 95 + 700 d,
// and red and blue follow their own densities the same way.
PairedDensityAdxParams PlainBlock() {
  PairedDensityAdxParams block{};
  for (std::size_t c = 0; c < 3; ++c) {
    block[paired_index::kDensitySpan + c] = 1.0f;
    block[paired_index::kAxisSlope + c] = 1.0f;
  }
  block[paired_index::kGrayLevel] = 0.5f;
  block[paired_index::kGreenRemapScale] = 1.0f;
  return block;
}

// A patch of the frame: green at code 95 + 350 z, red and blue strayed
// from it by the given codes; the companion shows it with `companion`
// density above its base in green, red and blue raised by `tint`.
struct Patch {
  float z;
  float redStray;
  float blueStray;
  float companion;
  float tint = 0.0f;
};

struct PairedFrame {
  cv::Mat working;
  cv::Mat companion;
};

void Paint(PairedFrame& frame, cv::Rect area, const Patch& p) {
  const float green = p.z / 2.0f;
  const cv::Vec3f t(TransmittanceOf(green + p.redStray / 700.0f), TransmittanceOf(green),
                    TransmittanceOf(green + p.blueStray / 700.0f));
  frame.working(area).setTo(cv::Scalar(t[0], t[1], t[2]));
  const cv::Vec3f u(TransmittanceOf(kCompanionBase[0] + p.companion + p.tint),
                    TransmittanceOf(kCompanionBase[1] + p.companion),
                    TransmittanceOf(kCompanionBase[2] + p.companion + p.tint));
  frame.companion(area).setTo(cv::Scalar(u[0], u[1], u[2]));
}

PairedFrame Blank(int width, int height) {
  return {cv::Mat(height, width, CV_32FC3, cv::Scalar::all(0.5)),
          cv::Mat(height, width, CV_32FC3, cv::Scalar::all(0.5))};
}

float RedStray(float z) { return 20.0f * z - 8.0f * z * z; }
float BlueStray(float z) { return -10.0f * z + 6.0f * z * z; }

// 16 x 16 patches of 32 pixels at 16 green levels, neighbours three or five
// levels apart. The neutral patches stray in red and blue by known
// quadratics in z; one in eight dark patches is coloured in the scene (the
// companion shows it) and strays differently on the negative.
PairedFrame PatchFrame() {
  PairedFrame frame = Blank(512, 512);
  for (int pi = 0; pi < 16; ++pi) {
    for (int pj = 0; pj < 16; ++pj) {
      const int level = (5 * pi + 3 * pj) % 16;
      const float z = 0.1f + 0.1f * static_cast<float>(level);
      Patch patch{z, RedStray(z), BlueStray(z), 0.9f * z / 2.0f + 0.05f};
      if (level < 8 && (7 * pi + pj) % 4 == 0) {
        patch.tint = 0.25f;
        patch.redStray = 50.0f;
        patch.blueStray = -40.0f;
      }
      Paint(frame, cv::Rect(32 * pj, 32 * pi, 32, 32), patch);
    }
  }
  return frame;
}

float Correction(const PairedDensityAdxParams& block, std::size_t first, std::size_t channel, float z) {
  return block[first + channel] * z + block[first + 2 + channel] * z * z;
}

TEST(NativeNeutralRegions, RecoversAKnownCodeStrayOfTheNeutralBlocks) {
  const PairedFrame frame = PatchFrame();
  PairedDensityAdxParams block = PlainBlock();
  std::vector<std::string> stages;
  EngineCallHooks hooks;
  hooks.onStageTimed = [&](const char* stage, int index, double) {
    if (index == -1) stages.emplace_back(stage);
  };
  ASSERT_TRUE(
      MeasureNativeNeutralRegions(frame.working, frame.companion, kCompanionBase, kNoBase, kConfig, hooks, block, 0.0f));
  EXPECT_EQ(stages, std::vector<std::string>{"native_neutral_regions"});
  // At full confidence the correction takes out 85 % of the measured
  // stray; the ridge terms of the fits flatten its curve a little, by up to
  // 2.5 codes here.
  for (const float z : {0.5f, 1.0f, 1.5f}) {
    EXPECT_NEAR(Correction(block, paired_index::kNeutralCorrection, 0, z), 0.85f * RedStray(z), 2.5f) << z;
    EXPECT_NEAR(Correction(block, paired_index::kNeutralCorrection, 1, z), 0.85f * BlueStray(z), 2.5f) << z;
    // Without an offset or floor the adjusted codes are the plain ones.
    EXPECT_EQ(Correction(block, paired_index::kOffsetNeutralCorrection, 0, z),
              Correction(block, paired_index::kNeutralCorrection, 0, z));
  }
  const PairedDensityAdxParams plain = PlainBlock();
  for (std::size_t i = 0; i < paired_index::kNeutralCorrection; ++i) EXPECT_EQ(block[i], plain[i]) << i;
}

TEST(NativeNeutralRegions, AnOffsetChangesOnlyTheOffsetCorrection) {
  const PairedFrame frame = PatchFrame();
  PairedDensityAdxParams plain = PlainBlock();
  PairedDensityAdxParams offset = PlainBlock();
  ASSERT_TRUE(
      MeasureNativeNeutralRegions(frame.working, frame.companion, kCompanionBase, kNoBase, kConfig, {}, plain, 0.0f));
  ASSERT_TRUE(
      MeasureNativeNeutralRegions(frame.working, frame.companion, kCompanionBase, kNoBase, kConfig, {}, offset, 0.05f));
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(offset[paired_index::kNeutralCorrection + i], plain[paired_index::kNeutralCorrection + i]) << i;
  }
  EXPECT_NE(offset[paired_index::kOffsetNeutralCorrection], plain[paired_index::kOffsetNeutralCorrection]);
}

TEST(NativeNeutralRegions, InvalidInputLeavesTheBlockUnchanged) {
  const PairedFrame frame = PatchFrame();
  const cv::Rect narrow(0, 0, 512, 31);
  cv::Mat nanWorking = frame.working.clone();
  nanWorking.at<cv::Vec3f>(100, 200)[1] = std::numeric_limits<float>::quiet_NaN();
  cv::Mat infCompanion = frame.companion.clone();
  infCompanion.at<cv::Vec3f>(7, 9)[2] = std::numeric_limits<float>::infinity();
  PairedDensityAdxParams invalid = PlainBlock();
  invalid[paired_index::kGrayLevel] = 0.7f;
  struct Case {
    const char* name;
    cv::Mat working;
    cv::Mat companion;
    PairedDensityAdxParams block;
  };
  const Case cases[] = {
      {"31 rows", frame.working(narrow).clone(), frame.companion(narrow).clone(), PlainBlock()},
      {"31 columns", frame.working(cv::Rect(0, 0, 31, 512)).clone(), frame.companion(cv::Rect(0, 0, 31, 512)).clone(),
       PlainBlock()},
      {"sizes differ", frame.working, frame.companion(cv::Rect(0, 0, 256, 512)).clone(), PlainBlock()},
      {"one channel", cv::Mat(64, 64, CV_32FC1, cv::Scalar(0.5)), cv::Mat(64, 64, CV_32FC1, cv::Scalar(0.5)),
       PlainBlock()},
      {"non-finite working pixel", nanWorking, frame.companion, PlainBlock()},
      {"non-finite companion pixel", frame.working, infCompanion, PlainBlock()},
      {"invalid block", frame.working, frame.companion, invalid},
  };
  for (const Case& c : cases) {
    PairedDensityAdxParams block = c.block;
    block[paired_index::kNeutralCorrection] = 3.0f;  // must survive
    const PairedDensityAdxParams before = block;
    int timed = 0;
    EngineCallHooks hooks;
    hooks.onStageTimed = [&](const char*, int, double) { ++timed; };
    EXPECT_FALSE(MeasureNativeNeutralRegions(c.working, c.companion, kCompanionBase, kNoBase, kConfig, hooks, block,
                                             0.0f))
        << c.name;
    EXPECT_EQ(block, before) << c.name;
    EXPECT_EQ(timed, 0) << c.name;
  }
}

TEST(NativeNeutralRegions, AConfigurationThatCannotShowTheFrameLeavesTheBlockAndIsLogged) {
  testing::TemporaryFolder folder("vell-neutral-regions");
  const std::string noView = (folder / "no_view.ocio").string();
  std::ofstream(noView) << "ocio_profile_version: 2.1\n"
                           "roles:\n  default: lin\n  scene_linear: lin\n"
                           "displays:\n  D:\n    - !<View> {name: V, colorspace: lin}\n"
                           "colorspaces:\n  - !<ColorSpace> {name: lin}\n";
  const PairedFrame frame = PatchFrame();
  for (const std::string& config : {(folder / "missing.ocio").string(), noView}) {
    PairedDensityAdxParams block = PlainBlock();
    const PairedDensityAdxParams before = block;
    EventCaptureScope capture;
    EXPECT_FALSE(
        MeasureNativeNeutralRegions(frame.working, frame.companion, kCompanionBase, kNoBase, config, {}, block, 0.0f));
    EXPECT_EQ(block, before);
    capture.End();
    bool logged = false;
    for (const StructuredEvent& event : capture.events()) {
      for (const auto& [key, value] : event.fields) {
        logged = logged || (key == "reason" && value.rfind("OCIO: ", 0) == 0);
      }
    }
    EXPECT_TRUE(logged) << config;
  }
}

// Horizontal bands of one green level, each with its own red and blue
// stray and so its own displayed colour; band edges on odd rows, so every
// shifted block grid sees each band's colour unmixed.
PairedFrame Bands(const std::vector<std::pair<float, float>>& strays) {
  const int height = 130;
  PairedFrame frame = Blank(128, height);
  const int count = static_cast<int>(strays.size());
  int top = 0;
  for (int b = 0; b < count; ++b) {
    int bottom = (height * (b + 1)) / count;
    if (b + 1 == count) {
      bottom = height;
    } else if (bottom % 2 == 0) {
      ++bottom;
    }
    Paint(frame, cv::Rect(0, top, 128, bottom - top), {0.8f, strays[static_cast<std::size_t>(b)].first,
                                                       strays[static_cast<std::size_t>(b)].second, 0.41f});
    top = bottom;
  }
  return frame;
}

TEST(NativeNeutralRegions, ABandOfThreeRegionsOrFewerContributesNothing) {
  const PairedFrame four = Bands({{40.0f, 0.0f}, {-40.0f, 60.0f}, {80.0f, -60.0f}, {0.0f, 30.0f}});
  PairedDensityAdxParams block = PlainBlock();
  EXPECT_TRUE(
      MeasureNativeNeutralRegions(four.working, four.companion, kCompanionBase, kNoBase, kConfig, {}, block, 0.0f));
  EXPECT_NE(block[paired_index::kNeutralCorrection], 0.0f);

  const PairedFrame three = Bands({{40.0f, 0.0f}, {-40.0f, 60.0f}, {80.0f, -60.0f}});
  block = PlainBlock();
  EXPECT_FALSE(
      MeasureNativeNeutralRegions(three.working, three.companion, kCompanionBase, kNoBase, kConfig, {}, block, 0.0f));
  EXPECT_EQ(block, PlainBlock());
}

TEST(NativeNeutralRegions, CancellationIsNotTimed) {
  const PairedFrame frame = PatchFrame();
  std::atomic<int> calls{0};
  EngineCallHooks counting;
  counting.isCancelled = [&] {
    ++calls;
    return false;
  };
  PairedDensityAdxParams block = PlainBlock();
  ASSERT_TRUE(MeasureNativeNeutralRegions(frame.working, frame.companion, kCompanionBase, kNoBase, kConfig, counting,
                                          block, 0.0f));
  const int total = calls;
  for (const int stopAt : {1, total / 2, total}) {
    std::atomic<int> seen{0};
    int timed = 0;
    EngineCallHooks hooks;
    hooks.isCancelled = [&] { return ++seen >= stopAt; };
    hooks.onStageTimed = [&](const char*, int, double) { ++timed; };
    block = PlainBlock();
    EXPECT_THROW(MeasureNativeNeutralRegions(frame.working, frame.companion, kCompanionBase, kNoBase, kConfig, hooks,
                                             block, 0.0f),
                 FilmFitCancelled)
        << stopAt;
    EXPECT_EQ(block, PlainBlock()) << stopAt;
    EXPECT_EQ(timed, 0) << stopAt;
  }
}

TEST(NativeNeutralRegions, BlockMedianIsTheMeanOfTheMiddleTwo) {
  cv::Mat image(10, 10, CV_32FC3, cv::Scalar::all(-1.0));
  cv::RNG rng(5);
  std::vector<float> values;
  for (int y = 1; y < 9; ++y) {
    for (int x = 2; x < 10; ++x) {
      const float v = static_cast<float>(rng.uniform(0.0, 1.0));
      values.push_back(v);
      image.at<cv::Vec3f>(y, x) = cv::Vec3f(v, -v, 2.0f);
    }
  }
  std::sort(values.begin(), values.end());
  const cv::Vec3f median = BlockMedian8x8(image, 2, 1);
  EXPECT_FLOAT_EQ(median[0], (values[31] + values[32]) / 2.0f);
  EXPECT_FLOAT_EQ(median[1], -(values[31] + values[32]) / 2.0f);
  EXPECT_EQ(median[2], 2.0f);
}

// Blocks on z = 0.1 ... 1.2 whose red and blue stray from green by the
// given polynomials (codes).
std::vector<BlockCodes> StrayBlocks(const std::function<float(float)>& red, const std::function<float(float)>& blue) {
  std::vector<BlockCodes> blocks;
  for (int i = 1; i <= 12; ++i) {
    const float z = 0.1f * static_cast<float>(i);
    const float green = 95.0f + 350.0f * z;
    blocks.push_back({green + red(z), green, green + blue(z)});
  }
  return blocks;
}

TEST(NativeNeutralRegions, CodeCorrectionFit) {
  // Exact strays, equal weights: the robust weights never bite, so the fit
  // is the ridge solution of (z, z^2), solved here by Cramer's rule, times
  // 85 codes.
  const std::vector<BlockCodes> blocks =
      StrayBlocks([](float z) { return 30.0f * z - 10.0f * z * z; }, [](float z) { return -20.0f * z; });
  const std::vector<float> equal(blocks.size(), 0.5f);
  double zz = 0, zz3 = 0, zz4 = 0, zr = 0, z2r = 0, zb = 0, z2b = 0;
  for (const BlockCodes& b : blocks) {
    const double z = (b.green - 95.0) / 350.0;
    const double ar = (b.red - b.green) / 100.0;
    const double ab = (b.blue - b.green) / 100.0;
    zz += z * z;
    zz3 += z * z * z;
    zz4 += z * z * z * z;
    zr += z * ar;
    z2r += z * z * ar;
    zb += z * ab;
    z2b += z * z * ab;
  }
  const double n = static_cast<double>(blocks.size());
  const double a = zz + n * 0.0385;
  const double d = zz4 + n * 0.066;
  const double det = a * d - zz3 * zz3;
  const PassCorrection fit = FitNeutralCodeCorrection(blocks, equal);
  ASSERT_TRUE(fit.present);
  EXPECT_NEAR(fit.linearR, 85.0 * (d * zr - zz3 * z2r) / det, 1e-3);
  EXPECT_NEAR(fit.quadraticR, 85.0 * (a * z2r - zz3 * zr) / det, 1e-3);
  EXPECT_NEAR(fit.linearB, 85.0 * (d * zb - zz3 * z2b) / det, 1e-3);
  EXPECT_NEAR(fit.quadraticB, 85.0 * (a * z2b - zz3 * zb) / det, 1e-3);

  // Coefficients are held to 0.75 (of 100 codes) before scaling.
  const PassCorrection steep = FitNeutralCodeCorrection(
      StrayBlocks([](float z) { return 200.0f * z; }, [](float) { return 0.0f; }), equal);
  EXPECT_FLOAT_EQ(steep.linearR, 0.75f * 85.0f);

  // Too few or too concentrated weights: nothing. Eight equal weights are
  // just enough, and scale by 64 / (12 * 8).
  EXPECT_FALSE(FitNeutralCodeCorrection(blocks, std::vector<float>(blocks.size(), 0.0f)).present);
  std::vector<float> seven(blocks.size(), 0.0f);
  std::fill(seven.begin(), seven.begin() + 7, 1.0f);
  EXPECT_FALSE(FitNeutralCodeCorrection(blocks, seven).present);
  std::vector<float> eight(blocks.size(), 0.0f);
  std::fill(eight.begin(), eight.begin() + 8, 1.0f);
  const PassCorrection few = FitNeutralCodeCorrection(blocks, eight);
  ASSERT_TRUE(few.present);
  std::vector<BlockCodes> firstEight(blocks.begin(), blocks.begin() + 8);
  const PassCorrection full = FitNeutralCodeCorrection(firstEight, std::vector<float>(8, 1.0f));
  EXPECT_FLOAT_EQ(few.linearR, full.linearR) << "zero weights take no part";
}

TEST(NativeNeutralRegions, CombiningPasses) {
  const PassCorrection a{5.0f, -3.0f, 2.0f, 1.0f, true};
  const PassCorrection absent{};
  struct Case {
    const char* name;
    std::array<PassCorrection, 4> passes;
    std::array<float, 4> expected;
  };
  const Case cases[] = {
      {"four equal", {{a, a, a, a}}, {5.0f, -3.0f, 2.0f, 1.0f}},
      {"one present", {{absent, a, absent, absent}}, {0.0f, 0.0f, 0.0f, 0.0f}},
      // Middle values 0 and 6, mean 3; two of three passes; the spread
      // (6 x 1.5 = 9) is under 10.
      {"two present", {{{6.0f, 0, 0, 0, true}, absent, {6.0f, 0, 0, 0, true}, absent}}, {2.0f, 0.0f, 0.0f, 0.0f}},
      // Middle values 10 and 20, mean 15; spread 40 x 1.5 = 60 codes, so
      // scaled by 10 / 60.
      {"disagreeing",
       {{{0.0f, 0, 0, 0, true}, {10.0f, 0, 0, 0, true}, {20.0f, 0, 0, 0, true}, {40.0f, 0, 0, 0, true}}},
       {2.5f, 0.0f, 0.0f, 0.0f}},
      // Quadratic terms count in the spread: 8 x 1.5^2 = 18 codes between
      // the blue passes.
      {"disagreeing quadratics",
       {{{0, 0, 0, 0.0f, true}, {0, 0, 0, 0.0f, true}, {0, 0, 0, 8.0f, true}, {0, 0, 0, 8.0f, true}}},
       {0.0f, 0.0f, 0.0f, 4.0f * 10.0f / 18.0f}},
  };
  for (const Case& c : cases) {
    const std::array<float, 4> combined = CombinePassCorrections(c.passes);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(combined[i], c.expected[i], 1e-5f) << c.name << " " << i;
  }
}

}  // namespace
}  // namespace vell
