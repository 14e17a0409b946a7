// The BGRA texture pool and texture handles on the test device.
#include <gtest/gtest.h>

#include <string>

#include "engine/compute/opencl/bgra_texture_pool.h"
#include "engine/compute/opencl/opencl_apply_backend.h"
#include "platform/opencl/gpu_debug_log.h"
#include "tests/engine/compute/opencl/opencl_test_backend.h"
#include "tests/support/scoped_environment_variable.h"

namespace vell {
namespace {

class BgraTexturePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = testing::MakeTestBackend();
    VELL_REQUIRE_OPENCL_DEVICE(backend_);
    if (!backend_->device().SupportsImageFormat(CL_MEM_OBJECT_IMAGE2D, CL_BGRA, CL_UNORM_INT8)) {
      if (testing::RunningUnderCi()) FAIL() << "the CI device lacks BGRA8 images";
      GTEST_SKIP() << "no BGRA8 images on this device";
    }
  }

  static std::size_t ImageInfo(cl_mem image, cl_image_info what) {
    std::size_t value = 0;
    clGetImageInfo(image, what, sizeof value, &value, nullptr);
    return value;
  }

  std::unique_ptr<OpenClApplyBackend> backend_;
};

TEST_F(BgraTexturePoolTest, ADroppedHandleReturnsItsTextureForTheSameSizeOnly) {
  testing::ScopedEnvironmentVariable env("KESTRINE_GPU_DEBUG", "1");
  platform::ResetGpuDebugForTesting();
  ::testing::internal::CaptureStderr();
  platform::ClMem first = backend_->AcquireBgraTexture(100, 50);
  ASSERT_TRUE(first);
  EXPECT_EQ(ImageInfo(first.get(), CL_IMAGE_WIDTH), 100u);
  EXPECT_EQ(ImageInfo(first.get(), CL_IMAGE_HEIGHT), 50u);
  cl_image_format format{};
  clGetImageInfo(first.get(), CL_IMAGE_FORMAT, sizeof format, &format, nullptr);
  EXPECT_EQ(format.image_channel_order, static_cast<cl_channel_order>(CL_BGRA));
  EXPECT_EQ(format.image_channel_data_type, static_cast<cl_channel_type>(CL_UNORM_INT8));
  const cl_mem raw = first.get();
  TextureHandle handle = backend_->MakePooledTextureHandle(std::move(first), 100, 50);
  EXPECT_EQ(TextureOf(handle), raw);
  TextureHandle copy = handle;
  handle.reset();
  EXPECT_EQ(backend_->texturePool()->size(), 0u);  // a copy still shows it
  copy.reset();
  EXPECT_EQ(backend_->texturePool()->size(), 1u);
  EXPECT_FALSE(backend_->AcquireBgraTexture(50, 100).get() == raw);
  platform::ClMem again = backend_->AcquireBgraTexture(100, 50);
  EXPECT_EQ(again.get(), raw);
  EXPECT_FALSE(backend_->AcquireBgraTexture(0, 50));
  const std::string text = ::testing::internal::GetCapturedStderr();
  platform::ResetGpuDebugForTesting();
  EXPECT_NE(text.find("[kestrine-gpu] bgra texture pool miss allocate 100x50\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[kestrine-gpu] bgra texture pool return 100x50 size=1\n"), std::string::npos);
  EXPECT_NE(text.find("[kestrine-gpu] bgra texture pool miss allocate 50x100\n"), std::string::npos);
  EXPECT_NE(text.find("[kestrine-gpu] bgra texture pool hit 100x50 remaining=0\n"), std::string::npos);
}

TEST_F(BgraTexturePoolTest, AFifthReturnEvictsTheOldest) {
  std::shared_ptr<BgraTexturePool> pool = backend_->texturePool();
  for (int width = 1; width <= 5; ++width) {
    platform::ClMem texture = backend_->AcquireBgraTexture(width, 2);
    ASSERT_TRUE(texture);
    pool->Return(std::move(texture), width, 2);
  }
  EXPECT_EQ(pool->size(), 4u);
  EXPECT_FALSE(pool->Take(1, 2));
  EXPECT_TRUE(pool->Take(2, 2));
  // Sizes below 1 never enter.
  pool->Return(backend_->AcquireBgraTexture(3, 3), 0, 3);
  EXPECT_EQ(pool->size(), 3u);
  // A failure path gives back what it still owns.
  EXPECT_FALSE(ReturnTextureIfOwned(pool, true, backend_->AcquireBgraTexture(7, 7), 7, 7));
  EXPECT_EQ(pool->size(), 4u);
  EXPECT_FALSE(ReturnTextureIfOwned(pool, false, backend_->AcquireBgraTexture(9, 9), 9, 9));
  EXPECT_EQ(pool->size(), 4u);
}

TEST_F(BgraTexturePoolTest, AHandleDroppedAfterItsBackendReturnsIntoTheLivingPool) {
  TextureHandle handle;
  std::weak_ptr<BgraTexturePool> pool;
  {
    std::unique_ptr<OpenClApplyBackend> backend = testing::MakeTestBackend();
    pool = backend->texturePool();
    handle = backend->MakePooledTextureHandle(backend->AcquireBgraTexture(100, 50), 100, 50);
    ASSERT_TRUE(handle);
  }
  ASSERT_FALSE(pool.expired());
  handle.reset();
  // The handle held the last reference: the texture went back, then the pool
  // went with everything in it.
  EXPECT_TRUE(pool.expired());
}

TEST_F(BgraTexturePoolTest, PlainHandlesAndHalfFloatTextures) {
  EXPECT_FALSE(MakePlainTextureHandle(platform::ClMem()));
  platform::ClMem half = backend_->CreateRgba16fTexture(20, 10);
  if (!backend_->device().SupportsImageFormat(CL_MEM_OBJECT_IMAGE2D, CL_RGBA, CL_HALF_FLOAT)) {
    EXPECT_FALSE(half);
    return;
  }
  ASSERT_TRUE(half);
  cl_image_format format{};
  clGetImageInfo(half.get(), CL_IMAGE_FORMAT, sizeof format, &format, nullptr);
  EXPECT_EQ(format.image_channel_data_type, static_cast<cl_channel_type>(CL_HALF_FLOAT));
  EXPECT_FALSE(backend_->CreateRgba16fTexture(0, 10));
  TextureHandle plain = MakePlainTextureHandle(std::move(half));
  EXPECT_TRUE(plain);
  plain.reset();
  EXPECT_EQ(backend_->texturePool()->size(), 0u);
}

}  // namespace
}  // namespace vell
