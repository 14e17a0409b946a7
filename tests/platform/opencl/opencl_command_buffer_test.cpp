// Command buffers on the test device: linear dispatch sizes, status checks
// with the failure line, the watchdog over a command that never runs, and
// what the device layer reports when it is asked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_seam.h"
#include "platform/opencl/gpu_debug_log.h"
#include "platform/opencl/opencl_command_buffer.h"
#include "platform/opencl/opencl_device.h"
#include "platform/opencl/opencl_program.h"
#include "tests/platform/opencl/opencl_test_device.h"
#include "tests/support/scoped_environment_variable.h"

namespace vell::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSource = R"CLC(
__kernel void fill_index(__global uint* out, uint count) {
  const size_t i = get_global_id(0);
  if (i >= count) return;
  out[i] = (uint)i + 1u;
}
)CLC";

class OpenClCommandBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = testing::TestOpenClDevice();
    VELL_REQUIRE_OPENCL_DEVICE(device_);
    static const ClProgram program = testing::BuildTestProgram(*device_, kSource);
    ASSERT_TRUE(program);
    std::string error;
    pipeline_ = OpenClPipeline::Make(program, device_->id(), "fill_index", &error);
    ASSERT_TRUE(pipeline_) << error;
  }

  // A zeroed buffer of `count` words.
  ClMem ZeroedBuffer(std::size_t count) {
    std::vector<std::uint32_t> zeros(count, 0u);
    cl_int status = CL_SUCCESS;
    ClMem buffer(clCreateBuffer(device_->context(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                count * sizeof(std::uint32_t), zeros.data(), &status));
    EXPECT_EQ(status, CL_SUCCESS);
    return buffer;
  }

  std::shared_ptr<OpenClDevice> device_;
  OpenClPipeline pipeline_;
};

TEST_F(OpenClCommandBufferTest, LinearDispatchWritesExactlyTheCountAndRoundsGroupsUp) {
  EXPECT_EQ(LinearGroupSize(pipeline_), std::min<std::size_t>(pipeline_.maxWorkGroupSize(), 256));
  constexpr std::size_t kWords = 600;
  for (const std::uint32_t count : {0u, 1u, 255u, 257u}) {
    SCOPED_TRACE(count);
    ClMem buffer = ZeroedBuffer(kWords);
    std::vector<std::uint32_t> result(kWords, 7u);
    OpenClCommandBuffer commands(device_->queue(), "fill");
    commands.DispatchLinear(pipeline_, count).Buffer(0, buffer.get()).Value(1, count);
    EXPECT_EQ(commands.commandCount(), count == 0 ? 0u : 1u);
    commands.ReadBuffer(buffer.get(), 0, kWords * sizeof(std::uint32_t), result.data());
    const OpenClSubmission done = commands.Commit(10s);
    ASSERT_TRUE(done.ok()) << done.failure;
    for (std::size_t i = 0; i < kWords; ++i) {
      ASSERT_EQ(result[i], i < count ? i + 1 : 0u) << "word " << i;
    }
  }
}

TEST_F(OpenClCommandBufferTest, AFailedCommandStatusIsReportedWithItsLabelAndName) {
  ClMem buffer = ZeroedBuffer(16);
  OpenClCommandBuffer commands(device_->queue(), "fill_pixels");
  commands.DispatchLinear(pipeline_, 16).Buffer(0, buffer.get()).Value(1, 16u);
  ScopedFaultHook hook([](std::string_view point) { return point == "opencl.command_status" ? 5 : 0; });
  const OpenClSubmission done = commands.Commit(10s);
  EXPECT_FALSE(done.ok());
  EXPECT_FALSE(done.timedOut());
  EXPECT_EQ(done.failure, "fill_pixels command failed status=-5 error=CL_OUT_OF_RESOURCES");
  // A command buffer commits once.
  EXPECT_FALSE(commands.Commit(10s).ok());
}

TEST_F(OpenClCommandBufferTest, TheWatchdogGivesUpAndKeepsWhatTheCommandsUseUntilTheyEnd) {
  cl_int status = CL_SUCCESS;
  ClEvent gate(clCreateUserEvent(device_->context(), &status));
  ASSERT_EQ(status, CL_SUCCESS);
  ClMem buffer = ZeroedBuffer(64);
  auto host = std::make_shared<std::vector<std::uint32_t>>(64, 0u);
  std::weak_ptr<std::vector<std::uint32_t>> watched = host;
  {
    OpenClCommandBuffer commands(device_->queue(), "stalled");
    commands.WaitFor(gate);
    commands.DispatchLinear(pipeline_, 64).Buffer(0, buffer.get()).Value(1, 64u);
    commands.ReadBuffer(buffer.get(), 0, 64 * sizeof(std::uint32_t), host->data());
    commands.KeepAlive(host);
    host.reset();
    const auto start = std::chrono::steady_clock::now();
    const OpenClSubmission done = commands.Commit(100ms);
    EXPECT_TRUE(done.timedOut());
    EXPECT_EQ(done.failure, "stalled command timed out after 100 ms");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  }
  // The read target is still alive although every owner in this scope let
  // go; the device may still write it.
  EXPECT_FALSE(watched.expired());
  ASSERT_EQ(clSetUserEventStatus(gate.get(), CL_COMPLETE), CL_SUCCESS);
  ASSERT_EQ(clFinish(device_->queue()), CL_SUCCESS);
  for (int i = 0; i < 200 && !watched.expired(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(watched.expired());
}

TEST_F(OpenClCommandBufferTest, AnEmptyCommandBufferCompletesAndAFailedEventIsAFailure) {
  OpenClCommandBuffer empty(device_->queue(), "");
  EXPECT_TRUE(empty.Commit(1s).ok());

  cl_int status = CL_SUCCESS;
  ClEvent failed(clCreateUserEvent(device_->context(), &status));
  ASSERT_EQ(clSetUserEventStatus(failed.get(), -5), CL_SUCCESS);
  cl_int seen = 0;
  EXPECT_EQ(WaitForOpenClEvent(failed.get(), 1s, &seen), OpenClWaitOutcome::kFailed);
  EXPECT_EQ(seen, -5);
}

TEST_F(OpenClCommandBufferTest, MappedBuffersAreReadAndWrittenUnderTheWatchdog) {
  ClMem buffer = ZeroedBuffer(8);
  OpenClMapping write = MapOpenClBuffer(device_->queue(), buffer.get(), CL_MAP_WRITE, 32, 5s, "upload");
  ASSERT_NE(write.pointer, nullptr) << write.failure;
  static_cast<std::uint32_t*>(write.pointer)[3] = 42u;
  ASSERT_TRUE(UnmapOpenClBuffer(device_->queue(), buffer.get(), write.pointer));
  OpenClMapping read = MapOpenClBuffer(device_->queue(), buffer.get(), CL_MAP_READ, 32, 5s, "readback");
  ASSERT_NE(read.pointer, nullptr) << read.failure;
  EXPECT_EQ(static_cast<const std::uint32_t*>(read.pointer)[3], 42u);
  EXPECT_TRUE(UnmapOpenClBuffer(device_->queue(), buffer.get(), read.pointer));
}

TEST_F(OpenClCommandBufferTest, ProgramsBuildFromTheirOwnBinaryAndReportBuildErrors) {
  OpenClBuildResult built = BuildOpenClProgramFromSource(*device_, kSource, kOpenClProgramOptions);
  ASSERT_TRUE(built.program) << built.log;
  const std::vector<std::uint8_t> binary = OpenClProgramBinary(built.program.get(), device_->id());
  ASSERT_FALSE(binary.empty());
  OpenClBuildResult again = BuildOpenClProgramFromBinary(*device_, binary, kOpenClProgramOptions);
  ASSERT_TRUE(again.program) << again.failure;
  std::string error;
  EXPECT_TRUE(OpenClPipeline::Make(again.program, device_->id(), "fill_index", &error)) << error;
  EXPECT_FALSE(OpenClPipeline::Make(again.program, device_->id(), "no_such_kernel", &error));
  EXPECT_EQ(error, "clCreateKernel no_such_kernel failed error=CL_INVALID_KERNEL_NAME");

  OpenClBuildResult broken = BuildOpenClProgramFromSource(*device_, "__kernel void k( { }", kOpenClProgramOptions);
  EXPECT_FALSE(broken.program);
  EXPECT_EQ(broken.failure, "clBuildProgram failed error=CL_BUILD_PROGRAM_FAILURE");
  EXPECT_FALSE(broken.log.empty());

  EXPECT_FALSE(BuildOpenClProgramFromBinary(*device_, {1, 2, 3}, kOpenClProgramOptions).program);
}

TEST_F(OpenClCommandBufferTest, TheDeviceReportsWhatTheLayersAboveAskFor) {
  const OpenClDeviceInfo& info = device_->info();
  EXPECT_FALSE(info.name.empty());
  EXPECT_FALSE(info.driverVersion.empty());
  EXPECT_GT(info.maxAllocBytes, 0u);
  EXPECT_GE(info.globalMemBytes, info.maxAllocBytes);
  EXPECT_GT(info.baseAddressAlignBytes, 0u);
  EXPECT_EQ(info.baseAddressAlignBytes & (info.baseAddressAlignBytes - 1), 0u);
  if (info.imageSupport) {
    EXPECT_TRUE(device_->SupportsImageFormat(CL_MEM_OBJECT_IMAGE2D, CL_RGBA, CL_FLOAT));
  }
  EXPECT_FALSE(device_->SupportsImageFormat(CL_MEM_OBJECT_IMAGE2D, CL_RGBA, 0x7fff));
}

TEST(OpenClErrorName, NamesKnownCodesAndFlagsTheRest) {
  EXPECT_STREQ(OpenClErrorName(CL_OUT_OF_RESOURCES), "CL_OUT_OF_RESOURCES");
  EXPECT_STREQ(OpenClErrorName(CL_INVALID_KERNEL_ARGS), "CL_INVALID_KERNEL_ARGS");
  EXPECT_STREQ(OpenClErrorName(-1234), "CL_UNKNOWN_ERROR");
}

TEST(GpuDebugLog, PrintsOnlyWhenTheSwitchIsSetAndDoesNotStartWithZero) {
  struct Row {
    const char* value;
    bool prints;
  };
  for (const Row& row : {Row{nullptr, false}, Row{"", false}, Row{"0", false}, Row{"0x1", false},
                         Row{"1", true}, Row{"yes", true}}) {
    SCOPED_TRACE(row.value ? row.value : "(unset)");
    testing::ScopedEnvironmentVariable env("KESTRINE_GPU_DEBUG", row.value);
    ResetGpuDebugForTesting();
    ::testing::internal::CaptureStderr();
    LogGpuDebug("input buffer grow bytes=%zu", std::size_t{12});
    const std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, row.prints ? "[kestrine-gpu] input buffer grow bytes=12\n" : "");
    EXPECT_EQ(GpuDebugEnabled(), row.prints);
  }
  ResetGpuDebugForTesting();
}

}  // namespace
}  // namespace vell::platform
