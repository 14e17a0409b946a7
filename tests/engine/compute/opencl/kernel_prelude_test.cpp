// The preludes' coordinate, sampling, film math and display functions on
// the device, through small probe kernels built once per test program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/compute/opencl/kernel_sources.h"
#include "platform/opencl/opencl_command_buffer.h"
#include "tests/platform/opencl/opencl_test_device.h"

namespace vell {
namespace {

constexpr const char* kProbes = R"CL(
__kernel void gid_map(__global uint* out, uint w, uint h, int flip, int hflip, int rot, uint count) {
  const uint gid = (uint)get_global_id(0);
  if (gid >= count) return;
  const uint2 s = src_from_oriented_gid(gid, w, h, flip, hflip, rot);
  out[2 * gid] = s.x;
  out[2 * gid + 1] = s.y;
}

__kernel void tile_source(__global float* out, float2 op, float4 origin, float4 source, float4 rotation) {
  const float2 r = roi_tile_source(op, origin, source, rotation);
  out[0] = r.x;
  out[1] = r.y;
}

__kernel void bilinear(__global float* out, __global const float* frame, float2 pos, uint w, uint h) {
  vstore3(sample_bilinear_f32(frame, pos, w, h), 0, out);
}

// Film math spot values.
__kernel void film_math(__global float* out, __global const float* table) {
  out[0] = density_of_tex(0.0f);
  out[1] = density_of_tex(-0.5f);
  out[2] = density_of_tex(NAN);
  out[3] = interp1d_extrap_tex(0.7f, table, table, 0, 0.3f, 0.3f);
  const float3 low = adx_highlight_safety_tex((float3)(0.65f, 0.2f, 0.1f));
  out[4] = low.x;
  const float3 high = adx_highlight_safety_tex((float3)(2.0f, 2.0f, 2.0f));
  out[5] = high.x;
  out[6] = high.y;
  out[7] = high.z;
  const float3 top = neutral_adx_inverse_tex((float3)(1.5f, 1.2f, 1.1f), table);
  out[8] = top.x;
  out[9] = smooth_post_ccm_transmittance(0.0f, 0.01f);
  out[10] = density_of3_tex((float3)(0.0f, 0.0f, 0.0f), 0.0f, 0.0f, 0.5f, 0.5f).y;
}

__kernel void gamut(__global float* out, __global const float* in, uint count) {
  const uint i = (uint)get_global_id(0);
  if (i >= count) return;
  vstore3(display_gamut_safety(vload3(i, in)), i, out);
}
)CL";

class KernelPrelude : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = testing::TestOpenClDevice();
    VELL_REQUIRE_OPENCL_DEVICE(device_);
    static const platform::ClProgram program = [this] {
      const std::string source = "#pragma OPENCL FP_CONTRACT OFF\n" + DensityConstantsText() + FilmApplyPrelude() +
                                 DisplayPrelude() + kProbes;
      return testing::BuildTestProgram(*device_, source);
    }();
    ASSERT_TRUE(program);
    program_ = &program;
  }

  platform::ClMem Buffer(std::size_t bytes, const void* data = nullptr) {
    cl_int status = CL_SUCCESS;
    const cl_mem_flags flags = CL_MEM_READ_WRITE | (data ? CL_MEM_COPY_HOST_PTR : 0);
    platform::ClMem buffer(clCreateBuffer(device_->context(), flags, bytes, const_cast<void*>(data), &status));
    EXPECT_EQ(status, CL_SUCCESS);
    return buffer;
  }

  // Runs `name` over `threads` threads and reads `count` values of T from
  // the buffer at argument 0.
  template <typename T>
  std::vector<T> Run(const char* name, std::size_t threads, std::size_t count,
                     const std::function<void(platform::OpenClCommandBuffer::Arguments&)>& bind) {
    std::string error;
    const platform::OpenClPipeline pipeline = platform::OpenClPipeline::Make(*program_, device_->id(), name, &error);
    EXPECT_TRUE(pipeline) << error;
    std::vector<T> values(count);
    platform::ClMem out = Buffer(count * sizeof(T));
    platform::OpenClCommandBuffer commands(device_->queue(), name);
    platform::OpenClCommandBuffer::Arguments& arguments = commands.DispatchLinear(pipeline, threads);
    arguments.Buffer(0, out.get());
    bind(arguments);
    commands.ReadBuffer(out.get(), 0, count * sizeof(T), values.data());
    EXPECT_TRUE(commands.Commit(std::chrono::seconds(20)).ok());
    return values;
  }

  std::vector<std::uint32_t> GidMap(std::uint32_t w, std::uint32_t h, int flip, int hflip, int rot) {
    return Run<std::uint32_t>("gid_map", w * h, 2 * w * h, [&](platform::OpenClCommandBuffer::Arguments& a) {
      a.Value<cl_uint>(1, w).Value<cl_uint>(2, h).Value<cl_int>(3, flip).Value<cl_int>(4, hflip);
      a.Value<cl_int>(5, rot).Value<cl_uint>(6, w * h);
    });
  }

  std::shared_ptr<platform::OpenClDevice> device_;
  const platform::ClProgram* program_ = nullptr;
};

// Each prelude builds on its own (as later kernels splice it in), and so
// does the whole program; a failure prints the device's build log.
TEST(KernelSources, EveryPreludeAndTheProgramBuildOnTheDevice) {
  std::shared_ptr<platform::OpenClDevice> device = testing::TestOpenClDevice();
  VELL_REQUIRE_OPENCL_DEVICE(device);
  const std::string sources[] = {
      RoiPrelude(),
      DensityConstantsText() + FilmApplyPrelude(),
      DisplayPrelude(),
      AssembleFilmApplyProgram(),
  };
  for (const std::string& source : sources) {
    ASSERT_FALSE(source.empty());
    EXPECT_TRUE(testing::BuildTestProgram(*device, source)) << source.substr(0, 200);
  }
}

TEST_F(KernelPrelude, QuarterTurnsWrapAndARotatedFrameMapsItsOutputPixels) {
  // A 4 x 2 frame at one quarter turn is 2 wide: output pixel 0 reads
  // source (0, 1), pixel 1 source (0, 0), pixel 2 source (1, 1).
  const std::vector<std::uint32_t> one = GidMap(4, 2, 0, 0, 1);
  EXPECT_EQ(one[0], 0u);
  EXPECT_EQ(one[1], 1u);
  EXPECT_EQ(one[2], 0u);
  EXPECT_EQ(one[3], 0u);
  EXPECT_EQ(one[4], 1u);
  EXPECT_EQ(one[5], 1u);
  EXPECT_EQ(GidMap(4, 2, 0, 0, 5), one);
  EXPECT_EQ(GidMap(4, 2, 0, 0, -1), GidMap(4, 2, 0, 0, 3));
  EXPECT_EQ(GidMap(4, 2, 1, 1, -2), GidMap(4, 2, 1, 1, 2));
  // Unrotated with both mirrors: output 0 reads the last pixel.
  const std::vector<std::uint32_t> mirrored = GidMap(4, 2, 1, 1, 0);
  EXPECT_EQ(mirrored[0], 3u);
  EXPECT_EQ(mirrored[1], 1u);
}

TEST_F(KernelPrelude, WithoutATileSourceThePositionPassesThrough) {
  const std::vector<float> r = Run<float>("tile_source", 1, 2, [](platform::OpenClCommandBuffer::Arguments& a) {
    a.Value(1, cl_float2{{7.5f, 3.25f}});
    a.Value(2, cl_float4{{4.0f, 5.0f, 6.0f, 7.0f}});
    a.Value(3, cl_float4{{0.0f, 100.0f, 1.0f, 1.0f}});
    a.Value(4, cl_float4{{1.0f, 0.0f, 0.0f, 0.0f}});
  });
  EXPECT_EQ(r[0], 7.5f);
  EXPECT_EQ(r[1], 3.25f);
}

TEST_F(KernelPrelude, BilinearSamplingClampsToTheFrame) {
  // A 3 x 2 frame whose pixel (x, y) holds (x, y, 10 y + x).
  std::vector<float> frame;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) frame.insert(frame.end(), {float(x), float(y), float(10 * y + x)});
  }
  platform::ClMem in = Buffer(frame.size() * sizeof(float), frame.data());
  const auto sample = [&](float x, float y) {
    return Run<float>("bilinear", 1, 3, [&](platform::OpenClCommandBuffer::Arguments& a) {
      a.Buffer(1, in.get()).Value(2, cl_float2{{x, y}}).Value<cl_uint>(3, 3).Value<cl_uint>(4, 2);
    });
  };
  EXPECT_EQ(sample(-3.0f, 1e9f), (std::vector<float>{0.0f, 1.0f, 10.0f}));
  const std::vector<float> mid = sample(0.5f, 0.25f);
  EXPECT_FLOAT_EQ(mid[2], 0.5f + 2.5f);
}

TEST_F(KernelPrelude, FilmMathSpotValues) {
  std::vector<float> table(65536, 0.0f);
  table[65535] = 0.25f;
  platform::ClMem lut = Buffer(table.size() * sizeof(float), table.data());
  const std::vector<float> v = Run<float>("film_math", 1, 11, [&](platform::OpenClCommandBuffer::Arguments& a) {
    a.Buffer(1, lut.get());
  });
  EXPECT_NEAR(v[0], 3.0f, 1e-6f);  // t = 0: -log10(0.001)
  EXPECT_TRUE(std::isfinite(v[1]));
  EXPECT_GT(v[1], 3.0f);
  EXPECT_NEAR(v[2], 3.0f, 1e-6f);  // a non-finite transmittance counts as 0
  EXPECT_EQ(v[3], 1.0f);           // no bins: factor 1
  EXPECT_EQ(v[4], 0.65f);          // at the knee: unchanged
  EXPECT_LT(v[5], 1.0f);           // 2.0 everywhere: neutral, just under 1
  EXPECT_GT(v[5], 0.99f);
  EXPECT_EQ(v[5], v[6]);
  EXPECT_EQ(v[6], v[7]);
  EXPECT_FLOAT_EQ(v[8], 1.5f + 0.25f);  // position 1.0 reads the last entry twice
  EXPECT_FLOAT_EQ(v[9], 0.01f);
  EXPECT_NEAR(v[10], 3.0f, 1e-6f);  // a zero first floor switches the floor off
}

TEST_F(KernelPrelude, GamutSafetyKeepsNeutralsAndNeutralisesWhite) {
  const std::vector<float> in = {0.5f, 0.5f, 0.5f, 0.45f, 0.4f, 0.35f, 1.2f, 0.9f, 1.1f, 0.9f, 0.05f, 0.05f};
  platform::ClMem buffer = Buffer(in.size() * sizeof(float), in.data());
  const std::vector<float> out = Run<float>("gamut", 4, 12, [&](platform::OpenClCommandBuffer::Arguments& a) {
    a.Buffer(1, buffer.get()).Value<cl_uint>(2, 4);
  });
  // A neutral keeps its value up to the rounding of the matrices' round
  // trip.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(out[c], 0.5f, 1e-5f);
  // Low lightness and relative chroma: unchanged up to decoding and
  // re-encoding.
  for (int c = 3; c < 6; ++c) EXPECT_NEAR(out[c], in[c], 1e-5f);
  // Lightness at or above 1: neutral (the published matrices map the white
  // point to equal channels within 1e-3).
  EXPECT_NEAR(out[6], out[7], 1e-3f);
  EXPECT_NEAR(out[7], out[8], 1e-3f);
  EXPECT_GT(std::fabs(in[6] - in[7]), 0.2f);
  // A saturated red is pulled inside the gamut towards its hue.
  EXPECT_GE(out[10], 0.0f);
  EXPECT_GT(out[9], out[10]);
}

}  // namespace
}  // namespace vell
