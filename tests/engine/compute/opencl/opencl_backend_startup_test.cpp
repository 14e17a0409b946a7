#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/compute/opencl/gpu_parameter_blocks.h"
#include "engine/compute/opencl/kernel_sources.h"
#include "engine/compute/opencl/opencl_backend_startup.h"
#include "platform/opencl/gpu_debug_log.h"
#include "tests/engine/compute/opencl/opencl_started_backend.h"
#include "tests/platform/opencl/opencl_test_device.h"
#include "tests/support/scoped_environment_variable.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

using testing::ScopedEnvironmentVariable;

TEST(OpenClBackendStartup, StartsOnTheTestDeviceWithItsMemoryLimits) {
  OpenClApplyBackend* backend = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(backend);
  EXPECT_TRUE(backend->IsGpu());
  EXPECT_EQ(backend->BackendName(), "opencl");
  EXPECT_EQ(backend->UnavailableReason(), "none");
  EXPECT_EQ(backend->startupReason(), "none");
  EXPECT_TRUE(backend->SupportsDensityLlf());

  cl_ulong maxAlloc = 0;
  ASSERT_EQ(clGetDeviceInfo(backend->device().id(), CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof maxAlloc, &maxAlloc, nullptr),
            CL_SUCCESS);
  const GpuMemoryBudget budget = backend->QueryMemoryBudget();
  EXPECT_TRUE(budget.available);
  EXPECT_EQ(budget.maxBufferBytes, maxAlloc);
  EXPECT_GT(budget.recommendedWorkingSetBytes, 0u);
  EXPECT_FALSE(backend->CanAllocateBuffer(0));
  EXPECT_TRUE(backend->CanAllocateBuffer(maxAlloc));
  EXPECT_FALSE(backend->CanAllocateBuffer(maxAlloc + 1));
}

// The device compiler lays the parameter blocks out as the host does.
TEST(OpenClBackendStartup, TheLayoutProbeMatchesTheHostBlocks) {
  OpenClApplyBackend* backend = testing::StartedTestBackend();
  VELL_REQUIRE_OPENCL_DEVICE(backend);
  const std::vector<std::uint32_t> expected = {
      sizeof(RoiParamsGPU),
      offsetof(RoiParamsGPU, out_w),
      offsetof(RoiParamsGPU, m00),
      offsetof(RoiParamsGPU, tile_origin),
      offsetof(RoiParamsGPU, tile_source),
      offsetof(RoiParamsGPU, tile_rotation),
      sizeof(PerFrameParamsGPU),
      offsetof(PerFrameParamsGPU, anchor),
      offsetof(PerFrameParamsGPU, neutral_inverse_enabled),
      offsetof(PerFrameParamsGPU, bins),
      offsetof(PerFrameParamsGPU, density_curve_enabled),
      offsetof(PerFrameParamsGPU, density_curve_lut),
      offsetof(PerFrameParamsGPU, gray_axis),
      sizeof(RollParamsGPU),
      offsetof(RollParamsGPU, x_lo),
      offsetof(RollParamsGPU, neutral_inverse_enabled),
      offsetof(RollParamsGPU, n),
      offsetof(RollParamsGPU, slo0),
      offsetof(RollParamsGPU, density_curve_enabled),
      offsetof(RollParamsGPU, density_curve_lut),
      sizeof(BwParamsGPU),
      offsetof(BwParamsGPU, density_curve_enabled),
      offsetof(BwParamsGPU, film_curve_lut_n),
      offsetof(BwParamsGPU, film_curve_join_at),
      offsetof(BwParamsGPU, density_curve_lut),
  };
  EXPECT_EQ(backend->ProbeBlockLayouts(), expected);
}

// Stub programs: each kernel the start-up looks for, with a body that does
// nothing.
std::string StubKernels(std::initializer_list<const char*> names) {
  std::string text;
  for (const char* name : names) text.append("__kernel void ").append(name).append("(__global float* x) {}\n");
  return text;
}

struct ProgramCase {
  const char* name;
  std::string source;
  const char* reason;
  const char* logLine;  // a line the GPU debug log must hold
};

TEST(OpenClBackendStartup, APiecelessOrBrokenProgramFailsWithItsReason) {
  std::shared_ptr<platform::OpenClDevice> device = testing::TestOpenClDevice();
  VELL_REQUIRE_OPENCL_DEVICE(device);
  const ProgramCase cases[] = {
      {"missing sources", "", "embedded_kernels_unavailable", "[kestrine-gpu] embedded kernels unavailable\n"},
      {"does not build", "__kernel void apply_roll(", "kernel_program_build_failed",
       "[kestrine-gpu] program build failed source=embedded"},
      {"no black-and-white kernel", StubKernels({"apply_per_frame", "apply_roll"}), "required_kernel_missing",
       "[kestrine-gpu] missing kernels apply_per_frame=yes apply_roll=yes apply_black_white=no\n"},
      {"no per-frame kernel", StubKernels({"apply_roll", "apply_black_white"}), "required_kernel_missing",
       "[kestrine-gpu] missing kernels apply_per_frame=no apply_roll=yes apply_black_white=yes\n"},
      {"no density LLF kernels", StubKernels({"apply_per_frame", "apply_roll", "apply_black_white"}), "none",
       "[kestrine-gpu] kernel density_llf_bw_finish not found in program\n"},
  };
  ScopedEnvironmentVariable debug("KESTRINE_GPU_DEBUG", "1");
  platform::ResetGpuDebugForTesting();
  for (const ProgramCase& c : cases) {
    OpenClApplyBackend backend(device);
    ::testing::internal::CaptureStderr();
    const bool started = backend.Start(c.source, nullptr);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(started, std::string(c.reason) == "none") << c.name;
    EXPECT_EQ(backend.startupReason(), c.reason) << c.name;
    EXPECT_NE(log.find(c.logLine), std::string::npos) << c.name << ": " << log;
    if (started) {
      EXPECT_FALSE(backend.SupportsDensityLlf());
      EXPECT_NE(log.find("[kestrine-gpu] initialized OpenCL backend device=" + device->info().name +
                         " platform=" + device->info().platformName + "\n"),
                std::string::npos);
    }
  }
  platform::ResetGpuDebugForTesting();
}

TEST(OpenClBackendStartup, TheDebugLogStaysSilentUnlessSwitchedOn) {
  std::shared_ptr<platform::OpenClDevice> device = testing::TestOpenClDevice();
  VELL_REQUIRE_OPENCL_DEVICE(device);
  for (const char* value : {static_cast<const char*>(nullptr), "0", ""}) {
    ScopedEnvironmentVariable debug("KESTRINE_GPU_DEBUG", value);
    platform::ResetGpuDebugForTesting();
    OpenClApplyBackend backend(device);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(backend.Start("", nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  platform::ResetGpuDebugForTesting();
}

// Only CPU devices and no opt-in: the process stays on the CPU backend.
TEST(OpenClBackendStartup, ACpuDeviceNeedsTheOptIn) {
  VELL_REQUIRE_OPENCL_DEVICE(testing::TestOpenClDevice());
  if (!platform::ListOpenClDevices(CL_DEVICE_TYPE_GPU | CL_DEVICE_TYPE_ACCELERATOR).empty()) {
    GTEST_SKIP() << "this machine has a GPU";
  }
  OpenClStartupOptions options;
  options.allowCpuDevice = false;
  std::string reason;
  EXPECT_EQ(StartOpenClBackend(options, reason), nullptr);
  EXPECT_EQ(reason, "opencl_cpu_device_only");

  ScopedEnvironmentVariable none("KESTRINE_OPENCL_DEVICE", nullptr);
  EXPECT_FALSE(ProcessOpenClStartupOptions().allowCpuDevice);
  ScopedEnvironmentVariable any("KESTRINE_OPENCL_DEVICE", "any");
  EXPECT_TRUE(ProcessOpenClStartupOptions().allowCpuDevice);
}

// A fresh process (the loader reads its vendor list once) whose vendor
// folder is empty sees no device.
TEST(OpenClBackendStartup, AnEmptyVendorFolderMeansNoDevice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TemporaryFolder empty("vell-ocl-vendors");
  const std::string folder = empty.path().string();
  EXPECT_EXIT(
      {
        ::setenv("OCL_ICD_VENDORS", folder.c_str(), 1);
        OpenClStartupOptions options;
        options.allowCpuDevice = true;
        std::string reason;
        const bool none = StartOpenClBackend(options, reason) == nullptr;
        std::exit(none && reason == "no_opencl_device" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DisplaySafetyConstants, OpenWithTheTableInScientificNotation) {
  const std::string text = BuildDisplaySafetyConstants();
  const std::string opening = "constant float display_safety_lower[1440] = {4.053426087e-01f,4.051243365e-01f,";
  EXPECT_EQ(text.substr(0, opening.size()), opening);
  EXPECT_NE(text.find("e-01f,};\nconstant int display_safety_count=1440;\n"), std::string::npos);
  EXPECT_NE(text.find("inline float display_safety_lower_bound(float L, float ca, float cb)"), std::string::npos);
}

TEST(EmbeddedKernelSources, EveryPieceIsEmbeddedAndTheProgramAssembles) {
  for (const char* name : {"roi_prelude.cl", "film_apply_prelude.cl", "film_apply_functions.cl", "display_prelude.cl",
                           "film_apply_kernels.cl", "layout_probe.cl"}) {
    EXPECT_FALSE(EmbeddedKernelSource(name).empty()) << name;
  }
  EXPECT_TRUE(EmbeddedKernelSource("nothing.cl").empty());
  const std::string program = AssembleFilmApplyProgram();
  EXPECT_EQ(program.rfind("#pragma OPENCL FP_CONTRACT OFF\n#define KD_FOUR_EPS_SQUARED ", 0), 0u);
  // The default density settings: floor width 0.001, no ceiling.
  EXPECT_NE(program.find("#define KD_SHOULDER 0\n"), std::string::npos);
  EXPECT_NE(program.find(RoiPrelude()), std::string::npos);
  EXPECT_NE(program.find("__kernel void apply_black_white("), std::string::npos);
}

}  // namespace
}  // namespace vell
