#include "engine/input/regular/regular_icc_status.h"

namespace vell {

const char* RegularIccStatusName(std::int32_t status) {
  switch (status) {
    case 0: return "regular_icc_not_applicable";
    case 1: return "regular_icc_assumed_srgb";
    case 2: return "regular_icc_embedded_rgb";
    case 3: return "regular_icc_invalid";
    case 4: return "regular_icc_non_rgb";
    case 6: return "regular_icc_transform_failed";
    case 7: return "regular_icc_custom_rgb";
    case 8: return "regular_icc_flextight_x5_linear_adobe_rgb_v1";
    default: return "regular_icc_metadata_failed";
  }
}

}  // namespace vell
