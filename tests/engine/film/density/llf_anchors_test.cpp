#include "engine/film/density/llf_anchors.h"

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/film/apply/film_response_apply.h"

namespace vell {
namespace {

const std::string kConfig(kEmbeddedOcioConfigPath);

// Records which apply ran and with what request; the LLF applies fill a
// zero field of the image's size when one is wanted.
class RecordingBackend final : public ApplyBackend {
 public:
  bool IsGpu() const override { return false; }
  std::string UnavailableReason() const override { return "cpu_backend"; }
  std::string BackendName() const override { return "cpu"; }
  bool SupportsDensityLlf() const override {
    ++supportQueries;
    return supportsLlf;
  }
  cv::Mat ApplyRollSpectral(const cv::Mat& t, const RollFrameProfile&, const DensityResponseCurve&, const AeResult&,
                            const FilmAnalysisSettings&, const AdjustmentToneParams*,
                            const FilmApplyOptions& options) override {
    return Record("roll", t, nullptr, nullptr, options);
  }
  cv::Mat ApplyPerFrameNeutralInverse(const cv::Mat& t, const PerFrameApplyParams&, const AdjustmentToneParams*,
                                      const FilmApplyOptions& options) override {
    return Record("per_frame", t, nullptr, nullptr, options);
  }
  cv::Mat ApplyBlackWhite(const cv::Mat& t, const BwApplyParams&, const AdjustmentToneParams*) override {
    return Record("bw", t, nullptr, nullptr, {});
  }
  cv::Mat ApplyRollDensityLlf(const cv::Mat& t, const RollFrameProfile&, const DensityResponseCurve&,
                              const AeResult&, const FilmAnalysisSettings&, const AdjustmentToneParams*,
                              const FilmApplyOptions& options, const DensityLlfRequest* llf, cv::Mat* field) override {
    return Record("roll_llf", t, llf, field, options);
  }
  cv::Mat ApplyPerFrameDensityLlf(const cv::Mat& t, const PerFrameApplyParams&, const AdjustmentToneParams*,
                                  const FilmApplyOptions& options, const DensityLlfRequest* llf,
                                  cv::Mat* field) override {
    return Record("per_frame_llf", t, llf, field, options);
  }
  cv::Mat ApplyBlackWhiteDensityLlf(const cv::Mat& t, const BwApplyParams&, const AdjustmentToneParams*,
                                    const DensityLlfRequest* llf, cv::Mat* field) override {
    return Record("bw_llf", t, llf, field, {});
  }

  bool supportsLlf = true;
  mutable int supportQueries = 0;
  std::string called;
  DensityLlfRequest request;
  FilmApplyOptions options;

 private:
  cv::Mat Record(const char* name, const cv::Mat& t, const DensityLlfRequest* llf, cv::Mat* field,
                 const FilmApplyOptions& o) {
    called = name;
    options = o;
    if (llf != nullptr) request = *llf;
    if (field != nullptr) *field = cv::Mat::zeros(t.size(), CV_32FC1);
    return cv::Mat(t.size(), CV_32FC3, cv::Scalar::all(0.5));
  }
};

const cv::Mat kFrame(4, 6, CV_32FC3, cv::Scalar::all(0.3));

// A straight response: calibrated density d reaches exposure d on an axis
// from 0 to 1, code (590 d + 95) / 1023 before the exposure affine.
FilmApplyState RollState(std::vector<float> knots = {0.0f, 1.0f}) {
  FilmApplyState state;
  state.rollModel.valid = true;
  state.rollModel.profiles.resize(2);
  state.rollModel.profiles[1].kRegGref = {1.2f, 1.0f, 0.8f};
  state.rollModel.profiles[1].floorShift = 0.03f;
  DensityResponseCurve& curve = state.rollModel.curve;
  curve.dMin = {0.2, 0.4, 0.6};
  curve.xR = curve.xG = curve.xB = knots;
  curve.densityR = curve.densityG = curve.densityB = knots;
  state.exposures.resize(2);
  state.exposures[1] = AeResult{95.0, 1.2, std::nullopt};
  state.defaultNeutralInverse = 3;
  return state;
}

PerFrameApplyParams PerFrameModel() {
  PerFrameApplyParams p;
  p.kBase = {1.1f, 1.0f, 0.9f};
  p.anchor = 0.9f;
  p.aeGain = 1.1f;
  p.xs = {0.0f, 0.5f, 1.0f};
  p.kr = {1.0f, 1.1f, 1.25f};
  p.kb = {1.0f, 0.9f, 0.85f};
  p.slopeLoR = 0.2f;
  p.slopeHiR = 0.3f;
  p.slopeLoB = -0.2f;
  p.slopeHiB = -0.1f;
  return p;
}

FilmApplyState PerFrameState(const PerFrameApplyParams& params) {
  FilmApplyState state;
  state.perFrame = true;
  state.perFrameParams = {PerFrameApplyParams{}, params};
  state.perFrameSet = {0, 1};
  return state;
}

std::string Message(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

TEST(LlfAnchors, RollAnchorsInvertTheFrameApply) {
  const FilmApplyState state = RollState();
  RecordingBackend backend;
  cv::Mat field(2, 2, CV_32FC1, cv::Scalar(1));
  SolveLlfAnchors(backend, kFrame, state, 1, FilmAnalysisSettings{}, kConfig, nullptr, {}, 0.4f, -0.2f, &field);
  ASSERT_EQ(backend.called, "roll_llf");
  EXPECT_EQ(field.size(), kFrame.size());
  EXPECT_EQ(backend.options.neutralInverse, 3);
  const DensityLlfParams& p = backend.request.params;
  EXPECT_EQ(p.sigma, 0.06f);
  EXPECT_EQ(p.shadowStrength, 0.4f);
  EXPECT_EQ(p.highlightStrength, -0.2f);
  // Each channel's code through the straight response and the exposure
  // (gain 1.2 about 95): d = (1023 p - 95) / 1.2 / 590.
  const cv::Mat probe = ComputeLlfProbeCodes(kConfig, 0.0f, 0.0f);
  for (int g = 0; g < 3; ++g) {
    double mean = 0.0;
    for (int c = 0; c < 3; ++c) mean += (1023.0 * probe.at<cv::Vec3f>(0, g)[c] - 95.0) / 1.2 / 590.0 / 3.0;
    EXPECT_NEAR(p.anchors[static_cast<std::size_t>(g)], mean, 2e-5) << g;
  }
  EXPECT_LT(p.anchors[0], p.anchors[1]);
  EXPECT_LT(p.anchors[1], p.anchors[2]);
  // The solved densities reach the probe codes through the roll apply.
  const RollFrameProfile& profile = state.rollModel.profiles[1];
  for (int g = 0; g < 3; ++g) {
    std::array<double, 3> d{};
    for (std::size_t c = 0; c < 3; ++c) {
      d[c] = (1023.0 * probe.at<cv::Vec3f>(0, g)[static_cast<int>(c)] - 95.0) / 1.2 / 590.0;
    }
    const std::array<float, 3> codes =
        ProbeRollApply(profile, state.rollModel.curve, FilmAnalysisSettings{}, *state.exposures[1], d);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(codes[static_cast<std::size_t>(c)], probe.at<cv::Vec3f>(0, g)[c], 1e-5);
  }

  // Two knots close together: the probe greys lie beyond them and the ends
  // are extended by doubling steps; the answer is the same.
  RecordingBackend narrow;
  SolveLlfAnchors(narrow, kFrame, RollState({0.4f, 0.45f}), 1, FilmAnalysisSettings{}, kConfig, nullptr, {}, 0.4f,
                  0.0f, nullptr);
  for (std::size_t g = 0; g < 3; ++g) EXPECT_NEAR(narrow.request.params.anchors[g], p.anchors[g], 2e-5) << g;
}

TEST(LlfAnchors, RollSupportChecks) {
  RecordingBackend backend;
  const auto solve = [&](const FilmApplyState& state) {
    return Message([&] {
      SolveLlfAnchors(backend, kFrame, state, 1, FilmAnalysisSettings{}, kConfig, nullptr, {}, 0.3f, 0.0f, nullptr);
    });
  };
  FilmApplyState decreasing = RollState({0.0f, 0.5f, 1.0f});
  decreasing.rollModel.curve.densityB = {0.0f, 0.6f, 0.5f};
  EXPECT_EQ(solve(decreasing), "invalid LLF roll calibration support");
  FilmApplyState flatEnds = RollState({0.0f, 0.5f, 1.0f});
  flatEnds.rollModel.curve.densityG = {0.3f, 0.3f, 0.3f};
  EXPECT_EQ(solve(flatEnds), "invalid LLF roll calibration support");
  FilmApplyState equalNeighbours = RollState({0.0f, 0.5f, 1.0f});
  equalNeighbours.rollModel.curve.densityR = {0.0f, 0.5f, 0.5f, 1.0f};
  equalNeighbours.rollModel.curve.xR = {0.0f, 0.4f, 0.6f, 1.0f};
  EXPECT_EQ(solve(equalNeighbours), "invalid LLF roll calibration support") << "R must be as long as G's axis";
  equalNeighbours = RollState({0.0f, 0.5f, 0.5f, 1.0f});
  EXPECT_EQ(solve(equalNeighbours), "");
  FilmApplyState badExposure = RollState();
  badExposure.exposures[1]->aeGain = 0.0;
  EXPECT_EQ(solve(badExposure), "invalid color-roll LLF experiment metadata");
  FilmApplyState badAxis = RollState();
  badAxis.rollModel.curve.exposureAxisHigh = 0.0f;
  EXPECT_EQ(solve(badAxis), "invalid color-roll LLF experiment metadata");
  EXPECT_EQ(Message([&] {
              SolveLlfAnchors(backend, kFrame, RollState(), 1, FilmAnalysisSettings{}, kConfig, nullptr, {}, 2.0f,
                              0.0f, nullptr);
            }),
            "invalid color-roll LLF experiment metadata");
}

// The per-frame neutral solved independently: Newton steps on g(x).
double ExpectedPerFrameAnchor(const PerFrameApplyParams& p, const cv::Vec3f& codes) {
  double v[3];
  for (int c = 0; c < 3; ++c) {
    v[c] = ((1023.0 * codes[c] - p.aePMin) / p.aeGain + p.aePMin - p.adx10Offset) / p.adx10Scale * (p.anchor + 1e-12);
  }
  // Between the knots at 0, 0.5 and 1 (the neutrals lie inside).
  const auto ratios = [&](double x) {
    const std::size_t i = x < 0.5 ? 0 : 1;
    const double t = (x - p.xs[i]) / (static_cast<double>(p.xs[i + 1]) - p.xs[i]);
    return std::array<double, 2>{p.kr[i] + t * (static_cast<double>(p.kr[i + 1]) - p.kr[i]),
                                 p.kb[i] + t * (static_cast<double>(p.kb[i + 1]) - p.kb[i])};
  };
  const auto g = [&](double x) {
    const auto r = ratios(x);
    return 0.2126 * v[0] * p.kBase[0] / r[0] + 0.7152 * v[1] * p.kBase[1] + 0.0722 * v[2] * p.kBase[2] / r[1] - x;
  };
  double x = 0.7;
  for (int i = 0; i < 50; ++i) x -= g(x) / ((g(x + 1e-7) - g(x - 1e-7)) / 2e-7);
  const auto r = ratios(x);
  return (v[0] * p.kBase[0] / r[0] + v[1] * p.kBase[1] + v[2] * p.kBase[2] / r[1]) / 3.0;
}

TEST(LlfAnchors, PerFrameAnchorsSolveTheNeutralBalance) {
  const PerFrameApplyParams model = PerFrameModel();
  RecordingBackend backend;
  SolveLlfAnchors(backend, kFrame, PerFrameState(model), 1, FilmAnalysisSettings{}, kConfig, nullptr, {}, 0.0f, 0.5f,
                  nullptr);
  ASSERT_EQ(backend.called, "per_frame_llf");
  const cv::Mat probe = ComputeLlfProbeCodes(kConfig, 0.0f, 0.0f);
  for (int g = 0; g < 3; ++g) {
    EXPECT_NEAR(backend.request.params.anchors[static_cast<std::size_t>(g)],
                ExpectedPerFrameAnchor(model, probe.at<cv::Vec3f>(0, g)), 1e-6)
        << g;
  }
  EXPECT_LT(backend.request.params.anchors[0], backend.request.params.anchors[1]);
  EXPECT_LT(backend.request.params.anchors[1], backend.request.params.anchors[2]);

  // No knots: both ratios 1; one knot: no axis check, the end slopes apply.
  const std::array<double, 3> v{0.3, 0.4, 0.5};
  PerFrameApplyParams none = model;
  none.xs.clear();
  none.kr.clear();
  none.kb.clear();
  const std::array<double, 3> z = EvaluatePerFrameNeutralBalance(none, v, 0.7);
  EXPECT_DOUBLE_EQ(z[0], 0.3 * 1.1f);
  EXPECT_DOUBLE_EQ(z[2], 0.5 * 0.9f);
  PerFrameApplyParams one = model;
  one.xs = {0.5f};
  one.kr = {1.1f};
  one.kb = {0.9f};
  EXPECT_NO_THROW(SolvePerFrameLlfAnchors(one, probe));
  EXPECT_NEAR(EvaluatePerFrameNeutralBalance(one, v, 0.7)[0], 0.3 * 1.1f / (1.1f + 0.3f * 0.2f), 1e-7);
  EXPECT_NEAR(EvaluatePerFrameNeutralBalance(one, v, 0.3)[2], 0.5 * 0.9f / (0.9f - 0.2f * -0.2f), 1e-7);
  // A ratio that is not positive makes the whole triple NaN.
  EXPECT_TRUE(std::isnan(EvaluatePerFrameNeutralBalance(one, v, 10.0)[1]));

  PerFrameApplyParams equalKnots = model;
  equalKnots.xs = {0.0f, 0.5f, 0.5f};
  EXPECT_EQ(Message([&] { SolvePerFrameLlfAnchors(equalKnots, probe); }), "invalid per-frame LLF axis");
  PerFrameApplyParams badLengths = model;
  badLengths.kb.pop_back();
  EXPECT_EQ(Message([&] { SolvePerFrameLlfAnchors(badLengths, probe); }), "invalid per-frame LLF metadata");
  PerFrameApplyParams badBase = model;
  badBase.kBase[2] = 0.0f;
  EXPECT_EQ(Message([&] { SolvePerFrameLlfAnchors(badBase, probe); }), "invalid per-frame LLF normalization");
  EXPECT_EQ(Message([&] {
              SolveLlfAnchors(backend, kFrame, PerFrameState(model), 1, FilmAnalysisSettings{}, kConfig, nullptr, {},
                              0.0f, -1.3f, nullptr);
            }),
            "invalid LLF controls");
}

TEST(LlfAnchors, BlackAndWhiteAnchorsInvertTheCodeMapping) {
  BwApplyParams params;
  params.codeScale = 500.0f;
  params.codeOffset = 100.0f;
  params.aePMin = 90.0f;
  params.aeGain = 1.25f;
  const cv::Mat probe = ComputeLlfProbeCodes(kConfig, 0.0f, 0.0f);
  const std::array<float, 3> anchors = SolveBwLlfAnchors(params, probe);
  for (int g = 0; g < 3; ++g) {
    double mean = 0.0;
    for (int c = 0; c < 3; ++c) {
      mean += ((1023.0 * probe.at<cv::Vec3f>(0, g)[c] - 90.0) / 1.25 + 90.0 - 100.0) / 500.0 / 3.0;
    }
    EXPECT_NEAR(anchors[static_cast<std::size_t>(g)], mean, 1e-6) << g;
  }
  params.densityScale = 0.0f;
  EXPECT_EQ(Message([&] { SolveBwLlfAnchors(params, probe); }), "invalid B&W LLF metadata");

  FilmApplyState state;
  state.mode = FilmApplyState::Mode::kBlackWhite;
  state.bw.valid = 1;
  state.bw.profiles = {{0.0f, 1.0f}};
  state.exposures = {AeResult{}};
  RecordingBackend backend;
  SolveLlfAnchors(backend, kFrame, state, 0, FilmAnalysisSettings{}, kConfig, nullptr, {}, 0.2f, 0.0f, nullptr);
  EXPECT_EQ(backend.called, "bw_llf");
  SolveLlfAnchors(backend, kFrame, state, 0, FilmAnalysisSettings{}, kConfig, nullptr, {}, 0.0f, 0.0f, nullptr);
  EXPECT_EQ(backend.called, "bw");
}

TEST(LlfAnchors, BranchesAndWhenTheLlfRuns) {
  const FilmApplyState roll = RollState();
  RecordingBackend backend;
  // Nothing asked of the LLF: the plain apply, support never queried.
  const cv::Mat image =
      SolveLlfAnchors(backend, kFrame, roll, 1, FilmAnalysisSettings{}, kConfig, nullptr, {}, 0.0f, 0.0f, nullptr);
  EXPECT_EQ(backend.called, "roll");
  EXPECT_EQ(image.size(), kFrame.size());
  EXPECT_EQ(backend.supportQueries, 0);
  // A field wanted back with zero strengths: the LLF apply.
  cv::Mat field;
  SolveLlfAnchors(backend, kFrame, roll, 1, FilmAnalysisSettings{}, kConfig, nullptr, {}, 0.0f, 0.0f, &field);
  EXPECT_EQ(backend.called, "roll_llf");
  EXPECT_EQ(backend.request.params.shadowStrength, 0.0f);
  EXPECT_EQ(cv::countNonZero(field), 0);
  // A precomputed field travels with the request.
  const cv::Mat precomputed(kFrame.size(), CV_32FC1, cv::Scalar(0.01));
  SolveLlfAnchors(backend, kFrame, roll, 1, FilmAnalysisSettings{}, kConfig, nullptr, precomputed, 0.0f, 0.0f,
                  nullptr);
  EXPECT_EQ(backend.request.field.data, precomputed.data);

  // Wanted without support: refused, and the field output is released.
  RecordingBackend unsupported;
  unsupported.supportsLlf = false;
  field = cv::Mat(3, 3, CV_32FC1, cv::Scalar(1));
  EXPECT_EQ(Message([&] {
              SolveLlfAnchors(unsupported, kFrame, roll, 1, FilmAnalysisSettings{}, kConfig, nullptr, {}, 0.1f, 0.0f,
                              &field);
            }),
            "density LLF backend unavailable");
  EXPECT_TRUE(field.empty());

  const auto failure = [&](const FilmApplyState& state, int frame) {
    return Message([&] {
      SolveLlfAnchors(backend, kFrame, state, frame, FilmAnalysisSettings{}, kConfig, nullptr, {}, 0.1f, 0.0f, nullptr);
    });
  };
  FilmApplyState positive;
  positive.mode = FilmApplyState::Mode::kPositive;
  positive.positiveFrames = 3;
  EXPECT_EQ(failure(positive, 1), "density LLF is not defined for positive inputs");
  EXPECT_EQ(failure(roll, 0), "density LLF film model unavailable") << "frame 0 has no exposure";
  EXPECT_EQ(failure(roll, -1), "density LLF film model unavailable");
  EXPECT_EQ(failure(FilmApplyState{}, 0), "density LLF film model unavailable");
  // An exposure for a frame the model has no profile for.
  FilmApplyState short_ = roll;
  short_.exposures.resize(4);
  short_.exposures[3] = AeResult{};
  EXPECT_THROW(
      SolveLlfAnchors(backend, kFrame, short_, 3, FilmAnalysisSettings{}, kConfig, nullptr, {}, 0.1f, 0.0f, nullptr),
      std::out_of_range);
  // The configuration's own errors pass unchanged.
  EXPECT_EQ(Message([&] {
              SolveLlfAnchors(backend, kFrame, roll, 1, FilmAnalysisSettings{}, "/missing/config.ocio", nullptr, {},
                              0.1f, 0.0f, nullptr);
            }),
            "OCIO: cannot load config: /missing/config.ocio");
}

TEST(LlfAnchors, RequestsWithInvalidAnchorsAreRefused) {
  EXPECT_EQ(MakeDensityLlfRequest({0.1f, 0.5f, 0.9f}, 0.2f, 0.3f).params.sigma, 0.06f);
  EXPECT_EQ(Message([] { MakeDensityLlfRequest({0.5f, 0.5f, 0.9f}, 0.2f, 0.3f); }),
            "invalid LLF calibrated density anchors");
}

}  // namespace
}  // namespace vell
