#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "project/records/healing_stroke.h"
#include "project/records/normalized_quad.h"
#include "project/records/project_frame.h"

namespace vell {
namespace {

struct AdjustCase {
  const char* name;
  std::function<void(FrameAdjust&)> edit;
  bool neutral;
};

TEST(FrameAdjustRules, NeutralityComparesExactlyAndIgnoresToneEqualizerAndCurves) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<AdjustCase> cases = {
      {"fresh", [](FrameAdjust&) {}, true},
      {"exposure 0.5", [](FrameAdjust& a) { a.exposure = 0.5f; }, false},
      {"exposure -0", [](FrameAdjust& a) { a.exposure = -0.0f; }, true},
      {"tone equalizer shadows", [](FrameAdjust& a) { a.toneEqualizerShadows = 0.5f; }, true},
      {"tone equalizer highlights", [](FrameAdjust& a) { a.toneEqualizerHighlights = -0.5f; }, true},
      {"wb 5500.5", [](FrameAdjust& a) { a.wbTempK = 5500.5f; }, false},
      {"contrast -0", [](FrameAdjust& a) { a.contrast = -0.0f; }, true},
      {"contrast NaN", [nan](FrameAdjust& a) { a.contrast = nan; }, false},
      {"saturation", [](FrameAdjust& a) { a.saturation = 1e-6f; }, false},
      {"llf shadows", [](FrameAdjust& a) { a.densityLlfShadows = 0.1f; }, false},
      {"llf highlights", [](FrameAdjust& a) { a.densityLlfHighlights = 0.1f; }, false},
      {"density master", [](FrameAdjust& a) { a.densityMaster = 0.1f; }, false},
      {"density gain", [](FrameAdjust& a) { a.densityGain = 0.1f; }, false},
      {"cmy blue", [](FrameAdjust& a) { a.cmy[2] = 0.1f; }, false},
      {"tint", [](FrameAdjust& a) { a.wbTint = 1.0f; }, false},
      {"edited curve", [](FrameAdjust& a) { a.curve = {{0, 0}, {0.5f, 0.6f}, {1, 1}}; }, true},
      {"display domain", [](FrameAdjust& a) { a.curveDomain = 1; }, true},
  };
  for (const AdjustCase& c : cases) {
    FrameAdjust a;
    c.edit(a);
    EXPECT_EQ(FrameAdjust::IsNeutral(a), c.neutral) << c.name;
  }
}

TEST(FrameAdjustRules, CurveEditsCountEveryListButTheIdentityForms) {
  const std::vector<std::pair<AdjustCurve, bool>> cases = {
      {{}, false},
      {{{0, 0}, {1, 1}}, false},
      {{{0, 0}, {0.5f, 0.5f}, {1, 1}}, true},
      {{{0, 0}}, true},
      {{{0, 0}, {1, 0.99f}}, true},
  };
  for (const auto& [curve, edited] : cases) {
    for (AdjustCurve FrameAdjust::*member :
         {&FrameAdjust::curve, &FrameAdjust::curveR, &FrameAdjust::curveG, &FrameAdjust::curveB}) {
      FrameAdjust a;
      a.*member = curve;
      EXPECT_EQ(FrameAdjust::HasCurveEdits(a), edited) << curve.size() << " points";
    }
  }
}

TEST(ProjectFrameRecord, FreshFrameHasTheDocumentedDefaults) {
  const ProjectFrame f;
  EXPECT_TRUE(FrameAdjust::IsNeutral(f.adjust));
  EXPECT_FALSE(FrameAdjust::HasCurveEdits(f.adjust));
  EXPECT_TRUE(ProjectFrame::MatchesAdjustmentDomain(f, false));
  EXPECT_TRUE(ProjectFrame::MatchesAdjustmentDomain(f, true));
  EXPECT_EQ(f.displayView, 19);
  EXPECT_FALSE(f.perforation.illuminate);
  EXPECT_EQ(f.perforation.mode, kPerforationModeSampled);
  EXPECT_TRUE(f.perforation.samples.empty());
  EXPECT_EQ(f.crop, (std::array<float, 4>{16.5f, 16.5f, 13.5f, 13.5f}));
  EXPECT_EQ(f.compCrop, (std::array<float, 4>{0.0f, 0.0f, 1.0f, 1.0f}));
  EXPECT_EQ(f.compAspect, "free");
  EXPECT_EQ(f.lensCorrection.mode, "off");
  EXPECT_EQ(f.lensCorrection.version, 2);
  EXPECT_TRUE(f.lensCorrection.autoCrop);
  EXPECT_EQ(f.lensCorrection.zoom, 1.0f);
  EXPECT_TRUE(IsValidLensGeometryRecipe(f.lensCorrection));
}

struct DomainCase {
  const char* name;
  std::function<void(ProjectFrame&)> edit;
  bool matchesReversal;
};

TEST(ProjectFrameRecord, ReversalFramesCarryTheirEditsOnlyInThePositiveAdjustment) {
  const std::vector<DomainCase> cases = {
      {"valid positive adjustment", [](ProjectFrame&) {}, true},
      {"display view 0", [](ProjectFrame& f) { f.displayView = 0; }, true},
      {"display view 1", [](ProjectFrame& f) { f.displayView = 1; }, true},
      {"display view 2", [](ProjectFrame& f) { f.displayView = 2; }, false},
      {"demask", [](ProjectFrame& f) { f.demask.assign(1, 'x'); }, false},
      {"invalid positive adjustment", [](ProjectFrame& f) { f.positiveAdjust->tint = 151.0f; }, false},
      {"negative contrast", [](ProjectFrame& f) { f.adjust.contrast = 0.2f; }, false},
      {"negative curve", [](ProjectFrame& f) { f.adjust.curveG = {{0, 0}, {0.5f, 0.4f}, {1, 1}}; }, false},
      {"version-0 anchor", [](ProjectFrame& f) { f.densityAnchors.dmax = DensityAnchor{}; }, false},
      {"user view", [](ProjectFrame& f) { f.userViewId.assign(1, 'v'); }, false},
      {"scene look", [](ProjectFrame& f) { f.sceneLookId.assign(1, 's'); }, false},
      {"display look", [](ProjectFrame& f) { f.displayLookId.assign(1, 'd'); }, false},
      {"adx override", [](ProjectFrame& f) { f.neutralAdxInverseOverride = FrameProcessOverride::kOff; }, false},
      {"bw override", [](ProjectFrame& f) { f.blackWhiteFilmCurveOverride = FrameProcessOverride::kOn; }, false},
      {"auto exposure override", [](ProjectFrame& f) { f.perFrameAutoExposure = false; }, false},
      {"tone equalizer only", [](ProjectFrame& f) { f.adjust.toneEqualizerShadows = 0.3f; }, true},
  };
  for (const DomainCase& c : cases) {
    ProjectFrame f;
    f.positiveAdjust = PositiveAdjust{};
    f.positiveAdjust->exposureEv = 1.0f;
    c.edit(f);
    EXPECT_EQ(ProjectFrame::MatchesAdjustmentDomain(f, true), c.matchesReversal) << c.name;
    // A negative frame with any positive adjustment, valid or not, never matches.
    EXPECT_FALSE(ProjectFrame::MatchesAdjustmentDomain(f, false)) << c.name;
  }
}

HealingStroke SquareStroke(std::size_t points, float span, float radius) {
  HealingStroke s;
  s.radius = radius;
  for (std::size_t i = 0; i < points; ++i) {
    const float t = points == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(points - 1);
    s.points.push_back({100.0f + t * span, 200.0f + t * span});
  }
  return s;
}

TEST(HealingStrokeRule, LimitsOnPointsRadiusCoordinatesAndSpan) {
  struct Case {
    const char* name;
    HealingStroke stroke;
    bool valid;
  };
  HealingStroke negative = SquareStroke(3, 10, 8);
  negative.points[1].x = -1.0f;
  HealingStroke negativeZero = SquareStroke(1, 0, 8);
  negativeZero.points[0] = {-0.0f, -0.0f};
  HealingStroke far = SquareStroke(1, 0, 8);
  far.points[0].y = 16777216.0f;
  HealingStroke justInside = SquareStroke(1, 0, 8);
  justInside.points[0].y = 16777215.0f;
  HealingStroke nan = SquareStroke(2, 10, 8);
  nan.points[0].x = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"256 points spanning 384 with radius 128", SquareStroke(256, 384, 128), true},
      {"257 points", SquareStroke(257, 384, 128), false},
      {"no points", HealingStroke{{}, 8}, false},
      {"span 384.01", SquareStroke(2, 384.01f, 8), false},
      {"radius 0.5", SquareStroke(2, 10, 0.5f), false},
      {"radius 1", SquareStroke(2, 10, 1.0f), true},
      {"radius 128.5", SquareStroke(2, 10, 128.5f), false},
      {"coordinate -1", negative, false},
      {"negative zero", negativeZero, true},
      {"coordinate 2^24", far, false},
      {"coordinate 2^24 - 1", justInside, true},
      {"NaN coordinate", nan, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidHealingStroke(c.stroke), c.valid) << c.name;
}

TEST(NormalizedQuadRule, BothOrientationsPassAndDegenerateOrCrossingOutlinesFail) {
  struct Case {
    const char* name;
    std::array<double, 8> quad;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"counter-clockwise", {0.1, 0.1, 0.9, 0.1, 0.9, 0.9, 0.1, 0.9}, true},
      {"clockwise", {0.1, 0.1, 0.1, 0.9, 0.9, 0.9, 0.9, 0.1}, true},
      {"whole photo with negative zero", {-0.0, -0.0, 1, 0, 1, 1, 0, 1}, true},
      {"crossing (bow tie)", {0.1, 0.1, 0.9, 0.9, 0.9, 0.1, 0.1, 0.9}, false},
      {"outside", {0.1, 0.1, 1.1, 0.1, 0.9, 0.9, 0.1, 0.9}, false},
      {"negative", {-0.1, 0.1, 0.9, 0.1, 0.9, 0.9, 0.1, 0.9}, false},
      {"NaN", {std::nan(""), 0.1, 0.9, 0.1, 0.9, 0.9, 0.1, 0.9}, false},
      {"three corners in a line", {0.1, 0.1, 0.5, 0.1, 0.9, 0.1, 0.5, 0.9}, false},
      {"concave dart", {0.1, 0.1, 0.9, 0.5, 0.1, 0.9, 0.4, 0.5}, false},
      {"tiny area", {0.5, 0.5, 0.5005, 0.5, 0.5005, 0.5005, 0.5, 0.5005}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidNormalizedQuad(c.quad), c.valid) << c.name;
}

}  // namespace
}  // namespace vell
