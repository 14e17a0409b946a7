#include "engine/input/sources/working_image_normalization.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/input/readers/decoded_image.h"
#include "engine/input/sources/frame_source_context.h"
#include "engine/input/sources/lens_geometry_warp.h"
#include "engine/input/sources/prepared_linear_source.h"
#include "engine/input/sources/prepared_source_planning.h"
#include "engine/input/raw/raw_decode_context.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/lens_recipe.h"

namespace vell {
namespace {

using testing::ScopedEnvironment;

const CcmMatrix kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};
const CcmMatrix kCcm{1.2f, -0.1f, 0.0f, -0.1f, 1.1f, -0.2f, 0.05f, 0.0f, 1.3f};

DecodedImage Decoded(const cv::Mat& image, std::int32_t kind = 2, std::int32_t domain = kDomainWorking) {
  return DecodedImage{image.clone(), domain, kind};
}

cv::Mat Uniform(float value, int width = 8, int height = 6) {
  return cv::Mat(height, width, CV_32FC3, cv::Scalar::all(value));
}

class WorkingImageNormalizationTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ClearRawInputEnvironment(env_); }
  ScopedEnvironment env_;
};

TEST_F(WorkingImageNormalizationTest, PeakDivisionRules) {
  const FrameSourceContext plain;
  {
    DecodedImage d = Decoded(Uniform(0.8f));
    const cv::Mat out = ApplyCcmWithPostFloor(d, kIdentity, plain, nullptr, nullptr, nullptr, "a", 0);
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(0, 0)[0], 0.8f);
  }
  {
    cv::Mat image = Uniform(1.0f);
    image.at<cv::Vec3f>(2, 3) = cv::Vec3f(4.0f, 2.0f, 1.0f);
    image.at<cv::Vec3f>(4, 4)[1] = std::numeric_limits<float>::quiet_NaN();  // skipped by the peak
    DecodedImage d = Decoded(image);
    const cv::Mat out = ApplyCcmWithPostFloor(d, kIdentity, plain, nullptr, nullptr, nullptr, "a", 0);
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(2, 3)[0], 1.0f);
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(0, 0)[0], 0.25f);
  }
  {
    cv::Mat image = Uniform(1.0f);
    image.at<cv::Vec3f>(1, 1)[1] = std::numeric_limits<float>::infinity();
    DecodedImage d = Decoded(image);
    EXPECT_TRUE(ApplyCcmWithPostFloor(d, kIdentity, plain, nullptr, nullptr, nullptr, "a", 0).empty());
  }
  {  // A RAW kept at its capture scale is neither divided nor floored.
    env_.Set("KESTRINE_POST_CCM_MIN_FLOOR", "1");
    FrameSourceContext linear;
    linear.linearRawCaptureScale = true;
    DecodedImage d = Decoded(Uniform(3.0f), 3);
    ::testing::internal::CaptureStderr();
    const cv::Mat out = ApplyCcmWithPostFloor(d, kIdentity, linear, nullptr, nullptr, nullptr, "a", 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FLOAT_EQ(out.at<cv::Vec3f>(0, 0)[0], 3.0f);
    env_.Unset("KESTRINE_POST_CCM_MIN_FLOOR");
  }
  {  // Photo working images are never divided.
    FrameSourceContext photo;
    auto raw = std::make_shared<RawDecodeContext>(8, "k");
    raw->sourceIntent = kRawIntentPhotoMetadataWb;
    photo.rawContext = raw;
    DecodedImage d = Decoded(Uniform(3.0f));
    EXPECT_FLOAT_EQ(ApplyCcmWithPostFloor(d, kIdentity, photo, nullptr, nullptr, nullptr, "a", 0).at<cv::Vec3f>(0, 0)[2],
                    3.0f);
    DecodedImage sensor = Decoded(Uniform(3.0f), 3, kDomainSensor);
    EXPECT_TRUE(ApplyCcmWithPostFloor(sensor, kIdentity, photo, nullptr, nullptr, nullptr, "a", 0).empty());
  }
  {  // Grey: a 99.9 % quantile of exactly 1 leaves the values alone.
    FrameSourceContext grey;
    grey.greyMode = 1;
    cv::Mat image = Uniform(1.0f);
    image.at<cv::Vec3f>(0, 0) = cv::Vec3f(0.5f, 0.5f, 0.5f);
    DecodedImage d = Decoded(image);
    const cv::Mat out = ApplyCcmWithPostFloor(d, kIdentity, grey, nullptr, nullptr, nullptr, "a", 0);
    ASSERT_EQ(out.type(), CV_32FC3);
    EXPECT_NEAR(out.at<cv::Vec3f>(0, 0)[2], 0.5f, 1e-6);
    EXPECT_NEAR(out.at<cv::Vec3f>(3, 3)[0], 1.0f, 1e-6);
  }
  {  // A flat field asked for but not bound fails.
    FrameSourceContext flat;
    flat.flatFieldRequested = true;
    DecodedImage d = Decoded(Uniform(0.5f));
    EXPECT_TRUE(ApplyCcmWithPostFloor(d, kIdentity, flat, nullptr, nullptr, nullptr, "a", 0).empty());
  }
}

TEST_F(WorkingImageNormalizationTest, PostCcmFloorLineAndObservation) {
  env_.Set("KESTRINE_POST_CCM_MIN_FLOOR", "1");
  env_.Set("KESTRINE_POST_CCM_MIN_FLOOR_EPS", "0.01");
  cv::Mat image(40, 50, CV_32FC3);
  cv::RNG(3).fill(image, cv::RNG::UNIFORM, cv::Scalar::all(0.0), cv::Scalar::all(2.0));
  FrameSourceContext context;
  context.cropLeft = 10.0f;
  context.cropRight = 10.0f;
  WorkingImageObservation observation;
  observation.observeHashes = true;
  observation.observeCcm = true;
  WorkingImageTimings timings;
  DecodedImage d = Decoded(image);
  ::testing::internal::CaptureStderr();
  const cv::Mat out = ApplyCcmWithPostFloor(d, kCcm, context, &observation, &timings, nullptr, "/f/x.tif", 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(err.rfind("kestrine.post_ccm_min_floor enabled=1 half=1 eps=0.00999999978 shift=", 0), 0u) << err;
  EXPECT_NE(err.find(" measure_roi=5,0,41,40 file=\"/f/x.tif\"\n"), std::string::npos) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1);
  EXPECT_TRUE(observation.ccmObserved);
  EXPECT_GT(observation.ccm.outputNegativeRed + observation.ccm.outputNegativeGreen + observation.ccm.outputNegativeBlue,
            0u);
  EXPECT_NE(observation.decoded.hash, observation.final.hash);
  EXPECT_EQ(observation.final.hash, HashImageWithPeak(out).hash);
  EXPECT_GE(timings.total, timings.floor);
}

// A prepared source read region by region gives the same pixels as the
// whole image normalised at once, floor included.
TEST_F(WorkingImageNormalizationTest, PreparedRegionsEqualWholeNormalisation) {
  env_.Set("KESTRINE_POST_CCM_MIN_FLOOR", "1");
  env_.Set("KESTRINE_POST_CCM_MIN_FLOOR_EPS", "0.03");
  cv::Mat image(500, 1200, CV_32FC3);
  cv::RNG(9).fill(image, cv::RNG::UNIFORM, cv::Scalar::all(-0.01), cv::Scalar::all(2.5));
  FrameSourceContext context;
  context.hasChannelGains = true;
  context.gainBlue = 1.7f;
  context.cropTop = 8.0f;
  context.rotationDegrees = 2.0f;

  DecodedImage d = Decoded(image, kRegionalKindDerived);
  ::testing::internal::CaptureStderr();
  const cv::Mat whole = ApplyCcmWithPostFloor(d, kCcm, context, nullptr, nullptr, nullptr, "/f/a.npy", 0);
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(whole.empty());

  RegionalReader reader = [image](const cv::Rect& rect, cv::Mat* out, std::string*) {
    *out = image(rect).clone();
    return true;
  };
  RegionalImageSourcePtr source = MakeRegionalImageSource(image.size(), reader, 1, "/f/a.npy", kRegionalKindDerived);
  std::string error;
  PreparedLinearSourcePtr prepared = PlanPreparedSourceRegions(source, kCcm, context, &error);
  ASSERT_TRUE(prepared) << error;
  ASSERT_TRUE(prepared->RetryWithoutScratch({}, &error)) << error;
  EXPECT_GT(prepared->offset, 0.0f);
  for (const cv::Rect rect : {cv::Rect(0, 0, 1200, 500), cv::Rect(700, 300, 123, 45)}) {
    cv::Mat region;
    ASSERT_TRUE(prepared->ReadRegion(rect, &region, &error)) << error;
    EXPECT_LT(cv::norm(region, whole(rect), cv::NORM_INF), 2e-6) << rect;
  }
}

TEST(LensGeometryWarp, IdentityInvalidAndRadialRecipes) {
  cv::Mat image(21, 31, CV_32FC3);
  cv::RNG(1).fill(image, cv::RNG::UNIFORM, cv::Scalar::all(0.0), cv::Scalar::all(1.0));
  FrameSourceContext context;
  context.lensCorrection.radial[1] = 0.2f;  // mode "off": untouched
  EXPECT_EQ(ApplySpatialGeometry(image, context).data, image.data);
  // A manual recipe of amount 0.
  context.lensCorrection = testing::LensRecipe("manual");
  context.lensCorrection.sourceUncorrected = true;
  EXPECT_EQ(ApplySpatialGeometry(image, context).data, image.data);

  FrameSourceContext bad;
  bad.lensCorrection = testing::LensRecipe("fisheye");
  EXPECT_THROW(ApplySpatialGeometry(image, bad), std::runtime_error);
  bad.lensCorrection = testing::LensRecipe("off", {0.0f, -1.0f, 0.0f, 0.0f});  // folds the image over itself
  try {
    ApplySpatialGeometry(image, bad);
    ADD_FAILURE() << "expected a throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "invalid_lens_geometry_recipe");
  }
  bad.lensCorrection = context.lensCorrection;
  bad.lensCorrection.radial[1] = 0.1f;  // manual coefficient without its amount
  EXPECT_THROW(ApplySpatialGeometry(image, bad), std::runtime_error);

  context.lensCorrection.manualAmount = 100.0f;  // full manual strength, no automatic crop
  context.lensCorrection.autoCrop = false;
  context.lensCorrection.radial[1] = 0.25f;
  ::testing::internal::CaptureStderr();
  const cv::Mat warped = ApplySpatialGeometry(image, context);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "spatial geometry: cpu_reference_fallback (cpu)\n");
  ASSERT_EQ(warped.size(), image.size());
  // The centre maps onto itself; the corners sample outside and come out black.
  EXPECT_EQ(warped.at<cv::Vec3f>(10, 15), image.at<cv::Vec3f>(10, 15));
  EXPECT_EQ(warped.at<cv::Vec3f>(0, 0), cv::Vec3f(0, 0, 0));
}

}  // namespace
}  // namespace vell
