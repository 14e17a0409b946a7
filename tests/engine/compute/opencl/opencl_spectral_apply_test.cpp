// The spectral conversion on the OpenCL backend (PoCL in CI): the table's
// program built inside the input profile kernel, against the CPU conversion;
// the backend's film entries for a spectral response; a failed build.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/color/adjust/adjustment_tone_params.h"
#include "engine/color/gpu_shader_program.h"
#include "engine/color/icc/input_icc_shader.h"
#include "engine/compute/cpu_apply_backend.h"
#include "engine/compute/opencl/opencl_apply_backend.h"
#include "engine/compute/opencl/opencl_backend_startup.h"
#include "engine/film/analysis/ae_result.h"
#include "engine/film/density/density_llf.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/roll_film_model.h"
#include "engine/film/spectral/spectral_apply_program.h"
#include "engine/film/spectral/spectral_shader_source.h"
#include "platform/fault_seam.h"
#include "project/records/spectral_lut.h"
#include "tests/engine/compute/opencl/opencl_started_backend.h"
#include "tests/platform/opencl/opencl_test_device.h"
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

// The table's one cached program built for `backend`; null when it holds
// none or several.
const SpectralApplyProgram* ProgramFor(const FrozenSpectralLut& frozen, const ApplyBackend* backend) {
  std::lock_guard<std::mutex> lock(frozen.mutex);
  const SpectralApplyProgram* found = nullptr;
  for (const auto& program : frozen.programs) {
    if (program->backend != backend) continue;
    if (found != nullptr) return nullptr;
    found = program.get();
  }
  return found;
}

TEST(OpenClSpectralApply, BuildsForEveryCombinationAndAgreesWithTheCpu) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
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
        std::vector<const SpectralApplyProgram*> built;
        for (const auto& [imageName, image] : images) {
          const cv::Mat cpu = BuildSpectralApplyProgram(*frozen, image, adjust, nullptr, mode);
          cv::Mat opencl;
          try {
            opencl = BuildSpectralApplyProgram(*frozen, image, adjust, gpu, mode);
          } catch (const std::exception& error) {
            ADD_FAILURE() << name << ": " << error.what();
            break;
          }
          ASSERT_EQ(opencl.size(), image.size()) << name;
          ASSERT_EQ(opencl.type(), CV_32FC3) << name;
          const double worst = cv::norm(cpu, opencl, cv::NORM_INF);
          worstOverall = std::max(worstOverall, worst);
          EXPECT_LE(worst, 2e-5) << name << ", " << imageName;
          built.push_back(ProgramFor(*frozen, gpu));
        }
        // One program per key, built for the first image and reused by the
        // later ones.
        ASSERT_EQ(built.size(), images.size()) << name;
        ASSERT_NE(built[0], nullptr) << name;
        EXPECT_EQ(built[0]->key, SpectralProgramKey(adjust, mode)) << name;
        for (const SpectralApplyProgram* program : built) EXPECT_EQ(program, built[0]) << name;
      }
    }
  }
  EXPECT_EQ(cv::norm(big, input, cv::NORM_INF), 0.0);
  std::printf("[ spectral ] worst OpenCL to CPU difference on normalised codes: %.3g\n", worstOverall);
}

TEST(OpenClSpectralApply, TheLargestTableBuildsAndRunsThroughTheWrapperKernel) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  const SpectralLut lut = testing::CurvedSpectralLut(2, 65);
  const auto frozen = LoadFrozenSpectralLut(std::make_shared<const SpectralLut>(lut));
  const AdjustmentToneParams curves = Adjust(0.02f, 1.05f, true);
  const cv::Mat image = NastyImage(31, 17);
  const cv::Mat cpu = BuildSpectralApplyProgram(*frozen, image, &curves, nullptr, 1);
  const cv::Mat opencl = BuildSpectralApplyProgram(*frozen, image, &curves, gpu, 1);
  ASSERT_FALSE(opencl.empty());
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

// A failed build throws, leaves the table's cache as it was and is
// remembered: the same source is not built again. A backend of its own, so
// that the remembered failure reaches no other test.
TEST(OpenClSpectralApply, AFailedBuildThrowsLeavesTheCacheAsItWasAndIsNotRetried) {
  OpenClStartupOptions options;
  options.allowCpuDevice = true;
  options.cacheFolder = testing::TestOpenClCacheFolder();
  std::string reason;
  const std::unique_ptr<OpenClApplyBackend> gpu = StartOpenClBackend(options, reason);
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  const SpectralLut lut = testing::CurvedSpectralLut(1, 5);
  const auto frozen = LoadFrozenSpectralLut(std::make_shared<const SpectralLut>(lut));
  const cv::Mat image = NastyImage(4, 4);
  CpuApplyBackend cpu;
  ASSERT_FALSE(BuildSpectralApplyProgram(*frozen, image, nullptr, &cpu, 0).empty());
  int builds = 0;
  {
    platform::ScopedFaultHook hook([&](std::string_view point) {
      if (point != "opencl.input_profile_build") return 0;
      ++builds;
      return 5;
    });
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        BuildSpectralApplyProgram(*frozen, image, nullptr, gpu.get(), 0);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "spectral_gpu_compile_failed");
      }
    }
  }
  EXPECT_EQ(builds, 1);
  {
    std::lock_guard<std::mutex> lock(frozen->mutex);
    ASSERT_EQ(frozen->programs.size(), 1u);
    EXPECT_EQ(frozen->programs[0]->backend, &cpu);
  }
  // Another key still builds.
  const cv::Mat converted = BuildSpectralApplyProgram(*frozen, image, nullptr, gpu.get(), 1);
  EXPECT_LE(cv::norm(converted, BuildSpectralApplyProgram(*frozen, image, nullptr, &cpu, 1), cv::NORM_INF), 2e-5);
}

// One key on the CPU and the OpenCL backend: two programs, one each.
TEST(OpenClSpectralApply, OneKeyOnTwoBackendsGivesTwoPrograms) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  const auto frozen = LoadFrozenSpectralLut(std::make_shared<const SpectralLut>(testing::CurvedSpectralLut(2, 9)));
  const AdjustmentToneParams curves = Adjust(0.04f, 1.02f, true);
  const cv::Mat image = NastyImage(6, 7);
  CpuApplyBackend cpu;
  const cv::Mat onCpu = BuildSpectralApplyProgram(*frozen, image, &curves, &cpu, 1);
  const cv::Mat onGpu = BuildSpectralApplyProgram(*frozen, image, &curves, gpu, 1);
  EXPECT_LE(cv::norm(onCpu, onGpu, cv::NORM_INF), 2e-5);
  std::lock_guard<std::mutex> lock(frozen->mutex);
  ASSERT_EQ(frozen->programs.size(), 2u);
  EXPECT_EQ(frozen->programs[0]->key, frozen->programs[1]->key);
  EXPECT_EQ(frozen->programs[0]->backend, &cpu);
  EXPECT_EQ(frozen->programs[1]->backend, gpu);
}

// The backend's film entries for a spectral response run the table's program
// on the device, as the CPU backend's run it on the CPU; the LLF entry only
// without filtering; every other pairing of response and table is refused.
TEST(OpenClSpectralApply, TheFilmEntriesConvertASpectralResponseAsTheCpuBackendDoes) {
  OpenClApplyBackend* gpu = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(gpu);
  CpuApplyBackend cpu;
  FilmApplyOptions withTable;
  withTable.spectralProgram =
      LoadFrozenSpectralLut(std::make_shared<const SpectralLut>(testing::CurvedSpectralLut(2, 9)));
  DensityResponseCurve spectral;
  spectral.responseModelVersion = 6;
  const RollFrameProfile profile;
  const AeResult ae;
  const FilmAnalysisSettings settings;
  const AdjustmentToneParams curves = Adjust(0.03f, 1.04f, true);
  const cv::Mat image = NastyImage(9, 11);
  for (const int mode : {0, 1}) {
    withTable.neutralInverse = mode;
    const cv::Mat expected = cpu.ApplyRollSpectral(image, profile, spectral, ae, settings, &curves, withTable);
    ASSERT_FALSE(expected.empty());
    const cv::Mat plain = gpu->ApplyRollSpectral(image, profile, spectral, ae, settings, &curves, withTable);
    ASSERT_EQ(plain.size(), image.size());
    EXPECT_LE(cv::norm(plain, expected, cv::NORM_INF), 2e-5) << mode;
    DensityLlfRequest unfiltered;
    unfiltered.params.shadowStrength = 0.0f;
    unfiltered.params.highlightStrength = 0.0f;
    cv::Mat field(2, 2, CV_32FC1, cv::Scalar(1.0f));
    const cv::Mat llf = gpu->ApplyRollDensityLlf(image, profile, spectral, ae, settings, &curves, withTable,
                                                 &unfiltered, &field);
    ASSERT_EQ(llf.size(), image.size());
    EXPECT_LE(cv::norm(llf, expected, cv::NORM_INF), 2e-5) << mode;
    EXPECT_TRUE(field.empty());
    DensityLlfRequest filtered = unfiltered;
    filtered.params.shadowStrength = 0.5f;
    EXPECT_TRUE(gpu->ApplyRollDensityLlf(image, profile, spectral, ae, settings, &curves, withTable, &filtered,
                                         nullptr)
                    .empty());
  }
  DensityResponseCurve other = spectral;
  other.responseModelVersion = 5;
  EXPECT_TRUE(gpu->ApplyRollSpectral(image, profile, spectral, ae, settings, &curves, {}).empty());
  EXPECT_TRUE(gpu->ApplyRollSpectral(image, profile, other, ae, settings, &curves, withTable).empty());
}

}  // namespace
}  // namespace vell
