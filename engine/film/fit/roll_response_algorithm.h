// The roll response algorithm of the process and the calibration version
// that the roll cache stores with calibrations made by it. Both are chosen
// once, from the environment, on first use; later changes of the
// environment have no effect.
#pragma once

#include <cstdint>

namespace vell {

enum RollResponseAlgorithm : std::int32_t {
  kRollLegacyPca = 1,
  kRollNeutralReference = 2,  // colour-chart neutral reference
  kRollDualAnchor = 3,
  kRollAnchoredShape = 4,
  kRollNeutralMaskPca = 5,
};

// The first matching switch wins (a switch matches only its exact text):
// KESTRINE_ROLL_DUAL_ANCHOR_EXPERIMENT "1" -> 3,
// KESTRINE_ROLL_REFERENCE_EXPERIMENT "1" -> 2, KESTRINE_ROLL_LEGACY_PCA
// "1" -> 1, KESTRINE_ROLL_NEUTRAL_MASK_PCA "0" or "false" -> 4,
// KESTRINE_ROLL_ANCHORED_SHAPE_PRODUCT "1" -> 4, otherwise 5.
std::int32_t SelectRollResponseAlgorithm();

// 4064, 3063, 2063, 1063 or 63 for algorithms 5 down to 1.
std::int32_t RollCalibrationVersion();

}  // namespace vell
