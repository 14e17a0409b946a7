#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "engine/color/gpu_shader_program.h"
#include "engine/color/icc/icc_profile_validation.h"
#include "engine/color/icc/input_icc_runtime.h"
#include "engine/compute/cpu_apply_backend.h"
#include "tests/support/engine/input_icc_fixtures.h"

namespace vell {
namespace {

TEST(ProcessBackendInputIcc, BindingsOnTheProcessBackendStayOnTheCpuWithTheCpuBackend) {
  ApplyBackend& backend = GetApplyBackend();

  GpuShaderProgram program;
  program.valid = 1;
  program.shaderText = "float4 InputProfile(float4 p) { return p; }";
  EXPECT_FALSE(backend.InputProfileCompile(program));
  const float kOnes[3] = {1.0f, 1.0f, 1.0f};
  cv::Mat out;
  EXPECT_FALSE(backend.ApplyKeyedInputProfile(cv::Mat(1, 1, CV_32FC3), nullptr, out, kOnes));

  auto profile = testing::ValidatedLinearRec2020Profile();
  ASSERT_NE(profile, nullptr);
  auto binding = testing::RgbRoleRuntime(profile, &backend);
  ASSERT_NE(binding, nullptr);
  for (std::uint32_t destination : {0u, 1u}) {
    const auto runtime = binding->SlotRuntime(1, destination);
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->kind, kInputIccRuntimeCpu);
    EXPECT_EQ(runtime->backend, &backend);
  }
}

}  // namespace
}  // namespace vell
