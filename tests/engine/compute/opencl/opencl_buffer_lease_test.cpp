// Buffer leases on the test device: the persistent buffer of a class and the
// spare pools behind it, their debug lines, the curve packing, the no-copy
// wraps, the display source and the uploads that must not be skipped.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/compute/opencl/opencl_apply_backend.h"
#include "engine/compute/opencl/spare_buffer_pool.h"
#include "engine/input/memory/mmap_mat_allocator.h"
#include "platform/fault_seam.h"
#include "platform/opencl/gpu_debug_log.h"
#include "tests/engine/compute/opencl/opencl_test_backend.h"
#include "tests/support/scoped_environment_variable.h"

namespace vell {
namespace {

class GpuDebugOutput {
 public:
  explicit GpuDebugOutput(const char* value) : env_("KESTRINE_GPU_DEBUG", value) {
    platform::ResetGpuDebugForTesting();
    ::testing::internal::CaptureStderr();
  }
  ~GpuDebugOutput() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
    platform::ResetGpuDebugForTesting();
  }
  std::string Take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  testing::ScopedEnvironmentVariable env_;
  bool taken_ = false;
};

class OpenClBufferLeaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = testing::MakeTestBackend();
    VELL_REQUIRE_OPENCL_DEVICE(backend_);
  }

  platform::ClMem Buffer(std::size_t bytes) {
    cl_int status = CL_SUCCESS;
    platform::ClMem buffer(clCreateBuffer(backend_->device().context(), CL_MEM_READ_WRITE, bytes, nullptr, &status));
    EXPECT_EQ(status, CL_SUCCESS);
    return buffer;
  }

  std::unique_ptr<OpenClApplyBackend> backend_;
};

TEST_F(OpenClBufferLeaseTest, ASecondThreadTakesATemporaryThatReturnsToTheInputPool) {
  std::vector<float> storage;
  cv::Mat image = testing::UnalignedImage(10, 20, storage);
  image.setTo(cv::Scalar(0.25, 0.5, 0.75));
  const std::size_t n = 10 * 20 * 12;
  GpuDebugOutput output("1");
  OpenClBufferLease owner = backend_->AcquireInputBuffer(image);
  ASSERT_TRUE(owner);
  EXPECT_TRUE(owner.holdsLock());
  EXPECT_EQ(owner.length(), 0u);
  std::thread second([&] {
    OpenClBufferLease busy = backend_->AcquireInputBuffer(image);
    ASSERT_TRUE(busy);
    EXPECT_FALSE(busy.holdsLock());
    EXPECT_EQ(busy.length(), n);
    EXPECT_STREQ(busy.label(), "input");
    const std::vector<std::uint8_t> bytes = testing::ReadBytes(*backend_, busy.buffer(), n);
    EXPECT_EQ(std::memcmp(bytes.data(), image.data, n), 0);
  });
  second.join();
  EXPECT_EQ(backend_->inputPool()->size(), 1u);
  // While the owner still holds the class, the next caller takes the spare.
  OpenClBufferLease third = backend_->AcquireInputBuffer(image);
  EXPECT_FALSE(third.holdsLock());
  third.Release();
  owner.Release();
  const std::string text = output.Take();
  const std::string bytes = std::to_string(n);
  EXPECT_NE(text.find("[kestrine-gpu] input buffer grow bytes=" + bytes + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[kestrine-gpu] input buffer busy temporary bytes=" + bytes + "\n"), std::string::npos);
  EXPECT_NE(text.find("[kestrine-gpu] input spare buffer return bytes=" + bytes + " size=1\n"), std::string::npos);
  EXPECT_NE(text.find("[kestrine-gpu] input spare buffer hit request=" + bytes + " actual=" + bytes +
                      " remaining=0\n"),
            std::string::npos);
  // Released, the class's persistent buffer belongs to the next caller.
  EXPECT_TRUE(backend_->AcquireInputBuffer(image).holdsLock());
}

TEST_F(OpenClBufferLeaseTest, ManyThreadsLeasingAtOnceNeverShareABufferAndLeaveAtMostFourSpares) {
  std::atomic<int> owners{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const std::vector<float> values(64, static_cast<float>(t));
      for (int i = 0; i < 40; ++i) {
        const CurveArray arrays[1] = {{values.data(), values.size()}};
        OpenClCurveLease curves = backend_->AcquireCurveBuffer(arrays, 1);
        OpenClBufferLease output = backend_->AcquireOutputBuffer(256 + 16 * static_cast<std::size_t>(t));
        if (!curves || !output) ++failures;
        if (output.holdsLock() && owners.fetch_add(1) != 0) ++failures;  // two owners at once
        // Each buffer still holds what this thread wrote into it.
        const std::vector<std::uint8_t> bytes = testing::ReadBytes(*backend_, curves.buffer(), 256);
        if (std::memcmp(bytes.data(), values.data(), 256) != 0) ++failures;
        if (output.holdsLock()) owners.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(backend_->outputPool()->size(), 4u);
  EXPECT_TRUE(backend_->AcquireOutputBuffer(16).holdsLock());
}

TEST_F(OpenClBufferLeaseTest, Rgb8ImagesLeaseTheirOwnClassPacked) {
  cv::Mat image(3, 5, CV_8UC3);
  for (int i = 0; i < 45; ++i) image.data[i] = static_cast<std::uint8_t>(i * 5);
  cv::Mat view = image(cv::Rect(1, 1, 3, 2));
  OpenClBufferLease lease = backend_->AcquireRgb8InputBuffer(view);
  ASSERT_TRUE(lease);
  EXPECT_TRUE(lease.holdsLock());
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(*backend_, lease.buffer(), 18);
  EXPECT_EQ(std::memcmp(bytes.data(), view.ptr(0), 9), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 9, view.ptr(1), 9), 0);
  // Another class: the input class is still free.
  std::vector<float> storage;
  EXPECT_TRUE(backend_->AcquireInputBuffer(testing::UnalignedImage(2, 2, storage)).holdsLock());
  EXPECT_FALSE(backend_->AcquireRgb8InputBuffer(cv::Mat(2, 2, CV_32FC3)));
}

TEST_F(OpenClBufferLeaseTest, TheDebugLinesStaySilentUnlessSwitchedOn) {
  std::vector<float> storage;
  cv::Mat image = testing::UnalignedImage(4, 4, storage);
  for (const char* value : {static_cast<const char*>(nullptr), "0"}) {
    GpuDebugOutput output(value);
    OpenClBufferLease owner = backend_->AcquireInputBuffer(image);
    OpenClBufferLease busy = backend_->AcquireInputBuffer(image);
    EXPECT_TRUE(busy);
    busy.Release();
    EXPECT_EQ(output.Take(), "");
  }
}

TEST_F(OpenClBufferLeaseTest, SparePoolsTakeFirstFitAndKeepTheNewestFour) {
  auto pool = std::make_shared<SpareBufferPool>();
  GpuDebugOutput output("1");
  pool->Return("output", Buffer(8), 8);
  pool->Return("output", Buffer(64), 64);
  pool->Return("output", Buffer(16), 16);
  std::optional<SpareBufferPool::Spare> taken = pool->Take("output", 10);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->length, 64u);  // first fit from the oldest, not best fit
  EXPECT_FALSE(pool->Take("output", 100));
  pool->Return("", Buffer(32), 32);
  pool->Return("output", Buffer(48), 48);
  EXPECT_EQ(pool->size(), 4u);
  pool->Return("output", Buffer(80), 80);  // the fifth evicts the oldest (8)
  EXPECT_EQ(pool->size(), 4u);
  EXPECT_EQ(pool->Take("output", 1)->length, 16u);
  pool->Return("output", platform::ClMem(), 0);  // nothing for length 0
  EXPECT_EQ(pool->size(), 3u);
  SparePurgeStats stats;
  pool->Purge(&stats);
  EXPECT_EQ(stats.bytes, 32u + 48u + 80u);
  EXPECT_EQ(stats.buffers, 3u);
  EXPECT_EQ(pool->size(), 0u);
  const std::string text = output.Take();
  EXPECT_NE(text.find("output spare buffer hit request=10 actual=64 remaining=2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("shared spare buffer return bytes=32 size=3\n"), std::string::npos);
  EXPECT_NE(text.find("output spare buffer pool full evict bytes=8 keep=80\n"), std::string::npos);
}

TEST_F(OpenClBufferLeaseTest, OutputLeasesAreNotRecursiveAndGrowOnlyWhenNeeded) {
  EXPECT_FALSE(backend_->AcquireOutputBuffer(0));
  OpenClBufferLease first = backend_->AcquireOutputBuffer(1000);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first.holdsLock());
  // The same thread asking again gets a temporary, not a deadlock.
  OpenClBufferLease second = backend_->AcquireOutputBuffer(100);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second.holdsLock());
  EXPECT_EQ(second.length(), 100u);
  auto size_of = [](const OpenClBufferLease& lease) {
    std::size_t size = 0;
    clGetMemObjectInfo(lease.buffer(), CL_MEM_SIZE, sizeof size, &size, nullptr);
    return size;
  };
  const cl_mem persistent = first.buffer();
  first.Release();
  OpenClBufferLease smaller = backend_->AcquireOutputBuffer(500);
  EXPECT_EQ(smaller.buffer(), persistent);
  EXPECT_EQ(size_of(smaller), 1000u);
  smaller.Release();
  OpenClBufferLease larger = backend_->AcquireOutputBuffer(5000);
  EXPECT_TRUE(larger.holdsLock());
  EXPECT_EQ(size_of(larger), 5000u);
}

TEST_F(OpenClBufferLeaseTest, AFailedAllocationKeepsTheLockUntilTheLeaseGoes) {
  OpenClBufferLease failed;
  {
    platform::ScopedFaultHook hook([](std::string_view point) { return point == "opencl.create_buffer" ? 12 : 0; });
    failed = backend_->AcquireOutputBuffer(64);
  }
  EXPECT_FALSE(failed);
  EXPECT_TRUE(failed.holdsLock());
  EXPECT_FALSE(backend_->AcquireOutputBuffer(64).holdsLock());
  failed.Release();
  EXPECT_TRUE(backend_->AcquireOutputBuffer(64).holdsLock());
}

TEST_F(OpenClBufferLeaseTest, CurveArraysPackBackToBackAndAnEmptyArrayIsOneZero) {
  const std::vector<float> a = {1.0f, 2.0f, 3.0f};
  const std::vector<float> c = {4.0f, 5.0f};
  const CurveArray arrays[3] = {{a.data(), a.size()}, {nullptr, 0}, {c.data(), c.size()}};
  OpenClCurveLease curves = backend_->AcquireCurveBuffer(arrays, 3);
  ASSERT_TRUE(curves);
  EXPECT_EQ(curves.offsets()[0], 0u);
  EXPECT_EQ(curves.offsets()[1], 12u);
  EXPECT_EQ(curves.offsets()[2], 16u);
  EXPECT_EQ(curves.packedBytes(), 24u);
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(*backend_, curves.buffer(), 24);
  std::vector<float> values(6);
  std::memcpy(values.data(), bytes.data(), 24);
  EXPECT_EQ(values, (std::vector<float>{1.0f, 2.0f, 3.0f, 0.0f, 4.0f, 5.0f}));

  const CurveArray eight[8] = {};
  EXPECT_FALSE(backend_->AcquireCurveBuffer(eight, 8));
  EXPECT_FALSE(backend_->AcquireCurveBuffer(eight, 0));
  const CurveArray missing[1] = {{nullptr, 3}};
  EXPECT_FALSE(backend_->AcquireCurveBuffer(missing, 1));

  // Moving a lease onto a busy one returns the target's buffer first.
  OpenClCurveLease other = backend_->AcquireCurveBuffer(arrays, 1);
  EXPECT_FALSE(other.holdsLock());
  other = std::move(curves);
  EXPECT_TRUE(other.holdsLock());
  EXPECT_EQ(other.offsets()[2], 16u);
}

// A change outside the three sampled windows of a large image at the same
// address and size used to be skipped, showing the previous frame.
TEST_F(OpenClBufferLeaseTest, AFrameAtTheSameAddressIsUploadedAgain) {
  std::vector<float> storage;
  cv::Mat image = testing::UnalignedImage(300, 300, storage);  // 1.08 MB
  image.setTo(cv::Scalar(0.5, 0.5, 0.5));
  const std::size_t n = image.total() * 12;
  {
    OpenClBufferLease lease = backend_->AcquireInputBuffer(image);
    ASSERT_TRUE(lease.holdsLock());  // copied into the persistent buffer
  }
  // Pixel (100, 150): byte 120000 + 1800, far from the first, middle and
  // last 8 KiB.
  image.at<cv::Vec3f>(100, 150) = cv::Vec3f(9.0f, 8.0f, 7.0f);
  OpenClBufferLease again = backend_->AcquireInputBuffer(image);
  ASSERT_TRUE(again);
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(*backend_, again.buffer(), n);
  EXPECT_EQ(std::memcmp(bytes.data(), image.data, n), 0);
}

TEST_F(OpenClBufferLeaseTest, AlignedImagesAreWrappedAndOthersAreCopied) {
  cv::Mat aligned;
  aligned.allocator = GetMmapMatAllocator();
  aligned.create(64, 64, CV_32FC3);
  aligned.setTo(cv::Scalar(1.0, 2.0, 3.0));
  OpenClBufferLease wrapped = backend_->AcquireInputBuffer(aligned);
  ASSERT_TRUE(wrapped);
  EXPECT_TRUE(wrapped.wrapsHostMemory());
  EXPECT_FALSE(wrapped.holdsLock());
  EXPECT_EQ(wrapped.length(), 64u * 64u * 12u);

  std::vector<float> storage;
  cv::Mat unaligned = testing::UnalignedImage(8, 8, storage);
  EXPECT_FALSE(backend_->WrapMatNoCopy(unaligned));
  // A non-continuous view is copied row by row, packed.
  cv::Mat view = aligned(cv::Rect(3, 5, 10, 4));
  view.at<cv::Vec3f>(2, 7) = cv::Vec3f(-1.0f, -2.0f, -3.0f);
  OpenClBufferLease rows = backend_->AcquireInputBuffer(view);
  ASSERT_TRUE(rows);
  EXPECT_FALSE(rows.wrapsHostMemory());
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(*backend_, rows.buffer(), 10 * 4 * 12);
  float pixel[3];
  std::memcpy(pixel, bytes.data() + (2 * 10 + 7) * 12, 12);
  EXPECT_EQ(pixel[0], -1.0f);
  EXPECT_EQ(pixel[2], -3.0f);

  // Wrong type or an empty image: no buffer.
  EXPECT_FALSE(backend_->AcquireInputBuffer(cv::Mat(4, 4, CV_32FC1, cv::Scalar(0))));
  EXPECT_FALSE(backend_->AcquireInputBuffer(cv::Mat()));
}

TEST_F(OpenClBufferLeaseTest, TheDisplaySourceUploadsOnlyForANewKeyOrSize) {
  std::vector<float> storage;
  cv::Mat image = testing::UnalignedImage(16, 16, storage);
  image.setTo(cv::Scalar(0.1, 0.2, 0.3));
  bool uploaded = false;
  {
    OpenClBufferLease lease = backend_->AcquireDisplaySource("frame-1", image, &uploaded);
    ASSERT_TRUE(lease);
    EXPECT_TRUE(lease.holdsLock());
    EXPECT_TRUE(uploaded);
  }
  EXPECT_TRUE(backend_->AcquireDisplaySource("frame-1", image, &uploaded));
  EXPECT_FALSE(uploaded);
  EXPECT_TRUE(backend_->AcquireDisplaySource("frame-2", image, &uploaded));
  EXPECT_TRUE(uploaded);
  cv::Mat smaller = image(cv::Rect(0, 0, 16, 8)).clone();
  EXPECT_TRUE(backend_->AcquireDisplaySource("frame-2", smaller, &uploaded));
  EXPECT_TRUE(uploaded);
  OpenClBufferLease keyless = backend_->AcquireDisplaySource("", image, &uploaded);
  EXPECT_FALSE(keyless);
  EXPECT_TRUE(keyless.holdsLock());
  EXPECT_FALSE(uploaded);
}

TEST_F(OpenClBufferLeaseTest, ScratchPlanesAndParameterBlocks) {
  OpenClBufferLease scratch = backend_->AcquirePrivateScratch(4096);
  ASSERT_TRUE(scratch);
  EXPECT_TRUE(scratch.discardOnRelease());
  scratch.Release();
  EXPECT_EQ(backend_->outputPool()->size(), 0u);
  EXPECT_FALSE(backend_->AcquirePrivateScratch(0));

  cv::Mat plane(3, 5, CV_32FC1);
  for (int i = 0; i < 15; ++i) plane.at<float>(i / 5, i % 5) = static_cast<float>(i);
  OpenClBufferLease uploaded = backend_->UploadFloatPlane(plane(cv::Rect(1, 0, 4, 3)));
  ASSERT_TRUE(uploaded);
  const std::vector<std::uint8_t> bytes = testing::ReadBytes(*backend_, uploaded.buffer(), 48);
  float values[12];
  std::memcpy(values, bytes.data(), 48);
  EXPECT_EQ(values[0], 1.0f);
  EXPECT_EQ(values[4], 6.0f);
  EXPECT_EQ(values[11], 14.0f);
  EXPECT_FALSE(backend_->UploadFloatPlane(cv::Mat()));
  uploaded.Release();

  platform::OpenClCommandBuffer commands(backend_->queue(), "params");
  platform::OpenClCommandBuffer::Arguments arguments;
  const float block[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  OpenClBufferLease bound = backend_->BindParamsWithinBudget(arguments, 1, block, sizeof block);
  ASSERT_TRUE(bound);
  const std::vector<std::uint8_t> stored = testing::ReadBytes(*backend_, bound.buffer(), sizeof block);
  EXPECT_EQ(std::memcmp(stored.data(), block, sizeof block), 0);
  const GpuMemoryBudget budget = backend_->QueryMemoryBudget();
  EXPECT_TRUE(budget.available);
  EXPECT_GT(budget.currentAllocatedBytes, 0u);
  // Larger than any buffer the device makes: refused before allocating.
  std::vector<std::uint8_t> huge(1);
  EXPECT_FALSE(backend_->BindParamsWithinBudget(arguments, 1, huge.data(),
                                                static_cast<std::size_t>(budget.maxBufferBytes) + 1));
}

TEST_F(OpenClBufferLeaseTest, TheBudgetFollowsTheDeviceAndTheLiveBuffers) {
  const GpuMemoryBudget before = backend_->QueryMemoryBudget();
  EXPECT_EQ(before.maxBufferBytes, backend_->device().info().maxAllocBytes);
  EXPECT_FALSE(backend_->CanAllocateBuffer(0));
  EXPECT_TRUE(backend_->CanAllocateBuffer(before.maxBufferBytes));
  EXPECT_FALSE(backend_->CanAllocateBuffer(before.maxBufferBytes + 1));
  {
    OpenClBufferLease scratch = backend_->AcquirePrivateScratch(1 << 20);
    EXPECT_EQ(backend_->QueryMemoryBudget().currentAllocatedBytes, before.currentAllocatedBytes + (1u << 20));
  }
  EXPECT_EQ(backend_->QueryMemoryBudget().currentAllocatedBytes, before.currentAllocatedBytes);
}

}  // namespace
}  // namespace vell
