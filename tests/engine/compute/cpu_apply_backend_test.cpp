#include "engine/compute/cpu_apply_backend.h"

#include "engine/color/adjustment_tone_params.h"
#include "engine/color/balanced_shadow_hold.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace vell {
namespace {

TEST(CpuApplyBackend, DeclinesEveryGpuOperation) {
  ApplyBackend& backend = GetApplyBackend();
  EXPECT_EQ(&backend, &GetApplyBackend());  // one process-wide backend
  EXPECT_FALSE(backend.IsGpu());
  EXPECT_EQ(backend.BackendName(), "cpu");
  EXPECT_EQ(backend.OcioShaderOption(), 0);
  EXPECT_FALSE(backend.HasPositivePipelines());
  EXPECT_FALSE(backend.HasOcioDisplay("ocio_acescg_display"));

  const cv::Mat image(4, 4, CV_32FC3, cv::Scalar(0.5, 0.4, 0.3));
  const AdjustmentToneParams params;
  const BalancedShadowGainLut lut;
  cv::Mat out(1, 1, CV_32FC3);
  auto declined = [&](bool answer) {
    const bool ok = !answer && out.empty();
    out = cv::Mat(1, 1, CV_32FC3);  // the next call must clear it again
    return ok;
  };
  EXPECT_TRUE(declined(backend.ApplyKeyedDisplay(image, "k", out, kKeyedDisplayGamutSafety)));
  EXPECT_TRUE(declined(backend.DisplayOutputFloatHighlightSafety(image, out)));
  EXPECT_TRUE(declined(backend.DisplayOutputFloatChainInput(image, out)));
  EXPECT_TRUE(declined(backend.DisplayOutputFloatToneLut(image, lut, out)));
  EXPECT_TRUE(declined(backend.DisplayOutputFloatGamutSafety(image, 0, 1, out)));
  EXPECT_TRUE(declined(backend.AcesAdjustF32(image, &params, out)));
  EXPECT_TRUE(declined(backend.DisplayCurveF32(image, &params, out)));
}

}  // namespace
}  // namespace vell
