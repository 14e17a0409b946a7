// The calibration algorithm version: one process-wide number fixed at the
// first use from the roll response algorithm the environment selects. It
// tags the roll cache manifest, the roll statistics and every environment
// tag of a durable result.
#pragma once

namespace vell {

// The roll response algorithm (1 to 5) chosen by the roll-model switches:
// 3 when KESTRINE_ROLL_DUAL_ANCHOR_EXPERIMENT is exactly "1"; else 2 for
// KESTRINE_ROLL_REFERENCE_EXPERIMENT "1"; else 1 for KESTRINE_ROLL_LEGACY_PCA
// "1"; else 4 for KESTRINE_ROLL_NEUTRAL_MASK_PCA "false" or "0"; else 4 for
// KESTRINE_ROLL_ANCHORED_SHAPE_PRODUCT "1"; else 5. Read at every call.
int RollResponseAlgorithmFromEnvironment();

// 63, 1063, 2063, 3063 or 4064 for algorithms 1 to 5 (63 for anything else).
int CalibrationAlgorithmVersionFor(int algorithm);

// The version of this process, taken once.
int CurrentCalibrationAlgorithmVersion();

}  // namespace vell
