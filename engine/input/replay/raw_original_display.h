// The display rendering of RAW originals: a replay parent developed tile by
// tile and sent through a display transform into 8-bit sRGB, and the
// identity that names such a rendering for caches.
#pragma once

#include <string>

#include "engine/input/raw/raw_decode_records.h"

namespace cv {
class Mat;
}

namespace vell {

struct RawDecodeContext;

inline constexpr int kRawOriginalDisplayTile = 512;
inline constexpr std::uint64_t kRawOriginalFloatStageBound = 262144;  // 512 x 512 elements

// CV_8UC3 blue-green-red of the prepared image's size, or empty with a
// reason ("prepared_input_empty", "raw_original_rgb_samples_required",
// "raw_original_float_stage_bound", "raw_original_context_mismatch",
// "raw_original_camera_matrix_unavailable", "raw_original_program_unavailable"
// or the replay's and transform's own). Works on 512 x 512 tiles: only one
// tile of float data is alive at a time besides the prepared image.
cv::Mat PrepareRawOriginalInput(const DecodedInputImage& prepared, const RawOriginalProgram& program,
                                const RawDecodeContext* context, InputDecodeReport* report = nullptr,
                                std::string* error = nullptr);

// "raw_original_same_parent:v1|" + the context's input colour recipe text,
// "|positive_artifact_display_v1" for RAW-photo intents and
// "|film_converted_bayer_dng_matrix_v2" for camera colour-space code 10;
// empty without a context.
std::string BuildRawOriginalIdentity(const RawDecodeContext* context);

}  // namespace vell
