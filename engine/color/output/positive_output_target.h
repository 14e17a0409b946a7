// How a positive leaves linear ACEScg: an output target (linear, SDR display
// or HDR display; scene-relative through an ACES 2.0 view or
// rendered-colorimetric) made of OCIO conversions, and the display policy of
// the positive viewer (the working bridge into ACEScg with one target of
// each intent). The checks accept or refuse a record with one reason; the
// keys name an output and a whole display snapshot in identity keys.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/color/display/hdr_display_view.h"

namespace vell {

struct OcioTransform;

inline constexpr std::int32_t kPositiveOutputLinear = 0;
inline constexpr std::int32_t kPositiveOutputSdr = 1;
inline constexpr std::int32_t kPositiveOutputHdr = 2;

inline constexpr std::int32_t kPositiveIntentSceneRelative = 0;
inline constexpr std::int32_t kPositiveIntentRenderedColorimetric = 1;

// The conversions are shared with whoever built them; a record only reads
// their names and keys, and the renders run them.
struct PositiveOutputTarget {
  std::int32_t kind = kPositiveOutputLinear;
  std::int32_t intent = kPositiveIntentSceneRelative;
  std::uint8_t sourceReferral = 0;  // the builder sets 1; nothing else is accepted
  std::shared_ptr<const OcioTransform> linearOutput;       // linear: ACEScg -> linear output space
  std::shared_ptr<const OcioTransform> sceneOutput;        // SDR/HDR scene-relative: ACES 2.0 view
  std::shared_ptr<const OcioTransform> renderedSdrOutput;  // SDR rendered: ACEScg -> SDR display ("sdr-video")
  std::shared_ptr<const OcioTransform> renderedHdrLinear;  // HDR rendered: ACEScg -> Linear P3-D65
  std::shared_ptr<const OcioTransform> renderedHdrEncode;  // HDR rendered: Linear P3-D65 -> ST2084-P3-D65 - Display
  HdrDisplayView hdrView;
  std::uint8_t hdr = 0;  // bit 0: an HDR target
};

struct PositiveDisplayPolicy {
  std::shared_ptr<const OcioTransform> bridge;  // Linear Rec.2020 -> ACEScg
  PositiveOutputTarget sceneTarget;             // intent 0
  PositiveOutputTarget renderedTarget;          // intent 1
};

// True when the target is usable as it stands. `reason`, when given, is
// cleared first and receives the refusal's reason. Never throws.
bool CheckPositiveOutputTarget(const PositiveOutputTarget& target, std::string* reason = nullptr);
bool CheckPositiveDisplayPolicy(const PositiveDisplayPolicy& policy, std::string* reason = nullptr);

// "positive_output:v1|math=strict_float_v1|source=..." naming the target's
// conversions; empty for a refused target.
std::string BuildPositiveOutputKey(const PositiveOutputTarget& target);
// "positive_display_snapshot:v1" and the bridge key and both output keys,
// each length-prefixed; empty for a refused policy.
std::string BuildPositiveDisplaySnapshotKey(const PositiveDisplayPolicy& policy);

// Appends "|" and the transform's key; nothing for an absent transform.
void AppendPositiveTransformKey(std::string& key, const OcioTransform* transform);

}  // namespace vell
