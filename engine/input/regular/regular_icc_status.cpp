#include "engine/input/regular/regular_icc_status.h"

#include "engine/input/reasons/input_reasons.h"

namespace vell {

const char* RegularIccStatusName(std::int32_t status) {
  switch (status) {
    case 0: return input_reason::kRegularIccNotApplicable;
    case 1: return input_reason::kRegularIccAssumedSrgb;
    case 2: return input_reason::kRegularIccEmbeddedRgb;
    case 3: return input_reason::kRegularIccInvalid;
    case 4: return input_reason::kRegularIccNonRgb;
    case 6: return input_reason::kRegularIccTransformFailed;
    case 7: return input_reason::kRegularIccCustomRgb;
    case 8: return "regular_icc_flextight_x5_linear_adobe_rgb_v1";
    default: return input_reason::kRegularIccMetadataFailed;
  }
}

}  // namespace vell
