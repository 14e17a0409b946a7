#include "engine/color/icc/input_icc_runtime.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <functional>
#include <opencv2/core.hpp>
#include <thread>

#include "engine/color/icc/icc_profile_validation.h"
#include "engine/color/icc/input_icc_shader.h"
#include "engine/color/icc/input_icc_transform_context.h"
#include "tests/engine/color/declining_gpu_backend.h"
#include "tests/engine/color/opencl_input_profile_backend.h"
#include "tests/support/engine/input_icc_fixtures.h"

namespace vell {
namespace {

// An RGB matrix-shaper profile with Adobe-like primaries, D65 white and the
// same tone curve on all three channels.
std::vector<std::uint8_t> ShaperProfile(cmsToneCurve* curve) {
  const cmsCIExyY white{0.3127, 0.329, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return testing::SaveIccProfile(profile);
}

std::vector<std::uint8_t> ParametricProfile(int type, std::vector<double> params) {
  return ShaperProfile(cmsBuildParametricToneCurve(nullptr, type, params.data()));
}

const std::vector<double> kSrgbCurve = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};

// A parameter as the profile stores it (s15Fixed16), written for a shader.
std::string Q(double value) { return FormatShaderFloat(std::floor(value * 65536.0 + 0.5) / 65536.0); }

std::vector<std::uint8_t> SrgbLikeProfile() { return ParametricProfile(4, kSrgbCurve); }

std::vector<std::uint8_t> TabulatedProfile() {
  std::vector<float> table(256);
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = std::pow(static_cast<float>(i) / 255.0f, 2.2f);
  return ShaperProfile(cmsBuildTabulatedToneCurveFloat(nullptr, static_cast<cmsUInt32Number>(table.size()),
                                                       table.data()));
}

std::shared_ptr<const ValidatedIccProfile> Validated(std::vector<std::uint8_t> bytes) {
  auto profile = ValidateEmbeddedIccProfile(std::move(bytes));
  EXPECT_NE(profile, nullptr);
  return profile;
}

std::shared_ptr<InputIccBinding> RgbBinding(const std::shared_ptr<const ValidatedIccProfile>& profile,
                                            ApplyBackend* backend = nullptr) {
  InputColorRecipe recipe;
  recipe.rgb.emplace();
  recipe.rgb->sha256 = profile->sha256;
  std::string reason;
  auto binding = VerifyInputIccProfileIdentity(recipe, nullptr, profile, &reason, backend);
  EXPECT_NE(binding, nullptr) << reason;
  return binding;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Little CMS applied to the gained image: the reference of every test.
cv::Mat Reference(const std::vector<std::uint8_t>& bytes, std::uint32_t destination, const cv::Mat& rgb,
                  const std::array<float, 3>& gains = {1, 1, 1}) {
  cv::Mat scaled;
  cv::multiply(rgb, cv::Scalar(gains[0], gains[1], gains[2]), scaled);
  return TransformRgbRows(OpenInputIccTransform(bytes, destination), scaled);
}

cv::Mat RandomRgb(int rows, int cols, float lo, float hi, int seed = 7) {
  cv::Mat image(rows, cols, CV_32FC3);
  cv::RNG rng(static_cast<std::uint64_t>(seed));
  rng.fill(image, cv::RNG::UNIFORM, lo, hi);
  return image;
}

// A backend that only answers to its name; it compiles nothing.
class NamedBackend final : public testing::DecliningGpuBackend {
 public:
  explicit NamedBackend(std::string name) : DecliningGpuBackend(std::move(name)) {}
  std::shared_ptr<const InputProfileProgram> InputProfileCompile(const GpuShaderProgram& program) override {
    ++compiles;
    return program.valid ? std::make_shared<InputProfileProgram>() : nullptr;
  }
  int compiles = 0;
};


TEST(InputIccShader, FormatsThirtyTwoBitFloatsInScientificNotation) {
  const std::pair<double, const char*> cases[] = {
      {2.4, "2.400000095e+00"}, {-0.055, "-5.499999970e-02"}, {0.0, "0.000000000e+00"},
      {1.0, "1.000000000e+00"}, {1e-7, "1.000000012e-07"},   {64.0, "6.400000000e+01"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatShaderFloat(value), text) << value;
}

TEST(InputIccShader, AnalyticProgramOfParametricCurves) {
  const std::vector<std::uint8_t> bytes = SrgbLikeProfile();
  const InputIccTransformContext linear = OpenInputIccTransform(bytes, kInputIccToLinearRec2020);
  const GpuShaderProgram metal = CompileInputIccShader(linear, bytes, kGpuLanguageMetal);
  ASSERT_TRUE(metal.valid);
  EXPECT_EQ(metal.functionName, "InputProfile");
  EXPECT_EQ(metal.language, kGpuLanguageMetal);
  EXPECT_EQ(metal.shaderText, metal.sourceText);
  EXPECT_TRUE(metal.key.empty());
  EXPECT_TRUE(metal.textures.empty());
  EXPECT_FALSE(metal.sourceGain);
  EXPECT_EQ(Count(metal.shaderText, "float InputCurve"), 3);
  EXPECT_EQ(Count(metal.shaderText, "InputOutputSrgb"), 0);
  // Type 4: break point d, power of a·x + b, c·x below.
  EXPECT_EQ(metal.shaderText.rfind("float InputCurve0(float x) { if(x==0.0) return 0.000000000e+00; return (x >= " +
                                       Q(kSrgbCurve[4]) + " ? pow(max(" + Q(kSrgbCurve[1]) + "*x+" + Q(kSrgbCurve[2]) +
                                       ",0.0)," + Q(kSrgbCurve[0]) + ") : " + Q(kSrgbCurve[3]) + "*x); }\n",
                                   0),
            0u)
      << metal.shaderText;
  EXPECT_NE(metal.shaderText.find("float4 InputProfile(float4 p) { float3 v=float3(InputCurve0(p.r),"
                                  "InputCurve1(p.g),InputCurve2(p.b)); return float4(("),
            std::string::npos);
  EXPECT_NE(metal.shaderText.find("*v[2]),p.a); }\n"), std::string::npos);

  const InputIccTransformContext srgb = OpenInputIccTransform(bytes, kInputIccToSrgb);
  const GpuShaderProgram hlsl = CompileInputIccShader(srgb, bytes, kGpuLanguageHlsl);
  ASSERT_TRUE(hlsl.valid);
  EXPECT_EQ(hlsl.language, kGpuLanguageHlsl);
  // One definition and one wrapper per output channel.
  EXPECT_EQ(Count(hlsl.shaderText, "InputOutputSrgb("), 4);
  EXPECT_NE(hlsl.shaderText.find("float InputOutputSrgb(float x) { return x <= 0.0031308 ? 12.92*x : "
                                 "1.055*pow(x,1.0/2.4)-0.055; }\n"),
            std::string::npos);

  const GpuShaderProgram cl = CompileInputIccShader(srgb, bytes, kGpuLanguageOpenCl);
  ASSERT_TRUE(cl.valid);
  EXPECT_NE(cl.shaderText.find("(float3)(InputCurve0(p.x),InputCurve1(p.y),InputCurve2(p.z))"), std::string::npos);
  EXPECT_NE(cl.shaderText.find("if(x==0.0f) return 0.000000000e+00f;"), std::string::npos);
  EXPECT_NE(cl.shaderText.find("*v.z)),p.w); }\n"), std::string::npos);
  EXPECT_EQ(Count(cl.shaderText, "v["), 0);
  EXPECT_NE(InputProfileOpenClKernelSource(cl).find("__kernel void vell_input_profile("), std::string::npos);
  EXPECT_TRUE(InputProfileOpenClKernelSource(metal).empty());
}

TEST(InputIccShader, CurveFormsOfEveryParametricType) {
  const std::string pw = "pow(max(" + Q(1.0) + "*x+" + Q(0.0) + ",0.0)," + Q(2.0) + ")";
  struct Case {
    int type;
    std::vector<double> params;
    std::string expression;  // of the red curve, after "return "
  };
  const Case cases[] = {
      {1, {1.0}, "x; }"},
      {1, {2.2}, "(x < 0.0 ? 0.0 : pow(x," + Q(2.2) + ")); }"},
      {2, {2.0, 2.0, -0.5},
       "(x >= " + Q(0.25) + " ? pow(max(" + Q(2.0) + "*x+" + Q(-0.5) + ",0.0)," + Q(2.0) + ") : 0.0); }"},
      {3, {2.0, 1.0, 0.0, 0.25}, "(x >= -" + Q(0.0) + " ? " + pw + "+" + Q(0.25) + " : " + Q(0.25) + "); }"},
      {4, {2.0, 1.0, 0.0, 0.5, 0.1}, "(x >= " + Q(0.1) + " ? " + pw + " : " + Q(0.5) + "*x); }"},
      {5, {2.0, 1.0, 0.0, 0.5, 0.1, 0.125, 0.0625},
       "(x >= " + Q(0.1) + " ? " + pw + "+" + Q(0.125) + " : " + Q(0.5) + "*x+" + Q(0.0625) + "); }"},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = ParametricProfile(c.type, c.params);
    const GpuShaderProgram program =
        CompileInputIccShader(OpenInputIccTransform(bytes, 0), bytes, kGpuLanguageMetal);
    ASSERT_TRUE(program.valid) << c.type;
    const std::string first = program.shaderText.substr(0, program.shaderText.find('\n'));
    EXPECT_NE(first.find("; return " + c.expression), std::string::npos) << first;
  }
}

TEST(InputIccShader, ProfilesWithoutAnAnalyticForm) {
  const std::vector<std::uint8_t> tabulated = TabulatedProfile();
  EXPECT_FALSE(CompileInputIccShader(OpenInputIccTransform(tabulated, 0), tabulated, kGpuLanguageMetal).valid);
  const std::vector<std::uint8_t> flat = ParametricProfile(2, {2.0, 0.0, 0.5});
  EXPECT_FALSE(CompileInputIccShader(OpenInputIccTransform(flat, 0), flat, kGpuLanguageMetal).valid);
  const std::vector<std::uint8_t> srgb = SrgbLikeProfile();
  EXPECT_FALSE(CompileInputIccShader(OpenInputIccTransform(srgb, 0), srgb, 7).valid);
  EXPECT_FALSE(CompileInputIccShader(InputIccTransformContext{}, srgb, kGpuLanguageMetal).valid);
  // The break points the acceptance grid brackets.
  const InputIccTransformContext context = OpenInputIccTransform(srgb, 0);
  EXPECT_NEAR(InputIccTrcBreakPoint(context, 0), 0.04045, 1e-4);
  EXPECT_TRUE(std::isnan(InputIccTrcBreakPoint(OpenInputIccTransform(tabulated, 0), 1)));
}

TEST(InputIccTransformContext, TransformsRowsAndRefusesOtherImages) {
  const std::vector<std::uint8_t> bytes = SrgbLikeProfile();
  const InputIccTransformContext context = OpenInputIccTransform(bytes, kInputIccToLinearRec2020);
  ASSERT_NE(context.transform, nullptr);
  const cv::Mat grey(2, 3, CV_32FC3, cv::Scalar::all(1.0f));
  const cv::Mat out = TransformRgbRows(context, grey);
  ASSERT_TRUE(IsFiniteRgbImage(out));
  // White stays white under relative colorimetric with a D65 source.
  const cv::Vec3f white = out.at<cv::Vec3f>(1, 2);
  EXPECT_NEAR(white[0], 1.0f, 2e-3f);
  EXPECT_NEAR(white[1], 1.0f, 2e-3f);
  EXPECT_NEAR(white[2], 1.0f, 2e-3f);
  EXPECT_TRUE(TransformRgbRows(context, cv::Mat(2, 2, CV_32FC1)).empty());
  EXPECT_TRUE(TransformRgbRows(InputIccTransformContext{}, grey).empty());
  EXPECT_TRUE(OpenInputIccTransform({1, 2, 3}, 0).transform == nullptr);
  cv::Mat bad = grey.clone();
  bad.at<cv::Vec3f>(0, 1)[2] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(IsFiniteRgbImage(bad));
  EXPECT_FALSE(IsFiniteRgbImage(cv::Mat()));
}

TEST(InputIccBinding, IdentityOfEachRole) {
  auto profile = Validated(SrgbLikeProfile());
  auto other = Validated(TabulatedProfile());
  InputColorRecipe rgbOnly;
  rgbOnly.rgb.emplace();
  rgbOnly.rgb->sha256 = profile->sha256;
  InputColorRecipe rawOnly;
  rawOnly.raw.emplace();
  rawOnly.raw->sha256 = profile->sha256;
  rawOnly.raw->cameraModel = "Model";
  InputColorRecipe badReferral = rgbOnly;
  badReferral.rgbReferral = 9;
  struct Case {
    const InputColorRecipe* recipe;
    std::shared_ptr<const ValidatedIccProfile> raw, rgb;
    const char* reason;  // empty: bound
  };
  const Case cases[] = {
      {&rgbOnly, nullptr, profile, ""},
      {&rgbOnly, nullptr, other, "input_icc_rgb_profile_identity"},
      {&rgbOnly, nullptr, nullptr, "input_icc_rgb_profile_identity"},
      {&rgbOnly, profile, profile, "input_icc_raw_profile_identity"},
      {&rawOnly, profile, nullptr, ""},
      {&rawOnly, profile, profile, "input_icc_rgb_profile_identity"},
      {&rawOnly, other, nullptr, "input_icc_raw_profile_identity"},
      {&badReferral, nullptr, profile, "input_color_referral"},
  };
  for (const Case& c : cases) {
    std::string reason = "stale";
    auto binding = VerifyInputIccProfileIdentity(*c.recipe, c.raw, c.rgb, &reason);
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(binding == nullptr, std::string(c.reason).size() > 0) << c.reason;
  }

  auto binding = VerifyInputIccProfileIdentity(rawOnly, profile, nullptr);
  ASSERT_NE(binding, nullptr);
  EXPECT_EQ(binding->recipe().raw->sha256, profile->sha256);
  EXPECT_EQ(binding->rawProfile(), profile);
  EXPECT_EQ(binding->rgbProfile(), nullptr);
  cv::Mat out;
  std::string reason;
  EXPECT_FALSE(ApplyInputIccTransform(binding.get(), 1, cv::Mat(1, 1, CV_32FC3, cv::Scalar::all(0.5)), &out,
                                      {1, 1, 1}, true, nullptr, &reason));
  EXPECT_EQ(reason, "input_icc_role_unbound");
}

TEST(InputIccBinding, RefusalsOfTheTransform) {
  auto profile = Validated(SrgbLikeProfile());
  auto binding = RgbBinding(profile);
  const cv::Mat tile(2, 3, CV_32FC3, cv::Scalar(0.25f, 0.5f, 0.125f));
  cv::Mat out;
  std::string reason;
  std::uint64_t counts = 77;
  using Call = std::function<bool()>;
  const std::pair<Call, const char*> refusals[] = {
      {[&] { return ApplyInputIccTransform(binding.get(), 2, tile, &out, {1, 1, 1}, true, &counts, &reason); },
       "input_icc_role_invalid"},
      {[&] { return ApplyInputIccTransform(binding.get(), 1, tile, &out, {1, 1, 1}, true, &counts, &reason, 2); },
       "input_icc_destination_invalid"},
      {[&] { return ApplyInputIccTransform(binding.get(), 0, tile, &out, {1, 1, 1}, true, &counts, &reason); },
       "input_icc_role_unbound"},
      {[&] {
         return ApplyInputIccTransform(binding.get(), 1, cv::Mat(2, 2, CV_32FC1), &out, {1, 1, 1}, true, &counts,
                                       &reason);
       },
       "input_icc_samples_invalid"},
      {[&] { return ApplyInputIccTransform(binding.get(), 1, tile, nullptr, {1, 1, 1}, true, &counts, &reason); },
       "input_icc_samples_invalid"},
      {[&] { return ApplyInputIccTransform(binding.get(), 1, tile, &out, {20, 1, 1}, true, &counts, &reason); },
       "input_icc_tile_evaluation_failed"},
      {[&] { return ApplyInputIccTransform(binding.get(), 1, tile, &out, {1, 0.05f, 1}, true, &counts, &reason); },
       "input_icc_tile_evaluation_failed"},
      {[&] {
         cv::Mat nan = tile.clone();
         nan.at<cv::Vec3f>(1, 1)[0] = std::numeric_limits<float>::infinity();
         return ApplyInputIccTransform(binding.get(), 1, nan, &out, {1, 1, 1}, true, &counts, &reason);
       },
       "input_icc_tile_evaluation_failed"},
      // Without a GPU program the CPU is the only road.
      {[&] { return ApplyInputIccTransform(binding.get(), 1, tile, &out, {1, 1, 1}, false, &counts, &reason); },
       "input_icc_tile_evaluation_failed"},
      {[&] { return ApplyInputIccTransform(nullptr, 1, tile, &out, {1, 1, 1}, true, &counts, &reason); },
       "input_icc_runtime_unavailable"},
  };
  for (const auto& [call, code] : refusals) {
    EXPECT_FALSE(call());
    EXPECT_EQ(reason, code);
    EXPECT_EQ(counts, 0u);
    EXPECT_TRUE(out.empty());
  }
}

TEST(InputIccBinding, CpuRoadMatchesLittleCmsInTiles) {
  const std::vector<std::uint8_t> bytes = SrgbLikeProfile();
  auto binding = RgbBinding(Validated(bytes));
  const std::array<float, 3> gains{2.0f, 1.0f, 0.5f};
  struct Case {
    int rows, cols;
    std::uint32_t cpuTiles;
  };
  // 2000 columns make tiles of 2000 × 524 pixels; a row of 3,000,000
  // pixels is cut into runs of 1,048,576.
  const Case cases[] = {{3, 4, 1}, {1100, 2000, 3}, {1, 3000000, 3}};
  for (const Case& c : cases) {
    const cv::Mat image = RandomRgb(c.rows, c.cols, -0.2f, 1.5f);
    cv::Mat out;
    std::uint64_t counts = 0;
    std::string reason;
    for (std::uint32_t destination : {0u, 1u}) {
      if (destination == 1 && image.total() > 100) continue;  // tiling is the same for both
      ASSERT_TRUE(ApplyInputIccTransform(binding.get(), 1, image, &out, gains, true, &counts, &reason, destination))
          << reason;
      EXPECT_EQ(InputIccGpuTiles(counts), 0u);
      EXPECT_EQ(InputIccCpuTiles(counts), c.cpuTiles);
      const cv::Mat expected = Reference(bytes, destination, image, gains);
      ASSERT_EQ(out.size(), image.size());
      EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0) << c.cols << " " << destination;
    }
  }
  // The caller's pixels are left as they were.
  const cv::Mat image = RandomRgb(4, 4, 0.0f, 1.0f);
  const cv::Mat copy = image.clone();
  cv::Mat out;
  ASSERT_TRUE(ApplyInputIccTransform(binding.get(), 1, image, &out, gains, true, nullptr, nullptr));
  EXPECT_EQ(cv::norm(image, copy, cv::NORM_INF), 0.0);
}

TEST(InputIccBinding, SlotRuntimesAreBuiltOnceAndStayOnTheCpuWithoutAGpuBackend) {
  NamedBackend cpu("cpu");
  auto binding = RgbBinding(Validated(SrgbLikeProfile()), &cpu);
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<const InputIccSlotRuntime>> seen(4);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = binding->SlotRuntime(1, 1); });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const auto& runtime : seen) EXPECT_EQ(runtime, seen[0]);
  EXPECT_EQ(seen[0]->kind, kInputIccRuntimeCpu);
  EXPECT_EQ(seen[0]->destination, 1u);
  EXPECT_EQ(seen[0]->domainLo, 0.0f);
  EXPECT_EQ(seen[0]->domainHi, 1.0f);
  EXPECT_EQ(seen[0]->lutSize, 0u);
  EXPECT_EQ(cpu.compiles, 0);
  EXPECT_NE(binding->SlotRuntime(1, 0), seen[0]);
  EXPECT_EQ(binding->SlotRuntime(0, 0), nullptr);

  // A destination other than 0 or 1 has no runtime.
  InputIccSlot slot;
  slot.profile = Validated(SrgbLikeProfile());
  slot.destination = 2;
  EXPECT_EQ(BuildInputIccRuntime(slot, nullptr), nullptr);
}

// A "metal" backend whose programs are Little CMS itself, off by `bias`:
// it shows which programs the acceptance test takes and in which order.
class ReferenceBackend final : public testing::DecliningGpuBackend {
 public:
  ReferenceBackend(std::vector<std::uint8_t> bytes, std::uint32_t destination, float bias)
      : DecliningGpuBackend("metal"), bytes_(std::move(bytes)), destination_(destination), bias_(bias) {}
  std::shared_ptr<const InputProfileProgram> InputProfileCompile(const GpuShaderProgram& program) override {
    if (!program.valid) return nullptr;
    compiled.push_back(program.textures.empty() ? "analytic" : "lut");
    return std::make_shared<InputProfileProgram>();
  }
  bool ApplyKeyedInputProfile(const cv::Mat& tile, const std::shared_ptr<const InputProfileProgram>&, cv::Mat& output,
                         const float* gains) override {
    output = Reference(bytes_, destination_, tile, {gains[0], gains[1], gains[2]}) + cv::Scalar::all(bias_);
    return true;
  }
  std::vector<std::string> compiled;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint32_t destination_;
  float bias_;
};


TEST(InputIccRuntimeBuild, AnalyticThenLutSizesThenCpu) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    float bias;
    std::uint32_t kind, lutSize;
    std::vector<std::string> compiled;
  };
  const Case cases[] = {
      {"parametric", SrgbLikeProfile(), 0.0f, kInputIccRuntimeAnalytic, 0, {"analytic"}},
      {"tabulated", TabulatedProfile(), 0.0f, kInputIccRuntimeLut, 17, {"lut"}},
      {"inexact", SrgbLikeProfile(), 1e-3f, kInputIccRuntimeCpu, 0, {"analytic", "lut", "lut", "lut"}},
  };
  for (const Case& c : cases) {
    for (std::uint32_t destination : {0u, 1u}) {
      ReferenceBackend backend(c.bytes, destination, c.bias);
      InputIccSlot slot;
      slot.destination = destination;
      slot.profile = Validated(c.bytes);
      const auto runtime = BuildInputIccRuntime(slot, &backend);
      ASSERT_NE(runtime, nullptr) << c.name;
      EXPECT_EQ(runtime->kind, c.kind) << c.name;
      EXPECT_EQ(runtime->lutSize, c.lutSize) << c.name;
      EXPECT_EQ(runtime->domainLo, c.kind == kInputIccRuntimeAnalytic ? -16.0f : 0.0f) << c.name;
      EXPECT_EQ(runtime->domainHi, c.kind == kInputIccRuntimeAnalytic ? 64.0f : 1.0f) << c.name;
      EXPECT_EQ(backend.compiled, c.compiled) << c.name;
    }
  }
}

TEST(InputIccRuntimeBuild, ValuesOutsideALutDomainGoToTheCpu) {
  const std::vector<std::uint8_t> bytes = TabulatedProfile();
  ReferenceBackend backend(bytes, 0, 0.0f);
  auto binding = RgbBinding(Validated(bytes), &backend);
  ASSERT_EQ(binding->SlotRuntime(1, 0)->kind, kInputIccRuntimeLut);
  std::uint64_t counts = 0;
  cv::Mat out;
  ASSERT_TRUE(ApplyInputIccTransform(binding.get(), 1, RandomRgb(8, 8, 0.0f, 1.0f), &out, {1, 1, 1}, true, &counts,
                                     nullptr));
  EXPECT_EQ(InputIccGpuTiles(counts), 1u);
  ASSERT_TRUE(ApplyInputIccTransform(binding.get(), 1, RandomRgb(8, 8, 0.0f, 1.2f), &out, {1, 1, 1}, true, &counts,
                                     nullptr));
  EXPECT_EQ(InputIccCpuTiles(counts), 1u);
  EXPECT_EQ(InputIccGpuTiles(counts), 0u);
}

class InputIccOpenClTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = std::make_unique<testing::OpenClInputProfileBackend>();
    if (!backend_->Available()) GTEST_SKIP() << "no OpenCL device";
  }
  std::unique_ptr<testing::OpenClInputProfileBackend> backend_;
};

TEST_F(InputIccOpenClTest, EmittedOpenClAgreesWithLittleCms) {
  struct Case {
    int type;
    std::vector<double> params;
  };
  const Case cases[] = {
      {4, kSrgbCurve}, {1, {2.2}}, {1, {1.0}}, {3, {2.0, 1.0, 0.0, 0.01}}, {5, {2.4, 0.9, 0.1, 0.08, 0.05, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes = ParametricProfile(c.type, c.params);
    for (std::uint32_t destination : {0u, 1u}) {
      const InputIccTransformContext context = OpenInputIccTransform(bytes, destination);
      const GpuShaderProgram program = CompileInputIccShader(context, bytes, kGpuLanguageOpenCl);
      ASSERT_TRUE(program.valid) << c.type;
      const std::shared_ptr<const InputProfileProgram> handle = backend_->InputProfileCompile(program);
      ASSERT_TRUE(handle) << backend_->lastBuildLog << "\n" << InputProfileOpenClKernelSource(program);
      InputProfileValidationStats stats;
      const cv::Mat samples = RandomRgb(20000, 1, 0.0f, 1.0f, c.type);
      EXPECT_TRUE(ValidateInputProfileProgram(*backend_, handle, context, samples, &stats))
          << c.type << " " << destination << " max " << stats.maxAbsDifference;
      EXPECT_EQ(stats.samples, 20000u);
      EXPECT_LT(stats.maxAbsDifference, 2e-4);
    }
  }
}

TEST_F(InputIccOpenClTest, AnalyticRuntimeRunsTilesInItsDomain) {
  const std::vector<std::uint8_t> bytes = SrgbLikeProfile();
  auto binding = RgbBinding(Validated(bytes), backend_.get());
  const auto runtime = binding->SlotRuntime(1, 0);
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime->kind, kInputIccRuntimeAnalytic);
  EXPECT_EQ(runtime->domainLo, -16.0f);
  EXPECT_EQ(runtime->domainHi, 64.0f);
  EXPECT_EQ(runtime->backend, backend_.get());

  const std::array<float, 3> gains{1.5f, 1.0f, 0.75f};
  const cv::Mat inside = RandomRgb(300, 200, -2.0f, 30.0f);
  cv::Mat out;
  std::uint64_t counts = 0;
  std::string reason;
  ASSERT_TRUE(ApplyInputIccTransform(binding.get(), 1, inside, &out, gains, false, &counts, &reason)) << reason;
  EXPECT_EQ(InputIccGpuTiles(counts), 1u);
  EXPECT_EQ(InputIccCpuTiles(counts), 0u);
  const cv::Mat expected = Reference(bytes, 0, inside, gains);
  cv::Mat difference;
  cv::absdiff(out.reshape(1), expected.reshape(1), difference);
  const cv::Mat bound = cv::abs(expected.reshape(1)) * 2e-4 + 2e-4;
  const cv::Mat over = difference > bound;
  EXPECT_EQ(cv::countNonZero(over), 0);

  // Beyond the program's domain the tile goes to the CPU, or fails without it.
  cv::Mat outside = inside.clone();
  outside.at<cv::Vec3f>(5, 5) = cv::Vec3f(50.0f, 0.2f, 0.2f);  // 75 after the gain
  ASSERT_TRUE(ApplyInputIccTransform(binding.get(), 1, outside, &out, gains, true, &counts, &reason)) << reason;
  EXPECT_EQ(InputIccGpuTiles(counts), 0u);
  EXPECT_EQ(InputIccCpuTiles(counts), 1u);
  EXPECT_FALSE(ApplyInputIccTransform(binding.get(), 1, outside, &out, gains, false, &counts, &reason));
  EXPECT_EQ(reason, "input_icc_tile_evaluation_failed");
}

TEST_F(InputIccOpenClTest, ProfilesWithoutAnAnalyticProgramStayOnTheCpu) {
  auto binding = RgbBinding(Validated(TabulatedProfile()), backend_.get());
  const auto runtime = binding->SlotRuntime(1, 1);
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(runtime->kind, kInputIccRuntimeCpu);
  EXPECT_EQ(backend_->compiled, 0);
}

}  // namespace
}  // namespace vell
