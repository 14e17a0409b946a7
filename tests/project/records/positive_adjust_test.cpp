#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "project/records/positive_adjust.h"

namespace vell {
namespace {

struct Case {
  const char* name;
  std::function<void(PositiveAdjust&)> edit;
  const char* reason;  // empty when valid
};

AdjustCurve Rising(std::size_t points) {
  AdjustCurve c;
  for (std::size_t i = 0; i < points; ++i) {
    const float t = points == 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(points - 1);
    c.push_back({t, t});
  }
  return c;
}

TEST(PositiveAdjustRule, EachRuleGivesItsReasonAndTheRevisionComesFirst) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"default", [](PositiveAdjust&) {}, ""},
      {"exposure +16 and 2000 K", [](PositiveAdjust& a) { a.exposureEv = 16; a.temperatureK = 2000; }, ""},
      {"exposure -16 and 15000 K", [](PositiveAdjust& a) { a.exposureEv = -16; a.temperatureK = 15000; }, ""},
      {"revision 2 before everything out of range",
       [nan](PositiveAdjust& a) {
         a.revision = 2;
         a.exposureEv = nan;
         a.tint = 500;
         a.curves[0] = Rising(13);
       },
       kPositiveAdjustRevisionUnsupported},
      {"exposure 16.5", [](PositiveAdjust& a) { a.exposureEv = 16.5f; }, kPositiveAdjustParameterOutOfRange},
      {"shadows NaN", [nan](PositiveAdjust& a) { a.shadows = nan; }, kPositiveAdjustParameterOutOfRange},
      {"highlights -1.01", [](PositiveAdjust& a) { a.highlights = -1.01f; }, kPositiveAdjustParameterOutOfRange},
      {"contrast inf",
       [](PositiveAdjust& a) { a.contrast = std::numeric_limits<float>::infinity(); },
       kPositiveAdjustParameterOutOfRange},
      {"saturation 1.5", [](PositiveAdjust& a) { a.saturation = 1.5f; }, kPositiveAdjustParameterOutOfRange},
      {"temperature 1999", [](PositiveAdjust& a) { a.temperatureK = 1999; }, kPositiveAdjustParameterOutOfRange},
      {"tint 150.5", [](PositiveAdjust& a) { a.tint = 150.5f; }, kPositiveAdjustParameterOutOfRange},
      {"tint NaN", [nan](PositiveAdjust& a) { a.tint = nan; }, kPositiveAdjustParameterOutOfRange},
      {"scalar before curve",
       [](PositiveAdjust& a) {
         a.tint = 151;
         a.curves[1] = Rising(1);
       },
       kPositiveAdjustParameterOutOfRange},
      {"one point", [](PositiveAdjust& a) { a.curves[2] = Rising(1); }, kPositiveAdjustCurvePointCount},
      {"13 points", [](PositiveAdjust& a) { a.curves[3] = Rising(13); }, kPositiveAdjustCurvePointCount},
      {"12 points", [](PositiveAdjust& a) { a.curves[3] = Rising(12); }, ""},
      {"equal x", [](PositiveAdjust& a) { a.curves[0] = {{0.2f, 0}, {0.2f, 1}}; }, kPositiveAdjustCurveInvalid},
      {"x step below 1e-6",
       [](PositiveAdjust& a) { a.curves[0] = {{0.5f, 0}, {0.5000005f, 1}}; },
       kPositiveAdjustCurveInvalid},
      {"y 1.01", [](PositiveAdjust& a) { a.curves[1] = {{0, 0}, {1, 1.01f}}; }, kPositiveAdjustCurveInvalid},
      {"negative first x", [](PositiveAdjust& a) { a.curves[1] = {{-0.1f, 0}, {1, 1}}; }, kPositiveAdjustCurveInvalid},
      {"count before shape",
       [](PositiveAdjust& a) {
         a.curves[0] = {{0.5f, 0}, {0.5f, 1}};
         a.curves[1] = Rising(1);
       },
       kPositiveAdjustCurveInvalid},
  };
  for (const Case& c : cases) {
    PositiveAdjust a;
    c.edit(a);
    std::string reason = "stale";
    EXPECT_EQ(ValidatePositiveAdjust(a, &reason), std::string(c.reason).empty()) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
    EXPECT_EQ(ValidatePositiveAdjust(a), std::string(c.reason).empty()) << c.name;
  }
}

}  // namespace
}  // namespace vell
