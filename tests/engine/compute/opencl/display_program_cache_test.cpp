// LUT images and the display program caches with their compile errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/compute/opencl/display_program_cache.h"
#include "engine/compute/opencl/lut_resources.h"
#include "tests/platform/opencl/opencl_test_device.h"

namespace vell {
namespace {

class LutResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = testing::TestOpenClDevice();
    VELL_REQUIRE_OPENCL_DEVICE(device_);
  }
  std::shared_ptr<platform::OpenClDevice> device_;
};

TEST_F(LutResourcesTest, AThreeChannel3dTableBecomesAnRgbaFloatImageWithAlphaOne) {
  constexpr std::size_t kEdge = 33;
  constexpr std::size_t kTexels = kEdge * kEdge * kEdge;
  std::vector<float> values(kTexels * 3);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 977) / 977.0f;
  LutTextureDescription lut;
  lut.is3d = true;
  lut.width = lut.height = lut.depth = kEdge;
  lut.channels = 3;
  lut.values = values.data();
  lut.valueCount = values.size();
  platform::ClMem image = CreateLutTexture(*device_, lut);
  ASSERT_TRUE(image);
  cl_mem_object_type type = 0;
  clGetMemObjectInfo(image.get(), CL_MEM_TYPE, sizeof type, &type, nullptr);
  EXPECT_EQ(type, static_cast<cl_mem_object_type>(CL_MEM_OBJECT_IMAGE3D));
  cl_image_format format{};
  clGetImageInfo(image.get(), CL_IMAGE_FORMAT, sizeof format, &format, nullptr);
  EXPECT_EQ(format.image_channel_order, static_cast<cl_channel_order>(CL_RGBA));
  EXPECT_EQ(format.image_channel_data_type, static_cast<cl_channel_type>(CL_FLOAT));
  std::vector<float> texels(kTexels * 4);
  const std::size_t origin[3] = {0, 0, 0};
  const std::size_t region[3] = {kEdge, kEdge, kEdge};
  ASSERT_EQ(clEnqueueReadImage(device_->queue(), image.get(), CL_TRUE, origin, region, 0, 0, texels.data(), 0,
                               nullptr, nullptr),
            CL_SUCCESS);
  for (std::size_t i = 0; i < kTexels; ++i) {
    ASSERT_EQ(texels[4 * i + 0], values[3 * i + 0]) << i;
    ASSERT_EQ(texels[4 * i + 2], values[3 * i + 2]) << i;
    ASSERT_EQ(texels[4 * i + 3], 1.0f) << i;
  }
}

TEST_F(LutResourcesTest, OneChannelTablesKeepOneChannelAndShortTablesAreRefused) {
  std::vector<float> values(4096);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  LutTextureDescription lut;
  lut.is1d = true;
  lut.width = 4096;
  lut.height = 7;  // ignored for a 1-D table
  lut.channels = 1;
  lut.values = values.data();
  lut.valueCount = values.size();
  platform::ClMem image = CreateLutTexture(*device_, lut);
  ASSERT_TRUE(image);
  cl_mem_object_type type = 0;
  clGetMemObjectInfo(image.get(), CL_MEM_TYPE, sizeof type, &type, nullptr);
  EXPECT_EQ(type, static_cast<cl_mem_object_type>(CL_MEM_OBJECT_IMAGE1D));
  std::size_t width = 0;
  clGetImageInfo(image.get(), CL_IMAGE_WIDTH, sizeof width, &width, nullptr);
  EXPECT_EQ(width, 4096u);
  cl_image_format format{};
  clGetImageInfo(image.get(), CL_IMAGE_FORMAT, sizeof format, &format, nullptr);
  EXPECT_EQ(format.image_channel_order, static_cast<cl_channel_order>(CL_R));

  lut.valueCount = 4095;
  EXPECT_FALSE(CreateLutTexture(*device_, lut));
  lut.valueCount = 4096;
  lut.width = 0;
  EXPECT_FALSE(CreateLutTexture(*device_, lut));
  EXPECT_TRUE(CreateLutSampler(*device_));
}

TEST(DisplayProgramCaches, CompileErrorsKeepTheStageAndAreCutTo512Characters) {
  DisplayProgramCaches caches;
  caches.RecordProgramError("k", "library_compile", std::string(2000, 'x'));
  const std::optional<std::string> long_error = caches.ProgramError("k");
  ASSERT_TRUE(long_error);
  EXPECT_EQ(long_error->size(), 512u);
  EXPECT_EQ(long_error->substr(0, 16), "library_compile:");
  caches.RecordProgramError("k", "lut_resource_upload", "");
  EXPECT_EQ(caches.ProgramError("k"), "lut_resource_upload");
  caches.RecordProgramError("j", "", "no device");
  EXPECT_EQ(caches.ProgramError("j"), "unknown:no device");
  caches.EraseProgramError("k");
  EXPECT_FALSE(caches.ProgramError("k"));
  EXPECT_TRUE(caches.ProgramError("j"));
}

TEST(DisplayProgramCaches, LookupsCopyRecordsAndTheFirstRecordOfAKeyStays) {
  DisplayProgramCaches caches;
  const CineonDisplayProgram missing = caches.FindCineonProgram("none");
  EXPECT_EQ(missing.viewerGamma, 1.0f);
  EXPECT_EQ(missing.luts.outputTextureIndex, 0);
  EXPECT_TRUE(missing.luts.textures.empty());
  EXPECT_FALSE(missing.pipelines[0]);

  CineonDisplayProgram first;
  first.viewerGamma = 2.2f;
  first.luts.outputTextureIndex = 3;
  caches.InsertCineon("key", first);
  CineonDisplayProgram second;
  second.viewerGamma = 1.8f;
  caches.InsertCineon("key", second);
  EXPECT_EQ(caches.FindCineonProgram("key").viewerGamma, 2.2f);
  EXPECT_TRUE(caches.HasCineon("key"));

  KeyedDisplayProgram keyed;
  keyed.usesSourceGain = true;
  caches.InsertKeyed("display", keyed);
  EXPECT_TRUE(caches.HasKeyed("display"));
  EXPECT_TRUE(caches.FindKeyed("display")->usesSourceGain);
  EXPECT_FALSE(caches.FindKeyed("other"));
  EXPECT_FALSE(caches.HasAces("display"));
  caches.InsertAces("display", AcesDisplayProgram{});
  EXPECT_TRUE(caches.FindAces("display"));
  EXPECT_EQ(std::string(kKeyedDisplayKernels[25]), "apply_roll_display_apple_gainmap");
}

}  // namespace
}  // namespace vell
