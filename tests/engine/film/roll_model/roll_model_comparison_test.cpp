#include "engine/film/roll_model/roll_model_comparison.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vell {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A valid model of `frames` frames whose three channels share the curve
// density = exposure on [0, 1].
RollFilmModel Model(std::size_t frames = 3) {
  RollFilmModel model;
  model.valid = true;
  model.globalDMin = {0.2, 0.3, 0.4};
  model.profiles.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    model.profiles[i].kRegGref = {1.1f, 1.0f, 0.9f};
    model.profiles[i].anchorReg = 0.8f + 0.1f * static_cast<float>(i);
  }
  model.curve.xR = model.curve.xG = model.curve.xB = {0.0f, 1.0f};
  model.curve.densityR = model.curve.densityG = model.curve.densityB = {0.0f, 1.0f};
  model.curve.exposureAxisLow = 0.0f;
  model.curve.exposureAxisHigh = 1.0f;
  return model;
}

TEST(RollModelComparison, IdenticalModelsAreTheSame) {
  const RollModelComparison r = CompareRollModels(Model(), Model());
  EXPECT_TRUE(r.comparable);
  EXPECT_TRUE(r.same);
  EXPECT_EQ(r.dMinDelta, 0.0);
  EXPECT_EQ(r.slopeLogRatio, 0.0);
  EXPECT_EQ(r.curveRms, 0.0);
  EXPECT_EQ(r.axisDelta, 0.0);
}

TEST(RollModelComparison, EachDifferenceAgainstItsTolerance) {
  struct Case {
    const char* name;
    void (*change)(RollFilmModel&);
    double dMin, slope, rms, axis;
    bool same;
  };
  const Case cases[] = {
      // ln(1.041) = 0.04018 > 0.04
      {"blue slope 4.1 % larger", [](RollFilmModel& m) { m.profiles[1].kRegGref[2] *= 1.041f; }, 0, 0.04018, 0, 0,
       false},
      {"blue slope 3.9 % larger", [](RollFilmModel& m) { m.profiles[1].kRegGref[2] *= 1.039f; }, 0, 0.03826, 0, 0,
       true},
      {"green slope is not compared", [](RollFilmModel& m) { m.profiles[0].kRegGref[1] = 5.0f; }, 0, 0, 0, 0, true},
      {"anchor halved", [](RollFilmModel& m) { m.profiles[2].anchorReg /= 2.0f; }, 0, std::log(2.0), 0, 0, false},
      // A slope of 0 is floored at 1e-12: |ln(1.1 / 1e-12)|.
      {"red slope 0", [](RollFilmModel& m) { m.profiles[0].kRegGref[0] = 0.0f; }, 0, std::log(1.1 / 1e-12), 0, 0,
       false},
      {"base 0.015 apart", [](RollFilmModel& m) { m.globalDMin[2] += 0.015; }, 0.015, 0, 0, 0, true},
      {"base 0.03 apart", [](RollFilmModel& m) { m.globalDMin[0] -= 0.03; }, 0.03, 0, 0, 0, false},
      // Densities 1.1 x: the difference 0.1 k / 31 at the 32 exposures has
      // the RMS 0.1 sqrt(sum k^2 / (32 * 31^2)) = 0.1 sqrt(10416 / 30752).
      {"red and green 10 % steeper",
       [](RollFilmModel& m) {
         m.curve.densityR = {0.0f, 1.1f};
         m.curve.densityG = {0.0f, 1.1f};
       },
       0, 0, 0.1 * std::sqrt(2.0 / 3.0 * 10416.0 / 30752.0), 0, false},
      // The same curve through an extra knot on its line: no difference.
      {"extra collinear knot", [](RollFilmModel& m) {
         m.curve.xG = {0.0f, 0.25f, 1.0f};
         m.curve.densityG = {0.0f, 0.25f, 1.0f};
       }, 0, 0, 0, 0, true},
      // Axis to 1.05 with the curve held flat beyond its last knot at 1: the
      // common range is still [0, 1].
      {"axis 0.05 longer", [](RollFilmModel& m) { m.curve.exposureAxisHigh = 1.05f; }, 0, 0, 0, 0.05, true},
      {"axis 0.1 longer", [](RollFilmModel& m) { m.curve.exposureAxisLow = -0.1f; }, 0, 0, 0, 0.1, false},
  };
  for (const Case& c : cases) {
    RollFilmModel b = Model();
    c.change(b);
    const RollModelComparison r = CompareRollModels(Model(), b);
    EXPECT_TRUE(r.comparable) << c.name;
    EXPECT_NEAR(r.dMinDelta, c.dMin, 1e-9) << c.name;
    EXPECT_NEAR(r.slopeLogRatio, c.slope, 1e-5) << c.name;
    EXPECT_NEAR(r.curveRms, c.rms, 1e-7) << c.name;
    EXPECT_NEAR(r.axisDelta, c.axis, 1e-6) << c.name;
    EXPECT_EQ(r.same, c.same) << c.name;
    // The order of the two only changes the signs inside.
    const RollModelComparison back = CompareRollModels(b, Model());
    EXPECT_NEAR(back.slopeLogRatio, r.slopeLogRatio, 1e-12) << c.name;
    EXPECT_EQ(back.same, r.same) << c.name;
  }
}

TEST(RollModelComparison, RangesAndMissingCurves) {
  // Exposure axes that do not overlap: comparable, never the same, and
  // neither the curves nor the axes are measured.
  RollFilmModel shifted = Model();
  shifted.curve.exposureAxisLow = 2.0f;
  shifted.curve.exposureAxisHigh = 3.0f;
  RollModelComparison r = CompareRollModels(Model(), shifted);
  EXPECT_TRUE(r.comparable);
  EXPECT_FALSE(r.same);
  EXPECT_EQ(r.curveRms, 0.0);
  EXPECT_EQ(r.axisDelta, 0.0);
  shifted.curve.exposureAxisLow = 1.0f;  // touching is not overlapping
  EXPECT_FALSE(CompareRollModels(Model(), shifted).same);
  RollFilmModel nanAxis = Model();
  nanAxis.curve.exposureAxisHigh = std::numeric_limits<float>::quiet_NaN();
  r = CompareRollModels(Model(), nanAxis);
  EXPECT_TRUE(r.comparable);
  EXPECT_FALSE(r.same);

  // A channel without exposures, or with lists of different lengths, gives
  // no pair; the others still count.
  RollFilmModel partial = Model();
  partial.curve.xR.clear();
  partial.curve.densityB = {0.0f, 1.0f, 2.0f};
  partial.curve.densityG = {0.0f, 1.2f};
  r = CompareRollModels(Model(), partial);
  EXPECT_NEAR(r.curveRms, 0.2 * std::sqrt(10416.0 / 30752.0), 1e-7);

  // No pair at all: +infinity.
  RollFilmModel empty = Model();
  empty.curve.xR.clear();
  empty.curve.xG.clear();
  empty.curve.xB.clear();
  r = CompareRollModels(empty, Model());
  EXPECT_TRUE(r.comparable);
  EXPECT_EQ(r.curveRms, kInf);
  EXPECT_FALSE(r.same);

  // A NaN base never passes its tolerance.
  RollFilmModel nanBase = Model();
  nanBase.globalDMin[1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(CompareRollModels(Model(), nanBase).same);
}

TEST(RollModelComparison, ModelsThatCannotBeCompared) {
  RollFilmModel invalid = Model();
  invalid.valid = false;
  const std::pair<RollFilmModel, RollFilmModel> cases[] = {
      {Model(3), Model(4)}, {Model(0), Model(0)}, {invalid, Model()}, {Model(), invalid}};
  for (const auto& [a, b] : cases) {
    const RollModelComparison r = CompareRollModels(a, b);
    EXPECT_FALSE(r.comparable);
    EXPECT_FALSE(r.same);
    EXPECT_EQ(r.dMinDelta, 0.0);
    EXPECT_EQ(r.slopeLogRatio, 0.0);
    EXPECT_EQ(r.curveRms, 0.0);
    EXPECT_EQ(r.axisDelta, 0.0);
  }
}

}  // namespace
}  // namespace vell
