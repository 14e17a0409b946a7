// The last automatic gate detection of a frame: crop insets and rotation with
// the detection's confidence and reasons. Evidence, not a decision: the frame
// geometry applies it only when valid, confident and made for the frame's
// current source. Plain data, header only.
#pragma once

#include <cstdint>
#include <string>

namespace vell {

struct AutoGateRecord {
  bool valid = false;
  float top = 0.0f;  // insets in percent
  float bottom = 0.0f;
  float left = 0.0f;
  float right = 0.0f;
  float rotation = 0.0f;  // degrees
  float confidence = 0.0f;
  std::string evidence;
  std::string rejectReason;  // empty when the detection accepted its result
  std::string sourceSha256;  // source image the gate was detected on
  std::int32_t algorithmVersion = 0;
  std::string inputIdentity;  // optional

  friend bool operator==(const AutoGateRecord&, const AutoGateRecord&) = default;
};

}  // namespace vell
