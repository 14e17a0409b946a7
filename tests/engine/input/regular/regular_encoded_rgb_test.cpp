// Regular images whose RGB is interpreted through a profile bound by the
// decode context rather than one embedded in the file.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "engine/color/icc/icc_profile_validation.h"
#include "engine/input/input_decode.h"
#include "engine/input/raw/input_icc_binding.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/input/raw/raw_decode_context.h"
#include "engine/input/raw/raw_decode_records.h"
#include "engine/input/replay/raw_original_display.h"
#include "engine/input/regular/regular_decode_result.h"
#include "engine/input/regular/regular_icc_status.h"
#include "engine/input/regular/regular_image_decoder.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/engine/input_icc_fixtures.h"

namespace vell {
namespace {

std::shared_ptr<RawDecodeContext> BoundRgbContext(const std::vector<std::uint8_t>& icc) {
  auto runtime = testing::RgbRoleRuntime(ValidateEmbeddedIccProfile(icc));
  EXPECT_NE(runtime, nullptr);
  return BindInputColorRecipe(BuildPrimaryRawDecodeContext(8), runtime);
}

// 8-bit RGB gradient with a few saturated and neutral patches.
cv::Mat Pattern() {
  cv::Mat rgb(24, 40, CV_8UC3);
  for (int y = 0; y < rgb.rows; ++y) {
    for (int x = 0; x < rgb.cols; ++x) {
      rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 10),
                                          static_cast<std::uint8_t>((x * 3 + y * 7) % 256));
    }
  }
  rgb(cv::Rect(0, 0, 6, 6)).setTo(cv::Scalar(128, 128, 128));
  rgb(cv::Rect(6, 0, 6, 6)).setTo(cv::Scalar(230, 20, 10));
  return rgb;
}

class RegularEncodedRgb : public ::testing::Test {
 protected:
  void SetUp() override { testing::ClearRawInputEnvironment(env_); }
  testing::ScopedEnvironment env_;
  testing::TempDir dir_;
};

TEST_F(RegularEncodedRgb, BoundProfileDisplayMatchesTheSameProfileEmbedded) {
  const std::vector<std::uint8_t> icc = testing::DisplayP3IccProfile();
  const std::string embedded = dir_.File("embedded.png");
  const std::string untagged = dir_.File("untagged.png");
  ASSERT_TRUE(testing::WritePng(embedded, Pattern(), icc));
  ASSERT_TRUE(testing::WritePng(untagged, Pattern()));
  auto context = BoundRgbContext(icc);
  ASSERT_NE(context, nullptr);

  RegularDecodeResult reference = DecodeRegularImage(embedded, false, true, nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_EQ(reference.iccStatus, kRegularIccEmbeddedRgb);
  RegularDecodeResult bound = DecodeRegularImage(untagged, true, true, nullptr, 0, context.get(), nullptr, nullptr);
  EXPECT_EQ(bound.iccStatus, kRegularIccCustomRgb);
  ASSERT_EQ(bound.display.type(), CV_8UC3);
  ASSERT_EQ(bound.display.size(), reference.display.size());
  cv::Mat difference;
  cv::absdiff(bound.display, reference.display, difference);
  double worst = 0.0;
  cv::minMaxLoc(difference.reshape(1), nullptr, &worst);
  EXPECT_LE(worst, 2.0);
  EXPECT_FALSE(bound.linear.empty());
  EXPECT_EQ(bound.domain, kDomainWorking);
}

TEST_F(RegularEncodedRgb, EncodedParentReplaysThroughTheRawOriginalDisplay) {
  const std::vector<std::uint8_t> icc = testing::DisplayP3IccProfile();
  const std::string path = dir_.File("parent.png");
  ASSERT_TRUE(testing::WritePng(path, Pattern()));
  auto context = BoundRgbContext(icc);
  ASSERT_NE(context, nullptr);

  RawOriginalCapture capture;
  InputDecodeReport report;
  DecodedInputImage parent =
      DecodeInputImage(path, nullptr, 0, false, &report, nullptr, nullptr, nullptr, std::nullopt, &capture, context.get());
  ASSERT_FALSE(parent.image.empty()) << report.reason;
  EXPECT_EQ(parent.colorState, static_cast<std::uint32_t>(kDomainEncodedRgb));
  EXPECT_TRUE(capture.program.iccEncodedRgbParent);
  EXPECT_EQ(capture.program.primaryDomainKey, BuildEncodedRgbParentKey(*context));
  EXPECT_EQ(capture.program.inputColorRecipeKey, context->inputColorRecipeKey);

  std::string error;
  cv::Mat replayed = PrepareRawOriginalInput(parent, capture.program, context.get(), nullptr, &error);
  ASSERT_FALSE(replayed.empty()) << error;
  RegularDecodeResult direct = DecodeRegularImage(path, false, true, nullptr, 0, context.get(), nullptr, nullptr);
  ASSERT_EQ(direct.display.size(), replayed.size());
  EXPECT_EQ(cv::norm(direct.display, replayed, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace vell
