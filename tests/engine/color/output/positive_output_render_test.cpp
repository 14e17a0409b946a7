#include "engine/color/output/positive_output_render.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/ocio/ocio_cpu_apply.h"
#include "engine/color/ocio/ocio_transform.h"
#include "tests/engine/color/fake_gpu_backend.h"

namespace vell {
namespace {

const std::string kConfig(kEmbeddedOcioConfigPath);

std::shared_ptr<const OcioTransform> Convert(const std::string& from, const std::string& to) {
  return CreateOcioColorSpaceTransform(kConfig, from, to);
}

// An identity conversion under the names a check wants.
std::shared_ptr<const OcioTransform> IdentityNamed(const std::string& from, const std::string& to,
                                                   const std::string& key) {
  auto t = std::make_shared<OcioTransform>(*Convert("ACEScg", "ACEScg"));
  t->source = from;
  t->destination = to;
  t->key = key;
  return t;
}

PositiveOutputTarget SceneSdr() {
  static const std::shared_ptr<const OcioTransform> view =
      BuildOcioDisplayProcessor(kConfig, "ACEScg", "Display P3 - Display", "ACES 2.0 - SDR 100 nits (P3 D65)");
  PositiveOutputTarget t;
  t.kind = kPositiveOutputSdr;
  t.sourceReferral = 1;
  t.sceneOutput = view;
  return t;
}

PositiveOutputTarget RenderedHdr(std::shared_ptr<const OcioTransform> linear,
                                 std::shared_ptr<const OcioTransform> encode) {
  PositiveOutputTarget t;
  t.kind = kPositiveOutputHdr;
  t.intent = kPositiveIntentRenderedColorimetric;
  t.sourceReferral = 1;
  t.hdr = 1;
  t.hdrView = {1000, 1};
  t.renderedHdrLinear = std::move(linear);
  t.renderedHdrEncode = std::move(encode);
  return t;
}

// The shoulder alone: both stages are identities under the checked names.
PositiveOutputTarget ShoulderOnly() {
  return RenderedHdr(IdentityNamed("ACEScg", "Linear P3-D65", "p3"),
                     IdentityNamed("Linear P3-D65", "ST2084-P3-D65 - Display", "pq"));
}

PositiveOutputTarget RealRenderedHdr() {
  return RenderedHdr(Convert("ACEScg", "Linear P3-D65"), Convert("Linear P3-D65", "ST2084-P3-D65 - Display"));
}

cv::Mat Pixels(const std::vector<cv::Vec3f>& values) {
  cv::Mat m(1, static_cast<int>(values.size()), CV_32FC3);
  for (int i = 0; i < m.cols; ++i) m.at<cv::Vec3f>(0, i) = values[i];
  return m;
}

cv::Mat Ramp(int rows, int cols, float scale) {
  cv::Mat m(rows, cols, CV_32FC3);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      m.at<cv::Vec3f>(y, x) = cv::Vec3f(scale * (x + 1) / cols, scale * (y + 1) / rows, scale * 0.3f);
  return m;
}

double Pq(double nits) {
  const double m1 = 2610.0 / 16384, m2 = 2523.0 / 32, c1 = 0.8359375, c2 = 18.8515625, c3 = 18.6875;
  const double y = std::pow(nits / 10000.0, m1);
  return std::pow((c1 + c2 * y) / (1 + c3 * y), m2);
}

// Counts registrations and can be scripted to fail in the keyed programs.
class CountingGpuBackend : public FakeGpuBackend {
 public:
  int compiles = 0;
  bool registers = true;
  bool throws = false;
  cv::Size resultSize;  // non-empty: keyed programs answer an image of this size
  std::vector<GpuShaderProgram> compiled;

  void CompileOcioDisplayPrograms(const std::string& key, const GpuShaderProgram& program) override {
    ++compiles;
    compiled.push_back(program);
    if (registers) programs.insert(key);
  }
  bool ApplyKeyedDisplay(const cv::Mat& input, const std::string& key, cv::Mat& output,
                         std::int32_t kernelMode) override {
    if (throws) throw std::runtime_error("device lost");
    if (!resultSize.empty() && programs.count(key) != 0) {
      output = cv::Mat(resultSize, CV_32FC3, cv::Scalar::all(0));
      return true;
    }
    return FakeGpuBackend::ApplyKeyedDisplay(input, key, output, kernelMode);
  }
  TextureHandle DisplayTex(const std::string& key, const cv::Mat& image, int* width, int* height) override {
    log.push_back("texture:" + key);
    *width = image.cols + textureWidthOffset;
    *height = image.rows;
    return std::make_shared<int>(1);
  }
  int textureWidthOffset = 0;
};

TEST(PositiveOutputRender, CpuSceneSdrIsTheViewProcessor) {
  const cv::Mat input = Ramp(5, 7, 4.0f);
  const cv::Mat before = input.clone();
  CpuLikeBackend backend;
  for (int execution : {1, 2}) {
    cv::Mat out;
    std::string reason = "stale";
    ASSERT_TRUE(RenderPositiveOutput(input, SceneSdr(), backend, execution, &out, &reason));
    EXPECT_EQ(reason, "");
    cv::Mat expected = input.clone();
    ASSERT_TRUE(ApplyOcioCpuInPlace(SceneSdr().sceneOutput->cpuProcessor, expected));
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);
  }
  EXPECT_EQ(cv::norm(input, before, cv::NORM_INF), 0.0);
  EXPECT_EQ(backend.calls, 0);
}

TEST(PositiveOutputRender, CpuRenderedHdrShoulderAtThousandNits) {
  const double peak = 1000.0 / 203.0;
  const double start = 0.75 * peak;
  auto shoulder = [&](double m) { return peak - (peak - start) * (peak - start) / (m + peak - 2 * start); };
  struct Case {
    const char* name;
    cv::Vec3f in;
    cv::Vec3d expected;
  };
  const double t100 = shoulder(100.0) * 2.03;
  const double t7 = shoulder(7.0) * 2.03;
  const double t5 = shoulder(5.0) * 2.03;
  const Case cases[] = {
      {"black stays black", {0, 0, 0}, {0, 0, 0}},
      {"max 3.6 is below the knee: scaled", {3.6f, 1.8f, 0.9f}, {3.6 * 2.03, 1.8 * 2.03, 0.9 * 2.03}},
      {"max 100: just below the peak, ratios kept", {100.0f, 50.0f, 10.0f}, {t100, t100 / 2, t100 / 10}},
      {"two equal maxima", {7.0f, 7.0f, 1.0f}, {t7, t7, t7 / 7}},
      {"negative channels do not raise m", {-5.0f, 2.0f, 1.0f}, {-5 * 2.03, 2 * 2.03, 2.03}},
      {"all negative: m is 0", {-5.0f, -1.0f, -2.0f}, {-5 * 2.03, -1 * 2.03, -2 * 2.03}},
      {"negative channel above the knee", {5.0f, -1.0f, 2.0f}, {t5, -t5 / 5, t5 * 2 / 5}},
  };
  std::vector<cv::Vec3f> values;
  for (const Case& c : cases) values.push_back(c.in);
  CpuLikeBackend backend;
  cv::Mat out;
  std::string reason;
  ASSERT_TRUE(RenderPositiveOutput(Pixels(values), ShoulderOnly(), backend, 1, &out, &reason)) << reason;
  for (int i = 0; i < out.cols; ++i) {
    SCOPED_TRACE(cases[i].name);
    const cv::Vec3f got = out.at<cv::Vec3f>(0, i);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], cases[i].expected[c], 2e-6 * (1 + std::abs(cases[i].expected[c])));
  }
  const cv::Vec3f high = out.at<cv::Vec3f>(0, 2);
  EXPECT_LT(high[0], static_cast<float>(peak * 2.03));
  EXPECT_GT(high[0], static_cast<float>(peak * 2.03) - 0.05f);
  const cv::Vec3f equal = out.at<cv::Vec3f>(0, 3);
  EXPECT_EQ(equal[0], equal[1]);
}

TEST(PositiveOutputRender, RealRenderedHdrCarriesReferenceWhiteTo203Nits) {
  const PositiveOutputTarget target = RealRenderedHdr();
  std::string reason;
  ASSERT_TRUE(CheckPositiveOutputTarget(target, &reason)) << reason;
  CpuLikeBackend backend;
  cv::Mat out;
  // Grey 1.0 in units of 203 cd/m2 is 203 cd/m2 on the display; 0.18 is 36.54.
  ASSERT_TRUE(RenderPositiveOutput(Pixels({{1, 1, 1}, {0.18f, 0.18f, 0.18f}}), target, backend, 2, &out, &reason))
      << reason;
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(out.at<cv::Vec3f>(0, 0)[c], Pq(203.0), 2e-4);
    EXPECT_NEAR(out.at<cv::Vec3f>(0, 1)[c], Pq(36.54), 2e-4);
  }
}

TEST(PositiveOutputRender, RefusalsLeaveTheOutputAlone) {
  const cv::Mat input = Ramp(2, 3, 1.0f);
  struct Case {
    const char* name;
    cv::Mat input;
    int execution;
    bool cpuBackend;
    bool target;
    const char* reason;
  };
  const Case cases[] = {
      {"execution 3", input, 3, false, true, "positive_output_execution_unknown"},
      {"execution -1", input, -1, false, true, "positive_output_execution_unknown"},
      {"gpu on the cpu backend", input, 0, true, true, "positive_output_gpu_unavailable"},
      {"empty input", cv::Mat(), 1, true, true, "positive_output_input_invalid"},
      {"8-bit input", cv::Mat(2, 3, CV_8UC3, cv::Scalar::all(1)), 1, true, true, "positive_output_input_invalid"},
      {"refused target", input, 1, true, false, "positive_sdr_output_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CpuLikeBackend cpu;
    CountingGpuBackend gpu;
    ApplyBackend& backend = c.cpuBackend ? static_cast<ApplyBackend&>(cpu) : gpu;
    PositiveOutputTarget target = SceneSdr();
    if (!c.target) target.sceneOutput.reset();
    cv::Mat out(1, 1, CV_32FC3, cv::Scalar::all(42));
    const uchar* data = out.data;
    std::string reason;
    EXPECT_FALSE(RenderPositiveOutput(c.input, target, backend, c.execution, &out, &reason));
    EXPECT_EQ(reason, c.reason);
    EXPECT_EQ(out.data, data);
    EXPECT_EQ(out.at<cv::Vec3f>(0, 0)[0], 42.0f);
    EXPECT_EQ(gpu.calls + gpu.compiles + cpu.calls, 0);  // no image work
  }
  std::string reason;
  EXPECT_FALSE(RenderPositiveOutput(input, SceneSdr(), *std::make_unique<CpuLikeBackend>(), 1, nullptr, &reason));
  EXPECT_EQ(reason, "positive_output_input_invalid");
}

TEST(PositiveOutputRender, GpuProgramsAreRegisteredOncePerKey) {
  CountingGpuBackend backend;
  const PositiveOutputTarget target = RealRenderedHdr();
  for (float scale : {1.0f, 3.0f}) {  // two frames
    const cv::Mat frame = Ramp(4, 6, scale);
    cv::Mat out;
    std::string reason;
    ASSERT_TRUE(RenderPositiveOutput(frame, target, backend, 0, &out, &reason)) << reason;
    EXPECT_EQ(cv::norm(out, frame, cv::NORM_INF), 0.0);  // the fake passes pixels through
  }
  ASSERT_EQ(backend.compiles, 3);
  const std::string stage1 = "positive_strict_float:v1|" + target.renderedHdrLinear->key;
  const std::string shoulder = "positive_rendered_hdr_shoulder:v1|" + BuildHdrIntentKey(target.hdrView);
  const std::string stage3 = "positive_strict_float:v1|" + target.renderedHdrEncode->key;
  EXPECT_EQ(backend.log, (std::vector<std::string>{"program:" + stage1, "program:" + shoulder, "program:" + stage3,
                                                   "program:" + stage1, "program:" + shoulder, "program:" + stage3}));
  for (const GpuShaderProgram& p : backend.compiled) EXPECT_EQ(p.strictFloat, 1);
  EXPECT_EQ(backend.compiled[0].functionName, "PositiveColorSpace");
  EXPECT_EQ(backend.compiled[0].key, stage1);
  EXPECT_EQ(backend.compiled[1].key, shoulder);
}

TEST(PositiveOutputRender, GpuStageFailuresAreReported) {
  const cv::Mat frame = Ramp(4, 6, 1.0f);
  {
    CountingGpuBackend backend;
    backend.resultSize = cv::Size(5, 4);  // another size
    cv::Mat out;
    std::string reason;
    EXPECT_FALSE(RenderPositiveOutput(frame, SceneSdr(), backend, 0, &out, &reason));
    EXPECT_EQ(reason, "positive_output_gpu_transform_failed");
    EXPECT_TRUE(out.empty());
  }
  {
    CountingGpuBackend backend;
    backend.registers = false;  // the compile fails: tried again by the next call
    std::string reason;
    cv::Mat out;
    EXPECT_FALSE(RenderPositiveOutput(frame, SceneSdr(), backend, 0, &out, &reason));
    EXPECT_EQ(reason, "positive_output_gpu_transform_failed");
    EXPECT_FALSE(RenderPositiveOutput(frame, SceneSdr(), backend, 0, &out, &reason));
    EXPECT_EQ(backend.compiles, 2);
  }
  {
    CountingGpuBackend backend;
    backend.throws = true;
    std::string reason;
    cv::Mat out;
    EXPECT_FALSE(RenderPositiveOutput(frame, SceneSdr(), backend, 0, &out, &reason));
    EXPECT_EQ(reason, "positive_output_transform_failed");
    EXPECT_FALSE(ConvertPositiveColourBridge(frame, Convert("Linear Rec.2020", "ACEScg").get(), backend, 0, &out,
                                             &reason));
    EXPECT_EQ(reason, "positive_colour_bridge_failed");
  }
}

TEST(PositiveColourBridge, ConvertsOrRefuses) {
  const auto bridge = Convert("Linear Rec.2020", "ACEScg");
  const cv::Mat frame = Ramp(3, 5, 2.0f);
  CpuLikeBackend cpu;
  cv::Mat out;
  std::string reason = "stale";
  ASSERT_TRUE(ConvertPositiveColourBridge(frame, bridge.get(), cpu, 1, &out, &reason));
  EXPECT_EQ(reason, "");
  cv::Mat expected = frame.clone();
  ApplyOcioCpuInPlace(bridge->cpuProcessor, expected);
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);

  EXPECT_FALSE(ConvertPositiveColourBridge(cv::Mat(), bridge.get(), cpu, 1, &out, &reason));
  EXPECT_EQ(reason, "positive_colour_bridge_input_invalid");
  EXPECT_FALSE(ConvertPositiveColourBridge(frame, bridge.get(), cpu, 1, nullptr, &reason));
  EXPECT_EQ(reason, "positive_colour_bridge_input_invalid");
  EXPECT_FALSE(ConvertPositiveColourBridge(frame, bridge.get(), cpu, 3, &out, &reason));
  EXPECT_EQ(reason, "positive_output_execution_unknown");
  EXPECT_FALSE(ConvertPositiveColourBridge(frame, bridge.get(), cpu, 0, &out, &reason));
  EXPECT_EQ(reason, "positive_output_gpu_unavailable");
  EXPECT_FALSE(ConvertPositiveColourBridge(frame, nullptr, cpu, 1, &out, &reason));
  EXPECT_EQ(reason, "positive_colour_bridge_failed");
  CountingGpuBackend gpu;
  gpu.resultSize = cv::Size(1, 1);
  EXPECT_FALSE(ConvertPositiveColourBridge(frame, bridge.get(), gpu, 0, &out, &reason));
  EXPECT_EQ(reason, "positive_colour_bridge_failed");
  EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0);  // unchanged by the failures
}

TEST(PositiveRenderedHdrProgram, TextsOfBothLanguages) {
  const GpuShaderProgram metal = BuildPositiveRenderedHdrProgram({1000, 1}, kGpuLanguageMetal);
  EXPECT_EQ(metal.valid, 1);
  EXPECT_EQ(metal.sourceGain, 0);
  EXPECT_EQ(metal.strictFloat, 1);
  EXPECT_EQ(metal.language, kGpuLanguageMetal);
  EXPECT_EQ(metal.functionName, "PositiveRenderedHdr");
  EXPECT_EQ(metal.key, "positive_rendered_hdr_shoulder:v1|" + BuildHdrIntentKey({1000, 1}));
  EXPECT_TRUE(metal.textures.empty());
  EXPECT_EQ(metal.sourceText, metal.shaderText);
  for (const char* piece : {"float4 PositiveRenderedHdr(float4 inPixel)", "1000.0f/203.0f", "0.75f*peak",
                            "peak-gap*gap/(m+peak-2.0f*start)", "(203.0f/100.0f)", "inPixel.r", "return outColor;"}) {
    EXPECT_NE(metal.shaderText.find(piece), std::string::npos) << piece;
  }
  const GpuShaderProgram cl = BuildPositiveRenderedHdrProgram({2000, 1}, kGpuLanguageOpenCl);
  EXPECT_EQ(cl.language, kGpuLanguageOpenCl);
  EXPECT_NE(cl.shaderText.find("2000.0f/203.0f"), std::string::npos);
  EXPECT_EQ(cl.shaderText.find("inPixel.r"), std::string::npos);  // OpenCL C 1.2 has no rgba names
  EXPECT_NE(cl.shaderText.find("inPixel.x"), std::string::npos);
}

TEST(PositivePresentation, TexturesOnTheGpuOnly) {
  const cv::Mat frame = Ramp(4, 6, 1.0f);
  int width = -1;
  int height = -1;
  std::string reason;
  CpuLikeBackend cpu;
  EXPECT_EQ(PresentPositiveSdr(frame, SceneSdr(), cpu, &width, &height, &reason), nullptr);
  EXPECT_EQ(reason, "positive_sdr_presentation_gpu_unavailable");
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(PresentPositiveHdr(frame, RealRenderedHdr(), cpu, &width, &height, &reason), nullptr);
  EXPECT_EQ(reason, "positive_hdr_presentation_gpu_unavailable");

  CountingGpuBackend gpu;
  EXPECT_NE(PresentPositiveSdr(frame, SceneSdr(), gpu, &width, &height, &reason), nullptr);
  EXPECT_EQ(reason, "");
  EXPECT_EQ(width, 6);
  EXPECT_EQ(height, 4);
  EXPECT_EQ(gpu.log.back(), "texture:positive_strict_float:v1|" + SceneSdr().sceneOutput->key);
  gpu.textureWidthOffset = 1;
  EXPECT_EQ(PresentPositiveSdr(frame, SceneSdr(), gpu, &width, &height, &reason), nullptr);
  EXPECT_EQ(reason, "positive_sdr_presentation_failed");
  EXPECT_EQ(width, 0);
  EXPECT_EQ(PresentPositiveSdr(frame, RealRenderedHdr(), gpu, &width, &height, &reason), nullptr);
  EXPECT_EQ(reason, "positive_sdr_presentation_input_invalid");
  EXPECT_EQ(PresentPositiveSdr(cv::Mat(), SceneSdr(), gpu, &width, &height, &reason), nullptr);
  EXPECT_EQ(reason, "positive_sdr_presentation_input_invalid");
  // The fake has no HDR presentation (as on Linux): the SDR road stays.
  EXPECT_EQ(PresentPositiveHdr(frame, RealRenderedHdr(), gpu, &width, &height, &reason), nullptr);
  EXPECT_EQ(reason, "positive_hdr_presentation_failed");
  PositiveOutputTarget refused = SceneSdr();
  refused.intent = 2;
  EXPECT_EQ(PresentPositiveHdr(frame, refused, gpu, &width, &height, &reason), nullptr);
  EXPECT_EQ(reason, "positive_output_source_referral_unknown");
}

}  // namespace
}  // namespace vell
