#include "engine/input/sources/normalized_preview.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/input/sources/frame_source_context.h"
#include "engine/input/sources/normalization_measures.h"
#include "engine/input/sources/prepared_linear_source.h"
#include "engine/input/sources/regional_image_source.h"
#include "engine/input/sources/working_image_measures.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/lens_recipe.h"

namespace vell {
namespace {

using testing::ScopedEnvironment;

const CcmMatrix kCcm{1.1f, 0.0f, -0.05f, -0.1f, 1.0f, 0.0f, 0.0f, 0.0f, 1.2f};

cv::Mat Gradient8(int width, int height) {
  cv::Mat image(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      image.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uchar>((x * 7 + y) % 256), static_cast<uchar>((y * 5) % 256),
                                            static_cast<uchar>((x + y * 3) % 256));
    }
  }
  return image;
}

// The whole source read at once, normalised at once, then downscaled.
cv::Mat WholeThenDownscaled(const std::string& path, const FrameSourceContext& context, unsigned target) {
  RegionalImageSourcePtr source = OpenRegionalTiffForPreview(path, nullptr, nullptr);
  if (!source) return {};
  const cv::Size size = source->SourceSize();
  cv::Mat whole;
  if (!source->ReadRegion(cv::Rect(0, 0, size.width, size.height), &whole)) return {};
  const float peak = ApplyTechnicalNormalization(whole, kCcm, context, 8, false);
  if (peak > 1.0f) whole.convertTo(whole, -1, 1.0 / peak);
  DownscaleRegionReader reader = [&](const cv::Rect& rect, cv::Mat* out, std::string*) {
    *out = whole(rect).clone();
    return true;
  };
  return DownscaleRegionalSource(size.width, size.height, target, kDownscaleModeArea, reader, {}, nullptr, 32);
}

class NormalizedPreviewTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ClearRawInputEnvironment(env_); }
  ScopedEnvironment env_;
  testing::TempDir dir_;
};

TEST_F(NormalizedPreviewTest, TiffAndPngPreviewsMatchWholeNormalisation) {
  const cv::Mat pixels = Gradient8(300, 130);
  const std::string tif = dir_.File("frame.tif");
  const std::string png = dir_.File("frame.png");
  ASSERT_TRUE(testing::WriteTiff(tif, pixels));
  ASSERT_TRUE(testing::WritePng(png, pixels));
  FrameSourceContext context;
  context.hasChannelGains = true;
  context.gainRed = 3.0f;

  std::string error;
  const cv::Mat viaTiff = RenderNormalizedPreview(tif, 120, kCcm, context, kDownscaleModeArea, {}, &error);
  ASSERT_FALSE(viaTiff.empty()) << error;
  EXPECT_EQ(viaTiff.size(), cv::Size(120, 52));
  const cv::Mat expected = WholeThenDownscaled(tif, context, 120);
  ASSERT_FALSE(expected.empty());
  EXPECT_LT(cv::norm(viaTiff, expected, cv::NORM_INF), 1e-5);

  const cv::Mat viaPng = RenderNormalizedPreview(png, 120, kCcm, context, kDownscaleModeArea, {}, &error);
  ASSERT_FALSE(viaPng.empty()) << error;
  EXPECT_EQ(viaPng.size(), viaTiff.size());
  EXPECT_LT(cv::norm(viaPng, expected, cv::NORM_INF), 1e-3);

  // Grey previews are scaled by the 99.9 % quantile of the grey values.
  FrameSourceContext grey;
  grey.greyMode = 1;
  const cv::Mat greyPreview = RenderNormalizedPreview(png, 300, kCcm, grey, kDownscaleModeArea, {}, &error);
  ASSERT_FALSE(greyPreview.empty());
  cv::Mat whole;
  RegionalImageSourcePtr source = OpenRegionalTiffForPreview(tif, nullptr, nullptr);
  ASSERT_TRUE(source->ReadRegion(cv::Rect(0, 0, 300, 130), &whole));
  cv::Mat g;
  ASSERT_TRUE(ConvertToRec601Gray(whole, &g));
  const double q = ComputeUpperQuantile999(g);
  ASSERT_GT(q, 0.0);
  const float expectedValue = q > 1.0 ? g.at<float>(40, 50) / static_cast<float>(q) : g.at<float>(40, 50);
  EXPECT_NEAR(greyPreview.at<cv::Vec3f>(40, 50)[1], expectedValue, 1e-3);
}

TEST_F(NormalizedPreviewTest, Refusals) {
  const std::string png = dir_.File("frame.png");
  ASSERT_TRUE(testing::WritePng(png, Gradient8(40, 30)));
  const auto render = [&](const FrameSourceContext& context) {
    return RenderNormalizedPreview(png, 20, kCcm, context, kDownscaleModeArea, {});
  };
  EXPECT_FALSE(render(FrameSourceContext()).empty());
  FrameSourceContext lens;
  lens.lensCorrection = testing::LensRecipe("manual", {0.0f, 0.1f, 0.0f, 0.0f});
  EXPECT_TRUE(render(lens).empty());
  FrameSourceContext flat;
  flat.flatFieldRequested = true;
  EXPECT_TRUE(render(flat).empty());
  FrameSourceContext trichrome;
  trichrome.trichromeComposite = true;
  EXPECT_TRUE(render(trichrome).empty());
  FrameSourceContext mismatch;
  mismatch.spectralMismatch.assign(1, 'x');
  EXPECT_TRUE(render(mismatch).empty());
  FrameSourceContext unverified;
  unverified.spectralIdentity.append("sp");
  EXPECT_TRUE(render(unverified).empty());

  // The floor needs the whole image: refused for colour previews, not for grey.
  env_.Set("KESTRINE_POST_CCM_MIN_FLOOR", "1");
  EXPECT_TRUE(render(FrameSourceContext()).empty());
  FrameSourceContext grey;
  grey.greyMode = 1;
  EXPECT_FALSE(render(grey).empty());

  // Cancelled before any strip.
  EXPECT_TRUE(RenderNormalizedPreview(png, 20, kCcm, grey, kDownscaleModeArea, [] { return true; }).empty());
}

}  // namespace
}  // namespace vell
