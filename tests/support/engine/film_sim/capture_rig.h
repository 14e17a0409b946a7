// The digitising rig of the simulation: a light table with a phosphor LED's
// spectrum (a blue pump and a broad yellow phosphor, so not white) and a
// camera with its own spectral sensitivities, a DNG colour matrix fitted to
// them, black and white levels, and shot and read noise.
#pragma once

#include <array>

#include "tests/support/engine/film_sim/spectra.h"

namespace vell::testing::film_sim {

struct CaptureRig {
  Spectrum light{};
  std::array<Spectrum, 3> camera{};  // red, green, blue sensitivities
  double blackLevel = 512.0;
  double whiteLevel = 16383.0;
  // The brightest channel of the bare light reaches this share of the range.
  double lightLevel = 0.85;
  double fullWellElectrons = 24000.0;  // at the white level
  double readNoise = 2.5;              // digital numbers
};

CaptureRig DefaultCaptureRig();

// Camera signal per channel, 0..1 of the range above black, for light passing
// through a film of the given spectral density (no noise, no clipping).
Vec3 CameraSignal(const CaptureRig& rig, const Spectrum& filmDensity);
// The per-band weights of CameraSignal: signal_k = sum_b weight_k[b] 10^-D[b].
std::array<Spectrum, 3> CameraSignalWeights(const CaptureRig& rig);

// XYZ -> camera for the DNG's ColorMatrix1 (D65): least squares over a set of
// smooth reflectances lit by 6504 K light, scaled so that the light's white
// gives a camera value of 1 in its largest channel.
Mat3 FittedColorMatrix(const CaptureRig& rig);
// The as-shot neutral: the camera's colour of the bare light, green 1.
Vec3 LightNeutral(const CaptureRig& rig);

}  // namespace vell::testing::film_sim
