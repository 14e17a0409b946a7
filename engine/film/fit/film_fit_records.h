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

#include "engine/film/bw_calibration.h"
#include "engine/film/film_analysis_settings.h"
#include "engine/film/roll_film_model.h"
#include "engine/film/analysis/roll_statistics_settings.h"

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
struct PerFrameFitRequest {};
struct PerFrameFitResult {
  bool ok = false;
  std::string reason;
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
