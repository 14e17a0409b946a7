#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <vector>

#include "project/records/density_anchor.h"

namespace vell {
namespace {

DensityAnchor Patch() {
  DensityAnchor a;
  a.version = 1;
  a.sourcePath = "/roll/f1.dng";
  a.inputIdentity = "id";
  a.transmittance = {0.5, 0.4, 0.3};
  a.rawDensity = {0.30103, 0.39794, 0.52288};
  a.roi = {0.9, 0.9, 0.1, 0.1};
  a.validPixels = 9;
  return a;
}

DensityAnchor DensityOnly() {
  DensityAnchor a;
  a.version = 2;
  a.rawDensity = {0.2, 1.8, 2.5};
  return a;
}

TEST(DensityAnchorRule, PatchAndDensityOnlyAnchors) {
  struct Case {
    const char* name;
    std::function<DensityAnchor()> make;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"square patch in the corner with 9 pixels", Patch, true},
      {"8 pixels", [] { auto a = Patch(); a.validPixels = 8; return a; }, false},
      {"circular patch", [] { auto a = Patch(); a.version = 3; return a; }, true},
      {"x + width exactly 1", [] { auto a = Patch(); a.roi = {0.5, 0.2, 0.5, 0.3}; return a; }, true},
      {"x + width 1.1", [] { auto a = Patch(); a.roi = {0.6, 0.2, 0.5, 0.3}; return a; }, false},
      {"width 0", [] { auto a = Patch(); a.roi = {0.5, 0.2, 0.0, 0.3}; return a; }, false},
      {"x 1", [] { auto a = Patch(); a.roi = {1.0, 0.2, 0.0, 0.3}; return a; }, false},
      {"infinite density",
       [] { auto a = Patch(); a.rawDensity[1] = std::numeric_limits<double>::infinity(); return a; }, false},
      {"density only", DensityOnly, true},
      {"density only with a region", [] { auto a = DensityOnly(); a.roi[2] = 0.1; return a; }, false},
      {"density only with transmittance", [] { auto a = DensityOnly(); a.transmittance[0] = 0.5; return a; }, false},
      {"density only with pixels", [] { auto a = DensityOnly(); a.validPixels = 9; return a; }, false},
      {"density 1e300 is not finite as a float", [] { auto a = DensityOnly(); a.rawDensity[2] = 1e300; return a; },
       false},
      {"version 0", [] { auto a = Patch(); a.version = 0; return a; }, false},
      {"version 4", [] { auto a = Patch(); a.version = 4; return a; }, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidDensityAnchor(c.make()), c.valid) << c.name;
}

}  // namespace
}  // namespace vell
