// The density LLF pyramid on the OpenCL device: the layout planner and the
// memory estimate against hand-derived figures, the request checks with
// their texts, and the filtered density against the CPU pass (double
// precision) on small nasty images.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/compute/opencl/opencl_density_llf_pyramid.h"
#include "engine/film/density/density_llf.h"
#include "tests/engine/compute/opencl/opencl_started_backend.h"
#include "tests/platform/opencl/opencl_test_device.h"

namespace vell {
namespace {

constexpr double kDensityTolerance = 5e-5;

TEST(DensityLlfLayout, LevelsOffsetsAndSizesFollowTheHalvingRule) {
  DensityLlfLayout layout;
  std::string error = "stale";
  ASSERT_TRUE(PlanDensityLlfLayout(7, 5, layout, error));
  EXPECT_TRUE(error.empty());
  // 7x5, 4x3, 2x2, 1x1; packed 560, 192, 64, 16 bytes each rounded up to 256.
  ASSERT_EQ(layout.levels.size(), 4u);
  const std::uint32_t sizes[4][2] = {{7, 5}, {4, 3}, {2, 2}, {1, 1}};
  const std::uint64_t packed[4] = {0, 768, 1024, 1280};
  const std::uint64_t recon[4] = {0, 0, 256, 512};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(layout.levels[i].width, sizes[i][0]) << i;
    EXPECT_EQ(layout.levels[i].height, sizes[i][1]) << i;
    EXPECT_EQ(layout.levels[i].packedOffset, packed[i]) << i;
    EXPECT_EQ(layout.levels[i].reconOffset, recon[i]) << i;
  }
  EXPECT_EQ(layout.packedBytes, 1536u);
  EXPECT_EQ(layout.reconBytes, 768u);
  EXPECT_EQ(layout.inputBytes, 140u);
  EXPECT_EQ(layout.outputBytes, 140u);
  EXPECT_EQ(layout.totalBytes, 768u + 140u + 140u + 1536u);

  // One pixel: one level, no reconstruction levels but 256 bytes anyway.
  ASSERT_TRUE(PlanDensityLlfLayout(1, 1, layout, error));
  ASSERT_EQ(layout.levels.size(), 1u);
  EXPECT_EQ(layout.packedBytes, 256u);
  EXPECT_EQ(layout.reconBytes, 256u);
  // A row: 257, 129, 65, 33, 17, 9, 5, 3, 2, 1 wide.
  ASSERT_TRUE(PlanDensityLlfLayout(257, 1, layout, error));
  EXPECT_EQ(layout.levels.size(), 10u);
  EXPECT_EQ(layout.levels.back().width, 1u);
}

TEST(DensityLlfLayout, SizesOutsideTheScalarIndexRangeAreRefused) {
  struct Case {
    std::uint64_t width, height;
    bool ok;
  };
  const Case cases[] = {{1073741823ull, 1, true},  {1073741824ull, 1, false}, {1, 1073741824ull, false},
                        {65536, 65535, true},      {65536, 65536, false},     {0, 5, false},
                        {5, 0, false},             {1ull << 40, 1ull << 40, false}};
  for (const Case& c : cases) {
    DensityLlfLayout layout;
    std::string error;
    EXPECT_EQ(PlanDensityLlfLayout(c.width, c.height, layout, error), c.ok) << c.width << "x" << c.height;
    if (!c.ok) {
      EXPECT_EQ(error, kDensityLlfDimensionsExceedIndexRange);
      EXPECT_TRUE(layout.levels.empty());
    }
  }
}

TEST(DensityLlfLayout, MemoryEstimateAddsTheMarginAndRefusesOverflow) {
  DensityLlfLayout layout;
  std::string error;
  ASSERT_TRUE(PlanDensityLlfLayout(7, 5, layout, error));
  const DensityLlfMemoryEstimate estimate = EstimateDensityLlfMemory(layout, 420, 100, 4228);
  ASSERT_TRUE(estimate.ok);
  EXPECT_EQ(estimate.workingSetBytes, 3u * 420u + layout.totalBytes + 100u + 4228u + 16777216u);
  EXPECT_EQ(estimate.largestBufferBytes, 4228u);
  EXPECT_EQ(EstimateDensityLlfMemory(layout, 10, 2000, 4).largestBufferBytes, 2000u);
  EXPECT_EQ(EstimateDensityLlfMemory(layout, 10, 20, 4).largestBufferBytes, 1536u);  // packed

  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const DensityLlfMemoryEstimate tripled = EstimateDensityLlfMemory(layout, max / 3 + 1, 0, 0);
  EXPECT_FALSE(tripled.ok);
  EXPECT_EQ(tripled.workingSetBytes, 0u);
  EXPECT_EQ(tripled.largestBufferBytes, 0u);
  EXPECT_FALSE(EstimateDensityLlfMemory(layout, 0, max - layout.totalBytes, 1).ok);
  // The margin itself must fit: a sum above 2^64 - 16 MiB - 1 is refused.
  EXPECT_FALSE(EstimateDensityLlfMemory(layout, 0, max - 16777216u - layout.totalBytes, 0).ok);
  EXPECT_TRUE(EstimateDensityLlfMemory(layout, 0, max - 16777217u - layout.totalBytes, 0).ok);
}

// Device buffers and the encoding of one LLF on the started backend.
class DensityLlfOnDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = testing::StartedTestBackend();
    VELL_REQUIRE_OPENCL_DEVICE(backend_);
    ASSERT_TRUE(backend_->SupportsDensityLlf());
  }

  platform::ClMem Buffer(std::size_t bytes) {
    cl_int status = CL_SUCCESS;
    platform::ClMem buffer(
        clCreateBuffer(backend_->device().context(), CL_MEM_READ_WRITE, std::max<std::size_t>(bytes, 4), nullptr,
                       &status));
    EXPECT_EQ(status, CL_SUCCESS);
    return buffer;
  }

  // The LLF of a CV_32FC1 image on the device, or an empty image with
  // `error` set when the encoder refused.
  cv::Mat Run(const cv::Mat& image, const DensityLlfParams& params, std::string* error = nullptr) {
    DensityLlfLayout layout;
    std::string text;
    EXPECT_TRUE(PlanDensityLlfLayout(image.cols, image.rows, layout, text));
    platform::ClMem input = Buffer(layout.inputBytes);
    platform::ClMem output = Buffer(layout.outputBytes);
    platform::ClMem packed = Buffer(layout.packedBytes);
    platform::ClMem recon = Buffer(layout.reconBytes);
    const cv::Mat source = image.clone();
    EXPECT_EQ(clEnqueueWriteBuffer(backend_->queue(), input.get(), CL_TRUE, 0, layout.inputBytes, source.data, 0,
                                   nullptr, nullptr),
              CL_SUCCESS);
    platform::OpenClCommandBuffer commands(backend_->queue(), "density_llf_test");
    if (!EncodeDensityLlf(backend_->densityLlfPipelines(), commands, image.cols, image.rows, params, input.get(),
                          output.get(), packed.get(), recon.get(), text)) {
      if (error != nullptr) *error = text;
      return {};
    }
    cv::Mat result(image.size(), CV_32FC1);
    commands.ReadBuffer(output.get(), 0, layout.outputBytes, result.data);
    EXPECT_TRUE(backend_->CommitAndWait(commands));
    return result;
  }

  OpenClApplyBackend* backend_ = nullptr;
};

DensityLlfParams Params(float shadows, float highlights, float sigma = 0.08f) {
  DensityLlfParams p;
  p.anchors = {0.4f, 0.9f, 1.6f};
  p.sigma = sigma;
  p.shadowStrength = shadows;
  p.highlightStrength = highlights;
  return p;
}

// Densities spanning the three anchors: a ramp, a step edge well above
// sigma and grain.
cv::Mat Densities(int rows, int cols, unsigned seed) {
  cv::Mat image(rows, cols, CV_32FC1);
  cv::RNG rng(seed);
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const float ramp = 0.1f + 2.0f * static_cast<float>(x + y) / static_cast<float>(rows + cols);
      const float step = x >= cols / 2 ? 0.45f : 0.0f;
      image.at<float>(y, x) = ramp + step + static_cast<float>(rng.gaussian(0.02));
    }
  }
  return image;
}

cv::Mat CpuLlf(const cv::Mat& image, const DensityLlfParams& params) {
  cv::Mat wide;
  image.convertTo(wide, CV_64F);
  return ApplyDensityLlf(wide, [&](double x) { return DensityLlfTarget(params, x); }, params.sigma).output;
}

double WorstDifference(const cv::Mat& gpu, const cv::Mat& cpu) {
  double worst = 0.0;
  for (int y = 0; y < gpu.rows; ++y) {
    for (int x = 0; x < gpu.cols; ++x) {
      const double d = std::fabs(static_cast<double>(gpu.at<float>(y, x)) - cpu.at<double>(y, x));
      worst = std::isfinite(d) ? std::max(worst, d) : std::numeric_limits<double>::infinity();
    }
  }
  return worst;
}

TEST_F(DensityLlfOnDevice, FilteredDensityMatchesTheCpuPass) {
  struct Shape {
    const char* name;
    cv::Mat image;
  };
  const std::vector<Shape> images = {
      {"1x1", cv::Mat(1, 1, CV_32FC1, cv::Scalar(0.55))},
      {"2x1", Densities(1, 2, 3)},
      {"7x5", Densities(5, 7, 4)},
      {"257x3", Densities(3, 257, 5)},
      {"33x40", Densities(40, 33, 6)},
      {"flat", cv::Mat(6, 9, CV_32FC1, cv::Scalar(1.2))},
      {"step edge", [] {
         cv::Mat m(16, 16, CV_32FC1, cv::Scalar(0.5));
         m(cv::Rect(8, 0, 8, 16)).setTo(1.3);
         return m;
       }()},
  };
  const float strengths[][2] = {{1.0f, -1.0f},    {-1.0f, 1.0f},  {kDensityLlfMaxStrength, -kDensityLlfMaxStrength},
                                {-kDensityLlfMaxStrength, 0.0f}, {0.3f, 0.0f},   {0.0f, 1.1f},
                                {0.6f, -0.4f}};
  double worst = 0.0;
  for (const Shape& shape : images) {
    for (const auto& s : strengths) {
      const DensityLlfParams params = Params(s[0], s[1]);
      const cv::Mat gpu = Run(shape.image, params);
      ASSERT_EQ(gpu.size(), shape.image.size()) << shape.name;
      const double diff = WorstDifference(gpu, CpuLlf(shape.image, params));
      EXPECT_LE(diff, kDensityTolerance) << shape.name << " " << s[0] << " " << s[1];
      worst = std::max(worst, diff);
    }
  }
  std::printf("worst filtered density difference from the CPU pass: %.3g\n", worst);
}

TEST_F(DensityLlfOnDevice, EdgeCasesOfOnePixelFlatImagesAndZeroStrengths) {
  const DensityLlfParams params = Params(1.2f, -0.7f);
  // One pixel: the seed writes the remapped value.
  const cv::Mat one(1, 1, CV_32FC1, cv::Scalar(0.6));
  EXPECT_NEAR(Run(one, params).at<float>(0, 0), DensityLlfTarget(params, 0.6f), 1e-6);
  // A flat image comes out as the remapped flat value everywhere.
  const cv::Mat flat(5, 11, CV_32FC1, cv::Scalar(1.4));
  const cv::Mat out = Run(flat, params);
  const double remapped = DensityLlfTarget(params, 1.4f);
  for (int i = 0; i < static_cast<int>(out.total()); ++i) EXPECT_NEAR(out.at<float>(i), remapped, 2e-6) << i;
  // Zero strengths copy the input bit for bit, NaN included.
  cv::Mat nasty = Densities(7, 13, 9);
  nasty.at<float>(2, 3) = std::numeric_limits<float>::quiet_NaN();
  nasty.at<float>(4, 4) = -0.0f;
  const cv::Mat copied = Run(nasty, Params(0.0f, 0.0f));
  ASSERT_EQ(copied.size(), nasty.size());
  EXPECT_EQ(std::memcmp(copied.data, nasty.data, nasty.total() * sizeof(float)), 0);
}

TEST_F(DensityLlfOnDevice, ParametersAreCheckedAsTheCpuPassChecksThem) {
  const cv::Mat image = Densities(4, 6, 1);
  struct Case {
    const char* name;
    DensityLlfParams params;
    bool ok;
  };
  DensityLlfParams lowIsMid = Params(0.5f, 0.5f);
  lowIsMid.anchors[0] = lowIsMid.anchors[1];
  DensityLlfParams infinite = Params(0.5f, 0.5f);
  infinite.anchors[2] = std::numeric_limits<float>::infinity();
  const float aboveMax = std::nextafter(kDensityLlfMaxStrength, 2.0f);
  const Case cases[] = {
      {"the largest strength", Params(kDensityLlfMaxStrength, -kDensityLlfMaxStrength), true},
      {"the next float", Params(aboveMax, 0.0f), false},
      {"the next float, negative highlights", Params(0.0f, -aboveMax), false},
      {"a 1.3 strength", Params(1.3f, 0.0f), false},
      {"sigma 0", Params(0.5f, 0.5f, 0.0f), false},
      {"negative sigma", Params(0.5f, 0.5f, -0.1f), false},
      {"NaN strength", Params(std::numeric_limits<float>::quiet_NaN(), 0.0f), false},
      {"low = mid", lowIsMid, false},
      {"an infinite anchor", infinite, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidDensityLlfParams(c.params), c.ok) << c.name;
    std::string error;
    const cv::Mat out = Run(image, c.params, &error);
    EXPECT_EQ(out.empty(), !c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(error, kDensityLlfParametersInvalid) << c.name;
    }
  }
}

TEST_F(DensityLlfOnDevice, BuffersCommandBuffersAndPipelinesAreChecked) {
  const int width = 9;
  const int height = 4;
  DensityLlfLayout layout;
  std::string error;
  ASSERT_TRUE(PlanDensityLlfLayout(width, height, layout, error));
  platform::ClMem input = Buffer(layout.inputBytes);
  platform::ClMem output = Buffer(layout.outputBytes);
  platform::ClMem packed = Buffer(layout.packedBytes);
  platform::ClMem recon = Buffer(layout.reconBytes);
  platform::ClMem shortPacked = Buffer(layout.packedBytes - 256);
  const DensityLlfParams params = Params(0.5f, -0.5f);
  const DensityLlfPipelines& pipelines = backend_->densityLlfPipelines();
  const auto encode = [&](cl_mem in, cl_mem out, cl_mem p, cl_mem r) {
    platform::OpenClCommandBuffer commands(backend_->queue(), "density_llf_test");
    std::string text;
    const bool ok = EncodeDensityLlf(pipelines, commands, width, height, params, in, out, p, r, text);
    EXPECT_EQ(ok ? 0u : commands.commandCount(), 0u) << "a refusal records nothing";
    return ok ? std::string("ok") : text;
  };
  EXPECT_EQ(encode(input.get(), output.get(), packed.get(), recon.get()), "ok");
  EXPECT_EQ(encode(input.get(), input.get(), packed.get(), recon.get()), kDensityLlfBuffersOverlap);
  platform::ClMem large = Buffer(layout.packedBytes);
  EXPECT_EQ(encode(input.get(), large.get(), large.get(), recon.get()), kDensityLlfBuffersOverlap);
  EXPECT_EQ(encode(input.get(), output.get(), packed.get(), packed.get()), kDensityLlfBuffersOverlap);
  EXPECT_EQ(encode(input.get(), output.get(), shortPacked.get(), recon.get()), kDensityLlfBufferInvalid);
  EXPECT_EQ(encode(nullptr, output.get(), packed.get(), recon.get()), kDensityLlfBufferInvalid);
  EXPECT_EQ(encode(input.get(), output.get(), packed.get(), nullptr), kDensityLlfBufferInvalid);
  // A sub-buffer over the input's own bytes overlaps it.
  cl_buffer_region region{0, layout.outputBytes};
  cl_int status = CL_SUCCESS;
  platform::ClMem view(
      clCreateSubBuffer(input.get(), CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region, &status));
  ASSERT_EQ(status, CL_SUCCESS);
  EXPECT_EQ(encode(input.get(), view.get(), packed.get(), recon.get()), kDensityLlfBuffersOverlap);

  // The order of the checks: dimensions first, then the parameters, the
  // pipelines and the command buffer.
  platform::OpenClCommandBuffer commands(backend_->queue(), "density_llf_test");
  EXPECT_FALSE(EncodeDensityLlf(pipelines, commands, 1073741824u, 1, Params(9.0f, 0.0f), nullptr, nullptr, nullptr,
                                nullptr, error));
  EXPECT_EQ(error, kDensityLlfDimensionsExceedIndexRange);
  EXPECT_FALSE(EncodeDensityLlf(DensityLlfPipelines(), commands, width, height, Params(9.0f, 0.0f), input.get(),
                                output.get(), packed.get(), recon.get(), error));
  EXPECT_EQ(error, kDensityLlfParametersInvalid);
  EXPECT_FALSE(EncodeDensityLlf(DensityLlfPipelines(), commands, width, height, params, input.get(), output.get(),
                                packed.get(), recon.get(), error));
  EXPECT_EQ(error, kDensityLlfPipelinesMissing);
  ASSERT_TRUE(commands.Commit(std::chrono::seconds(20)).ok());
  EXPECT_FALSE(EncodeDensityLlf(pipelines, commands, width, height, params, input.get(), output.get(), packed.get(),
                                recon.get(), error));
  EXPECT_EQ(error, kDensityLlfCommandBufferInvalid);
}

}  // namespace
}  // namespace vell
