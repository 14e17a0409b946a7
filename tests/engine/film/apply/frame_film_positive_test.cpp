#include "engine/film/apply/frame_film_positive.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/film/apply/film_response_apply.h"
#include "engine/film/analysis/frame_crop.h"
#include "engine/film/density/transmittance_density.h"
#include "engine/input/sources/frame_source_context.h"

namespace vell {
namespace {

cv::Mat ToDensity(const cv::Mat& transmittance) {
  EncodedImage encoded{transmittance.clone(), kTransmittanceEncoding};
  TransmittanceToDensityInPlace(encoded);
  return encoded.image;
}

RollFilmModel TwoFrameModel() {
  RollFilmModel model;
  model.profiles.resize(2);
  model.curve.densityR = model.curve.densityG = model.curve.densityB = {0.0f, 3.0f};
  model.curve.xR = model.curve.xG = model.curve.xB = {0.0f, 1.0f};
  return model;
}

FrameSourceContext Framed() {
  FrameSourceContext context;
  context.hasFrameGeometry = true;
  context.cropTop = context.cropBottom = context.cropLeft = context.cropRight = 10.0f;
  return context;
}

TEST(FrameFilmPositive, RefusalsAndParameterChoice) {
  const cv::Mat frame(50, 60, CV_32FC3, cv::Scalar(0.2, 0.3, 0.4));
  RollFilmModel model = TwoFrameModel();
  const FilmAnalysisSettings settings;
  cv::Mat samples(3, 3, CV_8UC1);

  EXPECT_TRUE(RenderFrameFilmPositiveCpu(frame, model, 2, Framed(), settings, "", &samples).empty());
  EXPECT_TRUE(samples.empty());
  EXPECT_TRUE(RenderFrameFilmPositiveCpu(frame, model, -1, Framed(), settings, "").empty());
  EXPECT_TRUE(RenderFrameFilmPositiveCpu(frame, model, 0, FrameSourceContext(), settings, "").empty());
  EXPECT_TRUE(RenderFrameFilmPositiveCpu(cv::Mat(), model, 0, Framed(), settings, "").empty());

  // Default parameters: crop, density, response.
  const cv::Mat positive = RenderFrameFilmPositiveCpu(frame, model, 1, Framed(), settings, "");
  ASSERT_EQ(positive.size(), cv::Size(48, 40));
  const cv::Mat density = ToDensity(CropFrameByMargins(frame, true, true, 10, 10, 10, 10, 0));
  const cv::Mat expected = ApplyFilmResponseCpu(density, model.profiles[1], model.curve, settings);
  EXPECT_LT(cv::norm(positive, expected, cv::NORM_INF), 1e-6);

  // With samples: the same positive and a full admission mask.
  const cv::Mat withSamples = RenderFrameFilmPositiveCpu(frame, model, 1, Framed(), settings, "", &samples);
  EXPECT_LT(cv::norm(withSamples, expected, cv::NORM_INF), 1e-6);
  ASSERT_EQ(samples.size(), positive.size());
  EXPECT_EQ(cv::countNonZero(samples), 48 * 40);

  // With frame curves, a frame's own curve is chosen and its offset added; a
  // frame without one takes the roll curve and its offset.
  model.frameCurvesV1.resize(2);
  model.frameCurvesV1[0] = model.curve;
  model.frameCurvesV1[0]->transmittanceOffset = 0.1f;
  model.curve.transmittanceOffset = 0.05f;
  const cv::Mat offset = RenderFrameFilmPositiveCpu(frame, model, 0, Framed(), settings, "");
  const cv::Mat shifted = ToDensity(CropFrameByMargins(frame, false, true, 10, 10, 10, 10, 0) + cv::Scalar::all(0.1));
  EXPECT_LT(cv::norm(offset, ApplyFilmResponseCpu(shifted, model.profiles[0], *model.frameCurvesV1[0], settings),
                     cv::NORM_INF),
            1e-6);
  const cv::Mat fallback = RenderFrameFilmPositiveCpu(frame, model, 1, Framed(), settings, "");
  const cv::Mat rollShifted =
      ToDensity(CropFrameByMargins(frame, false, true, 10, 10, 10, 10, 0) + cv::Scalar::all(0.05));
  EXPECT_LT(cv::norm(fallback, ApplyFilmResponseCpu(rollShifted, model.profiles[1], model.curve, settings),
                     cv::NORM_INF),
            1e-6);
  // Without frame curves the roll curve's offset is not added.
  model.frameCurvesV1.clear();
  EXPECT_LT(cv::norm(RenderFrameFilmPositiveCpu(frame, model, 1, Framed(), settings, ""), expected, cv::NORM_INF),
            1e-6);
}

TEST(FrameFilmPositive, PeakNormalisationOfTheCrop) {
  const cv::Mat bright(20, 20, CV_32FC3, cv::Scalar::all(4.0));
  const RollFilmModel model = TwoFrameModel();
  FrameSourceContext context = Framed();
  const cv::Mat normalised = RenderFrameFilmPositiveCpu(bright, model, 0, context, FilmAnalysisSettings(), "");
  context.scanShutterNormalised = true;
  const cv::Mat kept = RenderFrameFilmPositiveCpu(bright, model, 0, context, FilmAnalysisSettings(), "");
  // Transmittance 1 (density ~0) against transmittance 4 (negative density).
  EXPECT_GT(normalised.at<cv::Vec3f>(0, 0)[0], kept.at<cv::Vec3f>(0, 0)[0]);
}

}  // namespace
}  // namespace vell
