// The requests and results of the film fit backend's roll, colour-chart
// reference and black-and-white fits, and the records of the slots whose
// fits arrive later (per-frame model, spectral response and frozen LUT
// build), which for now carry only their outcome. The dual-anchor fit takes
// the AnchorFitRequest of roll_model/anchor_fit_records.h.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "engine/film/apply/per_frame_apply_params.h"
#include "engine/film/bw_calibration.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/roll_film_model.h"
#include "engine/film/analysis/roll_statistics_settings.h"
#include "engine/film/fit/per_frame_fit_model.h"

namespace vell {

// The result of the roll, colour-chart reference and dual-anchor fits.
struct FilmFitResult {
  bool ok = false;
  std::string reason;        // empty on success
  std::string method = "none";
  std::string detector = "none";
  RollFilmModel model;
  std::vector<double> diagnosticValues;
  std::vector<ChartReferenceDiagnostic> frameDiagnostics;
  std::int64_t acceptedRows = 0;
  double shapeResidualP95 = 0.0;
};

struct RollFitRequest {
  std::vector<RollFrameStat> frames;
  std::vector<std::int32_t> selectedFrames;
  std::uint8_t restrictToSelection = 0;  // 1: only selectedFrames take part
  FilmAnalysisSettings settings;
  RollStatisticsSettings statistics;
};

// Where the user placed a colour chart on one marked frame; usable only
// when `usable` is set.
struct ChartPlacement {
  std::int32_t frame = -1;
  std::array<float, 8> corners{};  // four corners, x then y, in frame pixels
  std::uint8_t usable = 0;
};

struct NeutralReferenceRequest {
  std::vector<RollFrameStat> frames;
  std::vector<std::int32_t> selectedFrames;
  std::uint8_t restrictToSelection = 0;
  std::string checkerModel;  // may be empty
  std::vector<ChartPlacement> chartPlacements;
};

struct BwRollFitRequest {
  std::vector<RollFrameStat> frames;
  std::vector<std::int32_t> selectedFrames;
  FilmAnalysisSettings settings;
};

struct BwRollFitResult {
  bool ok = false;
  std::string reason;
  std::string method = "none";
  BwCalibration model;
};

// Slots filled by later fits: each request and result grows with its fit.
// One frame's per-frame operation: mode 0 measures the frame's statistics
// for a roll fit, mode 1 makes the frame's own film model (from the paired
// images when `paired` is 1 and a base image is given).
struct PerFrameFitRequest {
  std::uint32_t mode = 0;
  cv::Mat analysisImage;  // linear transmittance, CV_32FC3; required
  float transmittanceOffset = 0.0f;
  FilmAnalysisSettings settings;
  std::uint8_t paired = 0;
  cv::Mat workingImage;  // optional; replaces analysisImage in the paired and gray-axis stages
  cv::Mat baseImage;     // the frame with its surrounding film
  cv::Mat companionBaseImage;
  cv::Mat companionImage;
  std::string displayConfig;
  std::array<float, 4> gateMargins{0.0f, 0.0f, 0.0f, 0.0f};  // left, top, right, bottom, percent
  float gateAngle = 0.0f;                                     // degrees
};

struct PerFrameFitResult {
  bool ok = false;
  std::string reason;
  std::string method = "none";
  RollFrameStat frameStat;
  PerFrameApplyParams params;
  bool nativeRefit = false;
  bool neutralRegions = false;
};

// The fitting core's per-frame model of one analysed frame.
struct CorePerFrameFit {
  bool ok = false;
  PerFrameFitModel model;  // dMin, neutralDensityOff (densityOffset), kBase, anchor and the ratio bins
  double floorShift = 0.0;
};
struct SpectralResponseFitRequest {};
struct SpectralResponseFit {
  bool ok = false;
  std::string reason;
};
struct FrozenSpectralLutRequest {};
struct FrozenSpectralLutCallbacks {
  std::function<bool()> isCancelled;
  std::function<void(double fraction)> onProgress;
};
struct FrozenSpectralLutResult {
  bool ok = false;
  std::string reason;
};

}  // namespace vell
