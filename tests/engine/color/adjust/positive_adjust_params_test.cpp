#include "engine/color/adjust/positive_adjust_params.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/color/aces_color.h"
#include "tests/engine/color/declining_gpu_backend.h"

namespace vell {
namespace {

using testing::DecliningGpuBackend;

PositiveAdjustParams ParamsOf(const PositiveAdjust& a) {
  const std::optional<PositiveAdjustParams> p = BuildPositiveAdjustParams(a);
  EXPECT_TRUE(p.has_value());
  return p.value_or(PositiveAdjustParams{});
}

float FloatAt(const PositiveAdjustParams& p, std::size_t offset) {
  float v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&p) + offset, sizeof(v));
  return v;
}

float Luma(const std::array<float, 3>& c) { return 0.27222872f * c[0] + 0.67408174f * c[1] + 0.053689517f * c[2]; }

// Digests of the key bytes written out by hand (Python's hashlib over the
// tag, the revision, the seven values and the curve counts and points).
TEST(PositiveAdjustKey, MatchesTheDigestOfTheHandWrittenBytes) {
  PositiveAdjust neutral;
  EXPECT_EQ(BuildPositiveAdjustKey(neutral), "6c5b8dd4e1fa1d3160fa9b12c78a604789840b08e5c5e9837a950a2e3d7ce0b9");

  PositiveAdjust edited;
  edited.exposureEv = 1.0f;
  edited.curves[0] = {{0.0f, 0.0f}, {0.5f, 0.6f}, {1.0f, 1.0f}};
  EXPECT_EQ(BuildPositiveAdjustKey(edited), "347e055ecf777a430747c7ad1d775bd95d348161e757b1abb3e227818b0756e1");
}

TEST(PositiveAdjustKey, ChangesExactlyWithTheValuesThatShapeTheResult) {
  PositiveAdjust empty;
  PositiveAdjust identity;
  for (AdjustCurve& c : identity.curves) c = {{0.0f, 0.0f}, {1.0f, 1.0f}};
  EXPECT_EQ(BuildPositiveAdjustKey(empty), BuildPositiveAdjustKey(identity));

  PositiveAdjust threePoints = identity;
  threePoints.curves[2] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}};
  EXPECT_NE(BuildPositiveAdjustKey(threePoints), BuildPositiveAdjustKey(identity));

  PositiveAdjust negativeZero;
  negativeZero.exposureEv = -0.0f;
  negativeZero.tint = -0.0f;
  EXPECT_EQ(BuildPositiveAdjustKey(negativeZero), BuildPositiveAdjustKey(empty));

  PositiveAdjust shadows;
  shadows.shadows = 0.25f;
  EXPECT_NE(BuildPositiveAdjustKey(shadows), BuildPositiveAdjustKey(empty));
}

TEST(PositiveAdjustKey, RefusedRecordsHaveNoKeyAndNoBlock) {
  struct Case {
    const char* name;
    void (*edit)(PositiveAdjust&);
    const char* reason;
  };
  const Case cases[] = {
      {"revision 2", [](PositiveAdjust& a) { a.revision = 2; }, "positive_adjust_revision_unsupported"},
      {"exposure 17", [](PositiveAdjust& a) { a.exposureEv = 17.0f; }, "positive_adjust_parameter_out_of_range"},
      {"NaN saturation", [](PositiveAdjust& a) { a.saturation = NAN; }, "positive_adjust_parameter_out_of_range"},
      {"one point", [](PositiveAdjust& a) { a.curves[1] = {{0.5f, 0.5f}}; }, "positive_adjust_curve_point_count"},
      {"x not rising", [](PositiveAdjust& a) { a.curves[3] = {{0.5f, 0.0f}, {0.5f, 1.0f}}; },
       "positive_adjust_curve_invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PositiveAdjust a;
    c.edit(a);
    EXPECT_EQ(BuildPositiveAdjustKey(a), "");
    std::string reason = "stale";
    EXPECT_FALSE(BuildPositiveAdjustParams(a, &reason).has_value());
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(PositiveAdjustParams, LayoutHoldsTheConstantsAndTablesWhereTheKernelsReadThem) {
  PositiveAdjust a;
  a.curves[1] = {{0.0f, 0.1f}, {1.0f, 0.9f}};
  const PositiveAdjustParams p = ParamsOf(a);
  const float lms[9] = {0.63169414f, 0.34886166f, 0.019335207f, 0.27007025f, 0.63095146f,
                        0.09900527f, 0.09879029f, 0.18532152f,  0.71636784f};
  const float ap1[9] = {2.0688026f,   -1.1751726f,  0.10657612f, -0.8763285f, 2.1497607f,
                        -0.2734542f,  -0.05859425f, -0.39407322f, 1.4519753f};
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_FLOAT_EQ(FloatAt(p, 72 + 4 * i), lms[i]) << i;
    EXPECT_FLOAT_EQ(FloatAt(p, 4208 + 4 * i), ap1[i]) << i;
  }
  const float white[3] = {1.0f, 1.0f, 1.0f};
  float lab[3];
  Ap1ToOklab(white, lab, 0);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(FloatAt(p, 52 + 4 * i), lab[i]);
    EXPECT_EQ(FloatAt(p, 4244 + 4 * i), lab[i]);
  }
  EXPECT_NEAR(lab[0], 1.0f, 1e-4f);  // OKLab white
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&p);
  EXPECT_EQ(bytes[108], 0);
  EXPECT_EQ(bytes[109], 1);
  EXPECT_EQ(bytes[1], 1);  // an active curve enables the post-tone stage
  // Inactive tables are j / 255; the red one runs 0.1 .. 0.9.
  EXPECT_EQ(FloatAt(p, 112 + 4 * 51), 51.0f / 255.0f);
  EXPECT_NEAR(FloatAt(p, 112 + 1024), 0.1f, 1e-6f);
  EXPECT_NEAR(FloatAt(p, 112 + 1024 + 4 * 255), 0.9f, 1e-6f);
  // Pivot: OKLab lightness of 0.18 grey.
  EXPECT_NEAR(FloatAt(p, 44), std::cbrt(0.18f), 1e-4f);
}

TEST(PositiveAdjustParams, DefaultRecordLeavesBothStagesWithoutCopying) {
  const PositiveAdjustParams p = ParamsOf(PositiveAdjust{});
  EXPECT_EQ(p.preToneEnabled, 0);
  EXPECT_EQ(p.postToneEnabled, 0);
  DecliningGpuBackend backend("fake-gpu");
  cv::Mat input(3, 4, CV_32FC3, cv::Scalar(0.2, 0.3, 0.4));
  for (const int stage : {kPositivePreToneStage, kPositivePostToneStage}) {
    for (const int execution : {kPositiveExecutionGpu, kPositiveExecutionCpu}) {
      cv::Mat output;
      EXPECT_TRUE(ApplyPositiveAdjustStage(input, p, stage, backend, execution, output));
      EXPECT_EQ(output.data, input.data);
    }
  }
}

TEST(PositiveAdjustParams, ExposureOneStopDoublesThroughTheMatrix) {
  PositiveAdjust a;
  a.exposureEv = 1.0f;
  const PositiveAdjustParams p = ParamsOf(a);
  EXPECT_EQ(p.preToneEnabled, 1);
  EXPECT_EQ(p.postToneEnabled, 0);
  const std::array<float, 9> twice{2.0f, 0.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 2.0f};
  EXPECT_EQ(p.preToneMatrix, twice);

  DecliningGpuBackend backend("fake-gpu");
  cv::Mat input(2, 3, CV_32FC3, cv::Scalar(0.25, -0.5, 3.0));
  const cv::Mat before = input.clone();
  cv::Mat output;
  ASSERT_TRUE(ApplyPositiveAdjustStage(input, p, kPositivePreToneStage, backend, kPositiveExecutionGpu, output));
  EXPECT_NE(output.data, input.data);
  EXPECT_EQ(cv::norm(output, before * 2.0, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(input, before, cv::NORM_INF), 0.0);
}

TEST(PositiveAdjustParams, WhiteBalanceKeepsTheMatrixOfTheColourMath) {
  PositiveAdjust a;
  a.temperatureK = 3200.0f;
  a.tint = 10.0f;
  a.exposureEv = -0.5f;
  const PositiveAdjustParams p = ParamsOf(a);
  const Matrix3f w = BuildWhiteBalanceMatrix(5500.0f, 3200.0f, 10.0f);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(p.preToneMatrix[i], w[i] * std::exp2(-0.5f)) << i;
}

TEST(PositiveAdjustParams, ContrastKeepsAPixelAtThePivotLightness) {
  PositiveAdjust a;
  a.contrast = 0.5f;
  const PositiveAdjustParams p = ParamsOf(a);
  EXPECT_EQ(p.contrastFactor, 2.0f);
  const std::array<float, 3> pivot = ApplyPositivePostTonePixel(p, 0.18f, 0.18f, 0.18f);
  for (float v : pivot) EXPECT_NEAR(v, 0.18f, 1e-6f);
  // Brighter than the pivot gains, darker loses: L = 1 with f = 2 gives
  // ((2 + P) / (2P + 1))^3.
  const std::array<float, 3> white = ApplyPositivePostTonePixel(p, 1.0f, 1.0f, 1.0f);
  const float P = p.contrastPivot;
  const float ratio = (2.0f * p.whiteLab[0] + P) / (2.0f * P + p.whiteLab[0]);
  EXPECT_NEAR(white[0], ratio * ratio * ratio, 1e-4f);
  EXPECT_LT(ApplyPositivePostTonePixel(p, 0.02f, 0.02f, 0.02f)[0], 0.02f);
}

TEST(PositiveAdjustParams, FullDesaturationGivesGreyOfTheCubedLightness) {
  PositiveAdjust a;
  a.saturation = -1.0f;
  const PositiveAdjustParams p = ParamsOf(a);
  const std::array<std::array<float, 3>, 3> pixels{{{0.6f, 0.2f, 0.1f}, {-0.1f, 0.3f, 0.9f}, {2.0f, 4.0f, 1.0f}}};
  for (const auto& px : pixels) {
    const float m = std::max({std::fabs(px[0]), std::fabs(px[1]), std::fabs(px[2])});
    const float scaled[3] = {px[0] / m, px[1] / m, px[2] / m};
    float lab[3];
    Ap1ToOklab(scaled, lab, 1);
    const float lambda = lab[0] / p.whiteLab[0];
    const std::array<float, 3> out = ApplyPositivePostTonePixel(p, px[0], px[1], px[2]);
    for (float v : out) EXPECT_FLOAT_EQ(v, m * lambda * lambda * lambda);
  }
  // A neutral pixel is left alone.
  const std::array<float, 3> grey = ApplyPositivePostTonePixel(p, 0.3f, 0.3f, 0.3f);
  EXPECT_EQ(grey, (std::array<float, 3>{0.3f, 0.3f, 0.3f}));
}

TEST(PositiveAdjustParams, CurveDomainEncodesLogarithmicallyAndContinuesBelowZero) {
  EXPECT_EQ(EncodePositiveCurveValue(0.0f), 0.0f);
  EXPECT_NEAR(EncodePositiveCurveValue(1.0f), 1.0f, 1e-6f);
  EXPECT_NEAR(EncodePositiveCurveValue(0.18f), std::log2(1.0 + 4096.0 * 0.18) / std::log2(4097.0), 1e-6);
  EXPECT_FLOAT_EQ(EncodePositiveCurveValue(-0.01f), -0.01f / 0.0020307642f);
  for (const float v : {-0.2f, 0.0005f, 0.01f, 0.5f, 0.99f}) {
    EXPECT_NEAR(DecodePositiveCurveValue(EncodePositiveCurveValue(v)), v, 2e-6f + 2e-6f * std::fabs(v)) << v;
  }
}

TEST(PositiveAdjustParams, LuminanceCurveAboveOneFollowsTheTableEnd) {
  PositiveAdjust a;
  a.curves[0] = {{0.0f, 0.0f}, {0.5f, 0.55f}, {1.0f, 1.0f}};
  PositiveAdjustParams p = ParamsOf(a);
  ASSERT_EQ(p.curveLut[0][255], 1.0f);
  // Y exactly 1 with a last entry 1: unchanged.
  const std::array<float, 3> one = ApplyPositivePostTonePixel(p, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(one, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));

  p.curveLut[0][255] = 1.1f;
  const double s = std::exp2(0.1 * 12.000352);
  const std::array<float, 3> grey = ApplyPositivePostTonePixel(p, 2.0f, 2.0f, 2.0f);
  const double y2 = Luma({2.0f, 2.0f, 2.0f});
  EXPECT_NEAR(Luma(grey), y2 * s + (s - 1.0) / 4096.0, 1e-5 * y2 * s);
  EXPECT_NEAR(Luma(grey), 2.0 * s + (s - 1.0) / 4096.0, 1e-5 * 2.0 * s);
  // A coloured pixel: the new luminance exactly, reached by one ratio on
  // (channel + 2^-12) for every channel.
  const std::array<float, 3> in{1.5f, 2.2f, 2.0f};
  const double y = Luma(in);
  const double t = y * s + (s - 1.0) / 4096.0;
  const std::array<float, 3> out = ApplyPositivePostTonePixel(p, in[0], in[1], in[2]);
  EXPECT_NEAR(Luma(out), t, 1e-5 * t);
  EXPECT_NEAR((out[0] - out[1]) / (in[0] - in[1]), (t + 1.0 / 4096) / (y + 1.0 / 4096), 1e-4);
}

TEST(PositiveAdjustParams, LuminanceCurveMidtonesGoThroughTheEncodedTable) {
  PositiveAdjust a;
  a.curves[0] = {{0.0f, 0.0f}, {0.5f, 0.6f}, {1.0f, 1.0f}};
  const PositiveAdjustParams p = ParamsOf(a);
  // Grey 0.18 sits at an encoded x; the table there is read by linear
  // interpolation and decoded back.
  const float y = Luma({0.18f, 0.18f, 0.18f});
  const double x = std::log2(1.0 + 4096.0 * y) / 12.000352;
  const int i = static_cast<int>(std::floor(255.0 * x));
  const double phi = 255.0 * x - i;
  const double tx = p.curveLut[0][i] * (1.0 - phi) + p.curveLut[0][i + 1] * phi;
  const double t = std::expm1(tx * 12.000352 * std::log(2.0)) / 4096.0;
  const std::array<float, 3> out = ApplyPositivePostTonePixel(p, 0.18f, 0.18f, 0.18f);
  EXPECT_NEAR(Luma(out), t, 1e-5 * t);
  EXPECT_GT(Luma(out), y);
}

TEST(PositiveAdjustParams, ChannelCurvesLeaveNegativeValuesUnderATableStartingAtZero) {
  PositiveAdjust a;
  a.curves[1] = {{0.0f, 0.0f}, {0.5f, 0.7f}, {1.0f, 1.0f}};
  a.curves[3] = {{0.0f, 0.0f}, {0.5f, 0.3f}, {1.0f, 1.0f}};
  const PositiveAdjustParams p = ParamsOf(a);
  const std::array<float, 3> out = ApplyPositivePostTonePixel(p, -0.05f, 0.4f, 0.0f);
  EXPECT_EQ(out[0], -0.05f);
  EXPECT_EQ(out[1], 0.4f);  // no green curve
  EXPECT_EQ(out[2], 0.0f);
  const std::array<float, 3> lifted = ApplyPositivePostTonePixel(p, 0.2f, 0.2f, 0.2f);
  EXPECT_GT(lifted[0], 0.2f);
  EXPECT_LT(lifted[2], 0.2f);
  // A table that starts above zero moves negative values too.
  PositiveAdjust raised;
  raised.curves[2] = {{0.0f, 0.2f}, {1.0f, 1.0f}};
  const PositiveAdjustParams q = ParamsOf(raised);
  EXPECT_GT(ApplyPositivePostTonePixel(q, 0.0f, -0.01f, 0.0f)[1], -0.01f);
}

// A GPU backend whose positive stage answers with a scripted image, or
// declines (releasing its output, as every backend does).
class PositiveStageBackend : public DecliningGpuBackend {
 public:
  PositiveStageBackend() : DecliningGpuBackend("fake-gpu") {}
  bool PositivePostF32(const cv::Mat&, const PositiveAdjustParams&, std::int32_t stage, cv::Mat& output) override {
    stages.push_back(stage);
    output.release();
    if (answer.empty()) return false;
    output = answer;
    return true;
  }
  cv::Mat answer;
  std::vector<std::int32_t> stages;
};

TEST(PositiveAdjustParams, StagesAskTheBackendFirstAndFallBackToTheCpu) {
  PositiveAdjust a;
  a.exposureEv = 1.0f;
  a.contrast = 0.2f;
  const PositiveAdjustParams p = ParamsOf(a);
  const cv::Mat input(2, 2, CV_32FC3, cv::Scalar(0.1, 0.2, 0.3));
  PositiveStageBackend backend;
  backend.answer = cv::Mat(2, 2, CV_32FC3, cv::Scalar::all(7.0));
  cv::Mat output;
  ASSERT_TRUE(ApplyPositiveAdjustStage(input, p, kPositivePreToneStage, backend, kPositiveExecutionGpu, output));
  EXPECT_EQ(output.data, backend.answer.data);
  ASSERT_TRUE(ApplyPositiveAdjustStage(input, p, 5, backend, kPositiveExecutionGpu, output));
  EXPECT_EQ(backend.stages, (std::vector<std::int32_t>{0, 1}));  // any other stage is post-tone
  // CPU execution never asks.
  ASSERT_TRUE(ApplyPositiveAdjustStage(input, p, kPositivePreToneStage, backend, kPositiveExecutionCpu, output));
  EXPECT_EQ(backend.stages.size(), 2u);
  EXPECT_EQ(cv::norm(output, input * 2.0, cv::NORM_INF), 0.0);

  // A declining backend leaves the CPU road, even when the output is the
  // input itself.
  backend.answer.release();
  cv::Mat image = input.clone();
  ASSERT_TRUE(ApplyPositiveAdjustStage(image, p, kPositivePreToneStage, backend, kPositiveExecutionGpu, image));
  EXPECT_EQ(cv::norm(image, input * 2.0, cv::NORM_INF), 0.0);
}

TEST(PositiveAdjustParams, CpuStageEqualsThePixelFunctionEverywhere) {
  PositiveAdjust a;
  a.contrast = -0.3f;
  a.saturation = 0.4f;
  a.curves[0] = {{0.0f, 0.05f}, {0.4f, 0.5f}, {1.0f, 0.95f}};
  a.curves[2] = {{0.0f, 0.0f}, {0.6f, 0.5f}, {1.0f, 1.0f}};
  const PositiveAdjustParams p = ParamsOf(a);
  cv::Mat input(97, 61, CV_32FC3);
  cv::RNG rng(7);
  rng.fill(input, cv::RNG::UNIFORM, -0.2, 3.0);
  input.at<cv::Vec3f>(3, 4) = {NAN, 0.1f, 0.2f};
  input.at<cv::Vec3f>(5, 6) = {0.0f, 0.0f, 0.0f};
  DecliningGpuBackend backend("fake-gpu");
  cv::Mat output;
  ASSERT_TRUE(ApplyPositiveAdjustStage(input, p, kPositivePostToneStage, backend, kPositiveExecutionCpu, output));
  for (int y = 0; y < input.rows; ++y) {
    for (int x = 0; x < input.cols; ++x) {
      const cv::Vec3f in = input.at<cv::Vec3f>(y, x);
      const std::array<float, 3> want = ApplyPositivePostTonePixel(p, in[0], in[1], in[2]);
      const cv::Vec3f got = output.at<cv::Vec3f>(y, x);
      for (int c = 0; c < 3; ++c) {
        if (std::isnan(want[static_cast<std::size_t>(c)])) {
          EXPECT_TRUE(std::isnan(got[c]));
        } else {
          EXPECT_EQ(got[c], want[static_cast<std::size_t>(c)]) << y << "," << x;
        }
      }
    }
  }
  cv::Mat wrongType(4, 4, CV_32FC1, cv::Scalar(0.5));
  EXPECT_FALSE(ApplyPositiveAdjustStage(wrongType, p, kPositivePostToneStage, backend, kPositiveExecutionCpu, output));
}

}  // namespace
}  // namespace vell
