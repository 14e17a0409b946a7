// Auto exposure of normalised print codes: the gain of the exposure affine
// around the pivot aePMin, from the luminance code distribution of a frame
// or of a whole roll weighted towards detailed (high-gradient) areas. Two
// targets (mid-tone and highlight) are blended by the skewness of the
// distribution, and the gain is capped so that the brightest part stays
// below the clip ceiling.
#pragma once

#include <functional>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/film/analysis/ae_result.h"
#include "engine/film/fit/engine_call_hooks.h"
#include "engine/film/film_analysis_settings.h"

namespace vell {

// One frame of the roll estimator: its normalised codes (CV_32FC3) and an
// optional analysis mask (CV_8UC1 of the same size; empty for none).
struct AutoExposureFrame {
  cv::Mat codes;
  cv::Mat mask;
};

// Yields frame `index`; the roll estimator asks three times per frame.
using AutoExposureFrameProvider = std::function<AutoExposureFrame(int index)>;

struct PreparedAutoExposureFrame {
  bool ok = false;
  cv::Mat luminance;  // CV_64FC1 luminance codes, NaN at invalid pixels
  cv::Mat gradient;   // CV_64FC1, NaN where the eroded valid mask is 0
};

// The estimate of one frame of normalised codes (CV_32FC3), with an
// optional mask of admitted pixels (the mask of CollectAnalysisSamples).
// A mask of another type or size throws
// std::invalid_argument("invalid_analysis_sample_mask"); the hooks are
// asked at the start, every 32 rows and between stages (FilmFitCancelled).
// No valid pixel gives the neutral result (95, 1).
AeResult EstimateFrameAutoExposure(const cv::Mat& codes, const FilmAnalysisSettings& settings,
                                   const EngineCallHooks& hooks = {}, const cv::Mat& mask = {});

// The estimate of a whole roll from 8192-bin histograms, holding one frame
// at a time. Frames that are not CV_32FC3 are skipped; no usable frame
// gives the neutral result. A bad mask throws as above.
AeResult EstimateRollAutoExposure(int frameCount, const AutoExposureFrameProvider& provider,
                                  const FilmAnalysisSettings& settings);

// One frame's luminance codes and gradient magnitude for the roll
// estimator; not ok for an empty or non-CV_32FC3 image or no valid pixel.
PreparedAutoExposureFrame PrepareAutoExposureFrame(const AutoExposureFrame& frame);

// Sobel (3x3, 64-bit) magnitude of a CV_64FC1 image.
cv::Mat ComputeGradientMagnitude(const cv::Mat& image);

// The first value at which the running weight, over the finite values with
// positive finite weights in ascending order, reaches fraction (clamped to
// 0..1) of their total; without any such pair, the interpolated order
// statistic of the finite values at fraction (0 for none).
double WeightedQuantile(const std::vector<double>& values, const std::vector<double>& weights, double fraction);

}  // namespace vell
