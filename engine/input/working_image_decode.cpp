#include "engine/input/working_image_decode.h"

#include <opencv2/core.hpp>

#include "engine/input/readers/decoded_image.h"
#include "engine/input/flatfield/flat_field_correction.h"
#include "engine/input/sources/frame_source_context.h"
#include "engine/input/input_decode.h"
#include "engine/input/raw/raw_decode_records.h"

namespace vell {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

cv::Mat DecodeWorkingImage(const std::string& path, const std::uint8_t* bytes, std::size_t byteCount,
                           int decodeFlags, const CcmMatrix& ccm, const FrameSourceContext& context,
                           WorkingImageObservation* observation, const WorkingImageDecodeOptions* options,
                           WorkingImageTimings* timings, cv::MatAllocator* allocator, cv::Mat* secondOutput) {
  if (!context.spectralMismatch.empty()) return {};
  if (!context.spectralIdentity.empty() &&
      (!context.spectralVerifier || !context.spectralVerifier->Accept(path, "working_image"))) {
    return {};
  }
  const Clock::time_point start = Clock::now();
  if (timings) *timings = WorkingImageTimings();
  if (context.flatFieldRequested && !context.flatField) return {};
  // A bound correction without its calibration cannot be applied: refuse
  // rather than hand back an uncorrected image.
  if (context.flatField && !context.flatField->calibration) return {};
  const std::shared_ptr<const FlatFieldCalibration> flatField =
      context.flatField ? context.flatField->calibration : nullptr;

  const WorkingImageDecodeOptions none;
  const WorkingImageDecodeOptions& o = options ? *options : none;
  const bool fromMemory = bytes != nullptr && byteCount != 0;
  cv::Mat* preview = fromMemory && secondOutput ? secondOutput : nullptr;
  DecodedInputImage input = DecodeInputImage(path, fromMemory ? bytes : nullptr, fromMemory ? byteCount : 0,
                                             decodeFlags != 0, o.report, allocator, flatField, preview,
                                             o.colorSpaceOverride, o.rawOriginal, context.rawContext.get(), o.cancel);
  const double decodeMs = MillisecondsSince(start);
  if (timings) timings->decode = decodeMs;
  if (input.image.empty()) {
    if (timings) timings->total = MillisecondsSince(start);
    return {};
  }
  DecodedImage decoded{input.image, static_cast<std::int32_t>(input.colorState),
                       static_cast<std::int32_t>(input.sourceLayout)};
  cv::Mat result = ApplyCcmWithPostFloor(decoded, ccm, context, observation, timings, allocator, path, decodeFlags);
  if (timings) {
    timings->decode = decodeMs;
    timings->total = MillisecondsSince(start);
  }
  return result;
}

cv::Mat FailAreaPlannedDecode(std::string* error, const std::string& reason, WorkingImageTimings* timings,
                              std::chrono::steady_clock::time_point start) {
  if (error) *error = reason;
  if (timings) timings->total = MillisecondsSince(start);
  return {};
}

}  // namespace vell
