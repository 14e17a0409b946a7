#include "tests/support/engine/film_sim/scene_chart.h"

#include <cmath>

namespace vell::testing::film_sim {
namespace {

constexpr double kPi = 3.14159265358979323846;

Spectrum Smooth(const Spectrum& s) { return Clamp(s, 0.01, 0.95); }

// Three broad bands that add up to one: a reflectance w0 B + w1 G + w2 R is
// neutral when the weights are equal.
std::array<Spectrum, 3> BroadBands() {
  const Spectrum blue = Step(490.0, 12.0, 1.0, 0.0);
  const Spectrum red = Step(585.0, 12.0, 0.0, 1.0);
  const Spectrum green = Constant(1.0) + (-1.0) * blue + (-1.0) * red;
  return {blue, green, red};
}

// The reflectance over the broad bands whose colour under `light` is the
// given D50 CIELAB value.
Spectrum SolveReflectance(const Vec3& labD50, const Spectrum& light) {
  const Vec3 d50 = D50White();
  auto inverseF = [](double t) {
    constexpr double kDelta = 6.0 / 29.0;
    return t > kDelta ? t * t * t : 3.0 * kDelta * kDelta * (t - 4.0 / 29.0);
  };
  const double fy = (labD50[0] + 16.0) / 116.0;
  const Vec3 xyzD50{d50[0] * inverseF(fy + labD50[1] / 500.0), d50[1] * inverseF(fy),
                    d50[2] * inverseF(fy - labD50[2] / 200.0)};
  const Vec3 target = Multiply(BradfordAdaptation(D50White(), LightWhite(light)), xyzD50);
  const auto bands = BroadBands();
  Mat3 m{};
  for (int k = 0; k < 3; ++k) {
    const Vec3 xyz = ReflectanceXyz(bands[k], light);
    for (int r = 0; r < 3; ++r) m[r * 3 + k] = xyz[r];
  }
  Mat3 inverse{};
  Invert(m, &inverse);
  const Vec3 w = Multiply(inverse, target);
  return w[0] * bands[0] + w[1] * bands[1] + w[2] * bands[2];
}

}  // namespace

Spectrum BackgroundFoliage() {
  return Smooth(Constant(0.04) + Gaussian(550.0, 32.0, 0.10) + Step(690.0, 8.0, 0.0, 0.30));
}

Spectrum BackgroundSoil() { return Smooth(Constant(0.06) + Step(570.0, 45.0, 0.0, 0.22)); }

std::vector<ScenePatch> ScenePatches(const Spectrum& takingLight) {
  std::vector<ScenePatch> patches;
  auto add = [&](const std::string& name, PatchKind kind, const Spectrum& reflectance) {
    ScenePatch p;
    p.name = name;
    p.kind = kind;
    p.reflectance = reflectance;
    patches.push_back(p);
  };
  const PatchKind chart = PatchKind::kChart;
  add("dark_skin", chart, Smooth(Constant(0.05) + Step(580.0, 30.0, 0.0, 0.14) + Gaussian(520.0, 60.0, 0.02)));
  add("light_skin", chart, Smooth(Constant(0.20) + Step(575.0, 28.0, 0.0, 0.38) + Gaussian(540.0, 50.0, 0.04)));
  add("sky", chart, Smooth(Constant(0.08) + Step(510.0, 30.0, 0.26, 0.0) + Constant(0.06)));
  add("foliage", chart, Smooth(Constant(0.045) + Gaussian(550.0, 28.0, 0.09) + Step(690.0, 8.0, 0.0, 0.25)));
  add("blue_flower", chart, Smooth(Constant(0.20) + Step(500.0, 22.0, 0.26, 0.0) + Step(640.0, 20.0, 0.0, 0.22)));
  add("bluish_green", chart, Smooth(Constant(0.10) + Gaussian(500.0, 45.0, 0.42)));
  add("orange", chart, Smooth(Constant(0.05) + Step(585.0, 14.0, 0.0, 0.60)));
  add("purplish_blue", chart, Smooth(Constant(0.07) + Gaussian(450.0, 30.0, 0.36) + Step(650.0, 15.0, 0.0, 0.05)));
  add("moderate_red", chart, Smooth(Constant(0.07) + Step(600.0, 14.0, 0.0, 0.48) + Gaussian(440.0, 25.0, 0.08)));
  add("purple", chart, Smooth(Constant(0.05) + Gaussian(440.0, 30.0, 0.16) + Step(640.0, 20.0, 0.0, 0.24)));
  add("yellow_green", chart, Smooth(Constant(0.05) + Step(510.0, 14.0, 0.0, 0.52) + Step(620.0, 20.0, 0.0, -0.18)));
  add("orange_yellow", chart, Smooth(Constant(0.05) + Step(560.0, 14.0, 0.0, 0.65)));
  add("blue", chart, Smooth(Constant(0.05) + Gaussian(445.0, 25.0, 0.34)));
  add("green", chart, Smooth(Constant(0.05) + Gaussian(535.0, 30.0, 0.30)));
  add("red", chart, Smooth(Constant(0.04) + Step(608.0, 12.0, 0.0, 0.60)));
  add("yellow", chart, Smooth(Constant(0.05) + Step(540.0, 12.0, 0.0, 0.78)));
  add("magenta", chart, Smooth(Constant(0.08) + Step(480.0, 15.0, 0.36, 0.0) + Step(610.0, 15.0, 0.0, 0.58)));
  add("cyan", chart, Smooth(Constant(0.08) + Gaussian(480.0, 40.0, 0.45) + Step(590.0, 20.0, 0.0, -0.04)));
  const double neutrals[] = {0.90, 0.59, 0.36, kMidGreyReflectance, 0.09, 0.031};
  const char* neutralNames[] = {"white", "neutral_8", "neutral_6_5", "mid_grey", "neutral_3_5", "black"};
  for (int i = 0; i < 6; ++i) add(neutralNames[i], chart, Constant(neutrals[i]));
  for (int i = 0; i < kRampSteps; ++i) {
    const double r = 0.03 * std::pow(0.90 / 0.03, i / double(kRampSteps - 1));
    add("ramp_" + std::to_string(i), PatchKind::kRamp, Constant(r));
  }
  for (int i = 0; i < kHueSteps; ++i) {
    const double h = 2.0 * kPi * i / kHueSteps;
    const Vec3 lab{kHueSweepLightness, kHueSweepChroma * std::cos(h), kHueSweepChroma * std::sin(h)};
    add("hue_" + std::to_string(i * 360 / kHueSteps), PatchKind::kHue, SolveReflectance(lab, takingLight));
  }

  // Layout: the chart as 6 x 4 in the upper left, the ramp and the hues as
  // rows below it; background shows between and beside them.
  auto place = [](ScenePatch& p, double x0, double y0, double w, double h) {
    p.area = {x0, y0, x0 + w, y0 + h};
    p.sample = {x0 + 0.2 * w, y0 + 0.2 * h, x0 + 0.8 * w, y0 + 0.8 * h};
  };
  for (int i = 0; i < kChartPatchCount; ++i) {
    place(patches[i], 0.04 + (i % 6) * 0.105, 0.05 + (i / 6) * 0.13, 0.09, 0.11);
  }
  for (int i = 0; i < kRampSteps; ++i) {
    place(patches[kChartPatchCount + i], 0.04 + i * 0.077, 0.60, 0.068, 0.13);
  }
  for (int i = 0; i < kHueSteps; ++i) {
    place(patches[kChartPatchCount + kRampSteps + i], 0.04 + i * 0.077, 0.79, 0.068, 0.13);
  }
  return patches;
}

}  // namespace vell::testing::film_sim
