#include "engine/color/display/hdr_display_view.h"

#include <stdexcept>

#include "foundation/text_format.h"

namespace vell {

std::string BuildHdrDisplayViewLabel(const HdrDisplayView& view) {
  if (view.rendered != 0) {
    throw std::logic_error("rendered_colorimetric_hdr_requires_its_technical_output_pipeline");
  }
  return "ACES 2.0 - HDR " + FormatUnsigned(view.peakNits) + " nits (P3 D65)";
}

std::string BuildHdrIntentKey(const HdrDisplayView& view) {
  std::string key = view.rendered != 0 ? "hdr_intent:v2|rendered_colorimetric_norm_shoulder_v1"
                                       : "hdr_intent:v1|aces2_fixed";
  key += "|p3_d65|st2084_pq|display_encoded|peak=";
  key += FormatUnsigned(view.peakNits);
  key += "|reference_white=203";
  return key;
}

}  // namespace vell
