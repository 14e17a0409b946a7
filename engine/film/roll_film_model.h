// The roll's film model: one density response curve for the roll (and,
// optionally, a curve of its own for single frames), each frame's
// calibrated-density profile, and the per-frame statistics the roll fit
// gathers. Plain value records: copies are deep, every member is owned.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace vell {

// Density-to-exposure response of a film, per channel.
struct DensityResponseCurve {
  // 1 by default; 3: two-point linear curves of the density anchor models;
  // 5: fitted multi-point curves; 6: spectral.
  std::uint32_t responseModelVersion = 1;
  std::array<double, 3> dMin{0.0, 0.0, 0.0};
  // Per channel: exposure knots and the density at each (same lengths, the
  // densities ascending).
  std::vector<float> xR, xG, xB;
  std::vector<float> densityR, densityG, densityB;
  float exposureAxisLow = 0.0f;
  float exposureAxisHigh = 1.0f;
  std::array<float, 3> principalAxis{0.0f, 0.0f, 0.0f};
  std::array<float, 3> pcaCenter{0.0f, 0.0f, 0.0f};
  float explainedVariance = 0.0f;
  std::uint32_t trainCount = 0;
  float transmittanceOffset = 0.0f;  // added to every channel when positive
  // Seed of the transmittance floor of the roll apply (all 0: no floor).
  std::array<float, 3> transmittanceFloorSeed{0.0f, 0.0f, 0.0f};
};

// One frame's calibrated-density profile within the roll.
struct RollFrameProfile {
  std::array<float, 3> kRegGref{1.0f, 1.0f, 1.0f};
  float anchorReg = 1.0f;
  float floorShift = 0.0f;
  float confidence = 0.0f;
  std::uint32_t candidateCount = 0;
  std::uint32_t brightCount = 0;
};

// What the colour-chart reference stage accepted on one frame.
struct ChartReferenceDiagnostic {
  std::int32_t frame = -1;
  std::int32_t yoloCandidates = 0;
  float yoloConfidence = 0.0f;
  std::int32_t acceptedGrays = 0;
  float analysisCropAspect = 0.0f;
  std::vector<std::array<float, 4>> acceptedBounds;  // x, y, width, height
  std::vector<std::array<float, 8>> acceptedQuads;   // four corners
};

struct RollFilmModel {
  std::array<double, 3> globalDMin{0.0, 0.0, 0.0};
  std::vector<RollFrameProfile> profiles;  // one per frame
  DensityResponseCurve curve;
  bool valid = false;
  // Travels with the model in memory only; an invalid model from the fit
  // may carry its reason code here.
  std::string versionText;
  // Empty, or one entry per frame: the frame's own curve, which replaces
  // `curve` for that frame when present.
  std::vector<std::optional<DensityResponseCurve>> frameCurvesV1;
  std::vector<ChartReferenceDiagnostic> chartReferenceDiagnosticsV1;
};

// The frame's own curve when it has one, else the roll curve.
inline const DensityResponseCurve& FrameResponseCurve(const RollFilmModel& model, std::size_t frameIndex) {
  if (frameIndex < model.frameCurvesV1.size() && model.frameCurvesV1[frameIndex]) {
    return *model.frameCurvesV1[frameIndex];
  }
  return model.curve;
}

// One frame's roll statistics.
struct RollFrameStat {
  std::array<double, 3> dMin{0.0, 0.0, 0.0};
  std::array<double, 3> kGref{1.0, 1.0, 1.0};
  double anchorScalar = 1.0;
  double floorShift = 0.0;
  float transmittanceOffset = 0.0f;
  cv::Mat samples;  // CV_64FC3: one density per channel per pixel, R, G, B
};

}  // namespace vell
