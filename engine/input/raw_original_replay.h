// The replay point of a RAW original: the flat-field step that records the
// camera plane as it stood before the correction, and the colour stages
// (per-channel gains and a 3 x 3 matrix) applied after it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/input/raw_decode_records.h"

namespace cv {
class Mat;
}

namespace vell {

// A bound flat-field correction. The flat-field subsystem implements it
// over its calibration: pixel (column j, row i) samples the calibration at
// (originX + j * scaleX, originY + i * scaleY). False with `message` set
// when the correction cannot be applied; the image is then unchanged.
class FlatFieldCorrector {
 public:
  virtual ~FlatFieldCorrector() = default;
  virtual bool Apply(cv::Mat& image, double originX, double originY, double scaleX, double scaleY,
                     std::string* message) const = 0;
};

// Flag bit 0: share the decoded pixels as the camera plane whenever no
// correction follows.
inline constexpr std::uint32_t kReplayShareWithoutCorrection = 1u;

// Records the replay point in `capture` (when it asks for one) and applies
// the correction in place. False, with "flat_field_apply_failed:<message>"
// in `error`, when the correction fails.
bool ApplyFlatFieldWithReplayRecord(cv::Mat& image, const FlatFieldCorrector* flatField, InputDecodeReport* report,
                                    std::string* error, RawOriginalCapture* capture, std::uint32_t flags,
                                    double originX, double originY, double scaleX, double scaleY);

// Applies one colour stage in place to a CV_32FC3 image.
void ApplyRawOriginalStage(cv::Mat& image, const RawOriginalStage& stage);

}  // namespace vell
