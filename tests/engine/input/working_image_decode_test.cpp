#include "engine/input/working_image_decode.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/input/camera/ccm_matrix.h"
#include "engine/input/readers/decoded_image.h"
#include "engine/input/flatfield/flat_field_correction.h"
#include "engine/input/sources/frame_source_context.h"
#include "engine/input/sources/normalization_measures.h"
#include "tests/support/engine/image_fixtures.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/lens_recipe.h"

namespace vell {
namespace {

using testing::ScopedEnvironment;

class WorkingImageDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ClearRawInputEnvironment(env_); }
  ScopedEnvironment env_;
  testing::TempDir dir_;
};

// A synthetic array decoded with a CCM read back from its file and the
// post-CCM floor switched on: the matrix, the division by the peak and the
// floor shift all show in the result, and the floor line is written once.
TEST_F(WorkingImageDecodeTest, DecodesWithWrittenCcmAndPostCcmFloor) {
  env_.Set("KESTRINE_POST_CCM_MIN_FLOOR", "1");
  env_.Set("KESTRINE_POST_CCM_MIN_FLOOR_EPS", "0.02");
  cv::Mat pixels(30, 40, CV_32FC3);
  cv::RNG(4).fill(pixels, cv::RNG::UNIFORM, cv::Scalar::all(0.0), cv::Scalar::all(3.0));
  const std::string npy = dir_.File("frame.npy");
  ASSERT_TRUE(testing::WriteNpy(npy, pixels));
  const std::string ccmPath = dir_.File("profile/matrix.npy");
  WriteCcmNpy(ccmPath, CcmMatrix{1.1f, -0.05f, 0.0f, -0.1f, 1.05f, -0.1f, 0.0f, 0.0f, 1.2f});
  const CcmMatrix ccm = ReadCcmNpy(ccmPath);

  FrameSourceContext context;
  context.cropTop = 10.0f;
  WorkingImageTimings timings;
  ::testing::internal::CaptureStderr();
  const cv::Mat working = DecodeWorkingImage(npy, nullptr, 0, 0, ccm, context, nullptr, nullptr, &timings);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(working.empty());
  ASSERT_EQ(working.type(), CV_32FC3);
  EXPECT_EQ(err.rfind("kestrine.post_ccm_min_floor enabled=1 half=0 eps=0.0199999996 shift=", 0), 0u) << err;
  const cv::Rect roi = ComputeMeasureRoi(40, 30, context);
  EXPECT_EQ(roi, cv::Rect(0, 3, 40, 27));
  EXPECT_NE(err.find("measure_roi=0,3,40,27 file=\"" + npy + "\"\n"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_GE(timings.total, timings.decode);

  // The same steps by hand.
  DecodedImage expected{pixels.clone(), kDomainWorking, 0};
  const float peak = ApplyCcm(expected, ccm, false);
  expected.image *= 1.0 / peak;
  const float shift = ApplyGlobalMinFloor(expected, ComputeMeasureRoi(40, 30, context), 0.02f);
  EXPECT_GT(shift, 0.0f);
  EXPECT_LT(cv::norm(working, expected.image, cv::NORM_INF), 1e-6);
}

TEST_F(WorkingImageDecodeTest, Refusals) {
  const std::string npy = dir_.File("frame.npy");
  ASSERT_TRUE(testing::WriteNpy(npy, cv::Mat(4, 4, CV_32FC3, cv::Scalar::all(0.5))));
  const CcmMatrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_FALSE(DecodeWorkingImage(npy, nullptr, 0, 0, identity, FrameSourceContext()).empty());

  FrameSourceContext mismatch;
  mismatch.spectralMismatch = "changed";
  EXPECT_TRUE(DecodeWorkingImage(npy, nullptr, 0, 0, identity, mismatch).empty());
  FrameSourceContext flat;
  flat.flatFieldRequested = true;
  EXPECT_TRUE(DecodeWorkingImage(npy, nullptr, 0, 0, identity, flat).empty());
  // A bound correction that carries no calibration is never silently skipped.
  flat.flatField = std::make_shared<FlatFieldCorrection>();
  EXPECT_TRUE(DecodeWorkingImage(npy, nullptr, 0, 0, identity, flat).empty());
  EXPECT_TRUE(DecodeWorkingImage(dir_.File("missing.npy"), nullptr, 0, 0, identity, FrameSourceContext()).empty());
  FrameSourceContext lens;
  lens.lensCorrection = testing::LensRecipe("manual", {5.0f, 0.0f, 0.0f, 0.0f});
  EXPECT_THROW(DecodeWorkingImage(npy, nullptr, 0, 0, identity, lens), std::runtime_error);
}

}  // namespace
}  // namespace vell
