#include "cache/roll/calibration_algorithm_version.h"

#include <optional>
#include <string>

#include "foundation/environment_switches.h"

namespace vell {
namespace {

bool Is(const char* name, const char* value) {
  const std::optional<std::string> text = EnvValue(name);
  return text.has_value() && *text == value;
}

}  // namespace

int RollResponseAlgorithmFromEnvironment() {
  if (Is("KESTRINE_ROLL_DUAL_ANCHOR_EXPERIMENT", "1")) return 3;
  if (Is("KESTRINE_ROLL_REFERENCE_EXPERIMENT", "1")) return 2;
  if (Is("KESTRINE_ROLL_LEGACY_PCA", "1")) return 1;
  if (Is("KESTRINE_ROLL_NEUTRAL_MASK_PCA", "false") || Is("KESTRINE_ROLL_NEUTRAL_MASK_PCA", "0")) return 4;
  if (Is("KESTRINE_ROLL_ANCHORED_SHAPE_PRODUCT", "1")) return 4;
  return 5;
}

int CalibrationAlgorithmVersionFor(int algorithm) {
  switch (algorithm) {
    case 5:
      return 4064;
    case 4:
      return 3063;
    case 3:
      return 2063;
    case 2:
      return 1063;
    default:
      return 63;
  }
}

int CurrentCalibrationAlgorithmVersion() {
  static const int version = CalibrationAlgorithmVersionFor(RollResponseAlgorithmFromEnvironment());
  return version;
}

}  // namespace vell
