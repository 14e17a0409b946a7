#include "engine/compute/input_icc_gpu_services.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <opencv2/core.hpp>

#include "engine/color/gpu_shader_program.h"
#include "engine/compute/apply_backend.h"
#include "engine/input/icc_profile_validation.h"
#include "engine/input/input_icc_runtime.h"
#include "tests/support/input_icc_fixtures.h"

namespace vell {
namespace {

TEST(InputIccGpuServices, TheProcessBackendServesBindingsAndTheCpuKeepsThemOnTheCpu) {
  ApplyBackend& backend = GetApplyBackend();
  const InputIccGpuServices services = GetInputIccGpuServices();
  ASSERT_NE(services.backend, nullptr);
  ASSERT_NE(services.lutProgram, nullptr);
  EXPECT_EQ(services.backend(), &backend);

  GpuShaderProgram program;
  program.valid = 1;
  program.shaderText = "float4 InputProfile(float4 p) { return p; }";
  EXPECT_FALSE(backend.CompileInputProfile(program));
  cv::Mat out;
  EXPECT_FALSE(backend.ApplyInputProfile(cv::Mat(1, 1, CV_32FC3), nullptr, {1, 1, 1}, out));

  auto profile = testing::ValidatedLinearRec2020Profile();
  ASSERT_NE(profile, nullptr);
  auto binding = testing::RgbRoleRuntime(profile);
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
