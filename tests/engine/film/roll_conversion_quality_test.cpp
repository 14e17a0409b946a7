// The roll's conversion quality, end to end on small synthetic rolls: the
// negatives are written as camera files, decoded, cropped and converted as
// the program converts a roll (frame analysis of every frame, the roll fit,
// the roll apply with the frame's auto exposure, ADX10 to ACEScg), and
// scored by the shared scoring code beside the per-channel oracle (each
// channel's own curve calibrated on the frame's true neutral ramp). The
// thresholds are looser than the quality program's targets.
#include <algorithm>
#include <cstdio>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/color/ocio/embedded_ocio_config.h"
#include "engine/color/ocio/ocio_cpu_apply.h"
#include "engine/color/ocio/ocio_transform.h"
#include "engine/film/analysis/auto_exposure.h"
#include "engine/film/analysis/frame_crop.h"
#include "engine/film/apply/film_response_apply.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/film/fit/film_fit_backend.h"
#include "engine/input/input_decode.h"
#include "tests/support/engine/film_sim/conversion_scoring.h"
#include "tests/support/engine/film_sim/negative_roll.h"
#include "tests/support/temporary_folder.h"

namespace vell {
namespace {

namespace fs = testing::film_sim;

std::shared_ptr<const OcioTransform> Conversion(const char* from, const char* to) {
  return CreateOcioColorSpaceTransform(std::string(kEmbeddedOcioConfigPath), from, to);
}

cv::Mat DensityOf(const cv::Mat& transmittance) {
  EncodedImage encoded{transmittance.clone(), 0};
  TransmittanceToDensityInPlace(encoded);
  return encoded.image;
}

struct Frame {
  fs::FrameTruth truth;
  cv::Mat analysis;  // cropped transmittance at the default analysis long edge
};

std::vector<Frame> SyntheticRoll(const fs::FilmStock& stock, const std::filesystem::path& folder) {
  fs::RollSpec spec;
  spec.stock = stock;
  spec.width = 720;
  spec.height = 480;
  spec.frames = fs::ExposureBracket();
  // Grain, but no camera noise: at this small size the camera's noise in
  // the dense, orange-masked blue channel alone moves the mid-grey's b*
  // across frames by more than the spread allowed here, in the oracle as
  // much as in the fit; the quality program measures with it.
  spec.cameraNoise = false;
  fs::RollTruth truth;
  std::string error;
  EXPECT_TRUE(fs::WriteNegativeRoll(spec, folder, &truth, &error)) << error;
  std::vector<Frame> frames;
  for (const fs::FrameTruth& t : truth.frames) {
    const cv::Mat decoded = DecodeInputImage(folder / t.file, nullptr, 0, false, nullptr, nullptr, nullptr, nullptr,
                                             std::nullopt, nullptr, nullptr)
                                .image;
    EXPECT_FALSE(decoded.empty()) << t.file;
    if (decoded.empty()) return {};
    const cv::Mat cropped =
        CropFrameByMargins(decoded, true, true, t.crop.top, t.crop.bottom, t.crop.left, t.crop.right, 0.0f);
    frames.push_back({t, FitAnalysisImage(cropped, 512, 512)});
  }
  return frames;
}

class RollConversionQuality : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    toAcesCg_ = Conversion("ADX10", "ACEScg");
    toAdx_ = Conversion("ACEScg", "ADX10");
  }

  static cv::Mat ToAcesCg(cv::Mat codes) {
    const FilmAnalysisSettings settings;
    const AeResult ae = EstimateFrameAutoExposure(codes, settings);
    ApplyAeAffineInPlace(codes, ae.aePMin, ae.aeGain);
    ApplyOcioCpuInPlace(toAcesCg_->cpuProcessor, codes);
    return codes;
  }

  // Each channel's curve through (ramp density, the ramp's true code).
  static cv::Mat OraclePositive(const Frame& frame) {
    const FilmAnalysisSettings settings;
    const cv::Mat density = DensityOf(frame.analysis);
    const std::vector<fs::Vec3> patchDensity = fs::SamplePatches(density, frame.truth);
    std::vector<std::pair<fs::Vec3, fs::Vec3>> ramp;  // density, target code
    for (std::size_t i = 0; i < frame.truth.patches.size(); ++i) {
      if (frame.truth.patches[i].kind != fs::PatchKind::kRamp) continue;
      const fs::Vec3& c = frame.truth.patches[i].acesCg;
      cv::Mat m(1, 1, CV_32FC3, cv::Scalar(c[0], c[1], c[2]));
      ApplyOcioCpuInPlace(toAdx_->cpuProcessor, m);
      const cv::Vec3f v = m.at<cv::Vec3f>(0, 0);
      ramp.push_back({patchDensity[i], fs::Vec3{v[0], v[1], v[2]}});
    }
    DensityResponseCurve curve;
    curve.responseModelVersion = 5;
    std::vector<float>* knots[3] = {&curve.densityR, &curve.densityG, &curve.densityB};
    std::vector<float>* values[3] = {&curve.xR, &curve.xG, &curve.xB};
    for (int ch = 0; ch < 3; ++ch) {
      std::vector<std::pair<double, double>> points;
      for (const auto& [d, code] : ramp) {
        points.emplace_back(d[ch], (code[ch] * 1023.0 - settings.adx10Offset) / settings.adx10Scale);
      }
      std::sort(points.begin(), points.end());
      for (const auto& [d, e] : points) {
        if (!knots[ch]->empty() && (d <= knots[ch]->back() + 1e-5 || e <= values[ch]->back())) continue;
        knots[ch]->push_back(static_cast<float>(d));
        values[ch]->push_back(static_cast<float>(e));
      }
    }
    return ToAcesCg(ApplyFilmResponseCpu(density, RollFrameProfile{}, curve, settings));
  }

  static std::shared_ptr<const OcioTransform> toAcesCg_;
  static std::shared_ptr<const OcioTransform> toAdx_;
};

std::shared_ptr<const OcioTransform> RollConversionQuality::toAcesCg_;
std::shared_ptr<const OcioTransform> RollConversionQuality::toAdx_;

fs::FilmStock StockNamed(const std::string& name) {
  for (const fs::FilmStock& s : fs::NamedColourStocks()) {
    if (s.name == name) return s;
  }
  return {};
}

TEST_P(RollConversionQuality, RollPlanStaysNearThePerChannelOracle) {
  ASSERT_TRUE(toAcesCg_ && toAdx_);
  testing::TemporaryFolder folder;
  const std::vector<Frame> frames = SyntheticRoll(StockNamed(GetParam()), folder.path());
  ASSERT_EQ(frames.size(), 6u);

  const FilmAnalysisSettings settings;
  CpuFilmFitBackend backend;
  RollFitRequest request;
  request.settings = settings;
  for (const Frame& f : frames) {
    PerFrameFitRequest perFrame;
    perFrame.mode = 0;
    perFrame.analysisImage = f.analysis;
    perFrame.settings = settings;
    const PerFrameFitResult stat = backend.FitPerFrameModel(perFrame, {});
    ASSERT_TRUE(stat.ok) << stat.reason;
    request.frames.push_back(stat.frameStat);
  }
  const FilmFitResult fit = backend.FitRollModel(request, {});
  ASSERT_TRUE(fit.ok) << fit.reason;
  EXPECT_EQ(fit.method, "cpu");

  std::vector<fs::FrameScore> plan, oracle;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const cv::Mat codes = ApplyFilmResponseCpu(DensityOf(frames[i].analysis), fit.model.profiles[i],
                                               FrameResponseCurve(fit.model, i), settings);
    plan.push_back(fs::ScorePositive(ToAcesCg(codes), frames[i].truth));
    oracle.push_back(fs::ScorePositive(OraclePositive(frames[i]), frames[i].truth));
  }
  const fs::RollFigures p = fs::SummariseRoll(plan);
  const fs::RollFigures o = fs::SummariseRoll(oracle);
  ASSERT_EQ(p.frames, 6);
  ASSERT_EQ(o.frames, 6);
  EXPECT_LE(p.chartMean, o.chartMean + 1.5) << "oracle " << o.chartMean;
  EXPECT_LE(p.rampChromaMean, 1.5);
  EXPECT_LE(p.midGreyASpread, 0.75);
  EXPECT_LE(p.midGreyBSpread, 0.75);
  std::printf("%s: dE %.3f (oracle %.3f), ramp C* %.3f, grey spread a* %.3f b* %.3f\n", GetParam(), p.chartMean,
              o.chartMean, p.rampChromaMean, p.midGreyASpread, p.midGreyBSpread);
}

INSTANTIATE_TEST_SUITE_P(NamedStocks, RollConversionQuality, ::testing::Values("amber", "coral", "slate"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace vell
