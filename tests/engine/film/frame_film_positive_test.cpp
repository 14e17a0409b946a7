#include "engine/film/frame_film_positive.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "engine/film/film_response_apply.h"
#include "engine/film/frame_crop.h"
#include "engine/film/transmittance_density.h"
#include "engine/input/sources/frame_source_context.h"

namespace vell {
namespace {

RollFilmModel TwoFrameModel() {
  RollFilmModel model;
  model.profiles.resize(2);
  model.defaultParams.densityR = model.defaultParams.densityG = model.defaultParams.densityB = {0.0f, 3.0f};
  model.defaultParams.xR = model.defaultParams.xG = model.defaultParams.xB = {0.0f, 1.0f};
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
  cv::Mat density = CropFrameByMargins(frame, true, true, 10, 10, 10, 10, 0);
  TransmittanceToDensityInPlace(density);
  const cv::Mat expected = ApplyFilmResponseCpu(density, model.profiles[1], model.defaultParams, settings);
  EXPECT_LT(cv::norm(positive, expected, cv::NORM_INF), 1e-6);

  // With samples: the same positive and a full admission mask.
  const cv::Mat withSamples = RenderFrameFilmPositiveCpu(frame, model, 1, Framed(), settings, "", &samples);
  EXPECT_LT(cv::norm(withSamples, expected, cv::NORM_INF), 1e-6);
  ASSERT_EQ(samples.size(), positive.size());
  EXPECT_EQ(cv::countNonZero(samples), 48 * 40);

  // A valid per-frame set is chosen and its offset added; an invalid one falls back.
  model.perFrameParams.resize(2, model.defaultParams);
  model.perFrameParams[0].transmittanceOffset = 0.1f;
  model.perFrameParams[1].valid = false;
  model.perFrameParams[1].transmittanceOffset = 0.1f;
  model.defaultParams.transmittanceOffset = 0.0f;
  const cv::Mat offset = RenderFrameFilmPositiveCpu(frame, model, 0, Framed(), settings, "");
  cv::Mat shifted = CropFrameByMargins(frame, false, true, 10, 10, 10, 10, 0) + cv::Scalar::all(0.1);
  TransmittanceToDensityInPlace(shifted);
  EXPECT_LT(cv::norm(offset, ApplyFilmResponseCpu(shifted, model.profiles[0], model.perFrameParams[0], settings),
                     cv::NORM_INF),
            1e-6);
  const cv::Mat fallback = RenderFrameFilmPositiveCpu(frame, model, 1, Framed(), settings, "");
  EXPECT_LT(cv::norm(fallback, expected, cv::NORM_INF), 1e-6);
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
