// The replay point of a RAW original: the flat-field step that records the
// camera plane as it stood before the correction, and the colour stages
// (per-channel gains and a 3 x 3 matrix) applied after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/input/raw/raw_decode_records.h"

namespace cv {
class Mat;
class MatAllocator;
}  // namespace cv

namespace vell {

struct FlatFieldCalibration;

struct RawDecodeContext;

// The 64-bit state word a plane of a capture carries: colorState in the low
// 32 bits, sourceLayout in the high 32 bits.
constexpr std::uint64_t MakeImageStateWord(std::uint32_t colorState, std::uint32_t sourceLayout) {
  return static_cast<std::uint64_t>(colorState) | (static_cast<std::uint64_t>(sourceLayout) << 32);
}
DecodedInputImage DecodedFromStateWord(const cv::Mat& image, std::uint64_t word);

// The RAW original of a finished decode: the capture's camera plane (or the
// decoded image when there is none) as a replay parent, the reduced plane,
// the display preview and the program with the report's source layout.
// Empty images and a default program when `decoded` is empty.
RawOriginalImage AssembleRawOriginalImage(const RawOriginalCapture& capture, const DecodedInputImage& decoded,
                                          const cv::Mat& display, const InputDecodeReport& report);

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

// The correction of a loaded calibration; the calibration must outlive it.
class CalibrationCorrector final : public FlatFieldCorrector {
 public:
  explicit CalibrationCorrector(const FlatFieldCalibration& calibration) : calibration_(calibration) {}
  bool Apply(cv::Mat& image, double originX, double originY, double scaleX, double scaleY,
             std::string* message) const override;

 private:
  const FlatFieldCalibration& calibration_;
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
