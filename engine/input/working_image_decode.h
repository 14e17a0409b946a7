// Decoding one input into the linear working image that previews,
// analysis, calibration and export start from: the input decode followed by
// the whole technical normalisation and the frame's lens geometry.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core/mat.hpp>

#include "engine/input/camera/ccm_matrix.h"
#include "engine/input/sources/working_image_normalization.h"
#include "foundation/threads/cancel_token.h"

namespace vell {

struct FrameSourceContext;
struct InputDecodeReport;
struct RawOriginalCapture;

// Options handed through to the input decode.
struct WorkingImageDecodeOptions {
  std::optional<std::int32_t> colorSpaceOverride;  // used only without a RAW decode context
  RawOriginalCapture* rawOriginal = nullptr;
  InputDecodeReport* report = nullptr;
  CancelToken cancel;  // stops the input decode between its stages ("canceled")
};

// `bytes`/`byteCount`: an optional memory image of the file. With both and
// `secondOutput`, the decoder's display preview is written there too.
// Empty on any failure; throws only std::runtime_error
// ("invalid_lens_geometry_recipe") from the lens step.
cv::Mat DecodeWorkingImage(const std::string& path, const std::uint8_t* bytes, std::size_t byteCount,
                           int decodeFlags, const CcmMatrix& ccm, const FrameSourceContext& context,
                           WorkingImageObservation* observation = nullptr,
                           const WorkingImageDecodeOptions* options = nullptr, WorkingImageTimings* timings = nullptr,
                           cv::MatAllocator* allocator = nullptr, cv::Mat* secondOutput = nullptr);

// Ends a failed area-planned decode: the reason into *error, the total time
// since `start` into the timings, and an empty image.
cv::Mat FailAreaPlannedDecode(std::string* error, const std::string& reason, WorkingImageTimings* timings,
                              std::chrono::steady_clock::time_point start);

}  // namespace vell
