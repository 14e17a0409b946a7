#include "engine/film/fit/roll_response_algorithm.h"

#include <cstdlib>
#include <cstring>

namespace vell {
namespace {

bool Matches(const char* name, const char* value) {
  const char* set = std::getenv(name);
  return set != nullptr && std::strcmp(set, value) == 0;
}

std::int32_t ChooseAlgorithm() {
  if (Matches("KESTRINE_ROLL_DUAL_ANCHOR_EXPERIMENT", "1")) return kRollDualAnchor;
  if (Matches("KESTRINE_ROLL_REFERENCE_EXPERIMENT", "1")) return kRollNeutralReference;
  if (Matches("KESTRINE_ROLL_LEGACY_PCA", "1")) return kRollLegacyPca;
  if (Matches("KESTRINE_ROLL_NEUTRAL_MASK_PCA", "0") || Matches("KESTRINE_ROLL_NEUTRAL_MASK_PCA", "false")) {
    return kRollAnchoredShape;
  }
  if (Matches("KESTRINE_ROLL_ANCHORED_SHAPE_PRODUCT", "1")) return kRollAnchoredShape;
  return kRollNeutralMaskPca;
}

std::int32_t VersionOf(std::int32_t algorithm) {
  switch (algorithm) {
    case kRollNeutralMaskPca:
      return 4064;
    case kRollAnchoredShape:
      return 3063;
    case kRollDualAnchor:
      return 2063;
    case kRollNeutralReference:
      return 1063;
    default:
      return 63;
  }
}

}  // namespace

std::int32_t SelectRollResponseAlgorithm() {
  static const std::int32_t algorithm = ChooseAlgorithm();
  return algorithm;
}

std::int32_t RollCalibrationVersion() {
  static const std::int32_t version = VersionOf(SelectRollResponseAlgorithm());
  return version;
}

}  // namespace vell
