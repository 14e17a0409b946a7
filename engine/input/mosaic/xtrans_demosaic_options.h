// X-Trans demosaic method and thresholds from the environment, read at every
// call, plus two small helpers of the decode identities and the capture-match
// index of built-in CCMs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vell {

inline constexpr const char* kXTransMethodGuidedBlue = "weighted_guided_blue_v1";
inline constexpr const char* kXTransMethodGuidedBlueAdaptive = "weighted_guided_blue_adaptive_v1";
inline constexpr const char* kXTransMethodWeighted = "weighted_neighbor_v1";
inline constexpr const char* kXTransMethodLibRaw = "libraw_camera_rgb_v1";

// From KESTRINE_XTRANS_DEMOSAIC; one of the four method tags above.
std::string XtransDemosaicMethod();
// The method for a given variable value (nullptr: unset).
std::string XtransDemosaicMethodForValue(const char* value);

// KESTRINE_XTRANS_GUIDED_BLUE_THRESHOLD (0.0475),
// KESTRINE_XTRANS_ADAPTIVE_BLUE_LOW_THRESHOLD (0.035) and
// KESTRINE_XTRANS_ADAPTIVE_BLUE_CONTRAST (0.025).
float XtransGuidedBlueThreshold();
float XtransAdaptiveBlueLowThreshold();
float XtransAdaptiveBlueContrast();
// The same readings under the names the input decode uses.
inline std::string XTransDemosaicMethodFromEnv() { return XtransDemosaicMethod(); }
inline float XTransGuidedBlueThresholdFromEnv() { return XtransGuidedBlueThreshold(); }
inline float XTransAdaptiveBlueLowThresholdFromEnv() { return XtransAdaptiveBlueLowThreshold(); }
inline float XTransAdaptiveBlueContrastFromEnv() { return XtransAdaptiveBlueContrast(); }
// The number at the start of `value` (leading blanks and trailing text
// allowed), or `fallback` when there is none or it is not finite.
float ParseLeadingFloat(const char* value, float fallback);

// The decimal byte length, a colon, then the first `length` bytes of `text`.
std::string LengthPrefixedField(std::string_view text, std::size_t length);
std::string LengthPrefixedField(std::string_view text);

// 3 for "wb"/"white", 2 for "base_equal"/"nb_base_equal", 1 for
// "light_equal"/"nb_light_equal", 0 otherwise.
std::int32_t CaptureMatchIndex(std::string_view ccmId);

}  // namespace vell
