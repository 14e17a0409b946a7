#include "engine/input/mosaic/xtrans_demosaic_options.h"

#include <clocale>
#include <locale.h>
#include <cmath>
#include <cstdlib>

#include "foundation/environment_switches.h"
#include "foundation/text_format.h"

namespace vell {

std::string XtransDemosaicMethodForValue(const char* value) {
  if (value == nullptr || *value == '\0') return kXTransMethodGuidedBlue;
  const std::string lowered = AsciiLower(value);
  if (lowered == "libraw") return kXTransMethodLibRaw;
  if (lowered == "weighted" || lowered == "weighted_v1") return kXTransMethodWeighted;
  if (lowered == "adaptive" || lowered == "guided-adaptive" || lowered == "guided_adaptive" || lowered == "rt3like") {
    return kXTransMethodGuidedBlueAdaptive;
  }
  return kXTransMethodGuidedBlue;
}

std::string XtransDemosaicMethod() { return XtransDemosaicMethodForValue(std::getenv("KESTRINE_XTRANS_DEMOSAIC")); }

float ParseLeadingFloat(const char* value, float fallback) {
  if (value == nullptr) return fallback;
  // strtof's grammar, pinned to the C locale so a desktop locale with a
  // decimal comma cannot change the result.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (cLocale == static_cast<locale_t>(0)) return fallback;
  char* end = nullptr;
  const float parsed = strtof_l(value, &end, cLocale);
  if (end == value || !std::isfinite(parsed)) return fallback;
  return parsed;
}

float XtransGuidedBlueThreshold() {
  return ParseLeadingFloat(std::getenv("KESTRINE_XTRANS_GUIDED_BLUE_THRESHOLD"), 0.0475f);
}

float XtransAdaptiveBlueLowThreshold() {
  return ParseLeadingFloat(std::getenv("KESTRINE_XTRANS_ADAPTIVE_BLUE_LOW_THRESHOLD"), 0.035f);
}

float XtransAdaptiveBlueContrast() {
  return ParseLeadingFloat(std::getenv("KESTRINE_XTRANS_ADAPTIVE_BLUE_CONTRAST"), 0.025f);
}

std::string LengthPrefixedField(std::string_view text, std::size_t length) {
  const std::size_t used = length < text.size() ? length : text.size();
  std::string out = FormatUnsigned(used);
  out += ':';
  out.append(text.data(), used);
  return out;
}

std::string LengthPrefixedField(std::string_view text) { return LengthPrefixedField(text, text.size()); }

std::int32_t CaptureMatchIndex(std::string_view ccmId) {
  if (ccmId == "wb" || ccmId == "white") return 3;
  if (ccmId == "base_equal" || ccmId == "nb_base_equal") return 2;
  if (ccmId == "light_equal" || ccmId == "nb_light_equal") return 1;
  return 0;
}

}  // namespace vell
