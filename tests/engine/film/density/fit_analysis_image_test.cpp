#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/film/analysis/frame_crop.h"

namespace vell {
namespace {

TEST(FitAnalysisImage, KeepsTheAspectInsideTheBox) {
  struct Case {
    const char* name;
    cv::Size image;
    int maxWidth;
    int maxHeight;
    cv::Size expected;
  };
  const Case cases[] = {
      {"landscape into a square", {4000, 3000}, 1024, 1024, {1024, 768}},
      {"portrait into a square", {3000, 4000}, 1024, 1024, {768, 1024}},
      {"height bound", {4000, 1000}, 2000, 400, {1600, 400}},
      {"small images are enlarged", {100, 50}, 400, 400, {400, 200}},
      // 1024 / 49 * 49 is 1023.999... in double arithmetic.
      {"the bound side gets its full limit", {49, 30}, 1024, 1024, {1024, 626}},
      {"the short side keeps one pixel", {5000, 2}, 100, 100, {100, 1}},
  };
  for (const Case& c : cases) {
    const cv::Mat image(c.image, CV_8UC1, cv::Scalar(77));
    const cv::Mat fitted = FitAnalysisImage(image, c.maxWidth, c.maxHeight);
    EXPECT_EQ(fitted.size(), c.expected) << c.name;
    EXPECT_EQ(fitted.type(), image.type()) << c.name;
  }
  EXPECT_TRUE(FitAnalysisImage(cv::Mat(), 1024, 1024).empty());
}

TEST(FitAnalysisImage, ResamplesTheContent) {
  // A horizontal ramp halved keeps its ends and its middle.
  cv::Mat ramp(8, 200, CV_32FC1);
  for (int x = 0; x < ramp.cols; ++x) ramp.col(x).setTo(static_cast<float>(x));
  const cv::Mat fitted = FitAnalysisImage(ramp, 100, 100);
  ASSERT_EQ(fitted.size(), cv::Size(100, 4));
  // Output column j samples input position 2j + 0.5.
  for (int x = 4; x < 96; x += 7) EXPECT_NEAR(fitted.at<float>(2, x), 2.0f * x + 0.5f, 1e-3f) << x;
}

}  // namespace
}  // namespace vell
