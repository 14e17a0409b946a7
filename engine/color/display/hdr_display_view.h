// An HDR display view of the positive viewer: its peak luminance and
// whether it is the rendered-colorimetric pipeline (our own shoulder and PQ
// encoding) or an ACES 2.0 view of the configuration. Its label names the
// configuration's view; its intent key names the HDR rendering in identity
// keys.
#pragma once

#include <cstdint>
#include <string>

namespace vell {

struct HdrDisplayView {
  std::uint32_t peakNits = 1000;  // cd/m2
  std::uint32_t rendered = 0;     // 1: rendered-colorimetric pipeline; 0: ACES 2.0 view
};

// "ACES 2.0 - HDR <peak> nits (P3 D65)". A rendered-colorimetric view has no
// view of the configuration: asking for its label is a programming error
// and throws std::logic_error
// ("rendered_colorimetric_hdr_requires_its_technical_output_pipeline").
std::string BuildHdrDisplayViewLabel(const HdrDisplayView& view);

// "hdr_intent:v1|aces2_fixed" or, for the rendered-colorimetric pipeline,
// "hdr_intent:v2|rendered_colorimetric_norm_shoulder_v1", then
// "|p3_d65|st2084_pq|display_encoded|peak=<peak>|reference_white=203".
std::string BuildHdrIntentKey(const HdrDisplayView& view);

}  // namespace vell
