// The OpenCL backend's input profile programs without tables: the analytic
// input ICC form against Little CMS, the gains, and what is refused.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/color/gpu_shader_program.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/color/icc/input_icc_shader.h"
#include "engine/color/icc/input_icc_transform_context.h"
#include "engine/compute/opencl/opencl_apply_backend.h"
#include "tests/engine/compute/opencl/opencl_started_backend.h"
#include "tests/platform/opencl/opencl_test_device.h"
#include "tests/support/engine/image_fixtures.h"

namespace vell {
namespace {

cv::Mat Samples(int rows) {
  cv::Mat samples(rows, 1, CV_32FC3);
  cv::RNG rng(11);
  rng.fill(samples, cv::RNG::UNIFORM, 0.0, 1.0);
  return samples;
}

TEST(OpenClInputProfile, AnalyticProgramsAgreeWithLittleCmsAndApplyTheGains) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  EXPECT_EQ(gpu->OcioShaderOption(), kGpuLanguageOpenCl);
  const cv::Mat samples = Samples(5000);
  for (const std::vector<std::uint8_t>& bytes : {testing::SrgbIccProfile(), testing::DisplayP3IccProfile()}) {
    for (const std::uint32_t destination : {0u, 1u}) {
      const InputIccTransformContext context = OpenInputIccTransform(bytes, destination);
      const GpuShaderProgram program = CompileInputIccShader(context, bytes, kGpuLanguageOpenCl);
      ASSERT_TRUE(program.valid);
      const std::shared_ptr<const InputProfileProgram> handle = gpu->InputProfileCompile(program);
      ASSERT_TRUE(handle);
      InputProfileValidationStats stats;
      EXPECT_TRUE(ValidateInputProfileProgram(*gpu, handle, context, samples, &stats))
          << destination << " max " << stats.maxAbsDifference;
      EXPECT_EQ(stats.samples, 5000u);

      // Gains multiply the pixel before the profile: gains (2, 0.5, 1) on x
      // give what gains 1 give on the scaled pixel.
      const float gains[3] = {2.0f, 0.5f, 1.0f};
      const float ones[3] = {1.0f, 1.0f, 1.0f};
      const cv::Mat half = samples * 0.5;
      cv::Mat scaled = half.clone();
      scaled.forEach<cv::Vec3f>([](cv::Vec3f& p, const int*) {
        p[0] *= 2.0f;
        p[1] *= 0.5f;
      });
      cv::Mat withGains, expected;
      ASSERT_TRUE(gpu->ApplyKeyedInputProfile(half, handle, withGains, gains));
      ASSERT_TRUE(gpu->ApplyKeyedInputProfile(scaled, handle, expected, ones));
      EXPECT_LE(cv::norm(withGains, expected, cv::NORM_INF), 1e-6);
    }
  }
}

TEST(OpenClInputProfile, RefusesOtherLanguagesHandlesAndPixelTypes) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  const std::vector<std::uint8_t> bytes = testing::SrgbIccProfile();
  const InputIccTransformContext context = OpenInputIccTransform(bytes, 0);
  EXPECT_FALSE(gpu->InputProfileCompile(CompileInputIccShader(context, bytes, kGpuLanguageMetal)));
  EXPECT_FALSE(gpu->InputProfileCompile(GpuShaderProgram{}));
  const std::shared_ptr<const InputProfileProgram> handle =
      gpu->InputProfileCompile(CompileInputIccShader(context, bytes, kGpuLanguageOpenCl));
  ASSERT_TRUE(handle);
  const float ones[3] = {1.0f, 1.0f, 1.0f};
  cv::Mat output(1, 1, CV_32FC3);
  EXPECT_FALSE(gpu->ApplyKeyedInputProfile(cv::Mat(2, 2, CV_64FC3, cv::Scalar::all(0.5)), handle, output, ones));
  EXPECT_TRUE(output.empty());
  EXPECT_FALSE(gpu->ApplyKeyedInputProfile(cv::Mat(2, 2, CV_32FC3, cv::Scalar::all(0.5)), nullptr, output, ones));
  // A non-continuous region converts as its copy does.
  const cv::Mat big = Samples(64).reshape(3, 8);
  const cv::Mat region = big(cv::Rect(1, 1, 5, 6));
  cv::Mat a, b;
  ASSERT_TRUE(gpu->ApplyKeyedInputProfile(region, handle, a, ones));
  ASSERT_TRUE(gpu->ApplyKeyedInputProfile(region.clone(), handle, b, ones));
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
}

}  // namespace
}  // namespace vell
