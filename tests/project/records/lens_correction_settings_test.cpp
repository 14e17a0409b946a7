#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "project/records/lens_correction_settings.h"

namespace vell {
namespace {

LensCorrectionSettings Manual(float amount, bool autoCrop) {
  LensCorrectionSettings s;
  s.mode = "manual";
  s.sourceUncorrected = true;
  s.autoCrop = autoCrop;
  s.manualAmount = amount;
  s.radial[1] = amount * 0.0025f;
  s.zoom = autoCrop ? AutoCropZoom(s, 2, 2) : 1.0f;
  return s;
}

TEST(LensGeometryRecipe, MaxRadialGainOfASingleTermAndOfNegativeCoefficients) {
  // g(r) = 1 + k2 r^2 rises over [0, x]: the maximum is at x.
  EXPECT_NEAR(MaxRadialGain(0, 0.1, 0, 0, 1.0), 1.1, 1e-15);
  EXPECT_NEAR(MaxRadialGain(0, 0.1, 0, 0, 0.5), 1.025, 1e-15);
  // Pincushion correction never lifts the gain above 1.
  EXPECT_EQ(MaxRadialGain(-0.2, -0.1, 0, 0, 1.0), 1.0);
  // g(r) = 1 + r - r^2 peaks inside at r = 1/2 with 1.25.
  EXPECT_NEAR(MaxRadialGain(1.0, -1.0, 0, 0, 1.0), 1.25, 1e-12);
  // g(r) = 1 + 0.6 r^2 - 0.5 r^4 peaks at r^2 = 0.6 with 1.18.
  EXPECT_NEAR(MaxRadialGain(0, 0.6, 0, -0.5, 1.0), 1.18, 1e-12);
}

TEST(LensGeometryRecipe, AutoCropZoomIsTheSmallestFloatThatKeepsTheCornersInside) {
  const float zoom = Manual(40, true).zoom;
  // For g = 1 + k2 r^2 the corner condition z >= 1 + k2 / z^2 (plus the
  // tolerance) holds at the result and fails one float below it.
  const double k2 = 40.0f * 0.0025f;
  const double tol = (1.0 + k2) * 0x1p-19;
  const auto fits = [&](double z) { return z >= tol + 1.0 + k2 / (z * z); };
  EXPECT_TRUE(fits(zoom));
  EXPECT_FALSE(fits(std::nextafter(zoom, 0.0f)));
  EXPECT_GT(zoom, 1.0f);
  EXPECT_LT(zoom, 1.1f);

  LensCorrectionSettings negative;
  negative.radial = {-0.3f, -0.1f, 0.0f, 0.0f};
  EXPECT_EQ(AutoCropZoom(negative, 2, 2), 1.0f);
  EXPECT_EQ(AutoCropZoom(Manual(40, true), 1, 100), 1.0f);
  LensCorrectionSettings infinite;
  infinite.radial[2] = INFINITY;
  EXPECT_TRUE(std::isnan(AutoCropZoom(infinite, 2, 2)));
  // The size does not matter otherwise.
  EXPECT_EQ(AutoCropZoom(Manual(40, true), 6000, 4000), zoom);
}

struct RecipeCase {
  const char* name;
  std::function<LensCorrectionSettings()> make;
  bool valid;
};

TEST(LensGeometryRecipe, RulesInOrder) {
  const std::vector<RecipeCase> cases = {
      {"default", [] { return LensCorrectionSettings{}; }, true},
      {"off with k1 -2.5", [] { LensCorrectionSettings s; s.radial[0] = -2.5f; return s; }, false},
      {"off with zoom 1.5", [] { LensCorrectionSettings s; s.zoom = 1.5f; return s; }, true},
      {"off with zoom 4.5", [] { LensCorrectionSettings s; s.zoom = 4.5f; return s; }, false},
      {"version 3", [] { LensCorrectionSettings s; s.version = 3; return s; }, false},
      {"version 1 off", [] { LensCorrectionSettings s; s.version = 1; return s; }, true},
      {"mode Manual", [] { LensCorrectionSettings s; s.mode = "Manual"; return s; }, false},
      {"manual amount 101", [] { LensCorrectionSettings s; s.manualAmount = 101; return s; }, false},
      {"manual 40 without auto crop", [] { return Manual(40, false); }, true},
      {"manual 40 with auto crop", [] { return Manual(40, true); }, true},
      {"manual source not marked uncorrected",
       [] { auto s = Manual(40, false); s.sourceUncorrected = false; return s; }, false},
      {"manual k2 as the float nearest 0.1",
       [] { auto s = Manual(40, false); s.radial[1] = std::bit_cast<float>(0x3dcccccdu); return s; }, false},
      {"manual with k1", [] { auto s = Manual(40, false); s.radial[0] = 0.01f; return s; }, false},
      {"manual auto crop with zoom 1", [] { auto s = Manual(40, true); s.zoom = 1.0f; return s; }, false},
      {"version 2 zoom one float above auto crop",
       [] { auto s = Manual(40, true); s.zoom = std::nextafter(s.zoom, 2.0f); return s; }, false},
      {"version 1 expects the float sum 1 + k2",
       [] { auto s = Manual(40, true); s.version = 1; s.zoom = std::bit_cast<float>(0x3f8ccccdu); return s; }, true},
      {"version 1 with the version 2 zoom",
       [] { auto s = Manual(40, true); s.version = 1; return s; }, false},
      {"k1 -0.48 leaves too little slope",
       [] { LensCorrectionSettings s; s.radial[0] = -0.48f; return s; }, false},
      {"profile without revision",
       [] {
         LensCorrectionSettings s;
         s.mode = "profile";
         s.sourceUncorrected = true;
         s.radial = {0.0f, -0.05f, 0.0f, 0.0f};
         s.profile = "Lens @ 50 mm";
         return s;
       }, false},
      {"profile complete",
       [] {
         LensCorrectionSettings s;
         s.mode = "profile";
         s.sourceUncorrected = true;
         s.radial = {0.0f, -0.05f, 0.0f, 0.0f};
         s.profile = "Lens @ 50 mm";
         s.revision = "r1";
         return s;
       }, true},
  };
  for (const RecipeCase& c : cases) EXPECT_EQ(IsValidLensGeometryRecipe(c.make()), c.valid) << c.name;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(Manual(40, false).radial[1]), 0x3dccccccu);
}

TEST(LensGeometryRecipe, DistortionProfileRules) {
  const auto exact = [] {
    LensCorrectionProfile p;
    p.focal = 50;
    p.cameraCrop = 1;
    p.calibrationCrop = 1.5;
    p.calibrationAspect = 1.5;
    p.focalPoints = {50};
    p.model = "poly3";
    p.interpolation = "exact";
    p.selection = "metadata";
    return p;
  };
  struct Case {
    const char* name;
    std::function<void(LensCorrectionProfile&)> edit;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"exact at 50", [](LensCorrectionProfile&) {}, true},
      {"exact with two points", [](LensCorrectionProfile& p) { p.focalPoints = {35, 50}; }, false},
      {"hermite with focal at the last point",
       [](LensCorrectionProfile& p) { p.interpolation = "lensfun-hermite-v1"; p.focalPoints = {35, 50}; }, false},
      {"hermite strictly inside",
       [](LensCorrectionProfile& p) { p.interpolation = "lensfun-hermite-v1"; p.focalPoints = {35, 70}; }, true},
      {"user without id", [](LensCorrectionProfile& p) { p.selection = "user"; }, false},
      {"user with id", [](LensCorrectionProfile& p) { p.selection = "user"; p.profileId = "id"; }, true},
      {"129-byte id", [](LensCorrectionProfile& p) { p.profileId = std::string(129, 'a'); }, false},
      {"128-byte id", [](LensCorrectionProfile& p) { p.profileId = std::string(128, 'a'); }, true},
      {"model poly4", [](LensCorrectionProfile& p) { p.model = "poly4"; }, false},
      {"aspect 3.01", [](LensCorrectionProfile& p) { p.calibrationAspect = 3.01; }, false},
      {"camera crop 0", [](LensCorrectionProfile& p) { p.cameraCrop = 0; }, false},
      {"five points",
       [](LensCorrectionProfile& p) {
         p.interpolation = "lensfun-hermite-v1";
         p.focalPoints = {10, 20, 30, 60, 70};
       }, false},
      {"points not rising",
       [](LensCorrectionProfile& p) { p.interpolation = "lensfun-hermite-v1"; p.focalPoints = {35, 35, 70}; }, false},
      {"source is not examined", [](LensCorrectionProfile& p) { p.source = std::string(5000, 'x'); }, true},
  };
  for (const Case& c : cases) {
    LensCorrectionProfile p = exact();
    c.edit(p);
    EXPECT_EQ(IsValidLensDistortionProfile(p), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace vell
