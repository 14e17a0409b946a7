#include "engine/film/analysis/capture_match.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/input/flatfield/flat_field_calibration.h"
#include "engine/input/input_decode.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/engine/synthetic_dng_writer.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

constexpr CcmMatrix kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
// The capture system's matrix may carry the exposure: this one brings the
// openings of the capture below to full scale in green, where the light
// mask looks for nearly clipped light.
constexpr CcmMatrix kBright{2.5, 0, 0, 0, 2.5, 0, 0, 0, 2.5};

// A capture of dense picture content with a rebate of film base along the
// top edge and light openings cut into the rebate. Linear camera values.
struct Capture {
  int width = 400;
  int height = 300;
  cv::Rect rebate{0, 0, 400, 60};
  std::vector<cv::Rect> openings{{40, 15, 40, 30}, {180, 15, 40, 30}, {320, 15, 40, 30}};
  cv::Vec3d light{0.2, 0.4, 0.3};
  cv::Vec3d base{0.09, 0.12, 0.06};

  cv::Mat Render() const {
    cv::Mat image(height, width, CV_32FC3);
    cv::RNG rng(3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) image.at<cv::Vec3f>(y, x)[c] = static_cast<float>(0.004 * (1.0 + rng.uniform(0.0, 1.5)));
      }
    }
    for (int y = rebate.y; y < rebate.y + rebate.height; ++y) {
      for (int x = rebate.x; x < rebate.x + rebate.width; ++x) {
        for (int c = 0; c < 3; ++c) image.at<cv::Vec3f>(y, x)[c] = static_cast<float>(base[c] * (1.0 + rng.uniform(-0.01, 0.01)));
      }
    }
    for (const cv::Rect& opening : openings) image(opening).setTo(cv::Scalar(light[0], light[1], light[2]));
    return image;
  }
};

class CaptureMatch : public ::testing::Test {
 protected:
  std::string WriteArray(const cv::Mat& image, const std::string& name = "capture.npy") {
    const std::string path = (folder_.path() / name).string();
    EXPECT_TRUE(testing::WriteNpy(path, image));
    return path;
  }
  testing::TemporaryFolder folder_;
};

TEST_F(CaptureMatch, IndexZeroDecodesNothing) {
  const CaptureMatchResult result = DetectFilmBase("/no/such/capture.dng", 0, kIdentity, {}, {});
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.mode, "none");
  EXPECT_EQ(result.reason, "");
  EXPECT_EQ(result.gain, (std::array<double, 3>{1.0, 1.0, 1.0}));
  EXPECT_EQ(result.target, (std::array<double, 3>{0.0, 0.0, 0.0}));
  EXPECT_STREQ(CaptureMatchLabel(2), "NB Base Equal");
}

TEST_F(CaptureMatch, FlatFieldBindingMustBeUsable) {
  const std::string path = WriteArray(Capture{}.Render());
  const auto calibration = std::make_shared<const FlatFieldCalibration>();
  struct Case {
    const char* name;
    FlatFieldBinding binding;
    bool usable;
  };
  const std::string trichrome = "trichrome_flat_field_v1|a|b|c|d|e|f";
  const Case cases[] = {
      {"trichrome with a primary", {calibration, trichrome, 1, {calibration, calibration, calibration}}, false},
      {"trichrome missing a channel", {nullptr, trichrome, 1, {calibration, nullptr, calibration}}, false},
      {"trichrome disabled", {nullptr, trichrome, 0, {calibration, calibration, calibration}}, false},
      {"enabled without a correction", {nullptr, "flat_field_v1|x", 1, {}}, false},
      {"enabled without a key", {calibration, "", 1, {}}, false},
      {"disabled with a key", {nullptr, "flat_field_v1|x", 0, {}}, false},
      {"none at all", {nullptr, "", 0, {}}, true},
  };
  for (const Case& c : cases) {
    const CaptureMatchResult result = DetectFilmBase(path, 1, kIdentity, {}, c.binding);
    EXPECT_EQ(result.reason == "flat_field_unavailable", !c.usable) << c.name << ": " << result.reason;
    if (!c.usable) {
      EXPECT_FALSE(result.ok) << c.name;
      EXPECT_EQ(result.gain, (std::array<double, 3>{1.0, 1.0, 1.0})) << c.name;
    }
  }
}

TEST_F(CaptureMatch, LightOfTheOpeningsGivesTheTargetRatios) {
  const std::string path = WriteArray(Capture{}.Render());
  // Under full scale nothing is nearly clipped, so no light is found.
  EXPECT_EQ(DetectFilmBase(path, 1, kIdentity, {}, {}).reason, "sprocket/light detection failed");
  const CaptureMatchResult light = DetectFilmBase(path, 1, kBright, {}, {});
  ASSERT_TRUE(light.ok) << light.reason;
  EXPECT_EQ(light.mode, "nb_light_equal");
  EXPECT_NEAR(light.observed[0], 0.2, 1e-6);
  EXPECT_NEAR(light.observed[1], 0.4, 1e-6);
  EXPECT_NEAR(light.observed[2], 0.3, 1e-6);
  // (0.17811552 / 0.4515605) / (0.2 / 0.4) and (0.31771469 / 0.4515605) / (0.3 / 0.4).
  EXPECT_NEAR(light.gain[0], 0.78889, 1e-5);
  EXPECT_EQ(light.gain[1], 1.0);
  EXPECT_NEAR(light.gain[2], 0.93812, 1e-5);
  EXPECT_NEAR(light.coverage, 3.0 * 40 * 30 / (400.0 * 300.0), 1e-12);

  // A colour matrix changes where the light is found, never what is
  // measured: the observed colour is the decoded one.
  const CcmMatrix swap{0, 0, 2.5, 0, 2.5, 0, 2.5, 0, 0};
  const CaptureMatchResult swapped = DetectFilmBase(path, 3, swap, {}, {});
  ASSERT_TRUE(swapped.ok) << swapped.reason;
  EXPECT_EQ(swapped.mode, "wb");
  EXPECT_NEAR(swapped.observed[0], 0.2, 1e-6);
  EXPECT_NEAR(swapped.gain[0], (0.21282287 / 0.58868057) / 0.5, 1e-5);

  const CaptureMatchResult other = DetectFilmBase(path, 7, kBright, {}, {});
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.mode, "none");
  EXPECT_EQ(other.reason, "invalid RGB sample");
  EXPECT_EQ(other.gain, (std::array<double, 3>{1.0, 1.0, 1.0}));
}

TEST_F(CaptureMatch, FilmBaseModeMeasuresTheRebate) {
  const CaptureMatchResult base = DetectFilmBase(WriteArray(Capture{}.Render()), 2, kIdentity, {}, {});
  ASSERT_TRUE(base.ok) << base.reason;
  EXPECT_EQ(base.mode, "nb_base_equal");
  EXPECT_NEAR(base.observed[0], 0.09, 0.0015);
  EXPECT_NEAR(base.observed[1], 0.12, 0.0015);
  EXPECT_NEAR(base.observed[2], 0.06, 0.0015);
  EXPECT_GT(base.coverage, 0.5 * (400 * 60 - 3600) / 120000.0);
  EXPECT_LE(base.coverage, (400 * 60 - 3600) / 120000.0);
}

TEST_F(CaptureMatch, FailuresSayWhatWasMissing) {
  // 0.25 % of the pixels are clean base: not enough.
  Capture small;
  small.width = 400;
  small.height = 400;
  small.rebate = {170, 100, 20, 20};
  small.openings = {{190, 0, 20, 400}};
  CaptureMatchResult result = DetectFilmBase(WriteArray(small.Render(), "small.npy"), 2, kIdentity, {}, {});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "film base detection failed");

  Capture closed;
  closed.openings.clear();
  closed.base = {0.09, 0.12, 0.06};
  cv::Mat dark = closed.Render();
  dark(cv::Rect(0, 0, 400, 60)) *= 0.5;  // nothing close to clipped light
  dark.at<cv::Vec3f>(200, 200) = cv::Vec3f(0.3f, 0.3f, 0.3f);
  result = DetectFilmBase(WriteArray(dark, "closed.npy"), 1, kBright, {}, {});
  EXPECT_EQ(result.reason, "sprocket/light detection failed");
  EXPECT_EQ(result.gain, (std::array<double, 3>{1.0, 1.0, 1.0}));

  result = DetectFilmBase(folder_.path() / "missing.dng", 1, kIdentity, {}, {});
  EXPECT_EQ(result.reason, "RAW decode failed");
}

TEST(CaptureMatchWorkingImage, LongCapturesAreHalvedShortOnesKept) {
  const cv::Mat wide(1000, 2048, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
  EXPECT_EQ(CaptureMatchWorkingImage(wide).size(), cv::Size(1024, 500));
  const cv::Mat tall(2048, 600, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
  EXPECT_EQ(CaptureMatchWorkingImage(tall).size(), cv::Size(300, 1024));
  const cv::Mat small(800, 1000, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5));
  EXPECT_EQ(CaptureMatchWorkingImage(small).size(), cv::Size(1000, 800));
}

// The whole road through a camera file: a linear DNG of the capture above.
TEST_F(CaptureMatch, EveryModeRunsOnACameraFile) {
  const Capture capture;
  const cv::Mat scene = capture.Render();
  testing::SyntheticDngOptions options;
  options.layout = testing::SyntheticLayout::kLinearRaw;
  options.width = capture.width;
  options.height = capture.height;
  options.samples.resize(static_cast<std::size_t>(capture.width * capture.height * 3));
  const double black = 256.0, white = 16383.0;
  std::size_t i = 0;
  for (int y = 0; y < capture.height; ++y) {
    for (int x = 0; x < capture.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const double v = black + 2.0 * scene.at<cv::Vec3f>(y, x)[c] * (white - black);
        options.samples[i++] = static_cast<std::uint16_t>(std::lround(std::min(v, white)));
      }
    }
  }
  const std::string path = (folder_.path() / "capture.dng").string();
  std::string error;
  ASSERT_TRUE(testing::WriteSyntheticDng(path, options, &error)) << error;

  // What the decoder makes of the openings and the rebate, measured here on
  // their painted interiors.
  const cv::Mat decoded = DecodeInputImage(path, nullptr, 0, false, nullptr, nullptr, nullptr, nullptr, std::nullopt,
                                           nullptr, nullptr)
                              .image;
  ASSERT_EQ(decoded.size(), scene.size());
  const cv::Scalar openingColour = cv::mean(decoded(cv::Rect(45, 20, 30, 20)));
  const cv::Scalar rebateColour = cv::mean(decoded(cv::Rect(100, 5, 60, 50)));

  for (int index : {1, 3}) {
    const CaptureMatchResult result = DetectFilmBase(path, index, kIdentity, {}, {});
    ASSERT_TRUE(result.ok) << index << ": " << result.reason;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(result.observed[c], openingColour[c], 0.01 * openingColour[c]) << c;
    EXPECT_NEAR(result.coverage, 3600.0 / 120000.0, 0.005);
  }
  const CaptureMatchResult base = DetectFilmBase(path, 2, kIdentity, {}, {});
  ASSERT_TRUE(base.ok) << base.reason;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(base.observed[c], rebateColour[c], 0.02 * rebateColour[c]) << c;
  EXPECT_GT(base.coverage, 0.05);
}

}  // namespace
}  // namespace vell
