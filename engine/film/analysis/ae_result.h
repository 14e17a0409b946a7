// The exposure pair that the auto-exposure estimators and the
// black-and-white grade hand to the film applies.
#pragma once

#include <optional>

namespace vell {

// The black-and-white print grade: code units per unit of net density, an
// optional black density, and the slopes above codes 120 and 205.
struct BwGrade {
  double printLevel = 590.0;
  std::optional<double> blackDensity;
  float contrastMid = 1.0f;
  float contrastHigh = 1.0f;
};

// Exposure affine on codes: (code - aePMin) * aeGain + aePMin. The neutral
// result is (95, 1) without grade.
struct AeResult {
  double aePMin = 95.0;
  double aeGain = 1.0;
  std::optional<BwGrade> grade;
};

}  // namespace vell
