// The scene every synthetic frame shows: 24 reflectance patches (skin,
// foliage, sky, primaries, secondaries and six neutrals, one of them the
// 18 % mid-grey), a 12-step flat neutral ramp from 3 % to 90 % in equal log
// steps and 12 hues at constant lightness and chroma, on a textured
// background whose average is warm green, not neutral. Positions are in the
// frame's crop, normalised to 0..1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/engine/film_sim/spectra.h"

namespace vell::testing::film_sim {

enum class PatchKind { kChart, kRamp, kHue };

struct NormalisedRect {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  bool Contains(double x, double y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

struct ScenePatch {
  std::string name;
  PatchKind kind = PatchKind::kChart;
  Spectrum reflectance{};
  NormalisedRect area;    // the whole patch
  NormalisedRect sample;  // its middle, where it is measured
};

inline constexpr int kChartPatchCount = 24;
inline constexpr int kRampSteps = 12;
inline constexpr int kHueSteps = 12;
// Index of the 18 % mid-grey among the patches.
inline constexpr int kMidGreyPatch = 21;
inline constexpr double kMidGreyReflectance = 0.18;
// Lightness and chroma of the hue sweep (CIELAB D50).
inline constexpr double kHueSweepLightness = 60.0;
inline constexpr double kHueSweepChroma = 28.0;

// The patches in order: 24 chart patches, the ramp (darkest first), the hues
// (0, 30, ... 330 degrees). The hue spectra are solved for the given taking
// light so that they reach their lightness and chroma under it.
std::vector<ScenePatch> ScenePatches(const Spectrum& takingLight);

// The two materials of the textured background and their average mix.
Spectrum BackgroundFoliage();
Spectrum BackgroundSoil();
inline constexpr double kBackgroundFoliageShare = 0.55;

}  // namespace vell::testing::film_sim
