// The OpenCL C form of the spectral conversion, built inside the input
// profile kernel through the platform's program layer and run on the test
// device (PoCL in CI) against the CPU conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/color/gpu_shader_program.h"
#include "engine/color/icc/input_icc_shader.h"
#include "engine/film/spectral/spectral_apply_program.h"
#include "engine/film/spectral/spectral_shader_source.h"
#include "project/records/spectral_lut.h"
#include "tests/platform/opencl/opencl_test_device.h"
#include "tests/support/engine/opencl_texture_program_backend.h"
#include "tests/support/engine/spectral_lut_fixture.h"

namespace vell {
namespace {

AdjustmentToneParams Adjust(float offset, float gain, bool curves) {
  AdjustmentToneParams adjust;
  adjust.identity = 0;
  adjust.densityOffset = {offset, -0.5f * offset, 0.25f * offset};
  adjust.densityGainFactor = gain;
  adjust.densityCurveActive = curves ? 1 : 0;
  for (std::size_t t = 0; t < 4; ++t) {
    for (std::size_t i = 0; i < 256; ++i) {
      const float x = static_cast<float>(i) / 255.0f;
      adjust.curveTables[t][i] = t == 0 ? std::pow(x, 0.7f) : x + 0.05f * std::sin(5.0f * x + static_cast<float>(t));
    }
  }
  return adjust;
}

// Transmittances over the table and beyond: zeros, slightly negative values,
// values above 1, exact nodes and noise.
cv::Mat NastyImage(int rows, int cols) {
  cv::Mat image(rows, cols, CV_32FC3);
  cv::RNG rng(5);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      cv::Vec3f& p = image.at<cv::Vec3f>(y, x);
      for (int c = 0; c < 3; ++c) p[c] = static_cast<float>(std::pow(10.0, -rng.uniform(-0.2, 3.2)));
    }
  }
  const std::vector<cv::Vec3f> special = {{0.0f, 0.0f, 0.0f},      {-0.0001f, 0.5f, 1.5f}, {1.0f, 1.0f, 1.0f},
                                          {2.0f, 1e-12f, 0.3f},     {-1.0f, -2.0f, 0.0f},  {0.1f, 0.1f, 0.1f},
                                          {1e-30f, 1e-38f, 1e-45f}};
  for (std::size_t k = 0; k < special.size() && static_cast<int>(k) < rows * cols; ++k) {
    image.at<cv::Vec3f>(static_cast<int>(k) / cols, static_cast<int>(k) % cols) = special[k];
  }
  return image;
}

struct Combination {
  int version;
  const char* adjustName;
  int filmCurveMode;
};

TEST(SpectralOpenClForm, BuildsForEveryCombinationAndAgreesWithTheCpu) {
  testing::OpenClTextureProgramBackend gpu(testing::TestOpenClDevice());
  VELL_REQUIRE_OPENCL_DEVICE(gpu.device());
  AdjustmentToneParams identityWithCurves = Adjust(0.3f, 2.0f, true);
  identityWithCurves.identity = 1;
  const AdjustmentToneParams plain = Adjust(0.08f, 1.1f, false);
  const AdjustmentToneParams curves = Adjust(-0.06f, 0.95f, true);
  const std::vector<std::pair<const char*, const AdjustmentToneParams*>> adjustments = {
      {"none", nullptr}, {"identity with curve flag", &identityWithCurves}, {"offsets and gain", &plain},
      {"curves, offsets and gain", &curves}};

  const cv::Mat big = NastyImage(257, 5);
  const cv::Mat input = big.clone();
  const std::vector<std::pair<const char*, cv::Mat>> images = {
      {"257x5", big}, {"1x1", big(cv::Rect(2, 3, 1, 1))}, {"non-continuous", big(cv::Rect(1, 0, 3, 200))}};
  double worstOverall = 0.0;
  for (const int version : {1, 2}) {
    const SpectralLut lut = testing::CurvedSpectralLut(version, 17);
    const auto frozen = LoadFrozenSpectralLut(std::make_shared<const SpectralLut>(lut));
    for (const auto& [adjustName, adjust] : adjustments) {
      for (const int mode : {0, 1}) {
        const std::string name =
            "version " + std::to_string(version) + ", " + adjustName + ", film curve " + std::to_string(mode);
        GpuShaderProgram shader;
        std::vector<float> table;
        const int before = gpu.compiles;
        for (const auto& [imageName, image] : images) {
          const cv::Mat cpu = BuildSpectralApplyProgram(*frozen, image, adjust, nullptr, mode);
          cv::Mat opencl;
          try {
            opencl = BuildSpectralApplyProgram(*frozen, image, adjust, &gpu, mode);
          } catch (const std::exception& error) {
            ADD_FAILURE() << name << ": " << error.what() << "\n" << gpu.lastBuildLog;
            break;
          }
          ASSERT_EQ(opencl.size(), image.size()) << name;
          ASSERT_EQ(opencl.type(), CV_32FC3) << name;
          const double worst = cv::norm(cpu, opencl, cv::NORM_INF);
          worstOverall = std::max(worstOverall, worst);
          EXPECT_LE(worst, 2e-5) << name << ", " << imageName;
        }
        // One compile per key, reused by the later images.
        EXPECT_EQ(gpu.compiles, before + 1) << name;
      }
    }
  }
  EXPECT_EQ(cv::norm(big, input, cv::NORM_INF), 0.0);
  std::printf("[ spectral ] worst OpenCL to CPU difference on normalised codes: %.3g\n", worstOverall);
}

TEST(SpectralOpenClForm, TheLargestTableBuildsAndRunsThroughTheWrapperKernel) {
  testing::OpenClTextureProgramBackend gpu(testing::TestOpenClDevice());
  VELL_REQUIRE_OPENCL_DEVICE(gpu.device());
  const SpectralLut lut = testing::CurvedSpectralLut(2, 65);
  const auto frozen = LoadFrozenSpectralLut(std::make_shared<const SpectralLut>(lut));
  const AdjustmentToneParams curves = Adjust(0.02f, 1.05f, true);
  const cv::Mat image = NastyImage(31, 17);
  const cv::Mat cpu = BuildSpectralApplyProgram(*frozen, image, &curves, nullptr, 1);
  const cv::Mat opencl = BuildSpectralApplyProgram(*frozen, image, &curves, &gpu, 1);
  ASSERT_FALSE(opencl.empty()) << gpu.lastBuildLog;
  EXPECT_LE(cv::norm(cpu, opencl, cv::NORM_INF), 2e-5);

  // The kernel source around the generated function takes each texture and
  // its sampler in binding order.
  GpuShaderProgram shader;
  GenerateSpectralShader(shader, lut, std::vector<float>(lut.payload.size(), 0.5f), &curves, kGpuLanguageOpenCl, 1);
  const std::string source = InputProfileOpenClKernelSource(shader);
  EXPECT_NE(source.find("uint pixelCount, read_only image3d_t spectral_cube, sampler_t spectral_sampler, read_only "
                        "image1d_t spectral_curves, sampler_t spectral_curve_sampler, read_only image2d_t "
                        "spectral_neutral, sampler_t spectral_neutral_sampler) {\n"),
            std::string::npos);
  EXPECT_NE(source.find("OCIODisplay(spectral_cube, spectral_sampler, spectral_curves, spectral_curve_sampler, "
                        "spectral_neutral, spectral_neutral_sampler, p);\n"),
            std::string::npos);
}

TEST(SpectralOpenClForm, AFailedBuildThrowsAndLeavesTheCacheAsItWas) {
  testing::OpenClTextureProgramBackend gpu(testing::TestOpenClDevice());
  VELL_REQUIRE_OPENCL_DEVICE(gpu.device());
  const SpectralLut lut = testing::CurvedSpectralLut(1, 5);
  const auto frozen = LoadFrozenSpectralLut(std::make_shared<const SpectralLut>(lut));
  const cv::Mat image = NastyImage(4, 4);
  BuildSpectralApplyProgram(*frozen, image, nullptr, nullptr, 0);
  gpu.failCompiles = true;
  try {
    BuildSpectralApplyProgram(*frozen, image, nullptr, &gpu, 0);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "spectral_gpu_compile_failed");
  }
  std::lock_guard<std::mutex> lock(frozen->mutex);
  ASSERT_EQ(frozen->programs.size(), 1u);
  EXPECT_EQ(frozen->programs[0]->backend, nullptr);
}

}  // namespace
}  // namespace vell
