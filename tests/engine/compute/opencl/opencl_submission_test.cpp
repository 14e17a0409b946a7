// The submission recipe on the backend: lease, dispatch, commit and wait,
// read back; a failed command gives no image; a wait past the watchdog turns
// the device unhealthy and every later operation declines.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <chrono>
#include <cmath>
#include <string>

#include "engine/compute/opencl/gpu_health.h"
#include "engine/compute/opencl/opencl_apply_backend.h"
#include "platform/fault_seam.h"
#include "platform/opencl/gpu_debug_log.h"
#include "tests/engine/compute/opencl/opencl_test_backend.h"
#include "tests/support/scoped_environment_variable.h"

namespace vell {
namespace {

using namespace std::chrono_literals;

// Packed float RGB goes through vload3/vstore3: a float3 is 16 bytes.
constexpr const char* kSource = R"CLC(
__kernel void fill_pixels(__global float* out, uint count) {
  const size_t i = get_global_id(0);
  if (i >= count) return;
  vstore3((float3)((float)i, (float)i + 0.25f, (float)i + 0.5f), i, out);
}
)CLC";

class OpenClSubmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = testing::MakeTestBackend();
    VELL_REQUIRE_OPENCL_DEVICE(backend_);
    static const platform::ClProgram program = testing::BuildTestProgram(backend_->device(), kSource);
    ASSERT_TRUE(program);
    std::string error;
    pipeline_ = platform::OpenClPipeline::Make(program, backend_->device().id(), "fill_pixels", &error);
    ASSERT_TRUE(pipeline_) << error;
  }

  // A driver in the shape every operation has: the output released first,
  // leases, one command buffer, commit and wait, readback; the output of
  // `total` pixels starts at -1 and the kernel writes the first `count`.
  bool FillPixels(OpenClApplyBackend& backend, std::uint32_t count, int total, cv::Mat& output) {
    output.release();
    cv::Mat start(1, total, CV_32FC3, cv::Scalar(-1, -1, -1));
    OpenClBufferLease target = backend.AcquireInputBuffer(start);
    if (!target) return false;
    platform::OpenClCommandBuffer commands(backend.queue(), "fill_pixels");
    commands.DispatchLinear(pipeline_, count).Buffer(0, target.buffer()).Value(1, count);
    if (target.wrapsHostMemory()) commands.SyncToHost(target.buffer(), static_cast<std::size_t>(total) * 12);
    commands.KeepAlive(target.hostMemory());
    if (!backend.CommitAndWait(commands)) return false;
    return backend.ReadbackRgbFloat(target.buffer(), 1, total, output);
  }

  std::unique_ptr<OpenClApplyBackend> backend_;
  platform::OpenClPipeline pipeline_;
};

TEST_F(OpenClSubmissionTest, AKernelOverNPixelsWritesExactlyN) {
  for (const std::uint32_t count : {0u, 1u, 255u, 257u}) {
    SCOPED_TRACE(count);
    cv::Mat output;
    ASSERT_TRUE(FillPixels(*backend_, count, 300, output));
    ASSERT_EQ(output.type(), CV_32FC3);
    ASSERT_EQ(output.cols, 300);
    for (int i = 0; i < 300; ++i) {
      const cv::Vec3f v = output.at<cv::Vec3f>(0, i);
      const cv::Vec3f want = static_cast<std::uint32_t>(i) < count
                                 ? cv::Vec3f(static_cast<float>(i), i + 0.25f, i + 0.5f)
                                 : cv::Vec3f(-1.0f, -1.0f, -1.0f);
      ASSERT_EQ(v, want) << "pixel " << i;
    }
  }
}

TEST_F(OpenClSubmissionTest, AFailedCommandGivesFalseAndNoImage) {
  testing::ScopedEnvironmentVariable env("KESTRINE_GPU_DEBUG", "1");
  platform::ResetGpuDebugForTesting();
  cv::Mat output(2, 2, CV_32FC3, cv::Scalar(1, 1, 1));
  ::testing::internal::CaptureStderr();
  {
    platform::ScopedFaultHook hook([](std::string_view point) { return point == "opencl.command_status" ? 5 : 0; });
    EXPECT_FALSE(FillPixels(*backend_, 16, 16, output));
  }
  const std::string text = ::testing::internal::GetCapturedStderr();
  platform::ResetGpuDebugForTesting();
  EXPECT_TRUE(output.empty());
  EXPECT_NE(text.find("[kestrine-gpu] fill_pixels command failed status=-5 error=CL_OUT_OF_RESOURCES\n"),
            std::string::npos)
      << text;
  // One failure does not stop the device.
  EXPECT_TRUE(backend_->health().Healthy());
  EXPECT_TRUE(FillPixels(*backend_, 4, 4, output));
}

TEST_F(OpenClSubmissionTest, AWaitPastTheWatchdogMakesEveryLaterOperationDecline) {
  std::unique_ptr<OpenClApplyBackend> backend = testing::MakeTestBackend(100ms);
  cl_int status = CL_SUCCESS;
  platform::ClEvent gate(clCreateUserEvent(backend->device().context(), &status));
  ASSERT_EQ(status, CL_SUCCESS);
  OpenClBufferLease target = backend->AcquireOutputBuffer(64 * 12);
  ASSERT_TRUE(target);
  platform::OpenClCommandBuffer stalled(backend->queue(), "stalled");
  stalled.WaitFor(gate);
  stalled.DispatchLinear(pipeline_, 64).Buffer(0, target.buffer()).Value(1, 64u);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(backend->CommitAndWait(stalled));
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("OpenCL device stopped working (stalled command timed out after 100 ms)"), std::string::npos)
      << text;
  EXPECT_FALSE(backend->health().Healthy());

  cv::Mat image(4, 4, CV_32FC3, cv::Scalar(0, 0, 0));
  cv::Mat output;
  EXPECT_FALSE(FillPixels(*backend, 4, 4, output));
  EXPECT_TRUE(output.empty());
  EXPECT_FALSE(backend->AcquireOutputBuffer(16));
  EXPECT_FALSE(backend->AcquireInputBuffer(image));
  EXPECT_FALSE(backend->AcquireBgraTexture(8, 8));
  platform::OpenClCommandBuffer empty(backend->queue(), "after");
  EXPECT_FALSE(backend->CommitAndWait(empty));

  // Let the stalled command run so the queue drains before the test ends.
  target.Release();
  ASSERT_EQ(clSetUserEventStatus(gate.get(), CL_COMPLETE), CL_SUCCESS);
  ASSERT_EQ(clFinish(backend->queue()), CL_SUCCESS);
}

TEST(GpuHealth, ThreeFailuresInARowMakeTheDeviceUnhealthyAndSuccessResetsTheCount) {
  GpuHealth health;
  ::testing::internal::CaptureStderr();
  health.RecordFailure("a");
  health.RecordFailure("b");
  health.RecordSuccess();
  health.RecordFailure("c");
  health.RecordFailure("d");
  EXPECT_TRUE(health.Healthy());
  health.RecordFailure("e");
  EXPECT_FALSE(health.Healthy());
  health.MarkHung("f");  // said once
  const std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(text,
            "OpenCL device stopped working (e (three failed GPU operations in a row)): GPU operations take the CPU "
            "road from now on\n");
}

}  // namespace
}  // namespace vell
