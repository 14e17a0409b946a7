// Built-in white levels: LibRaw's own white level and the rules that replace
// it for cameras whose LibRaw value is wrong for some ISO, aperture or raw
// format. Neither runs when the camera-constants file gives a white.
#pragma once

#include <array>
#include <optional>
#include <string>

#include <libraw/libraw_types.h>

class LibRaw;

namespace vell {

// What the white-level rules read from an opened file.
struct WhiteLevelInputs {
  std::string cameraId;  // "<make> <model>"
  int colors = 0;
  unsigned filters = 0;
  bool hasRawImage = false;     // single-channel raw buffer
  bool hasColor4Image = false;  // four-component buffer
  unsigned rawWidth = 0;
  unsigned rawHeight = 0;
  float iso = 0.0f;
  float aperture = 0.0f;
  int specularWhiteLevel = 0;  // Canon maker note
};

struct BuiltinWhiteLevel {
  float value = 0.0f;
  const char* ruleId = "";
};

// `maximum` on all channels when it clears `black` + 16; otherwise each
// channel's `linear_max` (65535 for a zero).
std::array<float, 4> LibRawDefaultWhite(const libraw_colordata_t& color);

// The first rule that applies to these inputs and incoming white values.
std::optional<BuiltinWhiteLevel> FindBuiltinWhiteLevel(const WhiteLevelInputs& inputs,
                                                       const std::array<float, 4>& values);

// The inputs of an opened (and unpacked) processor.
WhiteLevelInputs WhiteLevelInputsFrom(const LibRaw& raw);

// Replaces `values` when a rule applies and writes its id to `ruleId`.
void ApplyBuiltinWhiteLevels(const LibRaw& raw, std::array<float, 4>* values, std::string* ruleId = nullptr);

}  // namespace vell
